import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { k_autostart_preference_key } from '../desktop/classroom-autostart';
import type { AutostartStatus } from '../native/records';
import {
  DesktopIntegration,
  ExitLock,
  ensureClassroomAutostart,
  k_autostart_not_enabled,
  k_autostart_notice,
  k_call_on_screen_notice,
  k_exit_close_failed,
  k_exit_flush_failed,
  k_tray_unavailable_notice,
  trayWanted,
  type DesktopInputs,
  type ExitUpdates,
} from './desktop-integration';

function status(enabled: boolean, targetMatches = enabled, windowsDisabled = false): AutostartStatus {
  return { registered: enabled || targetMatches, targetMatches, windowsDisabled, enabled };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

// A native autostart entry: `set_autostart` changes it unless `refuses`; every read answers it.
function autostartNative(start: AutostartStatus, refuses = false) {
  let current = start;
  const log: string[] = [];
  return {
    log,
    readAutostartStatus: async () => {
      log.push('read');
      return current;
    },
    setAutostart: async (enabled: boolean) => {
      log.push(`set ${enabled}`);
      if (!refuses) current = status(enabled, true);
      return current;
    },
  };
}

describe('classroom autostart', () => {
  it.each([
    ['a user who switched it off stays off', 'disabled', status(false), [], 'disabled'],
    ['an enabled entry is kept and remembered', null, status(true), ['read'], 'enabled'],
    ['an entry switched off in Windows is not overridden', null, status(false, true, true), ['read'], null],
    ['a missing entry is written and confirmed', null, status(false, false), ['read', 'set true', 'read'], 'enabled'],
    ['an entry of another program is replaced', 'enabled', status(false, false, true), ['read', 'set true', 'read'], 'enabled'],
  ])('%s', async (_name, preference, start, log, stored) => {
    const native = autostartNative(start);
    const storage = memoryStorage(preference == null ? {} : { [k_autostart_preference_key]: preference });
    await ensureClassroomAutostart({ ...native, storage });
    expect(native.log).toEqual(log);
    expect(storage.values.get(k_autostart_preference_key) ?? null).toBe(stored);
  });

  it('fails without writing the preference when Windows does not take the entry', async () => {
    const native = autostartNative(status(false, false), true);
    const storage = memoryStorage();
    await expect(ensureClassroomAutostart({ ...native, storage })).rejects.toBe(k_autostart_not_enabled);
    expect(storage.values.has(k_autostart_preference_key)).toBe(false);
  });
});

describe('tray wish', () => {
  it.each([
    [{ authenticated: true, mode: 'classroom', setupStep: null, boundClassId: 'c1' }, true],
    [{ authenticated: false, mode: 'classroom', setupStep: null, boundClassId: 'c1' }, false],
    [{ authenticated: true, mode: 'teacher', setupStep: null, boundClassId: 'c1' }, false],
    [{ authenticated: true, mode: 'classroom', setupStep: 'mode', boundClassId: 'c1' }, false],
    [{ authenticated: true, mode: 'classroom', setupStep: null, boundClassId: null }, false],
  ] as const)('%o → %s', (inputs, wanted) => {
    expect(trayWanted(inputs)).toBe(wanted);
  });
});

interface Harness {
  readonly integration: DesktopIntegration;
  readonly lock: ExitLock;
  readonly log: string[];
  readonly notices: string[];
  readonly errors: string[];
  readonly inputs: { -readonly [K in keyof DesktopInputs]: DesktopInputs[K] };
  updates: ExitUpdates;
  trayAnswer: (enabled: boolean) => Promise<unknown>;
}

function harness(): Harness {
  const log: string[] = [];
  const notices: string[] = [];
  const errors: string[] = [];
  const lock = new ExitLock();
  const h = {} as Harness;
  const inputs: Harness['inputs'] = {
    flush: async () => {
      log.push('flush');
    },
    busy: false,
    callOnScreen: false,
    authenticated: true,
    mode: 'classroom',
    boundClassId: 'c1',
    setupStep: null,
    modal: null,
    notify: (message) => notices.push(message),
    showModal: () => {},
  };
  Object.assign(h, {
    lock,
    log,
    notices,
    errors,
    inputs,
    updates: { shouldPrepareExit: () => false, prepareExit: async () => false },
    trayAnswer: async () => null,
  });
  const record = (name: string) => async () => {
    log.push(name);
    return null;
  };
  (h as { integration: DesktopIntegration }).integration = new DesktopIntegration({
    lock,
    inputs: () => inputs,
    updates: () => h.updates,
    onExitError: (text) => errors.push(text),
    ensureAutostart: async () => {
      log.push('autostart');
    },
    bridge: {
      setClassroomTray: (enabled) => {
        log.push(`tray ${enabled}`);
        return h.trayAnswer(enabled);
      },
      showClassroomWindow: record('show'),
      quitClassroomApp: record('quit'),
      destroyCurrentWindow: record('destroy'),
      hideCurrentWindow: record('hide'),
    },
  });
  return h;
}

function closeRequest() {
  const request = { prevented: false, preventDefault: () => (request.prevented = true) };
  return request;
}

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

describe('desktop integration', () => {
  afterEach(() => vi.useRealTimers());

  it('turns the tray on for the wish, checks autostart, and off again when the wish goes', async () => {
    const h = harness();
    await h.integration.setTrayWish(true);
    expect(h.integration.trayActive).toBe(true);
    expect(h.log).toEqual(['autostart', 'tray true']);
    await h.integration.setTrayWish(true);
    expect(h.log).toHaveLength(2);
    await h.integration.setTrayWish(false);
    expect(h.integration.trayActive).toBe(false);
    expect(h.log.at(-1)).toBe('tray false');
  });

  it('shows the window and says so when the tray cannot be made; closing then exits', async () => {
    const h = harness();
    h.trayAnswer = () => Promise.reject('TRAY_UNAVAILABLE');
    await h.integration.setTrayWish(true);
    expect(h.integration.trayActive).toBe(false);
    expect(h.log).toContain('show');
    expect(h.notices).toEqual([k_tray_unavailable_notice]);
    const request = closeRequest();
    await h.integration.handleCloseRequest(request);
    expect(request.prevented).toBe(true);
    expect(h.log.slice(-2)).toEqual(['flush', 'destroy']);
  });

  it('discards a tray answer that arrives after the wish changed', async () => {
    const h = harness();
    const first = deferred<unknown>();
    h.trayAnswer = () => first.promise;
    const wanting = h.integration.setTrayWish(true);
    h.trayAnswer = async () => null;
    await h.integration.setTrayWish(false);
    first.resolve(null);
    await wanting;
    expect(h.integration.trayActive).toBe(false);
    // A failure answered late is no reason to show the window or a notice either.
    const late = deferred<unknown>();
    h.trayAnswer = () => late.promise;
    const again = h.integration.setTrayWish(true);
    h.trayAnswer = async () => null;
    await h.integration.setTrayWish(false);
    late.reject('TRAY_UNAVAILABLE');
    await again;
    expect(h.notices).toEqual([]);
  });

  it('reports an autostart failure once per wish change', async () => {
    const log: string[] = [];
    const notices: string[] = [];
    const integration = new DesktopIntegration({
      lock: new ExitLock(),
      inputs: () => ({ notify: (text: string) => notices.push(text) }) as unknown as DesktopInputs,
      updates: () => ({ shouldPrepareExit: () => false, prepareExit: async () => false }),
      onExitError: () => {},
      ensureAutostart: async () => {
        log.push('autostart');
        throw k_autostart_not_enabled;
      },
      bridge: {
        setClassroomTray: async () => null,
        showClassroomWindow: async () => null,
        quitClassroomApp: async () => null,
        destroyCurrentWindow: async () => null,
        hideCurrentWindow: async () => null,
      },
    });
    await integration.setTrayWish(true);
    await integration.setTrayWish(true);
    expect(notices).toEqual([k_autostart_notice]);
    await integration.setTrayWish(false);
    await integration.setTrayWish(true);
    expect(notices).toEqual([k_autostart_notice, k_autostart_notice]);
  });

  it('with the tray on, closing hides the window, or only says so while a call is on screen', async () => {
    const h = harness();
    await h.integration.setTrayWish(true);
    h.inputs.callOnScreen = true;
    const first = closeRequest();
    await h.integration.handleCloseRequest(first);
    expect(first.prevented).toBe(true);
    expect(h.notices).toEqual([k_call_on_screen_notice]);
    expect(h.log).not.toContain('hide');
    h.inputs.callOnScreen = false;
    await h.integration.handleCloseRequest(closeRequest());
    expect(h.log.at(-1)).toBe('hide');
    expect(h.log).not.toContain('flush');
  });

  it.each([
    ['no update waits', false, ['flush', 'destroy']],
    ['an update waits', true, ['flush', 'prepare none', 'flush', 'destroy']],
  ])('closing without the tray when %s', async (_name, waiting, steps) => {
    const h = harness();
    h.updates = {
      shouldPrepareExit: () => waiting,
      prepareExit: async (options) => {
        h.log.push(`prepare ${options.relaunch}`);
        expect(options.throwOnFailure).toBe(false);
        return true;
      },
    };
    await h.integration.handleCloseRequest(closeRequest());
    expect(h.log).toEqual(steps);
    expect(h.lock.held).toBe(false);
  });

  it('a failed update start does not stop the exit', async () => {
    const h = harness();
    h.updates = { shouldPrepareExit: async () => true, prepareExit: () => Promise.reject('UPDATE_TASK_DISABLED') };
    await h.integration.handleCloseRequest(closeRequest());
    expect(h.log).toEqual(['flush', 'flush', 'destroy']);
    expect(h.errors).toEqual([]);
  });

  it.each([
    ['the first flush fails', 1],
    ['the flush after the update start fails', 2],
  ])('keeps the window when %s', async (_name, failing) => {
    const h = harness();
    let flushes = 0;
    h.inputs.flush = async () => {
      flushes += 1;
      h.log.push('flush');
      if (flushes === failing) throw 'CACHE_WRITE_FAILED';
    };
    h.updates = { shouldPrepareExit: () => true, prepareExit: async () => true };
    await h.integration.handleCloseRequest(closeRequest());
    expect(h.log).not.toContain('destroy');
    expect(h.log.at(-1)).toBe('show');
    expect(h.errors).toEqual([k_exit_flush_failed]);
    expect(h.notices).toEqual([k_exit_flush_failed]);
    expect(h.lock.held).toBe(false);
  });

  it('a flush that outlasts its 5 s wait abandons the exit', async () => {
    vi.useFakeTimers();
    const h = harness();
    h.inputs.flush = () => new Promise(() => {});
    const closing = h.integration.handleCloseRequest(closeRequest());
    await vi.advanceTimersByTimeAsync(4_999);
    expect(h.errors).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await closing;
    expect(h.errors).toEqual([k_exit_flush_failed]);
    expect(h.log).not.toContain('destroy');
  });

  it('a close operation that fails says the program could not exit', async () => {
    const h = harness();
    await h.integration.setTrayWish(true);
    const integration = h.integration;
    h.updates = { shouldPrepareExit: () => false, prepareExit: async () => false };
    await integration.prepareExit(() => Promise.reject('WINDOW_GONE'));
    expect(h.errors).toEqual([k_exit_close_failed]);
    expect(h.notices).toEqual([k_exit_close_failed]);
  });

  describe('tray quit', () => {
    it('is ignored while the tray is not active', async () => {
      const h = harness();
      await h.integration.handleTrayQuit();
      expect(h.log).toEqual([]);
    });

    it('flushes, starts the waiting update and quits', async () => {
      const h = harness();
      await h.integration.setTrayWish(true);
      h.log.length = 0;
      h.updates = {
        shouldPrepareExit: () => true,
        prepareExit: async (options) => {
          h.log.push(`prepare ${options.relaunch}`);
          return true;
        },
      };
      await h.integration.handleTrayQuit();
      expect(h.log).toEqual(['flush', 'prepare none', 'flush', 'quit']);
    });
  });

  describe('the exit lock', () => {
    let h: Harness;
    let slow: ReturnType<typeof deferred<void>>;
    beforeEach(async () => {
      h = harness();
      slow = deferred<void>();
      h.inputs.flush = () => {
        h.log.push('flush');
        return slow.promise;
      };
    });

    it('a second close during a slow flush is cancelled and does nothing', async () => {
      const first = h.integration.handleCloseRequest(closeRequest());
      const second = closeRequest();
      await h.integration.handleCloseRequest(second);
      expect(second.prevented).toBe(true);
      expect(h.log).toEqual(['flush']);
      slow.resolve();
      await first;
      expect(h.log).toEqual(['flush', 'destroy']);
    });

    it('a tray quit during a close is ignored, and a close during a tray quit too', async () => {
      await h.integration.setTrayWish(true);
      h.log.length = 0;
      const quitting = h.integration.handleTrayQuit();
      await h.integration.handleTrayQuit();
      h.integration.setTrayWish(false);
      await h.integration.handleCloseRequest(closeRequest());
      expect(h.log).toEqual(['flush', 'tray false']);
      slow.resolve();
      await quitting;
      expect(h.log).toEqual(['flush', 'tray false', 'quit']);
    });

    it('an exit for an update holding the lock turns both away', async () => {
      expect(h.lock.take()).toBe(true);
      await h.integration.handleCloseRequest(closeRequest());
      expect(h.log).toEqual([]);
      h.lock.release();
      slow.resolve();
      await h.integration.handleCloseRequest(closeRequest());
      expect(h.log).toEqual(['flush', 'destroy']);
    });
  });
});
