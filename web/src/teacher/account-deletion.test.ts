// Account deletion at each point it can fail: the record in jsdom's local storage, the service
// over HTTP (the fake classroom service), the purge over a real protected store whose document
// the fake native side keeps.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../api/client';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { createFakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import type { StorageFacade } from '../storage/facade';
import { createWindowProtectedStore, createWindowStorage } from '../storage/window-store';
import type { NamedLocks } from '../tools/framework/tool-store';
import {
  AccountDeletionError,
  deleteAtService,
  finishLocally,
  k_code_deletion_storage_failed,
  k_code_purge_failed,
  k_msg_confirm_incomplete,
  k_msg_record_changed,
  k_msg_record_invalid,
  k_msg_record_not_read_back,
  k_msg_record_other_teacher,
  listPendingDeletions,
  markRemoteDeleted,
  purgeTeacherData,
  readPendingDeletion,
  recordKey,
  recoverPendingDeletions,
  removePendingDeletion,
  writePendingDeletion,
  type DeletionDeps,
  type DeletionRequest,
  type DeletionStorage,
  type PendingDeletion,
} from './account-deletion';

const receipt = '0f8fad5b-d9cb-469f-a165-70867728950e';
const teacherId = 't1';
let service: FakeClassroomService;
let api: ApiClient;

beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => {
  localStorage.clear();
  service.reset();
  api = new ApiClient({ baseUrl: service.baseUrl });
  api.setCredentialKind('teacher');
  api.setToken('access-1');
});

function causeOf(error: unknown): string {
  return ((error as Error).cause as Error | undefined)?.message ?? '';
}

async function failure(work: () => unknown): Promise<AccountDeletionError> {
  try {
    await work();
  } catch (error) {
    return error as AccountDeletionError;
  }
  throw new Error('expected a failure');
}

// Local storage whose writes can be refused or altered, as a full or misbehaving one.
function storageWith(overrides: Partial<DeletionStorage>): DeletionStorage {
  return {
    getItem: (key) => localStorage.getItem(key),
    setItem: (key, value) => localStorage.setItem(key, value),
    removeItem: (key) => localStorage.removeItem(key),
    key: (index) => localStorage.key(index),
    get length() {
      return localStorage.length;
    },
    ...overrides,
  };
}

describe('the pending record', () => {
  const record: PendingDeletion = { teacherId, receiptKey: receipt, createdAt: 1 };

  it('is written, read back, marked and removed', () => {
    writePendingDeletion(localStorage, record);
    expect(readPendingDeletion(localStorage, teacherId)).toEqual(record);
    const marked = markRemoteDeleted(localStorage, record);
    expect(marked.remoteDeleted).toBe(true);
    expect(markRemoteDeleted(localStorage, marked)).toEqual(marked);
    removePendingDeletion(localStorage, marked);
    expect(localStorage.getItem(recordKey(teacherId))).toBeNull();
    expect(readPendingDeletion(localStorage, teacherId)).toBeNull();
  });

  it.each([
    { name: 'a receipt key that is not a UUID', stored: { teacherId, receiptKey: 'not-a-uuid', createdAt: 1 } },
    { name: "another teacher's id under this key", stored: { teacherId: 't2', receiptKey: receipt, createdAt: 1 } },
    { name: 'a remoteDeleted that is not a boolean', stored: { teacherId, receiptKey: receipt, createdAt: 1, remoteDeleted: 'yes' } },
    { name: 'text that is not JSON', stored: '{broken' },
  ])('reading $name fails with the storage error', async ({ stored }) => {
    localStorage.setItem(recordKey(teacherId), typeof stored === 'string' ? stored : JSON.stringify(stored));
    const error = await failure(() => readPendingDeletion(localStorage, teacherId));
    expect(error.code).toBe(k_code_deletion_storage_failed);
    expect(causeOf(error)).toBe(k_msg_record_invalid);
  });

  it('accepts an upper-case UUID', () => {
    writePendingDeletion(localStorage, { ...record, receiptKey: receipt.toUpperCase() });
    expect(readPendingDeletion(localStorage, teacherId)?.receiptKey).toBe(receipt.toUpperCase());
  });

  it.each([
    { name: 'a refused write', storage: () => storageWith({ setItem: () => { throw new Error('QuotaExceededError'); } }), cause: 'QuotaExceededError' },
    { name: 'a write that reads back different', storage: () => storageWith({ setItem: (key) => localStorage.setItem(key, '{}') }), cause: k_msg_record_not_read_back },
  ])('$name is the storage error', async ({ storage, cause }) => {
    const error = await failure(() => writePendingDeletion(storage(), record));
    expect(error.code).toBe(k_code_deletion_storage_failed);
    expect(causeOf(error)).toBe(cause);
  });

  it('marking or removing a record of another receipt key is refused', async () => {
    writePendingDeletion(localStorage, record);
    const other = { ...record, receiptKey: '1f8fad5b-d9cb-469f-a165-70867728950e' };
    expect(causeOf(await failure(() => markRemoteDeleted(localStorage, other)))).toBe(k_msg_record_changed);
    expect(causeOf(await failure(() => removePendingDeletion(localStorage, other)))).toBe(k_msg_record_changed);
    expect(readPendingDeletion(localStorage, teacherId)).toEqual(record);
  });

  it('lists every teacher once, also keys only enumeration shows', () => {
    localStorage.setItem(recordKey('a'), '{}');
    localStorage.setItem(recordKey('b'), '{}');
    localStorage.setItem('qv-mode', '"teacher"');
    // A storage whose index misses a key still shows it to enumeration, and vice versa.
    const hiding = storageWith({ key: (index) => (localStorage.key(index) === recordKey('b') ? null : localStorage.key(index)) });
    for (const key of Object.keys(localStorage)) Object.defineProperty(hiding, key, { value: localStorage.getItem(key), enumerable: true });
    expect(listPendingDeletions(hiding).sort()).toEqual(['a', 'b']);
    expect(listPendingDeletions(localStorage).sort()).toEqual(['a', 'b']);
    expect(listPendingDeletions(storageWith({ key: () => { throw new Error('denied'); } }))).toEqual([]);
  });
});

describe('deleting at the service', () => {
  const request: DeletionRequest = {
    teacherId,
    teacherNumber: '1001',
    typedNumber: ' 1001 ',
    password: 'secret-123',
    accepted: true,
    keptRecord: null,
    remoteDeleted: false,
  };

  function deps(local: DeletionStorage = localStorage): DeletionDeps {
    return { local, service: api, now: () => 1_700_000_000_000, newUuid: () => receipt };
  }

  function sent(path: string) {
    return service.requests.filter((item) => item.path === path);
  }

  it('writes the record first and sends its receipt key as the idempotency key', async () => {
    service.once('DELETE', '/account', (recorded) => {
      // The record is on disk before the service hears of the deletion.
      expect(JSON.parse(localStorage.getItem(recordKey(teacherId)) ?? 'null')?.receiptKey).toBe(receipt);
      return { status: 204 };
    });
    const record = await deleteAtService(deps(), request);
    expect(record).toEqual({ teacherId, receiptKey: receipt, createdAt: 1_700_000_000_000 });
    const [call] = sent('/account');
    expect(call?.headers['idempotency-key']).toBe(receipt);
    expect(call?.json).toEqual({ currentPassword: 'secret-123', teacherNumber: '1001', confirmation: 'DELETE' });
  });

  it.each(['CURRENT_PASSWORD_INCORRECT', 'TEACHER_NUMBER_MISMATCH'])('a 403 %s leaves no pending key behind', async (code) => {
    service.once('DELETE', '/account', serviceError(403, code, '当前密码不正确。'));
    await expect(deleteAtService(deps(), request)).rejects.toMatchObject({ code });
    expect(listPendingDeletions(localStorage)).toEqual([]);
    expect(sent('/auth/account/confirm-deletion')).toEqual([]);
  });

  it('a refusal keeps a record an earlier attempt made', async () => {
    const earlier = { teacherId, receiptKey: receipt, createdAt: 5 };
    writePendingDeletion(localStorage, earlier);
    service.once('DELETE', '/account', serviceError(403, 'CURRENT_PASSWORD_INCORRECT', '当前密码不正确。'));
    service.once('POST', '/auth/account/confirm-deletion', { json: { status: 'pending' } });
    await expect(deleteAtService(deps(), request)).rejects.toMatchObject({ code: 'CURRENT_PASSWORD_INCORRECT' });
    expect(readPendingDeletion(localStorage, teacherId)).toEqual(earlier);
  });

  it('a cut connection after the service deleted is recognised through the confirmation', async () => {
    service.once('DELETE', '/account', { cut: true });
    service.once('POST', '/auth/account/confirm-deletion', { json: { status: 'deleted' } });
    const record = await deleteAtService(deps(), request);
    expect(record.receiptKey).toBe(receipt);
    const [confirm] = sent('/auth/account/confirm-deletion');
    expect(confirm?.json).toEqual({ teacherId, receiptKey: receipt });
    expect(confirm?.headers.authorization).toBeUndefined();
  });

  it.each([
    { name: 'the service says not deleted', reply: { json: { status: 'not_found' } } },
    { name: 'the confirmation fails too', reply: serviceError(500, 'INTERNAL', 'x') },
  ])('a failure stays shown and the record stays when $name', async ({ reply }) => {
    service.once('DELETE', '/account', serviceError(500, 'INTERNAL', '服务器内部错误。'));
    service.once('POST', '/auth/account/confirm-deletion', reply);
    await expect(deleteAtService(deps(), request)).rejects.toMatchObject({ message: '服务器内部错误。' });
    expect(readPendingDeletion(localStorage, teacherId)?.receiptKey).toBe(receipt);
  });

  it.each([
    { name: 'a mistyped number', change: { typedNumber: '1002' } },
    { name: 'an empty number', change: { typedNumber: '  ' } },
    { name: 'the box not ticked', change: { accepted: false } },
  ])('$name sends nothing and writes nothing', async ({ change }) => {
    await expect(deleteAtService(deps(), { ...request, ...change })).rejects.toThrow(k_msg_confirm_incomplete);
    expect(service.requests).toEqual([]);
    expect(listPendingDeletions(localStorage)).toEqual([]);
  });

  it('a full storage stops before the request', async () => {
    const full = storageWith({ setItem: () => { throw new DOMException('full', 'QuotaExceededError'); } });
    const error = await failure(() => deleteAtService(deps(full), request));
    expect(error.code).toBe(k_code_deletion_storage_failed);
    expect(service.requests).toEqual([]);
  });

  it('a stored record that is not valid stops before the request', async () => {
    localStorage.setItem(recordKey(teacherId), JSON.stringify({ teacherId, receiptKey: 'abc', createdAt: 1 }));
    const error = await failure(() => deleteAtService(deps(), request));
    expect(error.code).toBe(k_code_deletion_storage_failed);
    expect(service.requests).toEqual([]);
  });

  it("a kept record of another teacher is refused", async () => {
    const kept = { teacherId: 't2', receiptKey: receipt, createdAt: 1 };
    await expect(deleteAtService(deps(), { ...request, keptRecord: kept })).rejects.toThrow(k_msg_record_other_teacher);
    expect(service.requests).toEqual([]);
  });

  it('a record already marked goes straight to the local part', async () => {
    writePendingDeletion(localStorage, { teacherId, receiptKey: receipt, createdAt: 1, remoteDeleted: true });
    const record = await deleteAtService(deps(), { ...request, password: '', typedNumber: '' });
    expect(record.remoteDeleted).toBe(true);
    expect(service.requests).toEqual([]);
  });
});

describe('the local part', () => {
  const record: PendingDeletion = { teacherId, receiptKey: receipt, createdAt: 1 };

  it('marks before signing out and removes after', async () => {
    writePendingDeletion(localStorage, record);
    const seen: (PendingDeletion | null)[] = [];
    await finishLocally({ local: localStorage, signOutAndPurge: async () => void seen.push(readPendingDeletion(localStorage, teacherId)) }, record);
    expect(seen[0]?.remoteDeleted).toBe(true);
    expect(listPendingDeletions(localStorage)).toEqual([]);
  });

  it('a failed sign-out keeps the record marked for the retry', async () => {
    writePendingDeletion(localStorage, record);
    const signOut = () => Promise.reject(new Error('账号已注销，本机资料清理尚未完成，请重试。'));
    await expect(finishLocally({ local: localStorage, signOutAndPurge: signOut }, record)).rejects.toThrow();
    expect(readPendingDeletion(localStorage, teacherId)?.remoteDeleted).toBe(true);
  });
});

describe('start-up resumption', () => {
  const ids = ['ta', 'tb', 'tc'];

  it('confirms unmarked records two at a time and purges only the confirmed', async () => {
    for (const id of ids) writePendingDeletion(localStorage, { teacherId: id, receiptKey: receipt, createdAt: 1 });
    let running = 0;
    let most = 0;
    const purged: string[] = [];
    const confirm = async (id: string) => {
      running += 1;
      most = Math.max(most, running);
      await new Promise((resolve) => setTimeout(resolve, 5));
      running -= 1;
      return { status: id === 'tb' ? 'pending' : 'deleted' };
    };
    await recoverPendingDeletions({
      local: localStorage,
      service: { confirmAccountDeletion: confirm },
      purge: async (id) => void purged.push(id),
    });
    expect(most).toBe(2);
    expect(purged.sort()).toEqual(['ta', 'tc']);
    expect(listPendingDeletions(localStorage)).toEqual(['tb']);
  });

  it('a marked record is purged without asking the service', async () => {
    writePendingDeletion(localStorage, { teacherId, receiptKey: receipt, createdAt: 1, remoteDeleted: true });
    const purged: string[] = [];
    await recoverPendingDeletions({ local: localStorage, service: api, purge: async (id) => void purged.push(id) });
    expect(purged).toEqual([teacherId]);
    expect(service.requests).toEqual([]);
    expect(listPendingDeletions(localStorage)).toEqual([]);
  });

  it('a failing purge or an invalid record only skips that record', async () => {
    writePendingDeletion(localStorage, { teacherId: 'ta', receiptKey: receipt, createdAt: 1, remoteDeleted: true });
    localStorage.setItem(recordKey('tb'), '{broken');
    await recoverPendingDeletions({ local: localStorage, service: api, purge: () => Promise.reject(new Error('disk')) });
    expect(readPendingDeletion(localStorage, 'ta')?.remoteDeleted).toBe(true);
    expect(localStorage.getItem(recordKey('tb'))).toBe('{broken');
  });
});

describe('the local purge', () => {
  let storage: StorageFacade;
  const serialLocks: NamedLocks = { request: (_name, work) => work() };

  beforeEach(async () => {
    const native = createFakeNative();
    native.installInto(new FakeIpc()).install();
    const store = createWindowProtectedStore(() => 1_700_000_000_000);
    await store.open();
    storage = createWindowStorage(store, () => 1_700_000_000_000);
  });
  afterEach(() => removeIpc());

  const tools = {
    schema: 1,
    devices: { 'teacher-device': { 'teaching.timetable': { enabled: true } } },
    preferences: { 'teacher:t1': { favorites: ['x'] }, 'teacher:t2': { favorites: ['y'] } },
    activities: { 'teaching.memos': { '["teacher","t1"]': { revision: 1, items: [] }, '["teacher","t2"]': { revision: 2, items: [] } } },
    teachingSync: { 'teaching.memos': { '["teacher","t1"]': { at: 1 }, '["teacher","t2"]': { at: 2 } } },
  };

  it("removes one teacher's snapshot, backups and tool entries and keeps the other's", async () => {
    storage.setItem('qv-plugins-v1', JSON.stringify(tools));
    storage.setItem('qv-teacher-workspace-v1', JSON.stringify({ schema: 1, owner: { teacherId: 't1' }, snapshot: {} }));
    storage.setItem('qv-teaching-backup-v1:t1:teaching.plans', '{}');
    storage.setItem('qv-teaching-backup-v1:t2:teaching.plans', '{}');
    const events: (string | null)[] = [];
    const listener = (event: Event) => events.push((event as StorageEvent).key);
    window.addEventListener('storage', listener);
    await purgeTeacherData({ storage, locks: serialLocks }, 't1');
    await Promise.resolve();
    window.removeEventListener('storage', listener);
    const left = JSON.parse(storage.getItem('qv-plugins-v1') ?? 'null');
    expect(Object.keys(left.preferences)).toEqual(['teacher:t2']);
    expect(Object.keys(left.activities['teaching.memos'])).toEqual(['["teacher","t2"]']);
    expect(Object.keys(left.teachingSync['teaching.memos'])).toEqual(['["teacher","t2"]']);
    expect(left.devices).toEqual(tools.devices);
    expect(storage.getItem('qv-teacher-workspace-v1')).toBeNull();
    expect(storage.getItem('qv-teaching-backup-v1:t1:teaching.plans')).toBeNull();
    expect(storage.getItem('qv-teaching-backup-v1:t2:teaching.plans')).toBe('{}');
    expect(events).toContain('qv-plugins-v1');
  });

  it("keeps another teacher's snapshot and writes no tools document where none was", async () => {
    storage.setItem('qv-teacher-workspace-v1', JSON.stringify({ schema: 1, owner: { teacherId: 't2' }, snapshot: {} }));
    await purgeTeacherData({ storage, locks: serialLocks }, 't1');
    expect(storage.getItem('qv-teacher-workspace-v1')).not.toBeNull();
    expect(storage.getItem('qv-plugins-v1')).toBeNull();
  });

  it('re-reads the tools document inside the lock', async () => {
    storage.setItem('qv-plugins-v1', JSON.stringify(tools));
    const late = { ...tools, preferences: { ...tools.preferences, 'teacher:t3': { favorites: [] } } };
    // Another window changes the document just before the purge takes the lock.
    const locks: NamedLocks = {
      request: (_name, work) => {
        storage.setItem('qv-plugins-v1', JSON.stringify(late));
        return work();
      },
    };
    await purgeTeacherData({ storage, locks }, 't1');
    expect(Object.keys(JSON.parse(storage.getItem('qv-plugins-v1') ?? 'null').preferences).sort()).toEqual(['teacher:t2', 'teacher:t3']);
  });

  it('a backup that will not go is the purge failure', async () => {
    const stuck: StorageFacade = { ...storage, getItem: (key) => (key.startsWith('qv-teaching-backup-v1:') ? '{}' : storage.getItem(key)) };
    const error = await failure(() => purgeTeacherData({ storage: stuck, locks: serialLocks }, 't1'));
    expect(error.code).toBe(k_code_purge_failed);
  });
});

describe('the identity model at start', () => {
  it('purges a marked record without asking the service and keeps the teacher signed out meanwhile', async () => {
    const { buildRuntime } = await import('../identity/runtime');
    const { accountDeletionRuntimeDeps } = await import('./account-deletion');
    const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
    native.state.tokens['teacher-refresh'] = 'refresh-1';
    native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId };
    native.state.document = JSON.stringify({
      schema: 1,
      entries: { 'qv-teacher-workspace-v1': { value: JSON.stringify({ schema: 1, owner: { teacherId }, snapshot: {} }), at: Date.now() } },
    });
    native.installInto(new FakeIpc()).install();
    writePendingDeletion(localStorage, { teacherId, receiptKey: receipt, createdAt: 1, remoteDeleted: true });
    localStorage.setItem('qv-teaching-backup-v1:t1:teaching.memos', '{}');
    try {
      const runtime = await buildRuntime({ api: new ApiClient({ baseUrl: service.baseUrl }), ...accountDeletionRuntimeDeps({ request: (_name, work) => work() }) });
      expect(runtime.authenticated).toBe(false);
      expect(runtime.authenticationError).toBe('该教师账号的注销恢复尚未完成，请联网后重新登录。只会清理已确认注销的账号资料。');
      await runtime.accountDeletionRecovery;
      expect(listPendingDeletions(localStorage)).toEqual([]);
      expect(localStorage.getItem('qv-teaching-backup-v1:t1:teaching.memos')).toBeNull();
      expect(runtime.storage.getItem('qv-teacher-workspace-v1')).toBeNull();
      expect(service.requests).toEqual([]);
    } finally {
      removeIpc();
    }
  });
});
