// The sync engine: keeps the shown workspace equal to the service. It loads the workspace,
// advances the classroom by cursor, checks cheap head cursors between full loads, falls back to
// a long poll while the realtime channel is down, and checks every answer against the identity
// revision, the mode, a sync epoch and the cursor before applying it, so that an old or slow
// answer never overwrites a newer state. Framework-free: the root hands it getters and setters.
import type { ApiClient } from '../api/client';
import { runBounded } from '../api/bounded';
import { ApiError, isCancellation, isObject } from '../api/errors';
import type { ClassStore } from '../data/class-store';
import {
  applyDownloadProgress,
  mapPublications,
  replaceClassFiles,
  type BoundClassroomRecord,
  type ClassRecord,
  type CoursewareFile,
  type ServiceDelivery,
  type ServicePublication,
  type TeacherProfile,
} from '../data/service-records';
import type { Mode } from '../frame/views';
import type { Runtime } from '../identity/runtime';
import { k_bridge_realtime, openClassroomChannel, type RealtimeNative } from '../realtime/classroom-channel';
import { mayPassOver, partsOf, routeOf, type RealtimeEvent } from '../realtime/routing';
import { openTeacherStream, type ChannelStatus } from '../realtime/teacher-stream';
import { k_window_timers, pause, type Timers } from '../realtime/timers';
import { classroomSyncWithCursor, type ClassroomSyncResult } from './classroom-sync';
import { cursorLower, cursorText, cursorsDiffer, isDigitCursor, jitter } from './cursor';
import { loadTeacherWorkspace, type TeacherWorkspaceLoad } from './workspace-load';
import { shownFailure } from '../ui/redact';

export const k_msg_event_not_applied = '实时事件尚未应用，正在重新补取。';
export const k_msg_offline_start_cached = '服务器暂时不可用，已显示本机缓存；联网后会自动重试。';
export const k_msg_offline_start_empty = '请联网确认当前班级后重试，本机凭据和旧班资料均已保留。';
export const k_msg_manual_offline = '当前处于离线状态，网络恢复后将自动同步。';
export const k_msg_manual_done = '已与服务器完整核对，待下载课件将在后台继续。';
export const k_msg_manual_failed = '同步失败，请稍后重试。';
export const k_last_sync_text = '刚刚';

export const k_periodic_ms = { classroom: 300_000, teacher: 600_000 } as const;
export const k_head_ms = { classroom: 180_000, teacher: 90_000 } as const;
export const k_offline_start_first_ms = 3_000;
export const k_failure_retry_ms = 30_000;
export const k_long_poll_wait_seconds = 25;
export const k_teacher_poll_ms = 30_000;
export const k_long_poll_base_ms = 1_500;
export const k_long_poll_max_ms = 30_000;
export const k_long_poll_factor = 1.8;
// The shortest time between the starts of two classroom long polls when the first brought no news.
export const k_quiet_poll_spacing_ms = 1_000;
export const k_sync_bound_ms = 15_000;
export const k_catch_up_ms = 60_000;

export type RealtimeConnection = 'connecting' | 'connected' | 'reconnecting' | 'offline';

export interface SyncStatus {
  readonly realtimeConnection: RealtimeConnection;
  readonly syncHealth: 'ok' | 'delayed';
  readonly fallbackNeeded: boolean;
  readonly fallbackActive: boolean;
  readonly lastSyncText: string;
  readonly syncing: boolean;
}

export interface ConnectionView {
  readonly className: string;
  readonly text: string;
}

export function connectionView(status: SyncStatus, online: boolean): ConnectionView {
  if (!online || status.realtimeConnection === 'offline') return { className: 'is-offline', text: '当前离线' };
  if (status.fallbackActive) return { className: 'is-fallback', text: '备用同步正常' };
  if (status.realtimeConnection === 'connected' && status.syncHealth === 'delayed') return { className: 'is-delayed', text: '已连接，同步稍有延迟' };
  if (status.realtimeConnection === 'connected') return { className: '', text: '已连接，同步正常' };
  if (status.realtimeConnection === 'connecting') return { className: 'is-connecting', text: '正在连接' };
  return { className: 'is-reconnecting', text: '正在重新连接' };
}

export interface RefreshOptions {
  readonly full?: boolean;
  readonly force?: boolean;
}

export type SyncReason = 'startup' | 'manual' | 'resume' | 'periodic' | 'event';

export function reasonOptions(reason: SyncReason): RefreshOptions {
  if (reason === 'startup' || reason === 'manual') return { full: true, force: true };
  if (reason === 'resume') return { full: false, force: true };
  return { full: false, force: false };
}

export type SyncResult = (TeacherWorkspaceLoad & { readonly cursor?: undefined }) | ClassroomSyncResult;

// What the engine reads and changes of the root.
export interface SyncHost {
  readonly runtime: Runtime;
  readonly api: ApiClient;
  readonly school: ClassStore;
  mode(): Mode;
  online(): boolean;
  setupOpen(): boolean;
  classroom(): BoundClassroomRecord | null;
  classes(): readonly ClassRecord[];
  files(): readonly CoursewareFile[];
  profile(): TeacherProfile;
  setClassroom(value: BoundClassroomRecord | null): void;
  setClasses(value: readonly ClassRecord[]): void;
  setFiles(update: (files: readonly CoursewareFile[]) => readonly CoursewareFile[]): void;
  setProfile(update: (profile: TeacherProfile) => TeacherProfile): void;
  setActiveClassId(update: (current: string | null) => string | null): void;
  // The kind marks the manual sync's outcome, so a failure never shows the check mark of a success.
  notify(message: string, kind?: 'success' | 'info' | 'failure'): void;
  listCache(): Promise<unknown>;
  storedCacheLimit(): number;
  // The classroom downloads' receipt for a file already cached in its current version.
  reportDownloaded?: ((file: CoursewareFile) => void) | undefined;
  // The learning-task and class pets handlers, called with every realtime event.
  learningTaskEvent?: ((event: RealtimeEvent) => unknown) | undefined;
  petEvent?: ((event: RealtimeEvent) => unknown) | undefined;
}

export interface SyncEngineDeps {
  readonly timers?: Timers;
  readonly random?: () => number;
  readonly fetch?: (url: string, init: RequestInit) => Promise<Response>;
  readonly realtimeNative?: RealtimeNative;
  readonly newSessionId?: () => string;
}

interface Scope {
  readonly key: string;
  readonly applied: number;
  invalid: boolean;
}

interface Loop {
  stopped: boolean;
  timer: unknown;
  readonly abort: AbortController;
}

function retryAfterOf(error: unknown): number {
  return isObject(error) || error instanceof Error ? Number((error as { retryAfterMs?: unknown }).retryAfterMs) || 0 : 0;
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export class SyncEngine {
  readonly #host: SyncHost;
  readonly #timers: Timers;
  readonly #random: () => number;
  readonly #deps: SyncEngineDeps;
  #status: SyncStatus;
  readonly #listeners = new Set<() => void>();
  #epoch = 0;
  #applied = 0;
  #generation = 0;
  readonly #scopes = new Map<string, Scope>();
  #running: { promise: Promise<SyncResult | null>; abort: AbortController } | null = null;
  #longPollRequest: AbortController | null = null;
  #channelRestarts = 0;
  // Set by a stop: the loops stay down until the step that stopped them ends (its resume) or the
  // identity changes. A release the service refused keeps the identity, so only the resume
  // brings sync and the realtime session back.
  #haltedAt: number | null = null;
  #halt: object | null = null;
  #hiddenAt: number | null = null;
  #disposed = false;
  readonly #loops: Record<'periodic' | 'head' | 'longPoll', { key: string; loop: Loop } | null> = {
    periodic: null,
    head: null,
    longPoll: null,
  };
  #channel: { key: string; stop: () => void } | null = null;

  constructor(host: SyncHost, deps: SyncEngineDeps = {}) {
    this.#host = host;
    this.#deps = deps;
    this.#timers = deps.timers ?? k_window_timers;
    this.#random = deps.random ?? Math.random;
    const offline = host.runtime.startupError != null;
    this.#status = {
      realtimeConnection: 'connecting',
      syncHealth: offline ? 'delayed' : 'ok',
      fallbackNeeded: offline,
      fallbackActive: false,
      lastSyncText: k_last_sync_text,
      syncing: false,
    };
  }

  // --- status ---

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getStatus = (): SyncStatus => this.#status;

  #setStatus(patch: Partial<SyncStatus>): void {
    const next = { ...this.#status, ...patch };
    const keys = Object.keys(patch) as (keyof SyncStatus)[];
    if (keys.every((key) => next[key] === this.#status[key])) return;
    this.#status = next;
    for (const listener of this.#listeners) listener();
    if ('fallbackNeeded' in patch || 'fallbackActive' in patch) this.reconcile();
  }

  // --- conditions and loops ---

  #active(): boolean {
    const { runtime } = this.#host;
    if (this.#haltedAt != null) {
      if (this.#haltedAt === runtime.identityRevision) return false;
      this.#haltedAt = null;
      this.#halt = null;
    }
    return runtime.remote && runtime.authenticated && !this.#host.setupOpen() && this.#host.online();
  }

  // Starts, stops or restarts every loop whose conditions changed; the root calls it after
  // every render and on online changes.
  reconcile(): void {
    const active = this.#active();
    const mode = this.#host.mode();
    const revision = this.#host.runtime.identityRevision;
    const base = `${mode}|${revision}`;
    const offlineStart = this.#host.runtime.startupError != null;
    this.#keep('periodic', active ? `${base}|${offlineStart}` : null, () => this.#periodic(mode, offlineStart));
    this.#keep('head', active && !this.#status.fallbackActive ? base : null, () => this.#headCheck(mode));
    this.#keep('longPoll', active && this.#status.fallbackNeeded ? base : null, () => this.#longPoll(mode));
    const channelKey = active ? `${base}|${this.#channelRestarts}` : null;
    if (this.#channel?.key !== channelKey) {
      this.#channel?.stop();
      this.#channel = channelKey == null ? null : { key: channelKey, stop: this.#openChannel(mode, revision) };
    }
  }

  #keep(name: 'periodic' | 'head' | 'longPoll', key: string | null, start: () => Loop): void {
    const current = this.#loops[name];
    if (current?.key === key) return;
    if (current != null) this.#end(current.loop);
    this.#loops[name] = key == null ? null : { key, loop: start() };
  }

  #end(loop: Loop): void {
    loop.stopped = true;
    if (loop.timer !== undefined) this.#timers.clearTimeout(loop.timer);
    loop.abort.abort();
  }

  #newLoop(): Loop {
    return { stopped: false, timer: undefined, abort: new AbortController() };
  }

  #every(loop: Loop, first: number, run: () => Promise<number>): void {
    const step = async () => {
      loop.timer = undefined;
      if (loop.stopped) return;
      const next = await run();
      if (!loop.stopped) loop.timer = this.#timers.setTimeout(() => void step(), next);
    };
    loop.timer = this.#timers.setTimeout(() => void step(), first);
  }

  #periodic(mode: Mode, offlineStart: boolean): Loop {
    const loop = this.#newLoop();
    const interval = k_periodic_ms[mode];
    const first = offlineStart ? jitter(k_offline_start_first_ms, this.#random) : jitter(interval, this.#random);
    this.#every(loop, first, async () => {
      try {
        await this.refreshRemote(mode === 'classroom' ? reasonOptions('periodic') : {});
        return jitter(interval, this.#random);
      } catch (error) {
        return Math.max(retryAfterOf(error), jitter(k_failure_retry_ms, this.#random));
      }
    });
    return loop;
  }

  #headCheck(mode: Mode): Loop {
    const loop = this.#newLoop();
    const interval = k_head_ms[mode];
    const { api, runtime } = this.#host;
    this.#every(loop, jitter(interval, this.#random, 0.25), async () => {
      try {
        const reply = await runBounded(
          (signal) => (mode === 'teacher' ? api.teacherSyncHead({ signal }) : api.classroomSyncHead({ signal })),
          { signal: loop.abort.signal, timeoutMs: k_sync_bound_ms },
        );
        const head = cursorText(isObject(reply) ? reply.cursor : undefined);
        const local = mode === 'classroom' ? runtime.cursor : runtime.eventCursor;
        if (cursorsDiffer(head, local, mode === 'classroom')) {
          await this.refreshRemote(mode === 'classroom' ? { force: true } : { full: true, force: true });
        }
        this.#setStatus({ syncHealth: 'ok' });
        return jitter(interval, this.#random, 0.25);
      } catch (error) {
        if (!loop.stopped && (error as { status?: unknown })?.status === 404) {
          try {
            await this.refreshRemote(mode === 'classroom' ? {} : { full: true });
            return jitter(interval, this.#random, 0.25);
          } catch (second) {
            error = second;
          }
        }
        if (!loop.stopped && !isCancellation(error)) this.#setStatus({ syncHealth: 'delayed' });
        return Math.max(retryAfterOf(error), jitter(k_failure_retry_ms, this.#random, 0.25));
      }
    });
    return loop;
  }

  #longPoll(mode: Mode): Loop {
    const loop = this.#newLoop();
    const { runtime } = this.#host;
    const revision = runtime.identityRevision;
    const run = async () => {
      let delay = k_long_poll_base_ms;
      while (!loop.stopped && runtime.authenticated && runtime.identityRevision === revision) {
        const request = new AbortController();
        this.#longPollRequest = request;
        const startedAt = this.#timers.now();
        const cursorBefore = runtime.cursor;
        try {
          const result = await this.#syncRun({
            epoch: this.#epoch,
            waitSeconds: mode === 'classroom' ? k_long_poll_wait_seconds : 0,
            full: mode === 'teacher',
            signal: request.signal,
          });
          if (loop.stopped) break;
          if (result != null) this.#setStatus({ fallbackActive: true, syncHealth: 'ok' });
          delay = k_long_poll_base_ms;
          if (mode === 'teacher') await pause(this.#timers, jitter(k_teacher_poll_ms, this.#random), loop.abort.signal);
          // A service that answers the waiting poll at once without news must not be asked in a loop.
          else if (result == null || runtime.cursor === cursorBefore) {
            await pause(this.#timers, startedAt + k_quiet_poll_spacing_ms - this.#timers.now(), loop.abort.signal);
          }
        } catch (error) {
          if (loop.stopped) break;
          if (request.signal.aborted && isCancellation(error)) {
            // A refresh took over; carry on once it settled.
            await this.#running?.promise.catch(() => null);
            continue;
          }
          this.#setStatus({ fallbackActive: false, syncHealth: 'delayed' });
          await pause(this.#timers, Math.max(retryAfterOf(error), jitter(delay, this.#random)), loop.abort.signal);
          delay = Math.min(k_long_poll_max_ms, Math.round(delay * k_long_poll_factor));
        } finally {
          if (this.#longPollRequest === request) this.#longPollRequest = null;
        }
      }
    };
    loop.abort.signal.addEventListener('abort', () => this.#longPollRequest?.abort(), { once: true });
    void run();
    return loop;
  }

  // --- one sync run ---

  async #syncRun(options: { epoch: number; waitSeconds?: number; full?: boolean; signal?: AbortSignal }): Promise<SyncResult | null> {
    const host = this.#host;
    const { runtime, api } = host;
    if (!runtime.remote || !runtime.authenticated) return null;
    const full = options.full === true;
    const waitSeconds = options.waitSeconds ?? 0;
    const revision = runtime.identityRevision;
    const mode = host.mode();
    const generation = this.#generation;
    const applied = this.#applied;
    const cursorAtStart = runtime.cursor;
    const cursorSent = full ? '' : runtime.cursor;
    const timeoutMs = waitSeconds > 0 ? Math.max(35_000, waitSeconds * 1_000 + 10_000) : k_sync_bound_ms;
    const current = () => ({
      classroom: host.classroom(),
      classes: host.classes(),
      files: host.files(),
      school: host.school.getSnapshot(),
      storedCacheLimit: host.storedCacheLimit(),
    });
    const result: SyncResult = await runBounded<SyncResult>(
      (signal) =>
        mode === 'teacher'
          ? loadTeacherWorkspace(api, host.profile(), { signal })
          : classroomSyncWithCursor(api, current, cursorSent, { waitSeconds, signal, listCache: () => host.listCache() }),
      { signal: options.signal, timeoutMs },
    );

    if (!runtime.authenticated || runtime.identityRevision !== revision || host.mode() !== mode) return null;
    if (options.epoch < this.#epoch) return null;
    if (mode === 'teacher' && this.#generation !== generation) return null;
    if (mode === 'classroom') {
      const classroomResult = result as ClassroomSyncResult;
      const reset =
        classroomResult.syncMode === 'full' &&
        classroomResult.syncReason === 'cursor_expired' &&
        runtime.cursor === cursorAtStart &&
        this.#applied === applied;
      if (!reset && !full && cursorLower(classroomResult.cursor, runtime.cursor)) return null;
    }

    this.#applied += 1;
    if (mode === 'teacher') {
      this.#generation += 1;
      const load = result as TeacherWorkspaceLoad;
      runtime.persistTeacherWorkspace(
        { profile: { ...host.profile(), ...load.profile }, classes: load.classes, files: load.files, school: load.school },
        { verifiedIdentityRevision: revision },
      );
    }
    this.#invalidateScopes();
    runtime.school = result.school;
    if ('profile' in result && result.profile != null) {
      const profile = result.profile;
      host.setProfile((prior) => ({ ...prior, ...profile }));
    }
    if ('classroom' in result && result.classroom != null) host.setClassroom(result.classroom);
    host.setClasses(result.classes ?? []);
    const files = result.files ?? [];
    host.setFiles(() => files);
    if (mode === 'classroom') {
      const classroomResult = result as ClassroomSyncResult;
      if ((cursorSent === '' || full || classroomResult.syncMode === 'full') && classroomResult.classroom != null) {
        runtime.cacheRetentionSnapshot = { identityRevision: revision, classroomId: classroomResult.classroom.id };
      }
    }
    host.school.replaceState(result.school);
    if (mode === 'classroom' && host.reportDownloaded != null) {
      for (const file of files) {
        if (file.status === 'ready' && file.serverDownloadStatus !== 'downloaded') host.reportDownloaded(file);
      }
    }
    if (mode === 'teacher') {
      const classes = result.classes ?? [];
      host.setActiveClassId((active) => (active != null && classes.some((item) => item.id === active) ? active : (classes[0]?.id ?? null)));
    }

    if (mode === 'classroom') {
      const previous = runtime.cursor;
      const next = (result as ClassroomSyncResult).cursor;
      runtime.cursor = next;
      if (cursorLower(next, previous)) this.restartRealtime();
    } else {
      const eventCursor = (result as TeacherWorkspaceLoad).eventCursor;
      if (eventCursor) runtime.eventCursor = eventCursor;
    }
    this.#setStatus({ lastSyncText: k_last_sync_text, syncHealth: 'ok' });
    return result;
  }

  // --- entry points ---

  refreshRemote(options: RefreshOptions = {}): Promise<SyncResult | null> {
    const { runtime } = this.#host;
    if (!runtime.remote || !runtime.authenticated) return Promise.resolve(null);
    this.#longPollRequest?.abort();
    if (this.#running != null && options.force !== true) return this.#running.promise;
    this.#running?.abort.abort();
    this.#epoch += 1;
    const abort = new AbortController();
    const holder: { promise: Promise<SyncResult | null>; abort: AbortController } = {
      abort,
      promise: this.#syncRun({ epoch: this.#epoch, full: options.full === true, signal: abort.signal })
        .catch((error: unknown) => {
          if (isCancellation(error)) return null;
          this.#setStatus({ syncHealth: 'delayed' });
          throw error;
        })
        .finally(() => {
          if (this.#running === holder) this.#running = null;
        }),
    };
    this.#running = holder;
    return holder.promise;
  }

  async doSync(): Promise<void> {
    const host = this.#host;
    if (!host.online()) {
      host.notify(k_msg_manual_offline);
      return;
    }
    this.#setStatus({ syncing: true });
    try {
      await this.refreshRemote(host.mode() === 'classroom' ? reasonOptions('manual') : { full: true, force: true });
      host.notify(k_msg_manual_done, 'success');
    } catch (error) {
      host.notify(shownFailure(error, k_msg_manual_failed), 'failure');
    } finally {
      this.#setStatus({ syncing: false });
    }
  }

  // The notice of a start from the local caches; the root shows it once.
  offlineStartNotice(): string | null {
    const { runtime } = this.#host;
    const error = runtime.startupError;
    if (error == null) return null;
    const host = this.#host;
    if (runtime.authenticated && (host.classroom() != null || host.classes().length > 0 || host.files().length > 0)) {
      return k_msg_offline_start_cached;
    }
    return shownFailure(error, k_msg_offline_start_empty);
  }

  setOnline(online: boolean): void {
    this.#setStatus({ realtimeConnection: online ? 'connecting' : 'offline', fallbackNeeded: false, fallbackActive: false });
    this.reconcile();
  }

  noteHidden(): void {
    if (this.#hiddenAt == null) this.#hiddenAt = this.#timers.now();
  }

  noteShown(): void {
    const since = this.#hiddenAt;
    this.#hiddenAt = null;
    const { runtime } = this.#host;
    if (since == null || !runtime.remote || !runtime.authenticated || this.#host.setupOpen() || !this.#host.online()) return;
    if (this.#timers.now() - since < k_catch_up_ms) return;
    void this.refreshRemote({ force: true }).catch(() => {});
  }

  restartRealtime(): void {
    this.#channelRestarts += 1;
    this.reconcile();
  }

  // Stops everything for a step (a release of the class binding); answers the resume that the
  // step calls when it ends, whichever way. A resume of an older stop changes nothing.
  stop(): () => void {
    this.#epoch += 1;
    this.#haltedAt = this.#host.runtime.identityRevision;
    const halt = {};
    this.#halt = halt;
    this.#invalidateScopes();
    this.#longPollRequest?.abort();
    this.#running?.abort.abort();
    this.reconcile();
    this.#setStatus({ fallbackActive: false, realtimeConnection: 'offline' });
    return () => {
      if (this.#halt !== halt || this.#disposed) return;
      this.#halt = null;
      this.#haltedAt = null;
      this.#setStatus({ realtimeConnection: 'connecting' });
      this.reconcile();
    };
  }

  // Unmount: every loop, timer and request ends.
  dispose(): void {
    this.#disposed = true;
    this.#haltedAt = this.#host.runtime.identityRevision;
    this.#epoch += 1;
    this.#running?.abort.abort();
    for (const name of ['periodic', 'head', 'longPoll'] as const) {
      const current = this.#loops[name];
      if (current != null) this.#end(current.loop);
      this.#loops[name] = null;
    }
    this.#channel?.stop();
    this.#channel = null;
  }

  // --- request scopes and partial refreshes ---

  #beginScope(key: string): Scope {
    const scope: Scope = { key, applied: this.#applied, invalid: false };
    this.#scopes.set(key, scope);
    return scope;
  }

  #isCurrent(scope: Scope): boolean {
    return this.#scopes.get(scope.key) === scope && !scope.invalid && scope.applied === this.#applied;
  }

  #endScope(scope: Scope): void {
    if (this.#scopes.get(scope.key) === scope) this.#scopes.delete(scope.key);
  }

  #invalidateScopes(): void {
    for (const scope of this.#scopes.values()) scope.invalid = true;
  }

  async refreshCoursewareForClasses(
    classIds: readonly string[],
    options: { signal?: AbortSignal | undefined; isActive?: (() => boolean) | undefined } = {},
  ): Promise<boolean> {
    const host = this.#host;
    const { runtime, api } = host;
    const ids = [...new Set(classIds.filter((id) => typeof id === 'string' && id !== ''))];
    const { signal, isActive } = options;
    if (ids.length === 0 || signal?.aborted || (isActive != null && !isActive())) return false;
    const scopes = ids.map((id) => this.#beginScope(`courseware:${id}`));
    const revision = runtime.identityRevision;
    const current = () =>
      signal?.aborted !== true &&
      (isActive == null || isActive()) &&
      host.mode() === 'teacher' &&
      host.runtime === runtime &&
      runtime.authenticated &&
      runtime.identityRevision === revision &&
      scopes.every((scope) => this.#isCurrent(scope));
    try {
      const replies = await runBounded((inner) => Promise.all(ids.map((id) => api.listClassCourseware(id, { signal: inner }))), {
        signal,
        timeoutMs: k_sync_bound_ms,
      });
      if (!current()) return false;
      this.#generation += 1;
      const lists = replies.map((reply) => mapPublications(list<ServicePublication>(isObject(reply) ? reply.courseware : undefined)));
      host.setFiles((files) => ids.reduce((next, id, index) => replaceClassFiles(next, id, lists[index] ?? []), files));
      return true;
    } catch (error) {
      if (isCancellation(error)) return false;
      throw error;
    } finally {
      for (const scope of scopes) this.#endScope(scope);
    }
  }

  async scopedRefresh(key: string, work: (signal: AbortSignal, stillCurrent: () => boolean) => Promise<unknown>): Promise<boolean> {
    const { runtime } = this.#host;
    const scope = this.#beginScope(key);
    const revision = runtime.identityRevision;
    const current = () => this.#isCurrent(scope) && runtime.authenticated && runtime.identityRevision === revision;
    try {
      await runBounded((signal) => work(signal, current), { timeoutMs: k_sync_bound_ms });
      if (!current()) return false;
      this.#generation += 1;
      return true;
    } finally {
      this.#endScope(scope);
    }
  }

  // --- realtime ---

  #openChannel(mode: Mode, revision: number): () => void {
    const { runtime, api } = this.#host;
    const onStatus = (status: ChannelStatus) => this.#channelStatus(status, revision);
    const onEvent = (event: RealtimeEvent) => this.handleEvent(event, revision);
    if (mode === 'teacher') {
      const fetcher = this.#deps.fetch ?? ((url: string, init: RequestInit) => globalThis.fetch(url, init));
      return openTeacherStream({
        baseUrl: api.baseUrl,
        fetch: fetcher,
        token: async () => {
          await api.ensureAuth({ force: false });
          return api.getToken();
        },
        initialCursor: runtime.eventCursor,
        onEvent,
        onStatus,
        timers: this.#timers,
        random: this.#random,
      });
    }
    return openClassroomChannel({
      native: this.#deps.realtimeNative ?? k_bridge_realtime,
      initialCursor: runtime.cursor,
      currentCursor: () => runtime.cursor,
      onEvent,
      onStatus,
      timers: this.#timers,
      ...(this.#deps.newSessionId != null ? { newSessionId: this.#deps.newSessionId } : {}),
    });
  }

  #channelStatus(status: ChannelStatus, revision: number): void {
    const { runtime } = this.#host;
    if (!runtime.authenticated || runtime.identityRevision !== revision) return;
    if (status === 'connected') this.#setStatus({ realtimeConnection: 'connected', fallbackNeeded: false, fallbackActive: false });
    else if (status === 'connecting') this.#setStatus({ realtimeConnection: 'connecting' });
    else this.#setStatus({ realtimeConnection: 'reconnecting', fallbackNeeded: true });
  }

  // Applies one realtime event; answers the cursor that is now applied (empty: nothing).
  async handleEvent(event: RealtimeEvent, revision: number): Promise<string> {
    const host = this.#host;
    const { runtime } = host;
    const current = () => runtime.authenticated && runtime.identityRevision === revision;
    if (!current()) return '';
    await host.learningTaskEvent?.(event);
    await host.petEvent?.(event);
    if (!current()) return '';
    const mode = host.mode();
    const route = routeOf(mode, event);
    if (mode === 'classroom') {
      if (route === 'ignore' && mayPassOver(event, runtime.cursor)) {
        if (isDigitCursor(event.id) && cursorLower(runtime.cursor === '' ? '0' : runtime.cursor, event.id)) runtime.cursor = event.id;
        return runtime.cursor;
      }
      const result = await this.refreshRemote(reasonOptions('event'));
      if (result == null) throw new ApiError(k_msg_event_not_applied);
      return (result as ClassroomSyncResult).cursor || runtime.cursor || event.id;
    }
    const noted = runtime.eventCursor;
    const { classId, details } = partsOf(event);
    let applied = true;
    switch (route) {
      case 'patch-download': {
        const scope = this.#scopes.get(`courseware:${classId}`);
        if (scope != null) scope.invalid = true;
        host.setFiles((files) => applyDownloadProgress(files, classId || null, details));
        this.#generation += 1;
        break;
      }
      case 'patch-call':
        host.school.patchCallDelivery(String(details.callId ?? ''), details.delivery as ServiceDelivery);
        this.#generation += 1;
        break;
      case 'learning-tasks':
      case 'pets':
      case 'ignore':
      case 'incremental':
        break;
      case 'courseware':
        applied = await this.refreshCoursewareForClasses([classId]);
        break;
      case 'roster':
        applied = await this.scopedRefresh(`roster:${classId}`, (signal, stillCurrent) =>
          host.school.refreshRoster(classId, { signal, shouldApply: stillCurrent }),
        );
        break;
      case 'calls':
        applied = await this.scopedRefresh(`calls:${classId}`, (signal, stillCurrent) =>
          host.school.refreshCalls(classId, { signal, shouldApply: stillCurrent }),
        );
        break;
      case 'classes':
      case 'full':
        applied = (await this.refreshRemote({ full: true, force: true })) != null;
        break;
    }
    if (!applied) throw new ApiError(k_msg_event_not_applied);
    this.#setStatus({ syncHealth: 'ok', lastSyncText: k_last_sync_text });
    if (event.id !== '' && runtime.eventCursor === noted) runtime.eventCursor = event.id;
    return runtime.eventCursor || event.id;
  }
}
