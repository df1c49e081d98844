import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AvailableUpdate } from '../native/shell';
import {
  UpdateEngine,
  k_msg_check_offline,
  k_msg_deferred,
  k_msg_downloading,
  k_msg_engine_failed,
  k_msg_engine_kind_timeout,
  k_msg_engine_kind_unknown,
  k_msg_exit_armed,
  k_msg_exit_waiting,
  k_msg_found_automatic,
  k_msg_found_by_user,
  k_msg_installing,
  k_msg_latest,
  k_msg_no_newer,
  k_msg_no_progress,
  k_msg_pending_idle,
  k_msg_record_error,
  k_msg_relaunch_not_armed,
  k_msg_status_read_error,
  k_msg_task_checking,
  k_msg_task_idle,
  k_msg_task_start_failed,
  k_msg_task_start_timeout,
  k_msg_version_mismatch,
  k_startup_attempt_key,
  repairFor,
  sanitiseUpdateRecord,
  type Relaunch,
  type UpdateBridge,
} from './update-engine';

const k_current = '1.11.8';
const k_start = Date.UTC(2026, 11, 1, 0, 0, 0);

interface Script {
  kind: () => Promise<unknown>;
  status: () => Promise<unknown>;
  shell: () => Promise<AvailableUpdate | null>;
  start: () => Promise<unknown>;
  arm: () => Promise<unknown>;
  health: () => Promise<unknown>;
}

function memoryStorage() {
  const values = new Map<string, string>();
  return { values, getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
}

function setup(storage: Pick<Storage, 'getItem' | 'setItem'> | null = memoryStorage()) {
  const calls: { command: string; args?: unknown[] }[] = [];
  const script: Script = {
    kind: async () => 'legacy',
    status: async () => ({ phase: 'pending' }),
    shell: async () => null,
    start: async () => null,
    arm: async () => true,
    health: async () => ({ state: 'ready', lastResult: 0 }),
  };
  const record = <K extends keyof Script>(name: string, key: K) => (...args: unknown[]) => {
    calls.push({ command: name, args });
    return script[key]();
  };
  const bridge: UpdateBridge = {
    readUpdateEngineKind: record('read_update_engine_kind', 'kind'),
    readSystemUpdateStatus: record('read_system_update_status', 'status'),
    startSystemUpdateCheck: record('start_system_update_check', 'start'),
    armUpdateRelaunch: record('arm_update_relaunch', 'arm'),
    readSystemUpdateTaskHealth: record('read_system_update_task_health', 'health'),
    openUpdateDownloadPage: record('open_update_download_page', 'start'),
    checkShellUpdate: record('plugin:updater|check', 'shell') as UpdateBridge['checkShellUpdate'],
  };
  const engine = new UpdateEngine({ bridge, storage, currentVersion: k_current });
  const count = (command: string) => calls.filter((call) => call.command === command).length;
  return { engine, script, calls, count, state: () => engine.getSnapshot() };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const newer = (version = '1.12.0'): AvailableUpdate => ({ version, notes: '<p>修复</p>若干问题', date: '2026-12-01T00:00:00Z' });

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(k_start);
});
afterEach(() => vi.useRealTimers());

describe('sanitising a status record', () => {
  it.each([
    ['no phase', { version: '1.12.0' }, null],
    ['a null phase', { phase: null }, null],
    ['not an object', 'deferred', null],
    ['an array', [{ phase: 'deferred' }], null],
    [
      'a full record',
      { phase: 'deferred', version: '1.12.0', message: 'ok', detail: 'Bearer abc.def', updatedAt: k_start },
      { phase: 'deferred', version: '1.12.0', message: 'ok', detail: 'Bearer [已隐藏]', updatedAt: k_start },
    ],
    [
      'long texts and a date text',
      { phase: 'p'.repeat(41), version: '1'.repeat(81), message: '<b>失败</b>', updatedAt: '2026-12-01T00:00:00Z' },
      { phase: 'p'.repeat(40), version: null, message: '失败', detail: '', updatedAt: k_start },
    ],
    ['a time that is not positive', { phase: 'latest', updatedAt: -5 }, { phase: 'latest', version: null, message: '', detail: '', updatedAt: null }],
    ['a time that is not a time', { phase: 'latest', updatedAt: 'soon' }, { phase: 'latest', version: null, message: '', detail: '', updatedAt: null }],
  ])('%s', (_name, input, output) => {
    expect(sanitiseUpdateRecord(input)).toEqual(output);
  });
});

describe('engine selection', () => {
  it('selects the task engine for "legacy" and reports it idle', async () => {
    const t = setup();
    expect(t.state()).toMatchObject({ status: 'loading', engine: 'resolving' });
    await expect(t.engine.readState()).resolves.toMatchObject({ status: 'idle', engine: 'legacy', message: k_msg_task_idle });
  });

  it.each([
    ['an unknown kind', async () => 'nsis', k_msg_engine_kind_unknown],
    ['a refused read', async () => Promise.reject('NATIVE_BRIDGE_UNAVAILABLE'), 'NATIVE_BRIDGE_UNAVAILABLE'],
    ['a read that never answers', () => new Promise<unknown>(() => {}), k_msg_engine_kind_timeout],
  ])('%s gives the error state, and the next request reads again', async (_name, kind, detail) => {
    const t = setup();
    t.script.kind = kind;
    const reading = t.engine.readState();
    const failed = expect(reading).rejects.toBeDefined();
    await vi.advanceTimersByTimeAsync(15_000);
    await failed;
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_engine_failed, detail });
    t.script.kind = async () => 'legacy';
    await expect(t.engine.check()).resolves.toMatchObject({ engine: 'legacy' });
    expect(t.count('read_update_engine_kind')).toBe(2);
  });
});

// The record the task has written, read once at start before any action.
describe('records at start', () => {
  it.each([
    ['error', { phase: 'error', message: '签名无效' }, { status: 'error', message: '签名无效', release: null }],
    ['error without a message', { phase: 'error', version: '1.12.0' }, { status: 'error', message: k_msg_record_error, release: { version: '1.12.0' } }],
    ['deferred newer', { phase: 'deferred', version: '1.12.0' }, { status: 'available', message: k_msg_deferred, release: { version: '1.12.0', notes: '', size: 0 } }],
    ['deferred of the running version', { phase: 'deferred', version: k_current }, { status: 'available', release: { version: k_current, repair: true } }],
    ['downloading', { phase: 'downloading', version: '1.12.0' }, { status: 'downloading', message: k_msg_downloading, release: { version: '1.12.0' } }],
    ['downloading an older version', { phase: 'downloading', version: '1.10.0' }, { status: 'downloading', release: null }],
    ['installing', { phase: 'installing', version: '1.12.0' }, { status: 'installing', message: k_msg_installing }],
    ['checking', { phase: 'checking' }, { status: 'checking', message: k_msg_task_checking }],
    ['pending', { phase: 'pending' }, { status: 'idle', message: k_msg_pending_idle }],
    ['latest before any check', { phase: 'latest', version: k_current }, { status: 'idle', message: k_msg_task_idle }],
    ['an unknown phase', { phase: 'paused', version: '1.12.0' }, { status: 'idle', nativeStatus: { phase: 'paused' } }],
  ])('%s', async (_name, record, expected) => {
    const t = setup();
    t.script.status = async () => record;
    t.engine.start();
    await settle();
    expect(t.state()).toMatchObject(expected);
  });

  it('keeps the previous read error until a record arrives', async () => {
    const t = setup();
    t.script.status = () => Promise.reject('后台更新状态无效。');
    t.engine.start();
    await settle();
    expect(t.state().statusReadError).toBe(`${k_msg_status_read_error}后台更新状态无效。`);
    t.script.status = async () => ({ phase: 'pending' });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(t.state().statusReadError).not.toBe('');
    await vi.advanceTimersByTimeAsync(1);
    expect(t.state().statusReadError).toBe('');
  });
});

describe('checks and later records', () => {
  it('a user check that finds a newer version offers it and starts the task', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.shell = async () => newer();
    const state = await t.engine.check(false);
    expect(state).toMatchObject({ status: 'available', message: k_msg_found_by_user, checkedAt: k_start });
    expect(state.release).toEqual({ version: '1.12.0', notes: '修复若干问题', date: '2026-12-01T00:00:00Z', size: 0 });
    expect(t.count('start_system_update_check')).toBe(1);
  });

  it('the automatic check after 10 s uses its own message; the next runs 4 h later', async () => {
    const t = setup();
    t.script.shell = async () => newer();
    t.engine.start();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(t.state().message).toBe(k_msg_found_automatic);
    await vi.advanceTimersByTimeAsync(4 * 3_600_000 - 1);
    expect(t.count('plugin:updater|check')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.count('plugin:updater|check')).toBe(2);
  });

  it('an offline check keeps the release known before and checks 3 s after the network returns', async () => {
    const t = setup();
    t.script.status = async () => ({ phase: 'deferred', version: '1.12.0', updatedAt: k_start - 1 });
    t.engine.start();
    await settle();
    t.script.shell = () => Promise.reject('error sending request');
    await t.engine.check();
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_check_offline, detail: 'error sending request', release: { version: '1.12.0' } });
    expect(t.count('start_system_update_check')).toBe(0);
    t.engine.networkRestored();
    await vi.advanceTimersByTimeAsync(2_999);
    expect(t.count('plugin:updater|check')).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.count('plugin:updater|check')).toBe(2);
  });

  it('a task start that does not answer in 15 s fails the check and is not started twice', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.start = () => new Promise(() => {});
    t.script.shell = async () => newer();
    const checking = t.engine.check();
    await vi.advanceTimersByTimeAsync(15_000);
    await checking;
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_task_start_failed, detail: k_msg_task_start_timeout, release: { version: '1.12.0' } });
    const again = t.engine.check();
    await vi.advanceTimersByTimeAsync(15_000);
    await again;
    expect(t.count('start_system_update_check')).toBe(1);
    expect(t.state().repair).toEqual({ reason: 'start-failed', lastResult: 0 });
  });

  it.each([
    ['older than the check', -1, 'latest', 'checking'],
    ['as old as the check', 0, 'latest', 'latest'],
    ['newer than the check', 5, 'latest', 'latest'],
    ['without a time after an action', null, 'latest', 'checking'],
    ['downloading without a time after an action', null, 'downloading', 'downloading'],
  ])('a record %s', async (_name, offset, phase, status) => {
    const t = setup();
    t.engine.start();
    await settle();
    const checkAt = Date.now();
    await t.engine.check();
    expect(t.state().message).toBe(k_msg_no_newer);
    t.script.status = async () => ({ phase, version: k_current, ...(offset == null ? {} : { updatedAt: checkAt + offset }) });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.state().status).toBe(status);
    if (status === 'latest') expect(t.state().message).toBe(k_msg_latest);
  });

  it('a record of another version than the running one says the installation differs', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    await t.engine.check();
    t.script.status = async () => ({ phase: 'installed', version: '1.10.0', updatedAt: Date.now() + 1 });
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_version_mismatch });
  });

  it('a repeated record does not undo a newer check, even when it was ignored before', async () => {
    const t = setup();
    t.script.status = async () => ({ phase: 'downloading', version: '1.12.0' });
    t.engine.start();
    await settle();
    expect(t.state().status).toBe('downloading');
    t.script.shell = async () => newer('1.13.0');
    await t.engine.check();
    expect(t.state()).toMatchObject({ status: 'available', release: { version: '1.13.0' } });
    const changes = vi.fn();
    t.engine.subscribe(changes);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.count('read_system_update_status')).toBe(2);
    expect(changes).not.toHaveBeenCalled();
    expect(t.state().status).toBe('available');
  });

  it('a record after a local error is ignored unless it is newer than the error', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.shell = () => Promise.reject('offline');
    await t.engine.check();
    const errorAt = Date.now();
    t.script.status = async () => ({ phase: 'downloading', version: '1.12.0', updatedAt: errorAt });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.state().status).toBe('error');
    t.script.status = async () => ({ phase: 'downloading', version: '1.12.0', updatedAt: errorAt + 1 });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.state().status).toBe('downloading');
  });
});

describe('waits', () => {
  it('waits 90 s for the machine after a check without a newer version, then diagnoses', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.health = async () => ({ state: 'ready', lastResult: 267009 });
    await t.engine.check();
    expect(t.state()).toMatchObject({ status: 'checking', message: k_msg_no_newer });
    await vi.advanceTimersByTimeAsync(87_000);
    expect(t.state().status).toBe('checking');
    expect(t.count('read_system_update_status')).toBe(31);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_no_progress, repair: { reason: 'no-progress', lastResult: 267009 } });
    // The machine wait is over: the status is read once a minute again.
    const reads = t.count('read_system_update_status');
    await vi.advanceTimersByTimeAsync(59_999);
    expect(t.count('read_system_update_status')).toBe(reads);
  });

  it('a settled record in time ends the machine wait without an error', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    await t.engine.check();
    t.script.status = async () => ({ phase: 'latest', version: k_current, updatedAt: Date.now() + 1 });
    await vi.advanceTimersByTimeAsync(90_000);
    expect(t.state()).toMatchObject({ status: 'latest', repair: null });
  });

  it.each([
    ['no record arrives', false, { reason: 'no-progress', lastResult: 0 }],
    ['a fresh record arrives', true, null],
  ])('after finding a newer version, the 180 s progress deadline passes when %s', async (_name, progress, repair) => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.shell = async () => newer();
    await t.engine.check();
    if (progress) t.script.status = async () => ({ phase: 'downloading', version: '1.12.0', updatedAt: Date.now() + 1 });
    await vi.advanceTimersByTimeAsync(179_999);
    expect(t.state().repair).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(t.state().repair).toEqual(repair);
    expect(t.state().status).toBe(progress ? 'downloading' : 'available');
  });
});

describe('diagnosis', () => {
  it.each([
    ['disabled', { state: 'disabled', lastResult: 1 }, 'start-failed', { reason: 'task-disabled', lastResult: 1 }],
    ['unavailable', { state: 'unavailable', detail: 'no such task' }, 'no-progress', { reason: 'task-unavailable', lastResult: null }],
    ['a failed last run', { state: 'ready', lastResult: -2147024891 }, 'no-progress', { reason: 'task-failed', lastResult: -2147024891 }],
    ['a running task', { state: 'ready', lastResult: 267009 }, 'no-progress', { reason: 'no-progress', lastResult: 267009 }],
    ['a task that never ran', { state: 'ready', lastResult: 267011 }, 'start-failed', { reason: 'start-failed', lastResult: 267011 }],
    ['a queued task', { state: 'ready', lastResult: 267045 }, 'no-progress', { reason: 'no-progress', lastResult: 267045 }],
    ['a clean last run', { state: 'ready', lastResult: 0 }, 'no-progress', { reason: 'no-progress', lastResult: 0 }],
    ['an unknown state', { state: 'paused', lastResult: 0 }, 'no-progress', { reason: 'no-progress', lastResult: 0 }],
    ['a result beyond safe integers', { state: 'ready', lastResult: 2 ** 60 }, 'no-progress', { reason: 'task-failed', lastResult: null }],
    ['a fractional result', { state: 'ready', lastResult: 1.5 }, 'no-progress', { reason: 'no-progress', lastResult: null }],
    ['no answer', null, 'start-failed', { reason: 'start-failed', lastResult: null }],
  ])('%s', (_name, health, reason, repair) => {
    expect(repairFor(health, reason as 'start-failed' | 'no-progress')).toEqual(repair);
  });

  it('is dropped when a new action starts while the health is read', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    t.script.shell = async () => newer();
    t.script.start = () => Promise.reject('UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复');
    let answer!: (value: unknown) => void;
    t.script.health = () => new Promise((resolve) => (answer = resolve));
    await t.engine.check();
    t.script.start = async () => null;
    await t.engine.check();
    answer({ state: 'disabled', lastResult: 1 });
    await settle();
    expect(t.state().repair).toBeNull();
  });
});

describe('start-up installation offer', () => {
  const deferred = (version = '1.12.0', updatedAt = k_start + 1) => async () => ({ phase: 'deferred', version, updatedAt });

  it('offers a newer deferred version within 180 s of the start, once per run', async () => {
    const t = setup();
    t.script.status = deferred();
    t.engine.start();
    await settle();
    expect(t.state().startupInstall).toEqual({ version: '1.12.0', until: k_start + 180_000 });
    expect(t.engine.markStartupInstall('1.12.0')).toBe(true);
    expect(t.state().startupInstall).toBeNull();
    t.script.status = deferred('1.12.0', k_start + 2);
    await vi.advanceTimersByTimeAsync(9_000);
    t.engine.stop();
    t.engine.start();
    await settle();
    expect(t.state().nativeStatus?.updatedAt).toBe(k_start + 2);
    expect(t.state().startupInstall).toBeNull();
  });

  it.each([
    ['after 180 s', null, 180_000, '1.12.0'],
    ['the stored attempt', '1.12.0', 0, '1.12.0'],
    ['the stored attempt as a plain text', 'plain', 0, '1.12.0'],
    ['the running version', null, 0, k_current],
  ])('offers nothing for %s', async (_name, stored, delay, version) => {
    const storage = memoryStorage();
    if (stored === '1.12.0') storage.values.set(k_startup_attempt_key, JSON.stringify(stored));
    if (stored === 'plain') storage.values.set(k_startup_attempt_key, '1.12.0');
    const t = setup(storage);
    t.script.status = async () => ({ phase: 'pending' });
    t.engine.start();
    await settle();
    t.engine.stop();
    vi.setSystemTime(k_start + delay);
    t.script.status = deferred(version, k_start + delay + 1);
    t.engine.start();
    await settle();
    expect(t.state().nativeStatus?.phase).toBe('deferred');
    expect(t.state().startupInstall).toBeNull();
  });

  it.each([
    ['storage that refuses writes', { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } }],
    ['storage that drops writes', { getItem: () => null, setItem: () => {} }],
    ['no storage', null],
  ])('marking fails with %s', async (_name, storage) => {
    const t = setup(storage);
    t.script.status = deferred();
    t.engine.start();
    await settle();
    expect(t.engine.markStartupInstall('1.12.0')).toBe(false);
    expect(t.state().startupInstall).toBeNull();
  });
});

describe('prepare for exit', () => {
  async function withUpdate() {
    const t = setup();
    t.script.status = async () => ({ phase: 'deferred', version: '1.12.0', updatedAt: k_start + 1 });
    t.engine.start();
    await settle();
    return t;
  }

  it('answers false without an update and starts nothing', async () => {
    const t = setup();
    t.engine.start();
    await settle();
    await expect(t.engine.prepareExit({ throwOnFailure: true, relaunch: 'preferred' })).resolves.toBe(false);
    expect(t.count('start_system_update_check')).toBe(0);
  });

  it.each<[Relaunch, 'true' | 'false' | 'failure', boolean, string]>([
    ['none', 'true', true, k_msg_exit_waiting],
    ['preferred', 'true', true, k_msg_exit_armed],
    ['preferred', 'false', true, k_msg_exit_waiting],
    ['preferred', 'failure', true, k_msg_exit_waiting],
    ['required', 'true', true, k_msg_exit_armed],
    ['required', 'false', false, k_msg_relaunch_not_armed],
    ['required', 'failure', false, k_msg_relaunch_not_armed],
  ])('relaunch %s with arm %s', async (relaunch, arm, answer, message) => {
    const t = await withUpdate();
    t.script.arm = arm === 'failure' ? () => Promise.reject('无法安排更新后自动重新打开。') : async () => arm === 'true';
    vi.setSystemTime(k_start + 5_000);
    await expect(t.engine.prepareExit({ throwOnFailure: true, relaunch })).resolves.toBe(answer);
    expect(t.state()).toMatchObject({ status: 'available', message });
    expect(t.count('start_system_update_check')).toBe(1);
    const arms = t.calls.filter((call) => call.command === 'arm_update_relaunch');
    expect(arms).toEqual(relaunch === 'none' ? [] : [{ command: 'arm_update_relaunch', args: ['1.12.0', k_start + 5_000] }]);
  });

  it.each([
    [true, 'throws'],
    [false, 'answers false'],
  ])('a task that cannot start: with throwOnFailure %s it %s, and the state says why', async (throwOnFailure) => {
    const t = await withUpdate();
    t.script.start = () => Promise.reject('后台更新组件与当前程序不一致，请使用完整安装包修复。');
    t.script.health = async () => ({ state: 'disabled', lastResult: 1 });
    const preparing = t.engine.prepareExit({ throwOnFailure, relaunch: 'preferred' });
    if (throwOnFailure) await expect(preparing).rejects.toBe('后台更新组件与当前程序不一致，请使用完整安装包修复。');
    else await expect(preparing).resolves.toBe(false);
    await settle();
    expect(t.state()).toMatchObject({ status: 'error', message: k_msg_task_start_failed, repair: { reason: 'task-disabled', lastResult: 1 } });
    expect(t.count('arm_update_relaunch')).toBe(0);
  });

  it('every change hands out a new deep copy', async () => {
    const t = await withUpdate();
    const before = t.state();
    // A subscriber that changes what it was handed changes nothing in the engine.
    (before.release as { version: string }).version = '1.0.0';
    expect(t.engine.shouldPrepareExit()).toBe(true);
    await t.engine.prepareExit({ throwOnFailure: false, relaunch: 'none' });
    expect(t.state()).not.toBe(before);
    expect(t.state().release?.version).toBe('1.12.0');
  });
});
