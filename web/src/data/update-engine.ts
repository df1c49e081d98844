// The update engine: learns from the shell's update check that a newer version exists, starts
// the background update task, follows the task through the status record it writes, arms the
// relaunch before an exit for an update, offers an installation at start-up and explains a task
// that is stuck. It never downloads or installs anything itself.
//
// A framework-free store: `subscribe`/`getSnapshot`, every change a new deep copy. Timers,
// clock, storage and the native side are injected. Status records are trusted for nothing: a
// record is sanitised, compared with the last one by its JSON text, and ignored when it is older
// than what the engine already knows.
import * as nativeBridge from '../native/bridge';
import { checkShellUpdate, type AvailableUpdate } from '../native/shell';
import { k_global_timers, raceAgainst, type Timers } from '../lib/timers';
import { redactMessage, shownFailure } from '../ui/redact';
import { isNewerVersion, isSameVersion } from './version-order';

export const k_update_timing = {
  firstCheckMs: 10_000,
  checkIntervalMs: 4 * 60 * 60_000,
  retryAfterFailureMs: 15 * 60_000,
  networkRestoredCheckMs: 3_000,
  statusPollMs: 60_000,
  machineStatusPollMs: 3_000,
  machineWaitMs: 90_000,
  progressDeadlineMs: 180_000,
  taskStartTimeoutMs: 15_000,
  engineKindTimeoutMs: 15_000,
  startupWindowMs: 180_000,
  startupInstallDelayMs: 5_000,
  releaseNotesLimit: 12_000,
  phaseLimit: 40,
  versionLimit: 80,
} as const;

// The Task Scheduler's codes for a running task, a task that has not run yet and a queued one.
export const k_harmless_task_results: readonly number[] = [0, 267009, 267011, 267045];

export const k_startup_attempt_key = 'orvane-update-startup-attempt';

export const k_msg_resolving = '正在连接固定的维护服务。';
export const k_msg_engine_kind_timeout = '无法读取本机更新引擎；不会自动改用旧更新任务。';
export const k_msg_engine_kind_unknown = '本机返回了未知更新引擎，已停止更新操作。';
export const k_msg_engine_failed = '无法读取本机更新引擎；当前程序仍可使用。';
export const k_msg_task_idle = '启动 10 秒后检查更新，此后每 4 小时检查；新版会在真正退出软件后安装。';
export const k_msg_querying = '正在查询新版本。';
export const k_msg_found_automatic = '已发现新版本，后台下载验签后将在下次真正退出软件时安装。';
export const k_msg_found_by_user = '已发现新版本。可退出并更新，或在下次真正退出软件时安装。';
export const k_msg_no_newer = '未发现更高版本，正在后台核验安装完整性；核验完成后才会确认已是最新。';
export const k_msg_task_start_failed = '后台更新任务无法启动，请查看失败原因；无需立即卸载软件。';
export const k_msg_check_offline = '暂时无法连接更新服务，将在网络恢复后重试。';
export const k_msg_task_start_timeout = '后台更新任务响应超时，尚未确认启动。当前版本仍可使用，可正常退出软件。';
export const k_msg_record_error = '后台更新未完成。';
export const k_msg_deferred = '安装包已验证。可退出并更新，或在下次真正退出软件后自动安装。';
export const k_msg_downloading = '后台任务正在下载并验证安装包。选择“退出并更新”后，将在下载验证完成且软件真正退出后安装。';
export const k_msg_installing = '后台正在静默安装新版。';
export const k_msg_latest = '后台已确认安装完整；此后每 4 小时检查一次。';
export const k_msg_version_mismatch = '安装目录中的版本与正在运行的版本不同或未能确认，请保存内容并重新打开软件。';
export const k_msg_task_checking = '后台正在检查更新。';
export const k_msg_pending_waiting = '已请求后台核验，正在等待新的安装状态。';
export const k_msg_pending_idle = '启动后 10 秒检查更新，此后每 4 小时检查一次。';
export const k_msg_status_read_error = '暂时无法读取后台更新状态。';
export const k_msg_no_progress = '后台任务已请求，但尚未收到新的完整性核验结果。请重试；当前不能确认安装已完成。';
export const k_msg_relaunch_not_armed = '未能安排更新后自动重新打开，本次不自动退出；新版会在下次真正退出软件后安装。';
export const k_msg_exit_armed = '后台更新任务已启动，软件退出并完成安装后会自动重新打开。';
export const k_msg_exit_waiting = '后台更新任务已启动，正在等待软件真正退出。';

export type UpdateStatusName = 'loading' | 'idle' | 'checking' | 'available' | 'downloading' | 'installing' | 'latest' | 'error' | 'unsupported';

export interface UpdateRelease {
  readonly version: string;
  readonly notes: string;
  readonly date: string | null;
  readonly size: 0;
  readonly repair?: true;
}

export interface UpdateRecord {
  readonly phase: string;
  readonly version: string | null;
  readonly message: string;
  readonly detail: string;
  readonly updatedAt: number | null;
}

export type RepairReason = 'task-disabled' | 'task-unavailable' | 'task-failed' | 'start-failed' | 'no-progress';

export interface UpdateEngineState {
  readonly kind: 'managed';
  readonly engine: 'legacy' | 'resolving';
  readonly currentVersion: string;
  readonly status: UpdateStatusName;
  readonly message: string;
  readonly detail: string;
  readonly release: UpdateRelease | null;
  readonly checkedAt: number | null;
  readonly nativeStatus: UpdateRecord | null;
  readonly statusReadError: string;
  readonly startupInstall: { readonly version: string; readonly until: number } | null;
  readonly repair: { readonly reason: RepairReason; readonly lastResult: number | null } | null;
  readonly preferences: { readonly autoCheck: true; readonly autoDownload: true; readonly autoInstall: true };
  readonly progress: null;
}

export type Relaunch = 'none' | 'preferred' | 'required';

export interface PrepareExitOptions {
  readonly throwOnFailure: boolean;
  readonly relaunch: Relaunch;
}

export interface UpdateBridge {
  readonly readUpdateEngineKind: () => Promise<unknown>;
  readonly readSystemUpdateStatus: () => Promise<unknown>;
  readonly startSystemUpdateCheck: () => Promise<unknown>;
  readonly armUpdateRelaunch: (targetVersion: string, since: number) => Promise<unknown>;
  readonly readSystemUpdateTaskHealth: () => Promise<unknown>;
  readonly openUpdateDownloadPage: () => Promise<unknown>;
  readonly checkShellUpdate: () => Promise<AvailableUpdate | null>;
}

export const k_update_bridge: UpdateBridge = {
  readUpdateEngineKind: nativeBridge.readUpdateEngineKind,
  readSystemUpdateStatus: nativeBridge.readSystemUpdateStatus,
  startSystemUpdateCheck: nativeBridge.startSystemUpdateCheck,
  armUpdateRelaunch: nativeBridge.armUpdateRelaunch,
  readSystemUpdateTaskHealth: nativeBridge.readSystemUpdateTaskHealth,
  openUpdateDownloadPage: nativeBridge.openUpdateDownloadPage,
  checkShellUpdate,
};

export interface UpdateEngineDeps {
  readonly bridge?: UpdateBridge;
  readonly timers?: Timers;
  readonly now?: () => number;
  // Where the start-up attempt is kept; null when the page has no storage.
  readonly storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  readonly currentVersion?: string;
}

function isRecordObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function timeOf(value: unknown): number | null {
  const time = typeof value === 'number' ? value : typeof value === 'string' ? Date.parse(value) : Number.NaN;
  return Number.isFinite(time) && time > 0 ? time : null;
}

// Anything without a text phase is no record at all.
export function sanitiseUpdateRecord(value: unknown): UpdateRecord | null {
  if (!isRecordObject(value) || typeof value.phase !== 'string') return null;
  const version = value.version;
  return {
    phase: value.phase.slice(0, k_update_timing.phaseLimit),
    version: typeof version === 'string' && version.length <= k_update_timing.versionLimit ? version : null,
    message: redactMessage(value.message),
    detail: redactMessage(value.detail),
    updatedAt: timeOf(value.updatedAt),
  };
}

// A newer release, or the running version marked to be installed again as a repair.
export function hasUpdate(state: Pick<UpdateEngineState, 'release' | 'currentVersion'>): boolean {
  const release = state.release;
  if (release == null) return false;
  return isNewerVersion(release.version, state.currentVersion) || (isSameVersion(release.version, state.currentVersion) && release.repair === true);
}

export function repairFor(health: unknown, reason: 'start-failed' | 'no-progress'): NonNullable<UpdateEngineState['repair']> {
  const record = isRecordObject(health) ? health : {};
  const last = record.lastResult;
  const lastResult = typeof last === 'number' && Number.isSafeInteger(last) ? last : null;
  if (record.state === 'disabled') return { reason: 'task-disabled', lastResult };
  if (record.state === 'unavailable') return { reason: 'task-unavailable', lastResult };
  if (typeof last === 'number' && Number.isInteger(last) && !k_harmless_task_results.includes(last)) return { reason: 'task-failed', lastResult };
  return { reason, lastResult };
}

function releaseNotes(text: unknown): string {
  return (typeof text === 'string' ? text : '').replace(/<[^>]*>/g, '').slice(0, k_update_timing.releaseNotesLimit);
}

const k_phases_ending_wait = new Set(['error', 'deferred', 'downloading', 'installing', 'latest', 'installed']);
const k_phases_stale_without_time = new Set(['error', 'pending', 'latest', 'installed']);
const k_phases_of_repair = new Set(['downloading', 'deferred', 'installing']);

function initialState(currentVersion: string): UpdateEngineState {
  return {
    kind: 'managed',
    engine: 'resolving',
    currentVersion,
    status: 'loading',
    message: k_msg_resolving,
    detail: '',
    release: null,
    checkedAt: null,
    nativeStatus: null,
    statusReadError: '',
    startupInstall: null,
    repair: null,
    preferences: { autoCheck: true, autoDownload: true, autoInstall: true },
    progress: null,
  };
}

function defaultStorage(): Pick<Storage, 'getItem' | 'setItem'> | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export class UpdateEngine {
  readonly #bridge: UpdateBridge;
  readonly #timers: Timers;
  readonly #now: () => number;
  readonly #storage: Pick<Storage, 'getItem' | 'setItem'> | null;
  readonly #currentVersion: string;
  readonly #listeners = new Set<() => void>();
  #state: UpdateEngineState;
  #snapshot: UpdateEngineState;

  // Engine selection.
  #selected = false;
  #selecting: Promise<void> | null = null;
  #wanted = false;

  // Bookkeeping of the task engine.
  #stopped = true;
  #revision = 0;
  #statusRequest = 0;
  #actionStartedAt: number | null = null;
  #localErrorAt: number | null = null;
  #fingerprint: string | null = null;
  #lastAcceptedAt: number | null = null;
  #progressRevision = 0;
  #machineWaitUntil: number | null = null;
  #progressDeadline: number | null = null;
  #startedAt: number | null = null;
  readonly #offered = new Set<string>();
  #checking = false;
  #checkRan = false;
  #preparing = false;
  #diagnosing = false;
  #taskCall: Promise<unknown> | null = null;
  #checkTimer: unknown = null;
  #statusTimer: unknown = null;

  constructor(deps: UpdateEngineDeps = {}) {
    this.#bridge = deps.bridge ?? k_update_bridge;
    this.#timers = deps.timers ?? k_global_timers;
    this.#now = deps.now ?? (() => Date.now());
    this.#storage = deps.storage === undefined ? defaultStorage() : deps.storage;
    this.#currentVersion = deps.currentVersion ?? __ORVANE_VERSION__;
    this.#state = initialState(this.#currentVersion);
    this.#snapshot = structuredClone(this.#state);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): UpdateEngineState => this.#snapshot;

  #set(patch: Partial<UpdateEngineState>): void {
    this.#state = { ...this.#state, ...patch };
    this.#snapshot = structuredClone(this.#state);
    for (const listener of [...this.#listeners]) listener();
  }

  // --- Engine selection ---

  #select(): Promise<void> {
    if (this.#selected) return Promise.resolve();
    if (this.#selecting != null) return this.#selecting;
    const run = (async () => {
      try {
        const kind = await raceAgainst(
          Promise.resolve().then(() => this.#bridge.readUpdateEngineKind()),
          k_update_timing.engineKindTimeoutMs,
          k_msg_engine_kind_timeout,
          this.#timers,
        );
        if (kind !== 'legacy') throw k_msg_engine_kind_unknown;
        this.#selected = true;
        this.#set({ engine: 'legacy', status: 'idle', message: k_msg_task_idle, detail: '' });
      } catch (error) {
        this.#set({ status: 'error', message: k_msg_engine_failed, detail: shownFailure(error, '') });
        throw error;
      } finally {
        // A failed read is tried again by the next request.
        this.#selecting = null;
      }
    })();
    this.#selecting = run;
    return run;
  }

  // The full state, once the engine is known; rejects when it cannot be.
  async readState(): Promise<UpdateEngineState> {
    await this.#select();
    return this.#snapshot;
  }

  start(): void {
    this.#wanted = true;
    this.#select().then(
      () => {
        if (this.#wanted) this.#startTaskEngine();
      },
      () => {},
    );
  }

  stop(): void {
    this.#wanted = false;
    this.#stopped = true;
    this.#revision += 1;
    this.#timers.clearTimeout(this.#checkTimer);
    this.#timers.clearTimeout(this.#statusTimer);
    this.#checkTimer = null;
    this.#statusTimer = null;
  }

  #startTaskEngine(): void {
    if (!this.#stopped) return;
    this.#stopped = false;
    this.#startedAt ??= this.#now();
    void this.#readStatus();
    this.#scheduleCheck(k_update_timing.firstCheckMs);
  }

  #scheduleCheck(ms: number): void {
    this.#timers.clearTimeout(this.#checkTimer);
    this.#checkTimer = null;
    if (this.#stopped) return;
    this.#checkTimer = this.#timers.setTimeout(() => {
      this.#checkTimer = null;
      this.check(true).catch(() => {});
    }, ms);
  }

  #scheduleStatus(ms: number): void {
    this.#timers.clearTimeout(this.#statusTimer);
    this.#statusTimer = null;
    if (this.#stopped) return;
    this.#statusTimer = this.#timers.setTimeout(() => {
      this.#statusTimer = null;
      void this.#readStatus();
    }, ms);
  }

  networkRestored(): void {
    if (this.#stopped) return;
    if (this.#state.status === 'error' || this.#state.status === 'idle') this.#scheduleCheck(k_update_timing.networkRestoredCheckMs);
  }

  shouldPrepareExit(): boolean {
    return hasUpdate(this.#state);
  }

  openDownloadPage(): Promise<unknown> {
    return Promise.resolve().then(() => this.#bridge.openUpdateDownloadPage());
  }

  // --- Actions ---

  #beginAction(): number {
    this.#revision += 1;
    this.#actionStartedAt = this.#now();
    this.#localErrorAt = null;
    this.#machineWaitUntil = null;
    this.#progressDeadline = null;
    return this.#revision;
  }

  // One native start at a time; every request waits at most its own 15 s for it.
  #startTask(): Promise<unknown> {
    if (this.#taskCall == null) {
      const call = Promise.resolve().then(() => this.#bridge.startSystemUpdateCheck());
      this.#taskCall = call;
      const clear = () => {
        if (this.#taskCall === call) this.#taskCall = null;
      };
      call.then(clear, clear);
    }
    return raceAgainst(this.#taskCall, k_update_timing.taskStartTimeoutMs, k_msg_task_start_timeout, this.#timers);
  }

  // Rejects only when the engine cannot be selected.
  async check(automatic = false): Promise<UpdateEngineState> {
    await this.#select();
    if (this.#checking || this.#preparing) return this.#snapshot;
    const revision = this.#beginAction();
    const current = () => revision === this.#revision;
    this.#checking = true;
    this.#set({ status: 'checking', message: k_msg_querying, detail: '' });
    let found: UpdateRelease | null = null;
    let shellAnswered = false;
    let succeeded = false;
    try {
      const candidate = await this.#bridge.checkShellUpdate();
      shellAnswered = true;
      if (candidate != null && isNewerVersion(candidate.version, this.#currentVersion)) {
        found = { version: candidate.version, notes: releaseNotes(candidate.notes), date: candidate.date ?? null, size: 0 };
      }
      await this.#startTask();
      succeeded = true;
      if (current()) {
        const now = this.#now();
        if (found != null) {
          this.#progressDeadline = now + k_update_timing.progressDeadlineMs;
          this.#set({ status: 'available', message: automatic ? k_msg_found_automatic : k_msg_found_by_user, release: found, checkedAt: now });
        } else {
          this.#machineWaitUntil = now + k_update_timing.machineWaitMs;
          this.#set({ status: 'checking', message: k_msg_no_newer, release: null, checkedAt: now });
        }
      }
    } catch (error) {
      if (current()) {
        this.#localErrorAt = this.#now();
        this.#set({
          status: 'error',
          message: shellAnswered ? k_msg_task_start_failed : k_msg_check_offline,
          detail: shownFailure(error, ''),
          release: found ?? (shellAnswered ? null : this.#state.release),
        });
        if (shellAnswered) void this.#diagnose('start-failed');
      }
    } finally {
      this.#checking = false;
      this.#checkRan = true;
      this.#scheduleCheck(succeeded ? k_update_timing.checkIntervalMs : k_update_timing.retryAfterFailureMs);
      if (current() && this.#machineWaitUntil != null && !this.#stopped) void this.#readStatus();
    }
    return this.#snapshot;
  }

  // Starts the background task for an exit and, when asked, arms the relaunch. Answers whether
  // the program may exit now.
  async prepareExit(options: PrepareExitOptions): Promise<boolean> {
    try {
      await this.#select();
    } catch (error) {
      if (options.throwOnFailure) throw error;
      return false;
    }
    if (!hasUpdate(this.#state)) return false;
    const release = this.#state.release!;
    this.#beginAction();
    const since = this.#actionStartedAt!;
    this.#preparing = true;
    try {
      await this.#startTask();
      let armed = false;
      if (options.relaunch !== 'none') {
        try {
          armed = (await this.#bridge.armUpdateRelaunch(release.version, since)) === true;
        } catch {
          armed = false;
        }
      }
      if (options.relaunch === 'required' && !armed) {
        this.#set({ status: 'available', message: k_msg_relaunch_not_armed });
        return false;
      }
      this.#set({ status: 'available', message: armed ? k_msg_exit_armed : k_msg_exit_waiting });
      return true;
    } catch (error) {
      this.#localErrorAt = this.#now();
      this.#set({ status: 'error', message: k_msg_task_start_failed, detail: shownFailure(error, '') });
      void this.#diagnose('start-failed');
      if (options.throwOnFailure) throw error;
      return false;
    } finally {
      this.#preparing = false;
    }
  }

  // --- Start-up installation ---

  #readAttempt(): string | null {
    try {
      const text = this.#storage?.getItem(k_startup_attempt_key) ?? null;
      if (text == null) return null;
      try {
        const parsed: unknown = JSON.parse(text);
        return typeof parsed === 'string' ? parsed : text;
      } catch {
        return text;
      }
    } catch {
      return null;
    }
  }

  #offerFor(record: UpdateRecord): UpdateEngineState['startupInstall'] {
    const version = record.version;
    const started = this.#startedAt;
    if (version == null || started == null) return null;
    const until = started + k_update_timing.startupWindowMs;
    if (this.#now() >= until) return null;
    if (!isNewerVersion(version, this.#currentVersion) || this.#offered.has(version)) return null;
    if (this.#readAttempt() === version) return null;
    return { version, until };
  }

  // Remembers the version as attempted, here and in storage; true only when the stored value
  // reads back as written, so a full disk never leads to an exit that repeats at every start.
  markStartupInstall(version: string): boolean {
    this.#offered.add(version);
    let marked = false;
    try {
      if (this.#storage != null) {
        this.#storage.setItem(k_startup_attempt_key, JSON.stringify(version));
        marked = this.#readAttempt() === version;
      }
    } catch {
      marked = false;
    }
    this.#set({ startupInstall: null });
    return marked;
  }

  // --- Status records ---

  async #readStatus(): Promise<void> {
    const request = ++this.#statusRequest;
    const revision = this.#revision;
    const fresh = () => request === this.#statusRequest && revision === this.#revision && !this.#checking && !this.#preparing;
    try {
      let answer: unknown;
      try {
        answer = await this.#bridge.readSystemUpdateStatus();
      } catch (error) {
        if (fresh() && this.#localErrorAt == null) this.#set({ statusReadError: k_msg_status_read_error + shownFailure(error, '') });
        return;
      }
      this.#takeRecord(answer, fresh);
    } finally {
      this.#afterStatusRead();
    }
  }

  #isStale(record: UpdateRecord): boolean {
    const time = record.updatedAt;
    const action = this.#actionStartedAt;
    if (time != null) {
      return (
        (action != null && time < action) ||
        (this.#lastAcceptedAt != null && time < this.#lastAcceptedAt) ||
        (this.#localErrorAt != null && time <= this.#localErrorAt)
      );
    }
    if (this.#localErrorAt != null) return true;
    return action != null && k_phases_stale_without_time.has(record.phase);
  }

  #releaseFor(record: UpdateRecord): UpdateRelease | null {
    if (hasUpdate(this.#state)) return this.#state.release;
    const version = record.version;
    if (version == null) return null;
    if (isNewerVersion(version, this.#currentVersion)) return { version, notes: '', date: null, size: 0 };
    if (isSameVersion(version, this.#currentVersion) && k_phases_of_repair.has(record.phase)) {
      return { version, notes: '', date: null, size: 0, repair: true };
    }
    return null;
  }

  #takeRecord(answer: unknown, fresh: () => boolean): void {
    const record = sanitiseUpdateRecord(answer);
    if (record == null || !fresh()) return;
    const patch: { -readonly [K in keyof UpdateEngineState]?: UpdateEngineState[K] } = {};
    if (this.#state.statusReadError !== '') patch.statusReadError = '';
    const fingerprint = JSON.stringify(answer);
    const known = fingerprint === this.#fingerprint;
    this.#fingerprint = fingerprint;
    if (known || this.#isStale(record)) {
      if (Object.keys(patch).length > 0) this.#set(patch);
      return;
    }
    const time = record.updatedAt;
    if (time != null) this.#lastAcceptedAt = time;
    this.#localErrorAt = null;
    if (k_phases_ending_wait.has(record.phase)) this.#machineWaitUntil = null;
    if (time != null && (this.#actionStartedAt == null || time >= this.#actionStartedAt)) {
      this.#progressDeadline = null;
      this.#progressRevision += 1;
      patch.repair = null;
    }
    patch.nativeStatus = record;
    patch.detail = record.detail;
    patch.startupInstall = record.phase === 'deferred' ? this.#offerFor(record) : null;
    const release = this.#state.release;
    switch (record.phase) {
      case 'error':
        Object.assign(patch, { status: 'error', message: record.message || k_msg_record_error, release: this.#releaseFor(record) });
        break;
      case 'deferred':
        Object.assign(patch, { status: 'available', message: k_msg_deferred, release: this.#releaseFor(record) });
        break;
      case 'downloading':
        Object.assign(patch, { status: 'downloading', message: k_msg_downloading, release: this.#releaseFor(record) });
        break;
      case 'installing':
        Object.assign(patch, { status: 'installing', message: k_msg_installing });
        break;
      case 'latest':
      case 'installed': {
        const kept = release?.repair === true && isSameVersion(release.version, record.version) ? null : release;
        patch.release = kept;
        if (kept == null && this.#checkRan) {
          if (isSameVersion(record.version, this.#currentVersion)) Object.assign(patch, { status: 'latest', message: k_msg_latest });
          else Object.assign(patch, { status: 'error', message: k_msg_version_mismatch });
        }
        break;
      }
      case 'checking':
        if (release == null) Object.assign(patch, { status: 'checking', message: k_msg_task_checking });
        break;
      case 'pending':
        if (release == null) {
          if (this.#machineWaitUntil != null) Object.assign(patch, { status: 'checking', message: k_msg_pending_waiting });
          else Object.assign(patch, { status: 'idle', message: k_msg_pending_idle });
        }
        break;
      default:
        break;
    }
    this.#set(patch);
  }

  #afterStatusRead(): void {
    if (this.#stopped) return;
    const now = this.#now();
    if (this.#machineWaitUntil != null && now >= this.#machineWaitUntil) {
      this.#machineWaitUntil = null;
      this.#localErrorAt = now;
      this.#set({ status: 'error', message: k_msg_no_progress });
      void this.#diagnose('no-progress');
    }
    if (this.#progressDeadline != null && now >= this.#progressDeadline) {
      this.#progressDeadline = null;
      void this.#diagnose('no-progress');
    }
    this.#scheduleStatus(this.#machineWaitUntil != null ? k_update_timing.machineStatusPollMs : k_update_timing.statusPollMs);
  }

  // Explains a stuck or failed task from its health; dropped when an action or fresh progress
  // arrived while the health was read.
  async #diagnose(reason: 'start-failed' | 'no-progress'): Promise<void> {
    if (this.#diagnosing) return;
    this.#diagnosing = true;
    const revision = this.#revision;
    const progress = this.#progressRevision;
    try {
      let health: unknown = null;
      try {
        health = await this.#bridge.readSystemUpdateTaskHealth();
      } catch {
        health = null;
      }
      if (revision !== this.#revision || progress !== this.#progressRevision) return;
      this.#set({ repair: repairFor(health, reason) });
    } finally {
      this.#diagnosing = false;
    }
  }
}
