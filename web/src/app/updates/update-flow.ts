// What the application does with the update engine: the exit for an update (flush, start the
// task, arm the relaunch, quit), the automatic installation at start-up of a classroom computer
// running in the background, the dialog's actions and their error, and the desktop integration
// whose exit lock the exit for an update shares. Framework-free; the hook (useUpdates.ts) only
// connects it to the application root.
import { hasUpdate, k_update_timing, UpdateEngine, type Relaunch, type UpdateEngineState } from '../../data/update-engine';
import { k_global_timers, raceAgainst, type Timers } from '../../lib/timers';
import { isCurrentWindowVisible as shellIsVisible } from '../../native/shell';
import { shownFailure } from '../../ui/redact';
import {
  DesktopIntegration,
  ExitLock,
  k_desktop_bridge,
  k_exit_wait_ms,
  k_exit_wait_timeout,
  trayWanted,
  type DesktopBridge,
  type DesktopInputs,
} from '../desktop-integration';

export const k_exit_blocked = '请先保存正在编辑的内容，并处理当前呼叫。';
export const k_exit_no_update = '尚未发现可安装的新版本，请先检查更新。';
export const k_exit_blocked_after_start = '后台更新任务已启动；请先保存内容并处理当前呼叫，再真正退出软件。';
export const k_exit_failed_flush = '无法在退出前保存本机资料。';
export const k_exit_failed_prepare = '无法启动后台更新任务。';
export const k_exit_failed_close = '后台更新任务已启动，但软件未能退出。请保存内容后从托盘选择退出，再等待更新。';
export const k_startup_mark_failed = '无法保存本次更新尝试记录，已取消自动退出。请检查本机可用空间后手动更新。';
export const k_startup_changed = '当前窗口或班级状态已变化，本次自动退出已取消。';
export const k_unsupported_message = '无法读取桌面更新状态，请重新启动软件。';
export const k_action_failed = '操作未完成，请重试。';
export const k_browser_failed_start = '无法打开浏览器，请手动访问';
export const k_browser_failed_end = '下载最新安装包。';

// The maker's web site host, from the build setting the download page is opened at.
export function siteHost(origin: string = __ORVANE_SITE_ORIGIN__): string {
  try {
    return new URL(origin).host;
  } catch {
    return origin;
  }
}

export const k_browser_failed = `${k_browser_failed_start}${siteHost()}${k_browser_failed_end}`;

const k_startup_install_delay_ms = k_update_timing.startupInstallDelayMs;

export type StartupMode = 'automatic' | 'prompt' | 'off';

export function startupMode(inputs: Pick<DesktopInputs, 'authenticated' | 'mode' | 'setupStep' | 'boundClassId'>): StartupMode {
  if (trayWanted(inputs)) return 'automatic';
  if (inputs.mode === 'teacher' && inputs.setupStep == null) return 'prompt';
  return 'off';
}

export function isBlocked(inputs: Pick<DesktopInputs, 'busy' | 'callOnScreen'>): boolean {
  return inputs.busy || inputs.callOnScreen;
}

// The sidebar's "有更新": an update waits and the engine is not busy finding out.
export function updateWaiting(state: UpdateEngineState): boolean {
  return hasUpdate(state) && (state.status === 'available' || state.status === 'downloading' || state.status === 'error');
}

export interface FlowView {
  readonly actionError: string;
  readonly exiting: boolean;
  readonly checking: boolean;
  // The engine's snapshot at the time the first full read failed; while the engine still shows
  // it, the interface shows "unsupported" instead.
  readonly unsupportedAt: UpdateEngineState | null;
}

export interface FlowBridge extends DesktopBridge {
  readonly isCurrentWindowVisible: () => Promise<boolean>;
}

export interface UpdateFlowDeps {
  readonly inputs: () => DesktopInputs;
  readonly engine?: UpdateEngine;
  readonly bridge?: Partial<FlowBridge>;
  readonly timers?: Timers;
  readonly ensureAutostart?: () => Promise<void>;
}

type ExitStep = 'flushing' | 'preparing' | 'closing';

class ExitRefused {
  constructor(readonly text: string) {}
}

export interface ExitOptions {
  // Errors are kept out of the dialog (the automatic exit at start-up).
  readonly quiet?: boolean;
  // Asked right before closing; false cancels the exit with `k_startup_changed`.
  readonly beforeClose?: () => Promise<boolean>;
}

export interface StartupOffer {
  readonly version: string;
  readonly until: number;
}

export class UpdateFlow {
  readonly engine: UpdateEngine;
  readonly lock = new ExitLock();
  readonly desktop: DesktopIntegration;
  readonly #inputs: () => DesktopInputs;
  readonly #bridge: FlowBridge;
  readonly #timers: Timers;
  readonly #listeners = new Set<() => void>();
  #follower: Follower | null = null;
  #running = false;
  #view: FlowView = { actionError: '', exiting: false, checking: false, unsupportedAt: null };

  constructor(deps: UpdateFlowDeps) {
    this.#inputs = deps.inputs;
    this.engine = deps.engine ?? new UpdateEngine();
    this.#timers = deps.timers ?? k_global_timers;
    this.#bridge = { ...k_desktop_bridge, isCurrentWindowVisible: shellIsVisible, ...deps.bridge };
    this.desktop = new DesktopIntegration({
      lock: this.lock,
      inputs: deps.inputs,
      updates: () => this.engine,
      onExitError: (text) => this.#update({ actionError: text }),
      timers: this.#timers,
      bridge: this.#bridge,
      ...(deps.ensureAutostart != null ? { ensureAutostart: deps.ensureAutostart } : {}),
    });
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  getSnapshot = (): FlowView => this.#view;

  #update(patch: Partial<FlowView>): void {
    this.#view = { ...this.#view, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  // Starts the engine and reads its full state once; a failure shows the interface as unable
  // to update until the engine's state moves on.
  start(): void {
    this.#running = true;
    this.engine.start();
    this.engine.readState().catch(() => this.#update({ unsupportedAt: this.engine.getSnapshot() }));
  }

  stop(): void {
    this.#running = false;
    this.engine.stop();
    this.#follower?.cancel();
  }

  // The engine's state as the interface shows it.
  state(engineState: UpdateEngineState = this.engine.getSnapshot()): UpdateEngineState {
    if (this.#view.unsupportedAt !== engineState) return engineState;
    return { ...engineState, status: 'unsupported', message: k_unsupported_message };
  }

  async runAction(action: 'check' | 'download'): Promise<void> {
    this.#update({ actionError: '', ...(action === 'check' ? { checking: true } : {}) });
    try {
      if (action === 'check') await this.engine.check(false);
      else await this.engine.openDownloadPage();
    } catch {
      this.#update({ actionError: action === 'download' ? k_browser_failed : k_action_failed });
    } finally {
      if (action === 'check') this.#update({ checking: false });
    }
  }

  #flush(): Promise<void> {
    return raceAgainst(this.#inputs().flush(), k_exit_wait_ms, k_exit_wait_timeout, this.#timers);
  }

  // The exit for an update; one at a time, and never while the close button or the tray's quit
  // item runs an exit. Answers whether the program was asked to close.
  async exitForUpdate(relaunch: Relaunch, options: ExitOptions = {}): Promise<boolean> {
    if (!this.lock.take()) return false;
    this.#update({ actionError: '', exiting: true });
    let step: ExitStep = 'flushing';
    try {
      if (isBlocked(this.#inputs())) throw new ExitRefused(k_exit_blocked);
      await this.#flush();
      step = 'preparing';
      if (!(await this.engine.prepareExit({ throwOnFailure: true, relaunch }))) throw new ExitRefused(k_exit_no_update);
      if (isBlocked(this.#inputs())) throw new ExitRefused(k_exit_blocked_after_start);
      step = 'flushing';
      await this.#flush();
      step = 'closing';
      if (options.beforeClose != null && !(await options.beforeClose())) throw new ExitRefused(k_startup_changed);
      if (this.desktop.trayActive) await this.#bridge.quitClassroomApp();
      else await this.#bridge.destroyCurrentWindow();
      return true;
    } catch (error) {
      if (!options.quiet) this.#update({ actionError: exitErrorText(step, error) });
      return false;
    } finally {
      this.#update({ exiting: false });
      this.lock.release();
    }
  }

  #openDialog(): void {
    const inputs = this.#inputs();
    if (inputs.modal == null) inputs.showModal({ type: 'update' });
  }

  async #windowVisible(): Promise<boolean> {
    try {
      return (await this.#bridge.isCurrentWindowVisible()) !== false;
    } catch {
      return true;
    }
  }

  // Follows the engine's start-up offer; called whenever the offer, the mode, the bound class
  // or the blocking state may have changed. Until the offer is marked, any such change cancels
  // the pending wait; once marked, the exit checks mode, class and window itself.
  syncStartupOffer(): void {
    if (!this.#running) return;
    const inputs = this.#inputs();
    const offer = this.engine.getSnapshot().startupInstall;
    const mode = startupMode(inputs);
    const follower = this.#follower;
    if (follower != null) {
      const unchanged =
        offer?.version === follower.offer.version &&
        offer.until === follower.offer.until &&
        mode === follower.mode &&
        inputs.boundClassId === follower.classId &&
        !isBlocked(inputs);
      if (follower.marked || unchanged) return;
      follower.cancel();
    }
    if (offer == null || mode === 'off' || isBlocked(inputs)) return;
    this.#follow(offer, mode, inputs.boundClassId);
  }

  #follow(offer: StartupOffer, mode: StartupMode, classId: string | null): void {
    let timer: unknown = null;
    let wake: (() => void) | null = null;
    const follower: Follower = {
      offer,
      mode,
      classId,
      marked: false,
      cancelled: false,
      cancel: () => {
        follower.cancelled = true;
        this.#timers.clearTimeout(timer);
        wake?.();
        if (this.#follower === follower) this.#follower = null;
      },
    };
    this.#follower = follower;
    const valid = () => {
      if (follower.cancelled) return false;
      const inputs = this.#inputs();
      const offered = follower.marked || this.engine.getSnapshot().startupInstall?.version === offer.version;
      return (
        offered &&
        startupMode(inputs) === mode &&
        inputs.boundClassId === classId &&
        Date.now() <= offer.until &&
        !isBlocked(inputs)
      );
    };
    const mark = () => {
      follower.marked = true;
      return this.engine.markStartupInstall(offer.version);
    };
    const run = async () => {
      if (!valid()) return;
      const visible = await this.#windowVisible();
      if (!valid()) return;
      if (mode === 'prompt' || visible) {
        mark();
        this.#openDialog();
        return;
      }
      await new Promise<void>((resolve) => {
        wake = resolve;
        timer = this.#timers.setTimeout(resolve, k_startup_install_delay_ms);
      });
      if (!valid()) return;
      const shown = await this.#windowVisible();
      if (!valid()) return;
      if (shown) {
        mark();
        this.#openDialog();
        return;
      }
      if (!mark()) {
        this.#update({ actionError: k_startup_mark_failed });
        this.#openDialog();
        void this.#bridge.showClassroomWindow().catch(() => {});
        return;
      }
      await this.exitForUpdate('required', {
        quiet: true,
        beforeClose: async () => {
          if (!valid()) return false;
          if (!(await this.#windowVisible())) return valid();
          this.#openDialog();
          return false;
        },
      });
    };
    void run()
      .catch(() => {})
      .finally(() => {
        if (this.#follower === follower) this.#follower = null;
      });
  }
}

interface Follower {
  readonly offer: StartupOffer;
  readonly mode: StartupMode;
  readonly classId: string | null;
  marked: boolean;
  cancelled: boolean;
  readonly cancel: () => void;
}

export function exitErrorText(step: ExitStep, error: unknown): string {
  if (error instanceof ExitRefused) return error.text;
  const base = step === 'flushing' ? k_exit_failed_flush : step === 'preparing' ? k_exit_failed_prepare : k_exit_failed_close;
  const detail = shownFailure(error, '');
  return detail === '' ? base : `${base} ${detail}`;
}
