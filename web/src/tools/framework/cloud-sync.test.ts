// Cloud copies of the teaching tools against the fake classroom service (a small in-test cloud
// with the service's revision check) and the real protected store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { serviceError, startClassroomService, type FakeClassroomService, type FakeRequest } from '../../../tests/fakes/classroom-service.mjs';
import { ApiClient } from '../../api/client';
import type { ApiTransports } from '../../api/native-transport';
import type { KeyValueStorage } from '../../storage/facade';
import { removeIpc } from '../../testing/fake-ipc';
import {
  backupKey,
  CloudSync,
  k_msg_backup_failed,
  k_msg_cloud_moved,
  k_msg_local_moved,
  k_msg_sync_busy,
  k_msg_sync_failed,
  k_msg_sync_offline,
  k_msg_sync_unavailable,
} from './cloud-sync';
import { k_tools_document_key, type ToolDocument } from './document';
import { protectedFixture, type Fixture } from './test-fixtures';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(async () => {
  await service.close();
});
afterEach(() => removeIpc());

const tool = 'teaching.memos';
const key = JSON.stringify(['teacher-device', 't1']);

interface Cloud {
  revision: number;
  items: unknown[];
}

let cloud: Cloud;
let beforePut: ((request: FakeRequest) => Promise<void> | void) | null;

function serveCloud(): void {
  service.reset();
  service.on('GET', `/teacher/tools/${tool}`, () => ({ json: { revision: cloud.revision, items: cloud.items } }));
  service.on('PUT', `/teacher/tools/${tool}`, async (request) => {
    await beforePut?.(request);
    const body = request.json as Cloud;
    if (body.revision !== cloud.revision) return serviceError(409, 'TEACHING_REVISION_CONFLICT', '资料已更新。');
    cloud = { revision: cloud.revision + 1, items: body.items };
    return { json: cloud };
  });
}

beforeEach(() => {
  cloud = { revision: 0, items: [] };
  beforePut = null;
  serveCloud();
});

interface Engine {
  readonly fixture: Fixture;
  readonly sync: CloudSync;
  readonly state: { online: boolean; current: boolean };
  local(): unknown;
  mark(): unknown;
}

async function engine(document?: { data?: unknown; mark?: unknown }, local: KeyValueStorage = localStorage): Promise<Engine> {
  const fixture = await protectedFixture();
  if (document != null) {
    const stored = {
      schema: 1,
      devices: { 'teacher-device': { [tool]: { version: '1.0.0', enabled: true, installedAt: 1 } } },
      preferences: {},
      activities: document.data === undefined ? {} : { [tool]: { [key]: document.data } },
      teachingSync: document.mark === undefined ? {} : { [tool]: { [key]: document.mark } },
    };
    fixture.storage.setItem(k_tools_document_key, JSON.stringify(stored));
  }
  const api = new ApiClient({ baseUrl: `${service.baseUrl}/`, transports: {} as ApiTransports });
  api.setCredentialKind('teacher');
  api.setToken('access-1');
  const state = { online: true, current: true };
  const sync = new CloudSync({
    teacherId: 't1',
    store: fixture.store,
    api,
    local,
    rules: {},
    online: () => state.online,
    isCurrent: () => state.current,
    now: () => 1_000,
  });
  const read = () => fixture.store.read();
  return {
    fixture,
    sync,
    state,
    local: () => read().activities[tool]?.[key],
    mark: () => read().teachingSync[tool]?.[key],
  };
}

const requests = (method: string) => service.requests.filter((request) => request.method === method);

async function edit(fixture: Fixture, items: unknown[]): Promise<void> {
  await fixture.store.update((document) => {
    const current = document.activities[tool]?.[key] as { revision: number };
    return { ...document, activities: { [tool]: { [key]: { revision: current.revision + 1, items } } } } as ToolDocument;
  });
}

describe('a sync run', () => {
  it.each([
    {
      name: 'an empty tool adopts a cloud copy of revision 5',
      cloud: { revision: 5, items: [{ id: 'c' }] },
      document: { data: { revision: 0, items: [] } },
      local: { revision: 1, items: [{ id: 'c' }] },
      mark: { localRevision: 1, cloudRevision: 5 },
      status: 'synced',
    },
    {
      name: 'a local item with a different cloud copy is a conflict',
      cloud: { revision: 5, items: [{ id: 'c' }] },
      document: { data: { revision: 2, items: [{ id: 'l' }] } },
      local: { revision: 2, items: [{ id: 'l' }] },
      mark: undefined,
      status: 'conflict',
    },
    {
      name: 'a local item without a cloud copy is uploaded',
      cloud: { revision: 0, items: [] },
      document: { data: { revision: 2, items: [{ id: 'l' }] } },
      local: { revision: 2, items: [{ id: 'l' }] },
      mark: { localRevision: 2, cloudRevision: 1 },
      status: 'synced',
    },
    {
      name: 'the same data on both sides only writes the mark',
      cloud: { revision: 4, items: [{ b: 2, a: 1 }] },
      document: { data: { revision: 3, items: [{ a: 1, b: 2 }] } },
      local: { revision: 3, items: [{ a: 1, b: 2 }] },
      mark: { localRevision: 3, cloudRevision: 4 },
      status: 'synced',
    },
    {
      name: 'a cloud copy reset below the mark is a conflict, never adopted',
      cloud: { revision: 1, items: [] },
      document: { data: { revision: 3, items: [{ id: 'l' }] }, mark: { localRevision: 3, cloudRevision: 4 } },
      local: { revision: 3, items: [{ id: 'l' }] },
      mark: { localRevision: 3, cloudRevision: 4 },
      status: 'conflict',
    },
  ])('$name', async ({ cloud: start, document, local, mark, status }) => {
    cloud = start;
    const { sync, local: read, mark: readMark } = await engine(document);
    await sync.sync(tool);
    expect(sync.status(tool).status).toBe(status);
    expect(read()).toEqual(local);
    expect(readMark()).toEqual(mark);
    expect(requests('PUT')).toHaveLength(status === 'synced' && local.revision === 2 ? 1 : 0);
  });

  it('uploads an edit made during the upload in the next attempt of the same run', async () => {
    const { fixture, sync, local, mark } = await engine({ data: { revision: 1, items: [{ id: 'a' }] } });
    beforePut = async () => {
      beforePut = null;
      await edit(fixture, [{ id: 'a' }, { id: 'b' }]);
    };
    await sync.sync(tool);
    expect(requests('PUT').map((request) => request.json)).toEqual([
      { revision: 0, items: [{ id: 'a' }] },
      { revision: 1, items: [{ id: 'a' }, { id: 'b' }] },
    ]);
    expect(local()).toEqual({ revision: 2, items: [{ id: 'a' }, { id: 'b' }] });
    expect(mark()).toEqual({ localRevision: 2, cloudRevision: 2 });
    expect(sync.status(tool).status).toBe('synced');
  });

  it('reads the cloud copy again after TEACHING_REVISION_CONFLICT', async () => {
    cloud = { revision: 3, items: [{ id: 'a' }] };
    const { sync, mark } = await engine({ data: { revision: 2, items: [{ id: 'a' }, { id: 'x' }] }, mark: { localRevision: 1, cloudRevision: 3 } });
    // Another computer saves the same data just before our upload arrives.
    beforePut = () => {
      beforePut = null;
      cloud = { revision: 4, items: [{ id: 'a' }, { id: 'x' }] };
    };
    await sync.sync(tool);
    expect(requests('GET')).toHaveLength(2);
    expect(requests('PUT')).toHaveLength(1);
    // Both changed to the same data: only the mark moves.
    expect(mark()).toEqual({ localRevision: 2, cloudRevision: 4 });
    expect(sync.status(tool).status).toBe('synced');
  });

  it('gives up after five attempts while the data keeps moving', async () => {
    const { fixture, sync } = await engine({ data: { revision: 1, items: [] }, mark: { localRevision: 0, cloudRevision: 0 } });
    let n = 0;
    beforePut = async () => {
      n += 1;
      await edit(fixture, [{ n }]);
    };
    await sync.sync(tool);
    expect(requests('GET')).toHaveLength(5);
    expect(sync.status(tool)).toEqual({ status: 'pending', message: k_msg_sync_busy });
  });

  it.each([
    { name: 'a 404', reply: serviceError(404, 'NOT_FOUND', '未找到。'), status: 'unavailable', message: k_msg_sync_unavailable },
    // With an empty local tool this copy would otherwise be adopted and read back as empty.
    { name: 'a cloud copy whose items are not a list', reply: { json: { revision: 2, items: { a: 1 } } }, status: 'pending', message: k_msg_sync_failed, data: { revision: 0, items: [] } },
    { name: 'a server failure', reply: serviceError(500, 'INTERNAL', '服务器开小差了。'), status: 'pending', message: '服务器开小差了。' },
  ])('ends on $name with the local data kept', async ({ reply, status, message, data }) => {
    service.reset();
    service.on('GET', `/teacher/tools/${tool}`, reply);
    const kept = data ?? { revision: 2, items: [{ id: 'l' }] };
    const { sync, local, mark } = await engine({ data: kept });
    await sync.sync(tool);
    expect(sync.status(tool)).toEqual({ status, message });
    expect(local()).toEqual(kept);
    expect(mark()).toBeUndefined();
    expect(requests('PUT')).toHaveLength(0);
  });

  it('sends nothing while offline', async () => {
    const { sync, state } = await engine({ data: { revision: 2, items: [] } });
    state.online = false;
    await sync.sync(tool);
    expect(sync.status(tool)).toEqual({ status: 'pending', message: k_msg_sync_offline });
    expect(service.requests).toHaveLength(0);
  });

  it('runs once for two calls and once more for a change made during the run', async () => {
    const { fixture, sync } = await engine({ data: { revision: 1, items: [] } });
    service.reset();
    service.on('GET', `/teacher/tools/${tool}`, () => ({ delayMs: 50, json: { revision: cloud.revision, items: cloud.items } }));
    serveCloudPutOnly();
    const first = sync.sync(tool);
    const second = sync.sync(tool);
    expect(second).toBe(first);
    await edit(fixture, [{ id: 'n' }]);
    sync.noteLocalChange(tool, '已保存在本机，正在同步。');
    sync.noteLocalChange(tool, '已保存在本机，正在同步。');
    await first;
    await until(() => sync.status(tool).status === 'synced' && requests('GET').length === 2);
    expect(requests('GET')).toHaveLength(2);
  });

  it('stops silently when the teacher is no longer current', async () => {
    const { sync, state, local, mark } = await engine({ data: { revision: 0, items: [] } });
    cloud = { revision: 5, items: [{ id: 'c' }] };
    service.reset();
    service.on('GET', `/teacher/tools/${tool}`, () => {
      state.current = false;
      return { json: cloud };
    });
    await sync.sync(tool);
    expect(sync.status(tool).status).toBe('checking');
    expect(local()).toEqual({ revision: 0, items: [] });
    expect(mark()).toBeUndefined();
  });
});

function serveCloudPutOnly(): void {
  service.on('PUT', `/teacher/tools/${tool}`, (request) => {
    const body = request.json as Cloud;
    if (body.revision !== cloud.revision) return serviceError(409, 'TEACHING_REVISION_CONFLICT', '资料已更新。');
    cloud = { revision: cloud.revision + 1, items: body.items };
    return { json: cloud };
  });
}

async function until(check: () => boolean): Promise<void> {
  for (let i = 0; i < 200 && !check(); i += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  expect(check()).toBe(true);
}

describe("the teacher's choice", () => {
  it('backs the local version up before using the cloud copy', async () => {
    cloud = { revision: 5, items: [{ id: 'c' }] };
    const { sync, local, mark } = await engine({ data: { revision: 2, items: [{ id: 'l' }] } });
    await sync.resolveConflict(tool, 'cloud');
    expect(JSON.parse(localStorage.getItem(backupKey('t1', tool))!)).toEqual({ savedAt: 1_000, data: { revision: 2, items: [{ id: 'l' }] } });
    expect(local()).toEqual({ revision: 3, items: [{ id: 'c' }] });
    expect(mark()).toEqual({ localRevision: 3, cloudRevision: 5 });
    expect(sync.backupAvailable(tool)).toBe(true);

    await sync.restoreBackup(tool);
    expect(local()).toEqual({ revision: 4, items: [{ id: 'l' }] });
    // The mark stayed, so the next sync sees a local change and uploads it.
    await until(() => sync.status(tool).status === 'synced');
    expect(requests('PUT').map((request) => request.json)).toEqual([{ revision: 5, items: [{ id: 'l' }] }]);
  });

  it('keeps the local data when the backup cannot be written', async () => {
    cloud = { revision: 5, items: [{ id: 'c' }] };
    const refusing: KeyValueStorage = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); }, removeItem: () => {} };
    const { sync, local } = await engine({ data: { revision: 2, items: [{ id: 'l' }] } }, refusing);
    await expect(sync.resolveConflict(tool, 'cloud')).rejects.toThrow(k_msg_backup_failed);
    expect(local()).toEqual({ revision: 2, items: [{ id: 'l' }] });
  });

  it('refuses the cloud copy when the local data moved after it was read', async () => {
    cloud = { revision: 5, items: [{ id: 'c' }] };
    let editing: Promise<void> | null = null;
    let fixture: Fixture | null = null;
    // Another window saves an edit right while the backup is written.
    const racing: KeyValueStorage = {
      getItem: (name) => localStorage.getItem(name),
      setItem: (name, value) => {
        localStorage.setItem(name, value);
        editing = edit(fixture!, [{ id: 'l2' }]);
      },
      removeItem: (name) => localStorage.removeItem(name),
    };
    const made = await engine({ data: { revision: 2, items: [{ id: 'l' }] } }, racing);
    fixture = made.fixture;
    await expect(made.sync.resolveConflict(tool, 'cloud')).rejects.toThrow(k_msg_local_moved);
    await editing;
    expect(made.local()).toEqual({ revision: 3, items: [{ id: 'l2' }] });
  });

  it('turns a stale upload of the local version into a request to choose again', async () => {
    cloud = { revision: 5, items: [{ id: 'c' }] };
    const { sync, mark } = await engine({ data: { revision: 2, items: [{ id: 'l' }] } });
    beforePut = () => {
      beforePut = null;
      cloud = { revision: 6, items: [] };
    };
    await expect(sync.resolveConflict(tool, 'local')).rejects.toThrow(k_msg_cloud_moved);
    expect(mark()).toBeUndefined();
    await sync.resolveConflict(tool, 'local');
    expect(mark()).toEqual({ localRevision: 2, cloudRevision: 7 });
  });
});
