import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateEngine, k_startup_attempt_key, type UpdateBridge } from '../../data/update-engine';
import type { DesktopInputs } from '../desktop-integration';
import {
  UpdateFlow,
  k_action_failed,
  k_browser_failed,
  k_exit_blocked,
  k_exit_blocked_after_start,
  k_exit_failed_close,
  k_exit_failed_flush,
  k_exit_failed_prepare,
  k_exit_no_update,
  k_startup_mark_failed,
  k_unsupported_message,
  siteHost,
  startupMode,
} from './update-flow';

const k_start = Date.UTC(2026, 11, 1, 0, 0, 0);

function memoryStorage() {
  const values = new Map<string, string>();
  return { values, getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
}

interface Options {
  readonly record?: unknown;
  readonly storage?: Pick<Storage, 'getItem' | 'setItem'> | null;
  readonly kind?: () => Promise<unknown>;
}

function setup(options: Options = {}) {
  const log: string[] = [];
  const answers = {
    start: async (): Promise<unknown> => null,
    arm: async (): Promise<unknown> => true,
    open: async (): Promise<unknown> => null,
    close: async (): Promise<unknown> => null,
    visible: async (): Promise<boolean> => false,
    flush: async (): Promise<void> => {},
  };
  const bridge: UpdateBridge = {
    readUpdateEngineKind: options.kind ?? (async () => 'legacy'),
    readSystemUpdateStatus: async () => options.record ?? { phase: 'deferred', version: '1.12.0', updatedAt: k_start + 1 },
    startSystemUpdateCheck: () => {
      log.push('start task');
      return answers.start();
    },
    armUpdateRelaunch: (version, since) => {
      log.push(`arm ${version} ${since}`);
      return answers.arm();
    },
    readSystemUpdateTaskHealth: async () => ({ state: 'ready', lastResult: 0 }),
    openUpdateDownloadPage: () => answers.open(),
    checkShellUpdate: async () => null,
  };
  const storage = options.storage === undefined ? memoryStorage() : options.storage;
  const engine = new UpdateEngine({ bridge, storage, currentVersion: '1.11.8' });
  const modals: unknown[] = [];
  const inputs: { -readonly [K in keyof DesktopInputs]: DesktopInputs[K] } = {
    flush: () => {
      log.push('flush');
      return answers.flush();
    },
    busy: false,
    callOnScreen: false,
    authenticated: true,
    mode: 'classroom',
    boundClassId: 'c1',
    setupStep: null,
    modal: null,
    notify: (text) => log.push(`notify ${text}`),
    showModal: (modal) => {
      modals.push(modal);
      inputs.modal = modal;
    },
  };
  const record = (name: string) => () => {
    log.push(name);
    return answers.close();
  };
  const flow = new UpdateFlow({
    engine,
    inputs: () => inputs,
    ensureAutostart: async () => {},
    bridge: {
      setClassroomTray: async () => null,
      showClassroomWindow: async () => {
        log.push('show');
        return null;
      },
      quitClassroomApp: record('quit'),
      destroyCurrentWindow: record('destroy'),
      hideCurrentWindow: async () => null,
      isCurrentWindowVisible: () => {
        log.push('visible?');
        return answers.visible();
      },
    },
  });
  return { flow, engine, log, answers, inputs, modals, storage };
}

const settle = async () => {
  for (let round = 0; round < 10; round += 1) await vi.advanceTimersByTimeAsync(0);
};

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(k_start);
});
afterEach(() => vi.useRealTimers());

describe('exit for an update', () => {
  async function ready(options?: Options) {
    const t = setup(options);
    t.flow.start();
    await settle();
    return t;
  }

  it('flushes, starts the task, arms the relaunch, flushes again and destroys the window', async () => {
    const t = await ready();
    vi.setSystemTime(k_start + 7_000);
    await expect(t.flow.exitForUpdate('preferred')).resolves.toBe(true);
    expect(t.log).toEqual(['flush', 'start task', `arm 1.12.0 ${k_start + 7_000}`, 'flush', 'destroy']);
    expect(t.flow.getSnapshot()).toMatchObject({ actionError: '', exiting: false });
    expect(t.flow.lock.held).toBe(false);
  });

  it('quits through the tray when the tray is on', async () => {
    const t = await ready();
    await t.flow.desktop.setTrayWish(true);
    await t.flow.exitForUpdate('preferred');
    expect(t.log.at(-1)).toBe('quit');
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void, string, string[]]>([
    ['blocked by an edited form', (t) => (t.inputs.busy = true), k_exit_blocked, []],
    ['blocked by a call on screen', (t) => (t.inputs.callOnScreen = true), k_exit_blocked, []],
    ['a flush that fails', (t) => (t.answers.flush = () => Promise.reject('CACHE_WRITE_FAILED')), `${k_exit_failed_flush} CACHE_WRITE_FAILED`, ['flush']],
    [
      'a task that cannot start',
      (t) => (t.answers.start = () => Promise.reject('UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复')),
      `${k_exit_failed_prepare} UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复`,
      ['flush', 'start task'],
    ],
    [
      'a call that arrives while the task starts',
      (t) =>
        (t.answers.start = async () => {
          t.inputs.callOnScreen = true;
          return null;
        }),
      k_exit_blocked_after_start,
      ['flush', 'start task', `arm 1.12.0 ${k_start}`],
    ],
    [
      'the second flush failing',
      (t) => {
        let flushes = 0;
        t.answers.flush = async () => {
          flushes += 1;
          if (flushes === 2) throw new Error('disk full');
        };
      },
      `${k_exit_failed_flush} disk full`,
      ['flush', 'start task', `arm 1.12.0 ${k_start}`, 'flush'],
    ],
    [
      'a close that fails',
      (t) => (t.answers.close = () => Promise.reject('window gone')),
      `${k_exit_failed_close} window gone`,
      ['flush', 'start task', `arm 1.12.0 ${k_start}`, 'flush', 'destroy'],
    ],
  ])('%s fails with its step text', async (_name, arrange, error, steps) => {
    const t = await ready();
    arrange(t);
    await expect(t.flow.exitForUpdate('preferred')).resolves.toBe(false);
    expect(t.log).toEqual(steps);
    expect(t.flow.getSnapshot()).toMatchObject({ actionError: error, exiting: false });
    expect(t.flow.lock.held).toBe(false);
  });

  it('without an update says to check first', async () => {
    const t = await ready({ record: { phase: 'pending' } });
    await t.flow.exitForUpdate('preferred');
    expect(t.flow.getSnapshot().actionError).toBe(k_exit_no_update);
    expect(t.log).toEqual(['flush']);
  });

  it('a flush that hangs is given up after 5 s', async () => {
    const t = await ready();
    t.answers.flush = () => new Promise(() => {});
    const exiting = t.flow.exitForUpdate('preferred');
    await vi.advanceTimersByTimeAsync(5_000);
    await expect(exiting).resolves.toBe(false);
    expect(t.flow.getSnapshot().actionError).toBe(`${k_exit_failed_flush} EXIT_WAIT_TIMEOUT`);
  });

  it('shares one lock with the close button and the tray quit', async () => {
    const t = await ready();
    let release!: () => void;
    t.answers.flush = () => new Promise<void>((resolve) => (release = resolve));
    const updating = t.flow.exitForUpdate('preferred');
    await expect(t.flow.exitForUpdate('preferred')).resolves.toBe(false);
    const close = { prevented: false, preventDefault: () => (close.prevented = true) };
    await t.flow.desktop.handleCloseRequest(close);
    expect(close.prevented).toBe(true);
    expect(t.log).toEqual(['flush']);
    t.answers.flush = async () => {};
    release();
    await updating;
    t.answers.flush = () => new Promise<void>((resolve) => (release = resolve));
    expect(t.log.filter((entry) => entry === 'destroy')).toHaveLength(1);
    // A close that holds the lock turns the exit for an update away in turn.
    t.log.length = 0;
    const closing = t.flow.desktop.handleCloseRequest({ preventDefault: () => {} });
    await settle();
    await expect(t.flow.exitForUpdate('preferred')).resolves.toBe(false);
    t.answers.flush = async () => {};
    release();
    await closing;
    expect(t.log.filter((entry) => entry === `arm 1.12.0 ${k_start}`)).toHaveLength(0);
  });
});

describe('dialog actions and state', () => {
  it.each([
    ['download', () => Promise.reject('无法打开浏览器'), k_browser_failed],
    ['check', null, k_action_failed],
  ] as const)('a failed %s action says %s', async (action, open, text) => {
    const t = setup({ kind: action === 'check' ? () => Promise.reject('NATIVE_BRIDGE_UNAVAILABLE') : undefined });
    if (open != null) t.answers.open = open;
    await t.flow.runAction(action);
    expect(t.flow.getSnapshot().actionError).toBe(text);
  });

  it('names the site host without blanks in the browser text', () => {
    expect(siteHost('https://www.example.cn')).toBe('www.example.cn');
    expect(k_browser_failed).toBe(`无法打开浏览器，请手动访问${siteHost()}下载最新安装包。`);
    expect(k_browser_failed).not.toMatch(/\s/);
  });

  it('shows "unsupported" while the engine cannot be read, and the engine state once it moves on', async () => {
    const t = setup({ kind: () => Promise.reject('NATIVE_BRIDGE_UNAVAILABLE') });
    t.flow.start();
    await settle();
    expect(t.flow.state()).toMatchObject({ status: 'unsupported', message: k_unsupported_message });
    await t.engine.check().catch(() => {});
    await settle();
    expect(t.flow.state().status).toBe('error');
  });

  it.each([
    [{ authenticated: true, mode: 'classroom', setupStep: null, boundClassId: 'c1' }, 'automatic'],
    [{ authenticated: true, mode: 'teacher', setupStep: null, boundClassId: null }, 'prompt'],
    [{ authenticated: false, mode: 'teacher', setupStep: 'teacher-auth', boundClassId: null }, 'off'],
    [{ authenticated: true, mode: 'classroom', setupStep: null, boundClassId: null }, 'off'],
  ] as const)('start-up mode of %o is %s', (inputs, mode) => {
    expect(startupMode(inputs)).toBe(mode);
  });
});

describe('start-up installation', () => {
  async function offered(options?: Options) {
    const t = setup(options);
    t.flow.start();
    await settle();
    const offer = t.engine.getSnapshot().startupInstall;
    expect(offer).toEqual({ version: '1.12.0', until: k_start + 180_000 });
    return { ...t, offer: offer! };
  }

  it('a hidden classroom computer waits 5 s, marks the attempt and exits with a required relaunch', async () => {
    const t = await offered();
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(4_999);
    expect(t.log).toEqual(['visible?']);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(t.log).toEqual(['visible?', 'visible?', 'flush', 'start task', `arm 1.12.0 ${k_start + 5_000}`, 'flush', 'visible?', 'destroy']);
    expect(JSON.parse(t.storage!.getItem(k_startup_attempt_key)!)).toBe('1.12.0');
  });

  it('a relaunch that cannot be armed does not exit, and says nothing', async () => {
    const t = await offered();
    t.answers.arm = async () => false;
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.log).not.toContain('destroy');
    expect(t.flow.getSnapshot().actionError).toBe('');
  });

  it.each([
    ['teacher mode', (t: ReturnType<typeof setup>) => ((t.inputs.mode = 'teacher'), (t.inputs.boundClassId = null))],
    ['a visible window', (t: ReturnType<typeof setup>) => (t.answers.visible = async () => true)],
    ['a window that cannot say', (t: ReturnType<typeof setup>) => (t.answers.visible = () => Promise.reject('gone'))],
  ])('with %s it opens the dialog instead of exiting', async (_name, arrange) => {
    const t = await offered();
    arrange(t);
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.modals).toEqual([{ type: 'update' }]);
    expect(t.log).not.toContain('flush');
    expect(t.engine.getSnapshot().startupInstall).toBeNull();
  });

  it('a window shown during the exit opens the dialog instead of closing', async () => {
    const t = await offered();
    let asked = 0;
    t.answers.visible = async () => (asked += 1) >= 3;
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(5_000);
    await settle();
    expect(t.log).toContain('start task');
    expect(t.log).not.toContain('destroy');
    expect(t.modals).toEqual([{ type: 'update' }]);
    expect(t.flow.getSnapshot().actionError).toBe('');
  });

  it.each<[string, (t: ReturnType<typeof setup>) => void]>([
    ['the mode changes', (t) => (t.inputs.setupStep = 'mode')],
    ['the class changes', (t) => (t.inputs.boundClassId = 'c2')],
    ['a form is being edited', (t) => (t.inputs.busy = true)],
    ['the root goes', (t) => t.flow.stop()],
  ])('the wait is cancelled when %s', async (_name, change) => {
    const t = await offered();
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(2_000);
    change(t);
    t.flow.syncStartupOffer();
    // The wait decided for the old state would have ended here.
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.log).not.toContain('flush');
    expect(t.storage!.getItem(k_startup_attempt_key)).toBeNull();
  });

  it('the offer has expired when the wait ends', async () => {
    const t = await offered();
    vi.setSystemTime(k_start + 178_000);
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.log).toEqual(['visible?']);
  });

  it('an attempt that cannot be recorded cancels the exit, opens the dialog and shows the window', async () => {
    const t = await offered({ storage: { getItem: () => null, setItem: () => {} } });
    t.flow.syncStartupOffer();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(t.flow.getSnapshot().actionError).toBe(k_startup_mark_failed);
    expect(t.modals).toEqual([{ type: 'update' }]);
    expect(t.log).toContain('show');
    expect(t.log).not.toContain('flush');
  });
});
