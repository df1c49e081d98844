import { describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import { k_task_cache_key } from './cache';
import { effectiveState, type LearningTask } from './model';
import { createLearningTaskStore, k_msg_bad_reply, k_msg_refresh_failed, k_msg_store_switched, type TaskApi } from './store';

const hour = 3_600_000;
const day = 24 * hour;
const t0 = Date.parse('2026-03-02T08:00:00Z');
const scope = JSON.stringify(['classroom', 'room-1', 'c1', 1]);

function task(id: string, fields: Partial<LearningTask> = {}): LearningTask {
  return {
    id,
    revision: 1,
    state: 'published',
    title: `任务 ${id}`,
    content: '第一行\n第二行',
    subject: '数学',
    teacherId: 't1',
    teacherName: '王老师',
    classIds: ['c1'],
    publishAt: t0 - hour,
    endAt: t0 + hour,
    duration: 10,
    coursewareId: null,
    ...fields,
  };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    flushes: 0,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: vi.fn((key: string, value: string) => void values.set(key, value)),
    flush() {
      this.flushes += 1;
      return Promise.resolve();
    },
  };
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  signal: AbortSignal | undefined;
}

// A service whose list replies the test gives one by one.
function fakeApi() {
  const lists: Pending[] = [];
  const receipts: { id: string; revision: number; stage: string }[] = [];
  let failReceipts = false;
  const api: TaskApi = {
    teacherLearningTasks: (_classId, options) => new Promise((resolve, reject) => lists.push({ resolve, reject, signal: options?.signal })),
    classroomLearningTasks: (options) => new Promise((resolve, reject) => lists.push({ resolve, reject, signal: options?.signal })),
    createLearningTask: vi.fn(() => Promise.resolve({ task: { id: 'new' } })),
    updateLearningTask: vi.fn(() => Promise.resolve({})),
    withdrawLearningTask: vi.fn(() => Promise.resolve({})),
    learningTaskReceipt: (id, revision, stage) => {
      receipts.push({ id, revision, stage });
      return failReceipts ? Promise.reject(new Error('offline')) : Promise.resolve({});
    },
  };
  return {
    api,
    lists,
    receipts,
    failReceipts: (value: boolean) => void (failReceipts = value),
    reply: (tasks: unknown, serverTime: unknown = new Date(t0).toISOString()) => lists.shift()!.resolve({ tasks, serverTime }),
  };
}

function make(options: { mode?: 'teacher' | 'classroom'; storage?: ReturnType<typeof memoryStorage>; now?: () => number; service?: ReturnType<typeof fakeApi> } = {}) {
  const service = options.service ?? fakeApi();
  const storage = options.storage ?? memoryStorage();
  const store = createLearningTaskStore({
    api: service.api,
    mode: options.mode ?? 'classroom',
    scope,
    classId: 'c1',
    storage: storage as never,
    now: options.now ?? (() => t0),
  });
  return { store, service, storage };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('learning-task store refresh', () => {
  it('keeps the tasks of this class within 30 days and works on the service clock', async () => {
    // The computer's clock runs an hour behind the service.
    const { store, service } = make({ now: () => t0 - hour });
    const refreshing = store.refresh();
    expect(store.getSnapshot().status).toBe('refreshing');
    const ended = task('a', { endAt: t0 - 1000 });
    service.reply([ended, task('b', { classIds: ['c2'] }), task('c', { endAt: t0 - 31 * day }), task('d'), 'junk']);
    await expect(refreshing).resolves.toBe(true);
    const snapshot = store.getSnapshot();
    expect(snapshot.tasks.map((item) => item.id)).toEqual(['a', 'd']);
    expect(snapshot.offset).toBe(hour);
    // Still "published" in the list and on the local clock, yet ended on the service's.
    expect(effectiveState(ended, t0 - hour)).toBe('published');
    expect(effectiveState(ended, t0 - hour + snapshot.offset)).toBe('ended');
    expect(snapshot.incoming).toEqual(['d']);
  });

  it.each([
    ['tasks not a list', { tasks: 'x', serverTime: '2026-03-02T08:00:00Z' }],
    ['no body', null],
  ])('a reply with %s fails and keeps the tasks shown', async (_name, body) => {
    const { store, service } = make();
    const first = store.refresh();
    service.reply([task('a')]);
    await first;
    const second = store.refresh();
    service.lists.shift()!.resolve(body);
    await expect(second).resolves.toBe(false);
    expect(store.getSnapshot()).toMatchObject({ status: 'failed', error: k_msg_bad_reply });
    expect(store.getSnapshot().tasks.map((item) => item.id)).toEqual(['a']);
  });

  it('reads an unparsable service time as no offset', async () => {
    const { store, service } = make();
    const refreshing = store.refresh();
    service.reply([task('a')], 'yesterday');
    await refreshing;
    expect(store.getSnapshot().offset).toBe(0);
  });

  it.each([401, 403])('a %i reply empties the tasks and the cache of the scope', async (status) => {
    const { store, service, storage } = make();
    const first = store.refresh();
    service.reply([task('a')]);
    await first;
    const second = store.refresh();
    service.lists.shift()!.reject(new ApiError('登录已失效', { status }));
    await second;
    expect(store.getSnapshot()).toMatchObject({ tasks: [], incoming: [], status: 'failed', error: '登录已失效' });
    expect(JSON.parse(storage.values.get(k_task_cache_key)!)[scope].tasks).toEqual([]);
  });

  it.each([
    [
      'a 500 whose message carries secrets',
      new ApiError('读取失败 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 {\\"refreshToken\\":\\"Zq9Leak4\\"}', { status: 500 }),
      '读取失败 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] {\\"refreshToken\\":\\"[已隐藏]\\"}',
    ],
    ['a proxy page', new ApiError('<html><head><title>502 Bad Gateway</title></head><body>nginx</body></html>', { status: 502 }), '服务器暂时无法完成请求（HTTP 502）。'],
    ['an empty failure', new ApiError('', { status: 500 }), k_msg_refresh_failed],
  ])('a failed refresh keeps %s off the shown error', async (_name, failure, shown) => {
    const { store, service } = make();
    const refreshing = store.refresh();
    service.lists.shift()!.reject(failure);
    await expect(refreshing).resolves.toBe(false);
    expect(store.getSnapshot()).toMatchObject({ status: 'failed', error: shown });
  });

  it('shares a running refresh, and a forced one drops the reply of the one it overtook', async () => {
    const { store, service } = make();
    const first = store.refresh();
    expect(store.refresh()).toBe(first);
    const forced = store.refresh({ force: true });
    expect(service.lists).toHaveLength(2);
    expect(service.lists[0]!.signal?.aborted).toBe(true);
    service.lists[0]!.resolve({ tasks: [task('old')], serverTime: null });
    service.lists.shift();
    service.reply([task('new')]);
    await expect(first).resolves.toBe(false);
    await expect(forced).resolves.toBe(true);
    expect(store.getSnapshot().tasks.map((item) => item.id)).toEqual(['new']);
  });

  it('keeps the same snapshot object for an unchanged reply, and changes nothing after dispose', async () => {
    const { store, service } = make();
    const listener = vi.fn();
    store.subscribe(listener);
    const first = store.refresh();
    service.reply([task('a')]);
    await first;
    const before = store.getSnapshot();
    const calls = listener.mock.calls.length;
    const again = store.refresh({ background: true });
    service.reply([JSON.parse(JSON.stringify(task('a')))]);
    await again;
    expect(store.getSnapshot()).toBe(before);
    expect(listener).toHaveBeenCalledTimes(calls);

    const late = store.refresh({ force: true, background: true });
    store.dispose();
    service.reply([task('b')]);
    await expect(late).resolves.toBe(false);
    expect(store.getSnapshot()).toBe(before);
    await expect(store.refresh()).resolves.toBe(false);
    await expect(store.save({ title: 'x', content: 'y', publishAt: null, endAt: '', duration: 0, coursewareId: null }, null, 0, 'k')).rejects.toThrow(
      k_msg_store_switched,
    );
  });
});

describe('learning-task cache', () => {
  it('starts from the cached tasks of its scope and cuts 25 scopes to the last 19 plus its own', async () => {
    const cache: Record<string, unknown> = {};
    for (let i = 0; i < 25; i += 1) cache[`scope-${i}`] = { at: t0 - i * 1000, tasks: [] };
    cache[scope] = { at: t0 - 2 * hour, tasks: [task('cached'), task('other', { classIds: ['c9'] })] };
    cache.old = { at: t0 - 31 * day, tasks: [] };
    const storage = memoryStorage({ [k_task_cache_key]: JSON.stringify(cache) });
    const { store, service } = make({ storage });
    expect(store.getSnapshot().tasks.map((item) => item.id)).toEqual(['cached']);
    const refreshing = store.refresh();
    service.reply([task('a')]);
    await refreshing;
    const written = JSON.parse(storage.values.get(k_task_cache_key)!);
    expect(Object.keys(written)).toEqual([...Array.from({ length: 19 }, (_, i) => `scope-${i + 6}`), scope]);
    expect(written[scope]).toEqual({ at: t0, tasks: [task('a')] });
  });

  it('only flushes when the same tasks were written less than an hour ago', async () => {
    const storage = memoryStorage({ [k_task_cache_key]: JSON.stringify({ [scope]: { at: t0 - 20 * 60_000, tasks: [task('a')] } }) });
    const { store, service } = make({ storage });
    const same = store.refresh();
    service.reply([task('a')]);
    await same;
    expect(storage.setItem).not.toHaveBeenCalled();
    expect(storage.flushes).toBe(1);
    const changed = store.refresh();
    service.reply([task('a', { revision: 2 })]);
    await changed;
    expect(storage.setItem).toHaveBeenCalledTimes(1);
  });

  it('reminds of a task only once across a restart, and again for a new revision', async () => {
    const storage = memoryStorage();
    const first = make({ storage });
    const refreshing = first.store.refresh();
    first.service.reply([task('a')]);
    await refreshing;
    expect(first.store.getSnapshot().incoming).toEqual(['a']);
    first.store.dispose();

    const restarted = make({ storage });
    const again = restarted.store.refresh();
    restarted.service.reply([task('a')]);
    await again;
    expect(restarted.store.getSnapshot().incoming).toEqual([]);
    const revised = restarted.store.refresh();
    restarted.service.reply([task('a', { revision: 2 })]);
    await revised;
    expect(restarted.store.getSnapshot().incoming).toEqual(['a']);
    restarted.store.dismiss();
    expect(restarted.store.getSnapshot().incoming).toEqual([]);
  });
});

describe('learning-task receipts', () => {
  it('reports each task, revision and stage once, shares one in flight and retries a failure', async () => {
    const { store, service } = make();
    const first = store.refresh();
    service.reply([task('a'), task('s', { state: 'scheduled', publishAt: t0 + hour, endAt: t0 + 2 * hour })]);
    await first;
    await settle();
    expect(service.receipts).toEqual([{ id: 'a', revision: 1, stage: 'received' }]);
    const second = store.refresh();
    service.reply([task('a'), task('s', { state: 'scheduled', publishAt: t0 + hour, endAt: t0 + 2 * hour })]);
    await second;
    await settle();
    expect(service.receipts).toHaveLength(1);

    service.failReceipts(true);
    const shown = task('a');
    await Promise.all([store.receipt(shown, 'displayed'), store.receipt(shown, 'displayed')]);
    expect(service.receipts).toHaveLength(2);
    service.failReceipts(false);
    await store.receipt(shown, 'displayed');
    await store.receipt(shown, 'displayed');
    expect(service.receipts.slice(1)).toEqual([
      { id: 'a', revision: 1, stage: 'displayed' },
      { id: 'a', revision: 1, stage: 'displayed' },
    ]);
    await store.receipt(task('a', { revision: 2 }), 'displayed');
    expect(service.receipts).toHaveLength(4);
  });

  it('sends no receipt in teacher mode', async () => {
    const { store, service } = make({ mode: 'teacher' });
    const first = store.refresh();
    service.reply([task('a')]);
    await first;
    await store.receipt(task('a'), 'displayed');
    expect(service.receipts).toEqual([]);
    expect(store.getSnapshot().incoming).toEqual([]);
  });
});

describe('learning-task save and withdraw', () => {
  it('creates or updates with the page key, then refreshes', async () => {
    const { store, service } = make({ mode: 'teacher' });
    const body = { title: '晚自习', content: '练习', publishAt: null, endAt: '2026-03-02T10:00:00.000Z', duration: 0, coursewareId: null };
    const creating = store.save({ ...body, classIds: ['c1'] }, null, 0, 'key-1');
    await settle();
    service.reply([task('new')]);
    await expect(creating).resolves.toEqual({ task: { id: 'new' } });
    expect(service.api.createLearningTask).toHaveBeenCalledWith({ ...body, classIds: ['c1'] }, expect.objectContaining({ idempotencyKey: 'key-1' }));
    expect(store.getSnapshot().tasks.map((item) => item.id)).toEqual(['new']);

    const updating = store.save(body, 'new', 3, 'key-2');
    await settle();
    service.reply([task('new', { revision: 4 })]);
    await updating;
    expect(service.api.updateLearningTask).toHaveBeenCalledWith('new', { ...body, revision: 3 }, expect.objectContaining({ idempotencyKey: 'key-2' }));

    const withdrawing = store.withdraw(task('new', { revision: 4 }), 'key-3');
    await settle();
    service.reply([]);
    await withdrawing;
    expect(service.api.withdrawLearningTask).toHaveBeenCalledWith('new', 4, expect.objectContaining({ idempotencyKey: 'key-3' }));
  });
});
