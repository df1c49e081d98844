// The classroom computer's life on the desktop: the tray while a bound classroom is in use, the
// autostart entry it keeps, and the two ways the program ends from here (the window's close
// button and the tray's quit item). Every exit flushes the protected store first and starts a
// waiting update; a flush that fails or hangs abandons the exit, so nothing unsaved is lost.
//
// One exit lock serialises the close button, the tray's quit item and the exit for an update:
// a close request that arrives while an exit runs is cancelled, not queued.
//
// The classroom management switch and the remembered choice are desktop/classroom-autostart.ts;
// `ensureClassroomAutostart()` here honours that choice each time the tray becomes wanted.
// `ExitLock` is shared with the exit for an update (updates/update-flow.ts).
import {
  hideCurrentWindow as shellHide,
  destroyCurrentWindow as shellDestroy,
  type CloseRequest,
} from '../native/shell';
import {
  quitClassroomApp as bridgeQuit,
  readAutostartStatus as bridgeReadAutostart,
  setAutostart as bridgeSetAutostart,
  setClassroomTray as bridgeSetTray,
  showClassroomWindow as bridgeShow,
} from '../native/bridge';
import type { AutostartStatus } from '../native/records';
import { k_autostart_preference_key } from '../desktop/classroom-autostart';
import type { Mode } from '../frame/views';
import { k_global_timers, raceAgainst, type Timers } from '../lib/timers';
import type { Modal } from './app-object';

export const k_autostart_not_enabled = 'Windows 未启用教室端开机启动。';
export const k_autostart_notice = '未能启用开机启动，请在教室管理中重试。';
export const k_tray_unavailable_notice = '系统托盘不可用，关闭窗口将退出软件。';
export const k_call_on_screen_notice = '请先处理当前呼叫';
export const k_exit_wait_timeout = 'EXIT_WAIT_TIMEOUT';
export const k_exit_flush_failed = '本机资料尚未安全保存，本次退出已取消。请保持软件打开，稍后重试退出。';
export const k_exit_close_failed = '软件未能退出，请稍后重试。';
export const k_exit_wait_ms = 5_000;

// What the desktop integration and the update flow read from the application object, as one
// value taken afresh at each use.
export interface DesktopInputs {
  // Flushes the protected store (its pending write reaches the disk or fails).
  readonly flush: () => Promise<void>;
  // A form being edited, a synchronisation, a courseware transfer, an upload, or a class-join,
  // call or open dialog open.
  readonly busy: boolean;
  // A call is on the screen (the incoming-call panel shows one).
  readonly callOnScreen: boolean;
  readonly authenticated: boolean;
  readonly mode: Mode;
  // The bound classroom's class id on a classroom computer, else null.
  readonly boundClassId: string | null;
  readonly setupStep: string | null;
  readonly modal: Modal | null;
  readonly notify: (message: string) => void;
  readonly showModal: (modal: Modal | null) => void;
}

export function trayWanted(inputs: Pick<DesktopInputs, 'authenticated' | 'mode' | 'setupStep' | 'boundClassId'>): boolean {
  return inputs.authenticated && inputs.mode === 'classroom' && inputs.setupStep == null && inputs.boundClassId != null;
}

// One flag for every exit path of the program.
export class ExitLock {
  #held = false;

  get held(): boolean {
    return this.#held;
  }

  // Takes the lock; false when an exit already holds it.
  take(): boolean {
    if (this.#held) return false;
    this.#held = true;
    return true;
  }

  release(): void {
    this.#held = false;
  }
}

// --- Autostart ---

export interface AutostartDeps {
  readonly readAutostartStatus: () => Promise<AutostartStatus>;
  readonly setAutostart: (enabled: boolean) => Promise<AutostartStatus>;
  readonly storage: Pick<Storage, 'getItem' | 'setItem'>;
}

function defaultAutostartDeps(): AutostartDeps {
  return { readAutostartStatus: bridgeReadAutostart, setAutostart: bridgeSetAutostart, storage: window.localStorage };
}

type Preference = 'enabled' | 'disabled' | null;

function readPreference(storage: AutostartDeps['storage']): Preference {
  let text: string | null = null;
  try {
    text = storage.getItem(k_autostart_preference_key);
  } catch {
    return null;
  }
  if (text === 'enabled' || text === '"enabled"') return 'enabled';
  if (text === 'disabled' || text === '"disabled"') return 'disabled';
  return null;
}

function storePreference(storage: AutostartDeps['storage'], value: 'enabled' | 'disabled'): void {
  try {
    storage.setItem(k_autostart_preference_key, value);
  } catch {
    // The switch still shows Windows' own state; the preference only keeps a choice of "off".
  }
}

// Keeps a classroom computer in the autostart list unless its user chose otherwise, here or in
// Windows' own start-up list. Rejects with `k_autostart_not_enabled` or the native text.
export async function ensureClassroomAutostart(deps: AutostartDeps = defaultAutostartDeps()): Promise<void> {
  if (readPreference(deps.storage) === 'disabled') return;
  const status = await deps.readAutostartStatus();
  if (status.enabled) {
    storePreference(deps.storage, 'enabled');
    return;
  }
  if (status.targetMatches && status.windowsDisabled) return;
  await deps.setAutostart(true);
  const confirmed = await deps.readAutostartStatus();
  if (!confirmed.enabled) throw k_autostart_not_enabled;
  storePreference(deps.storage, 'enabled');
}

// --- Tray, close and quit ---

export type Relaunch = 'none' | 'preferred' | 'required';

export interface PrepareExitOptions {
  readonly throwOnFailure: boolean;
  readonly relaunch: Relaunch;
}

// The part of the update engine an exit needs.
export interface ExitUpdates {
  shouldPrepareExit(): boolean | Promise<boolean>;
  prepareExit(options: PrepareExitOptions): Promise<boolean>;
}

export interface DesktopBridge {
  readonly setClassroomTray: (enabled: boolean) => Promise<unknown>;
  readonly showClassroomWindow: () => Promise<unknown>;
  readonly quitClassroomApp: () => Promise<unknown>;
  readonly destroyCurrentWindow: () => Promise<unknown>;
  readonly hideCurrentWindow: () => Promise<unknown>;
}

export const k_desktop_bridge: DesktopBridge = {
  setClassroomTray: bridgeSetTray,
  showClassroomWindow: bridgeShow,
  quitClassroomApp: bridgeQuit,
  destroyCurrentWindow: shellDestroy,
  hideCurrentWindow: shellHide,
};

export interface DesktopIntegrationDeps {
  readonly bridge?: DesktopBridge;
  readonly timers?: Timers;
  readonly lock: ExitLock;
  readonly inputs: () => DesktopInputs;
  readonly updates: () => ExitUpdates;
  // Keeps the text of an abandoned exit as the update interface's error.
  readonly onExitError: (text: string) => void;
  // Runs each time the tray becomes wanted.
  readonly ensureAutostart?: () => Promise<void>;
}

export class DesktopIntegration {
  readonly #bridge: DesktopBridge;
  readonly #timers: Timers;
  readonly #deps: DesktopIntegrationDeps;
  #wish: boolean | undefined;
  #active = false;
  #trayGeneration = 0;

  constructor(deps: DesktopIntegrationDeps) {
    this.#deps = deps;
    this.#bridge = deps.bridge ?? k_desktop_bridge;
    this.#timers = deps.timers ?? k_global_timers;
  }

  // Whether the tray icon exists as far as the interface knows.
  get trayActive(): boolean {
    return this.#active;
  }

  // Follows the tray wish; a call whose answer arrives after the wish changed again is
  // discarded. Resolves once this wish's tray call and autostart check have ended.
  async setTrayWish(wanted: boolean): Promise<void> {
    if (this.#wish === wanted) return;
    this.#wish = wanted;
    this.#active = false;
    const generation = ++this.#trayGeneration;
    const current = () => generation === this.#trayGeneration;
    const autostart = wanted ? this.#ensureAutostart(current) : Promise.resolve();
    try {
      await this.#bridge.setClassroomTray(wanted);
      if (current()) this.#active = wanted;
    } catch {
      if (current() && wanted) {
        void this.#bridge.showClassroomWindow().catch(() => {});
        this.#deps.inputs().notify(k_tray_unavailable_notice);
      }
    }
    await autostart;
  }

  async #ensureAutostart(current: () => boolean): Promise<void> {
    try {
      await (this.#deps.ensureAutostart ?? (() => ensureClassroomAutostart()))();
    } catch {
      if (current()) this.#deps.inputs().notify(k_autostart_notice);
    }
  }

  // The main window's close button. The shell's own close is always cancelled: each path
  // either keeps the window or ends the program itself.
  async handleCloseRequest(request: CloseRequest): Promise<void> {
    request.preventDefault();
    if (this.#active) {
      if (this.#deps.inputs().callOnScreen) {
        this.#deps.inputs().notify(k_call_on_screen_notice);
        return;
      }
      await this.#bridge.hideCurrentWindow().catch(() => {});
      return;
    }
    if (!this.#deps.lock.take()) return;
    try {
      await this.prepareExit(() => this.#bridge.destroyCurrentWindow());
    } finally {
      this.#deps.lock.release();
    }
  }

  // The tray's quit item ("classroom-tray-quit").
  async handleTrayQuit(): Promise<void> {
    if (!this.#active || !this.#deps.lock.take()) return;
    try {
      await this.prepareExit(() => this.#bridge.quitClassroomApp());
    } finally {
      this.#deps.lock.release();
    }
  }

  // Flushes, starts a waiting update without a relaunch, flushes again and closes. A flush that
  // fails or outlasts its wait abandons the exit before anything closes.
  async prepareExit(close: () => Promise<unknown>): Promise<boolean> {
    const updates = this.#deps.updates();
    let waiting = false;
    try {
      waiting = await updates.shouldPrepareExit();
    } catch {
      waiting = false;
    }
    const flush = async (): Promise<boolean> => {
      try {
        await raceAgainst(this.#deps.inputs().flush(), k_exit_wait_ms, k_exit_wait_timeout, this.#timers);
        return true;
      } catch {
        return false;
      }
    };
    let flushed = await flush();
    if (flushed && waiting) {
      try {
        await raceAgainst(updates.prepareExit({ throwOnFailure: false, relaunch: 'none' }), k_exit_wait_ms, k_exit_wait_timeout, this.#timers);
      } catch {
        // The update installs at the next real exit; this one goes on.
      }
      flushed = await flush();
    }
    if (!flushed) {
      this.#abandon(k_exit_flush_failed);
      return true;
    }
    try {
      await close();
    } catch {
      this.#abandon(k_exit_close_failed);
    }
    return true;
  }

  #abandon(text: string): void {
    this.#deps.onExitError(text);
    void this.#bridge.showClassroomWindow().catch(() => {});
    this.#deps.inputs().notify(text);
  }
}
