// The emergency controller against the fake native side, with fake timers for the online
// confirmation's time-out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import {
  EmergencyController,
  emergencyMessage,
  k_message_catalog,
  k_message_file_changed,
  k_message_identity,
  k_message_open_failed,
  k_message_unavailable,
  type EmergencyState,
} from './controller';

const k_files = [
  { publicationId: 'pub-1', versionId: 'ver-1', name: '第一课.pptx', sizeBytes: 1024 },
  { publicationId: 'pub-2', versionId: 'ver-2', name: '第二课.docx', sizeBytes: 2048 },
];
const k_catalog = { checkedAt: 1_800_000_000, expiresAt: 1_800_604_800, files: k_files };

type Reply = number | { reject: string } | 'silent';

// The relay answers each path from the script: a status, a rejection, or no answer until the
// test settles it through `pending`.
function scriptRelay(native: FakeNative, script: Record<string, Reply>) {
  const pending = new Map<string, { resolve: (status: number) => void; reject: (text: string) => void }>();
  native.define('classroom_api_request', (args) => {
    const path = String((args.request as { path: string }).path);
    const reply = script[path] ?? 200;
    if (reply === 'silent') {
      return new Promise((resolve, reject) => {
        pending.set(path, { resolve: (status) => resolve({ status, body: {}, requestId: null, retryAfter: null }), reject });
      });
    }
    if (typeof reply === 'object') return Promise.reject(reply.reject);
    return { status: reply, body: {}, requestId: null, retryAfter: null };
  });
  return pending;
}

function paths(native: FakeNative): string[] {
  return native.calls
    .filter((call) => call.command === 'classroom_api_request')
    .map((call) => (call.args.request as { path: string }).path);
}

let native: FakeNative;
let states: EmergencyState[];
let controller: EmergencyController;

function make(timeoutMs?: number): EmergencyController {
  states = [];
  controller = new EmergencyController({
    call: (command, args) => native.invoke(command, args),
    onChange: (state) => states.push(state),
    timeoutMs,
  });
  return controller;
}

beforeEach(() => {
  vi.useFakeTimers();
  native = createFakeNative({ emergencyCatalog: structuredClone(k_catalog) });
});

afterEach(() => {
  controller?.dispose();
  vi.useRealTimers();
});

describe('refresh', () => {
  it.each<{ name: string; script: Record<string, Reply>; files: number; offline: boolean; error: string; asked: string[] }>([
    { name: 'both confirmed', script: {}, files: 2, offline: false, error: '', asked: ['/classroom/me', '/classroom/sync'] },
    { name: 'no network', script: { '/classroom/me': { reject: 'NATIVE_API_NETWORK_ERROR' } }, files: 2, offline: true, error: '', asked: ['/classroom/me'] },
    { name: 'relay time-out', script: { '/classroom/sync': { reject: 'NATIVE_API_TIMEOUT' } }, files: 2, offline: true, error: '', asked: ['/classroom/me', '/classroom/sync'] },
    { name: 'service error', script: { '/classroom/me': 503 }, files: 2, offline: true, error: '', asked: ['/classroom/me'] },
    { name: 'rate limited', script: { '/classroom/sync': 429 }, files: 2, offline: true, error: '', asked: ['/classroom/me', '/classroom/sync'] },
    { name: '401 from me', script: { '/classroom/me': 401 }, files: 0, offline: false, error: k_message_identity, asked: ['/classroom/me'] },
    { name: '403 from sync', script: { '/classroom/sync': 403 }, files: 0, offline: false, error: k_message_identity, asked: ['/classroom/me', '/classroom/sync'] },
    { name: 'other status', script: { '/classroom/me': 404 }, files: 0, offline: false, error: k_message_catalog, asked: ['/classroom/me'] },
    { name: 'identity missing', script: { '/classroom/me': { reject: 'NATIVE_IDENTITY_MISSING' } }, files: 0, offline: false, error: k_message_identity, asked: ['/classroom/me'] },
    { name: 'unknown rejection', script: { '/classroom/me': { reject: 'NATIVE_API_PATH_INVALID' } }, files: 0, offline: false, error: k_message_unavailable, asked: ['/classroom/me'] },
  ])('$name', async ({ script, files, offline, error, asked }) => {
    scriptRelay(native, script);
    await make().refresh();
    const state = controller.state();
    expect(state).toMatchObject({ loading: false, error, offline });
    expect(state.files).toHaveLength(files);
    expect(state.checkedAt).toBe(files > 0 ? k_catalog.checkedAt : null);
    expect(paths(native)).toEqual(asked);
    // A refusal ends the refresh before the catalog is read.
    expect(native.count('read_emergency_courseware')).toBe(error === '' ? 1 : 0);
  });

  it('shows loading with a cleared state first', async () => {
    scriptRelay(native, {});
    await make().refresh();
    expect(states[0]).toEqual({ loading: true, files: [], error: '', checkedAt: null, offline: false, opening: false });
  });

  it.each([
    ['no catalog', null, k_message_catalog],
    ['files not a list', { checkedAt: 1, expiresAt: 2, files: { a: 1 } }, k_message_unavailable],
  ])('%s ends with its message', async (_name, catalog, message) => {
    scriptRelay(native, {});
    native.state.emergencyCatalog = catalog as never;
    await make().refresh();
    expect(controller.state()).toMatchObject({ loading: false, files: [], error: message, checkedAt: null });
  });

  it('gives up waiting for a silent service after the time-out and reads offline', async () => {
    scriptRelay(native, { '/classroom/me': 'silent' });
    const done = make().refresh();
    await vi.advanceTimersByTimeAsync(7999);
    expect(controller.state().loading).toBe(true);
    expect(native.count('read_emergency_courseware')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(controller.state()).toMatchObject({ loading: false, offline: true, error: '', checkedAt: k_catalog.checkedAt });
    expect(controller.state().files).toHaveLength(2);
  });

  it('honours an injected time-out', async () => {
    scriptRelay(native, { '/classroom/me': 'silent' });
    const done = make(50).refresh();
    await vi.advanceTimersByTimeAsync(50);
    await done;
    expect(controller.state()).toMatchObject({ loading: false, offline: true });
  });

  it('a refusal after the time-out empties the shown list', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    const done = make().refresh();
    await vi.advanceTimersByTimeAsync(8000);
    await done;
    expect(controller.state().files).toHaveLength(2);
    pending.get('/classroom/me')?.resolve(403);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state()).toMatchObject({ files: [], error: k_message_identity, loading: false });
  });

  it('a refusal after the time-out but before the catalog arrives ends the refresh with it', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    const read = native.hold('read_emergency_courseware');
    const done = make().refresh();
    await vi.advanceTimersByTimeAsync(8000);
    expect(read.waiting).toBe(1);
    pending.get('/classroom/me')?.reject('EMERGENCY_BINDING_MISMATCH');
    await vi.advanceTimersByTimeAsync(0);
    read.release();
    await done;
    expect(controller.state()).toMatchObject({ files: [], error: k_message_identity, loading: false });
  });

  it('a network failure after the time-out changes nothing', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    const done = make().refresh();
    await vi.advanceTimersByTimeAsync(8000);
    await done;
    pending.get('/classroom/me')?.reject('NATIVE_API_NETWORK_ERROR');
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state()).toMatchObject({ error: '', offline: true });
    expect(controller.state().files).toHaveLength(2);
  });

  it('a second refresh while loading does nothing', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    make();
    const first = controller.refresh();
    await controller.refresh();
    pending.get('/classroom/me')?.resolve(200);
    await first;
    expect(paths(native)).toEqual(['/classroom/me', '/classroom/sync']);
    expect(native.count('read_emergency_courseware')).toBe(1);
  });

  it('a late answer of an outdated refresh is dropped', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    const first = make().refresh();
    await vi.advanceTimersByTimeAsync(8000);
    await first;
    // The second refresh clears the list; the first confirmation's late refusal must not touch it.
    scriptRelay(native, {});
    const old = pending.get('/classroom/me');
    await controller.refresh();
    old?.resolve(401);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.state()).toMatchObject({ error: '', offline: false });
    expect(controller.state().files).toHaveLength(2);
  });

  it('after dispose, nothing more is reported', async () => {
    const pending = scriptRelay(native, { '/classroom/me': 'silent' });
    const done = make().refresh();
    controller.dispose();
    const seen = states.length;
    pending.get('/classroom/me')?.resolve(200);
    await done;
    await controller.refresh();
    expect(states).toHaveLength(seen);
    // The outdated confirmation does not go on to the sync, nor to the catalog.
    expect(paths(native)).toEqual(['/classroom/me']);
    expect(native.count('read_emergency_courseware')).toBe(0);
  });
});

describe('open', () => {
  async function listed(): Promise<void> {
    scriptRelay(native, {});
    await make().refresh();
  }

  it('opens a listed file and keeps the list', async () => {
    await listed();
    await controller.open(k_files[1]!);
    expect(native.state.emergencyOpened).toEqual([{ publicationId: 'pub-2', versionId: 'ver-2' }]);
    expect(controller.state()).toMatchObject({ opening: false, error: '' });
    expect(controller.state().files).toHaveLength(2);
  });

  it('ignores a file not in the list, by publication and version', async () => {
    await listed();
    await controller.open({ publicationId: 'pub-1', versionId: 'ver-2' });
    expect(native.count('open_emergency_courseware')).toBe(0);
  });

  it.each([
    ['EMERGENCY_FILE_UNAVAILABLE', k_message_file_changed],
    ['EMERGENCY_OPEN_FAILED', k_message_open_failed],
    ['EMERGENCY_AUTHORIZATION_EXPIRED', k_message_catalog],
  ])('a refusal %s empties the list', async (code, message) => {
    await listed();
    native.fail('open_emergency_courseware', code);
    await controller.open(k_files[0]!);
    expect(controller.state()).toMatchObject({ files: [], error: message, opening: false });
  });

  it('a second open or a refresh while opening does nothing', async () => {
    await listed();
    const held = native.hold('open_emergency_courseware');
    const first = controller.open(k_files[0]!);
    expect(controller.state().opening).toBe(true);
    await controller.open(k_files[1]!);
    await controller.refresh();
    held.release();
    await first;
    expect(native.count('open_emergency_courseware')).toBe(1);
    expect(native.count('read_emergency_courseware')).toBe(1);
    expect(controller.state().opening).toBe(false);
  });
});

describe('message map', () => {
  it.each([
    ['NATIVE_IDENTITY_MISSING', k_message_identity],
    ['NATIVE_IDENTITY_CHANGED', k_message_identity],
    ['NATIVE_CLASSROOM_RELEASE_PENDING', k_message_identity],
    ['EMERGENCY_IDENTITY_UNAVAILABLE', k_message_identity],
    ['EMERGENCY_BINDING_MISMATCH', k_message_identity],
    ['EMERGENCY_ACCESS_DENIED', k_message_identity],
    ['EMERGENCY_CATALOG_MISSING', k_message_catalog],
    ['EMERGENCY_AUTHORIZATION_EXPIRED', k_message_catalog],
    ['EMERGENCY_REFRESH_REQUIRED', k_message_catalog],
    ['EMERGENCY_OPEN_FAILED', k_message_open_failed],
    ['EMERGENCY_FILE_UNAVAILABLE', k_message_file_changed],
    ['EMERGENCY_FILE_NOT_AUTHORIZED', k_message_file_changed],
    ['EMERGENCY_CATALOG_INVALID', k_message_unavailable],
    ['NATIVE_API_NETWORK_ERROR', k_message_unavailable],
    ['EMERGENCY_OPEN_FAILED: exit 2', k_message_open_failed],
    ['EMERGENCY_OPEN_FAILEDX', k_message_unavailable],
    ['任意文字', k_message_unavailable],
    [new Error('EMERGENCY_FILE_UNAVAILABLE'), k_message_file_changed],
    [{ code: 'EMERGENCY_ACCESS_DENIED' }, k_message_identity],
    [null, k_message_unavailable],
  ])('%s', (failure, message) => {
    expect(emergencyMessage(failure)).toBe(message);
  });
});
