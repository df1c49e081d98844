// The pet store against the fake classroom service: teacher requests directly, classroom
// requests through the fake native relay (`classroom_api_request`).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../api/client';
import { k_msg_sync_timeout } from '../api/errors';
import { serviceError } from '../../tests/fakes/classroom-service.mjs';
import { useRelayedService } from '../testing/relayed-service';
import { deriveClassEvent, k_msg_reply_invalid, restrictReplyEvent, type PetStudent } from './records';
import { k_msg_pets_unavailable, k_msg_store_busy, k_msg_store_switched, PetStore, type PetApi } from './store';

const fake = useRelayedService();

const k_teacher_path = '/teacher/classes/c1/pets';

function student(id: string, extra: Partial<PetStudent> = {}): PetStudent {
  return { id, name: `学生${id}`, species: 'cat', xp: 0, hatched: true, lifeGeneration: 1, deadAt: null, status: 'healthy', adopted: true, ...extra };
}

function reply(extra: Record<string, unknown> = {}) {
  return {
    classId: 'c1',
    students: [student('s1'), student('s2')],
    activities: [],
    activityHistory: { nextCursor: null },
    honors: { total: { studentId: 's1' } },
    calendar: { revision: 1, weekdays: [1, 2, 3, 4, 5], holidays: [], schoolDates: [] },
    careChanges: [],
    records: [{ id: 'r1', kind: 'feed', at: 0, total: 1 }],
    wallet: { free: 5, dailyLimit: 10, paid: 20, reserved: 0 },
    serverTime: 1_000_000,
    ...extra,
  };
}

let clock = 900_000;
function makeStore(mode: 'teacher' | 'classroom', api?: PetApi) {
  const client = new ApiClient({ baseUrl: fake.service.baseUrl });
  client.setCredentialKind(mode);
  if (mode === 'teacher') client.setToken('access');
  let counter = 0;
  return new PetStore({ api: api ?? client, mode, classId: 'c1', now: () => clock, uuid: () => `uuid-${++counter}` });
}

beforeEach(() => {
  clock = 900_000;
});

describe('refresh', () => {
  it('keeps the teacher reply with records, wallet and the server offset', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    const store = makeStore('teacher');
    const state = await store.refresh();
    expect(state).toMatchObject({ status: 'synced', loaded: true, error: '', offset: 100_000, classId: 'c1' });
    expect(state.students.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(state.wallet).toEqual({ free: 5, dailyLimit: 10, paid: 20, reserved: 0 });
    expect(state.records).toHaveLength(1);
    expect(state).not.toHaveProperty('serverTime');
    expect(fake.service.requests[0]?.headers.authorization).toBe('Bearer access');
  });

  it('reads the bound class through the relay, without the teacher members', async () => {
    fake.service.once('GET', '/classroom/pets', { json: reply() });
    const state = await makeStore('classroom').refresh();
    expect(state.status).toBe('synced');
    expect(state.records).toEqual([]);
    expect(state.wallet).toBeNull();
    expect(fake.service.requests[0]?.headers.authorization).toBe('Bearer ct');
  });

  it.each([
    ['another class', { classId: 'c2' }],
    ['no students', { students: undefined }],
    ['no activities', { activities: 'none' }],
  ])('a reply for %s fails and keeps the last data', async (_name, extra) => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('GET', k_teacher_path, { json: reply(extra) });
    const store = makeStore('teacher');
    const first = await store.refresh();
    const state = await store.refresh({ force: true });
    expect(state).toMatchObject({ status: 'failed', error: k_msg_reply_invalid, loaded: true });
    expect(state.students).toBe(first.students);
  });

  it.each([
    [401, '登录已过期。', '登录已过期。', false],
    [403, '无权查看。', '无权查看。', false],
    [404, '接口不存在。', k_msg_pets_unavailable, false],
    [500, '内部错误。', '内部错误。', true],
  ])('HTTP %d fails with its text and keeps data: %s', async (status, message, shown, kept) => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('GET', k_teacher_path, serviceError(status, 'X', message));
    const store = makeStore('teacher');
    await store.refresh();
    const state = await store.refresh({ force: true });
    expect(state.status).toBe('failed');
    expect(state.error).toBe(shown);
    expect(state.loaded).toBe(kept);
    expect(state.students).toHaveLength(kept ? 2 : 0);
  });

  it('joins a running refresh unless forced; a forced one aborts it and only the newest writes', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply({ students: [student('old')] }), delayMs: 150 });
    fake.service.once('GET', k_teacher_path, { json: reply() });
    const store = makeStore('teacher');
    const first = store.refresh();
    expect(store.refresh()).toBe(first);
    expect(store.getState().status).toBe('refreshing');
    // The first request is on the service before the forced one aborts it: a newer Node's fetch
    // can still be connecting when the abort comes, and then the service never sees it.
    await vi.waitFor(() => expect(fake.service.requests).toHaveLength(1));
    const forced = await store.refresh({ force: true });
    await first;
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(forced.students.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(store.getState().students.map((s) => s.id)).toEqual(['s1', 's2']);
    expect(fake.service.requests).toHaveLength(2);
  });

  it('skips a fresh refresh within 15 s of the last success and keeps a synced status in the background', async () => {
    fake.service.on('GET', k_teacher_path, { json: reply() });
    const store = makeStore('teacher');
    await store.refresh({ fresh: true });
    clock += 14_999;
    await store.refresh({ fresh: true });
    expect(fake.service.requests).toHaveLength(1);
    clock += 1;
    const statuses: string[] = [];
    store.subscribe(() => statuses.push(store.getState().status));
    await store.refresh({ fresh: true, background: true });
    expect(fake.service.requests).toHaveLength(2);
    expect(statuses).not.toContain('refreshing');
  });

  it('keeps JSON-equal members as the same objects', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('GET', k_teacher_path, { json: reply({ wallet: { free: 4, dailyLimit: 10, paid: 20, reserved: 0 } }) });
    const store = makeStore('teacher');
    const first = await store.refresh();
    const second = await store.refresh({ force: true });
    expect(second.students).toBe(first.students);
    expect(second.calendar).toBe(first.calendar);
    expect(second.wallet).not.toBe(first.wallet);
  });

  it('pages the history with the cursor and back along the trail', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply({ activityHistory: { nextCursor: 'p2' } }) });
    fake.service.once('GET', `${k_teacher_path}?historyCursor=p2`, { json: reply({ activityHistory: { nextCursor: null } }) });
    fake.service.once('GET', k_teacher_path, { json: reply({ activityHistory: { nextCursor: 'p2' } }) });
    const store = makeStore('teacher');
    await store.refresh();
    const second = await store.page('next');
    expect(second).toMatchObject({ historyCursor: 'p2', historyTrail: [null] });
    const back = await store.page('previous');
    expect(back).toMatchObject({ historyCursor: null, historyTrail: [] });
    expect(fake.service.requests.map((r) => r.path)).toEqual([k_teacher_path, `${k_teacher_path}?historyCursor=p2`, k_teacher_path]);
  });

  it('gives up after 10 s with the sync time-out text', async () => {
    vi.useFakeTimers();
    try {
      const never: PetApi = { getPets: () => new Promise(() => {}), changePets: () => new Promise(() => {}) };
      const store = makeStore('teacher', never);
      const running = store.refresh();
      await vi.advanceTimersByTimeAsync(10_000);
      expect((await running).error).toBe(k_msg_sync_timeout);
    } finally {
      vi.useRealTimers();
    }
  });

  it('clears to the empty state, and a refresh in flight then writes nothing', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('GET', k_teacher_path, { json: reply(), delayMs: 100 });
    const store = makeStore('teacher');
    await store.refresh();
    const late = store.refresh({ force: true });
    store.clear();
    await late;
    // The aborted request may still reach the service; let it land before the next test.
    await new Promise((resolve) => setTimeout(resolve, 150));
    expect(store.getState()).toMatchObject({ loaded: false, status: 'idle', students: [] });
  });
});

describe('mutate', () => {
  it('sends the key, refreshes and keeps the restricted reply event', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('POST', `${k_teacher_path}/feed`, {
      json: { event: { id: 'e1', kind: 'feed', ids: ['s1', 's2', 'gone'], levels: ['s1', 'gone'], hatches: [], actor: 't1' } },
    });
    fake.service.once('GET', k_teacher_path, { json: reply({ students: [student('s1', { xp: 1 }), student('s2', { status: 'dead', deadAt: 5 })] }) });
    const store = makeStore('teacher');
    await store.refresh();
    await store.mutate('feed', { studentIds: ['s1', 's2'], amount: 1, reason: '认真学习' }, 'key-1');
    const post = fake.service.requests.find((r) => r.method === 'POST');
    expect(post?.headers['idempotency-key']).toBe('key-1');
    expect(post?.json).toEqual({ studentIds: ['s1', 's2'], amount: 1, reason: '认真学习' });
    expect(fake.service.requests.map((r) => r.method)).toEqual(['GET', 'POST', 'GET']);
    expect(store.getState().event).toMatchObject({ id: 'e1', ids: ['s1'], levels: ['s1'], hatches: [], at: clock });
  });

  it('adopts through the relay on the classroom computer', async () => {
    fake.service.once('GET', '/classroom/pets', { json: reply() });
    fake.service.once('POST', '/classroom/pets/adopt', { json: {} });
    fake.service.once('GET', '/classroom/pets', { json: reply() });
    const store = makeStore('classroom');
    await store.refresh();
    await store.mutate('adopt', { studentId: 's1', species: 'cat', nickname: '麻薯', revision: 1 }, 'key-a');
    expect(fake.service.requests[1]).toMatchObject({ method: 'POST', path: '/classroom/pets/adopt' });
    expect(fake.service.requests[1]?.headers['idempotency-key']).toBe('key-a');
  });

  it('refuses a second change while one runs and any change once disposed', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('POST', `${k_teacher_path}/feed`, { json: {}, delayMs: 80 });
    fake.service.on('GET', k_teacher_path, { json: reply() });
    const store = makeStore('teacher');
    await store.refresh();
    const first = store.mutate('feed', {}, 'k1');
    await expect(store.mutate('feed', {}, 'k2')).rejects.toThrow(k_msg_store_busy);
    await first;
    store.dispose();
    await expect(store.mutate('feed', {}, 'k3')).rejects.toThrow(k_msg_store_switched);
  });

  it('rejects with the service message and keeps the data', async () => {
    fake.service.once('GET', k_teacher_path, { json: reply() });
    fake.service.once('POST', `${k_teacher_path}/revive`, serviceError(409, 'CONFLICT', '宠物已更新。'));
    const store = makeStore('teacher');
    await store.refresh();
    await expect(store.mutate('revive', { studentId: 's1', revision: 1, confirmed: true }, 'k')).rejects.toThrow('宠物已更新。');
    expect(store.getState().loaded).toBe(true);
  });
});

describe('class event of a refresh', () => {
  const before = [student('a', { xp: 9, species: 'cat', hatched: false }), student('b', { xp: 3 }), student('c', { xp: 3 })];
  const previous = { id: 'old', kind: 'feed', ids: ['b'], levels: [], hatches: [], at: 1 };
  it.each([
    ['a pet from 9 to 10 xp that hatched', [student('a', { xp: 10, hatched: true }), before[1]!, before[2]!], { ids: ['a'], levels: ['a'], hatches: ['a'] }],
    ['growth without a new level', [before[0]!, student('b', { xp: 4 }), before[2]!], { ids: ['b'], levels: [], hatches: [] }],
    ['nothing grew: the old event stays', before, previous],
    ['a new life: null', [before[0]!, student('b', { lifeGeneration: 2 }), before[2]!], null],
    ['a death: null', [before[0]!, before[1]!, student('c', { status: 'dead', deadAt: 1 })], null],
    ['growth of a new life does not count', [before[0]!, student('b', { xp: 9, lifeGeneration: 2 }), before[2]!], null],
  ] as const)('%s', (_name, after, expected) => {
    const event = deriveClassEvent(before, after, previous, () => 'new', 50);
    if (expected === null || expected === previous) expect(event).toBe(expected);
    else expect(event).toEqual({ id: 'new', kind: 'feed', at: 50, ...expected });
  });

  it('restricts a reply event to live pets of the named generation', () => {
    const students = [student('a', { lifeGeneration: 2 }), student('b'), student('d', { deadAt: 3, status: 'dead' })];
    const event = restrictReplyEvent(
      { kind: 'goal', ids: ['a', 'b', 'd', 'x'], hatches: ['b', 'x'], generations: { a: 1, b: 1 } },
      students,
      () => 'u',
      9,
    );
    expect(event).toMatchObject({ id: 'u', kind: 'goal', ids: ['b'], levels: [], hatches: ['b'], at: 9 });
    expect(restrictReplyEvent({ ids: ['x'] }, students, () => 'u', 9)).toBeNull();
  });
});
