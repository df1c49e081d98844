// The class store against the fake classroom service over HTTP: teacher requests directly,
// classroom requests through the fake native relay.
import { describe, expect, it } from 'vitest';
import { ApiClient } from '../api/client';
import { serviceError } from '../../tests/fakes/classroom-service.mjs';
import { useRelayedService } from '../testing/relayed-service';
import { ClassStore, k_msg_call_offline, k_msg_receipt_unsupported, type CallRequest, type ClassStoreDeps } from './class-store';
import { k_privacy_history_label } from './privacy';
import type { SchoolState } from './school-state';
import { mapCalls, type CoursewareFile } from './service-records';
import type { Student } from '../roster/rules';

const fake = useRelayedService();

const classes = [{ id: 'c1', name: '一班', number: '100', subject: '', joinedAt: null }];

function store(mode: 'teacher' | 'classroom', initial?: SchoolState, extra: Partial<ClassStoreDeps> = {}) {
  const api = new ApiClient({ baseUrl: fake.service.baseUrl });
  api.setCredentialKind(mode);
  if (mode === 'teacher') api.setToken('access');
  const persisted: SchoolState[] = [];
  let files: readonly CoursewareFile[] = [{ id: 'old', classIds: ['c1'] } as unknown as CoursewareFile];
  const classStore = new ClassStore(
    {
      api,
      getMode: () => mode,
      getClasses: () => classes,
      getClassroom: () => null,
      setFiles: (update) => (files = update(files)),
      persist: (state) => persisted.push(state),
      ...extra,
    },
    initial,
  );
  return { classStore, persisted, files: () => files };
}

const serviceCall = (id: string, students: string[]) => ({ id, classId: 'c1', createdAt: '2026-09-01T00:00:00Z', students: students.map((sid) => ({ id: sid })) });

function teacherRoutes(privacy = { studentIds: [] as string[], callIds: [] as string[] }) {
  fake.service.once('GET', '/teacher/classes/c1/roster', {
    json: { roster: { revision: 5, students: [{ id: 's1' }, { id: 's2' }, { id: 's3' }], privacyDeletions: privacy } },
  });
  fake.service.once('GET', '/teacher/classes/c1/roster/history', {
    json: { history: [{ id: 'h1', resultingRevision: 5, createdAt: '2026-09-01T00:00:00Z', label: '加入 乙' }] },
  });
  fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', {
    json: { calls: [serviceCall('k3', ['s1', 's2', 's3']), serviceCall('k1', ['s1']), serviceCall('gone', ['s3'])] },
  });
  fake.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: [] } });
}

describe('teacher refreshClass', () => {
  it('applies the privacy deletions before the state becomes current', async () => {
    teacherRoutes({ studentIds: ['s2'], callIds: ['gone'] });
    const { classStore, persisted, files } = store('teacher');
    const state = await classStore.refreshClass('c1');
    expect(state.rosters.c1?.students).toEqual([{ id: 's1' }, { id: 's3' }]);
    expect(state.rosters.c1?.history.map((entry) => entry.label)).toEqual([k_privacy_history_label]);
    expect(state.calls.map((call) => [call.id, call.className])).toEqual([['k1', '一班']]);
    expect(persisted.at(-1)).toBe(state);
    expect(classStore.getState()).toBe(state);
    expect(files()).toEqual([]);
  });

  it('changes nothing when one of the four requests fails', async () => {
    fake.service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision: 1 } } });
    fake.service.once('GET', '/teacher/classes/c1/roster/history', serviceError(500, 'INTERNAL', '错误。'));
    fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [] } });
    fake.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: [] } });
    const { classStore, persisted, files } = store('teacher');
    await expect(classStore.refreshClass('c1')).rejects.toMatchObject({ status: 500 });
    expect(persisted).toEqual([]);
    expect(files()).toHaveLength(1);
    expect(classStore.rosterOf('c1').revision).toBe(0);
  });

  it('a second operation of the same tick sees the state set by the first', () => {
    const { classStore } = store('teacher');
    classStore.setState({ schema: 1, rosters: { c1: { ...classStore.rosterOf('c1'), revision: 9 } }, calls: [] });
    expect(classStore.removeClass('c2').rosters.c1?.revision).toBe(9);
  });
});

describe('reloads', () => {
  it.each([
    { name: 'shouldApply false at arrival', options: () => ({ shouldApply: () => false }), applied: false },
    { name: 'shouldApply true', options: () => ({ shouldApply: () => true }), applied: true },
  ])('$name', async ({ options, applied }) => {
    fake.service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision: 7 } } });
    fake.service.once('GET', '/teacher/classes/c1/roster/history', { json: { history: [] } });
    fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [serviceCall('k1', [])] } });
    const { classStore } = store('teacher');
    await classStore.refreshRoster('c1', options());
    await classStore.refreshCalls('c1', options());
    expect(classStore.rosterOf('c1').revision).toBe(applied ? 7 : 0);
    expect(classStore.state.calls).toHaveLength(applied ? 1 : 0);
  });
});

describe('classroom action', () => {
  const initial: SchoolState = {
    schema: 1,
    rosters: {},
    calls: [{ id: 'k1', classId: 'c1', students: [], displayedAt: null } as never],
  };
  it.each([
    { kind: 'receive', stage: 'received' },
    { kind: 'display', stage: 'displayed' },
    { kind: 'ack', stage: 'acknowledged' },
    { kind: 'dismiss', stage: 'dismissed' },
  ])('$kind sends the stage $stage and merges the delivery', async ({ stage }) => {
    fake.service.once('PUT', '/classroom/calls/k1/receipt', { json: { status: 'applied', delivery: { displayedAt: '2026-09-01T00:00:01Z', receiverInstanceId: 'r1' } } });
    const { classStore } = store('classroom', initial);
    const kind = { received: 'receive', displayed: 'display', acknowledged: 'ack', dismissed: 'dismiss' }[stage]!;
    const state = await classStore.action('k1', kind, 'c1', 'r1');
    expect(fake.service.requests.at(-1)?.json).toEqual({ stage, receiverInstanceId: 'r1' });
    expect(state.calls[0]).toMatchObject({ displayedAt: Date.parse('2026-09-01T00:00:01Z'), receiverId: 'r1' });
  });

  it('"ignored" changes nothing; an unknown kind fails without a request', async () => {
    fake.service.once('PUT', '/classroom/calls/k1/receipt', { json: { status: 'ignored', delivery: { displayedAt: '2026-09-01T00:00:01Z' } } });
    const { classStore, persisted } = store('classroom', initial);
    const before = classStore.state;
    expect(await classStore.action('k1', 'display', 'c1', 'r1')).toBe(before);
    expect(persisted).toEqual([]);
    fake.service.reset();
    await expect(classStore.action('k1', 'open', 'c1', 'r1')).rejects.toThrow(k_msg_receipt_unsupported);
    expect(fake.service.requests).toEqual([]);
  });
});

describe('sending calls', () => {
  const request = (fields: Partial<CallRequest> = {}): CallRequest => ({
    id: '7c1e4b8a-0d57-4a4e-9a51-2f6a1c1b9e01',
    classInfo: classes[0]!,
    studentIds: ['s1', 's2'],
    content: '请到办公室。',
    speechRequested: true,
    minutes: 10,
    ...fields,
  });
  const scheduled = (id: string, revision: number) => ({ ...serviceCall(id, ['s1']), scheduleState: 'scheduled', revision });
  const state = (...calls: SchoolState['calls']): SchoolState => ({ schema: 1, rosters: {}, calls });

  it('an immediate call is posted under the request id and goes first in the store', async () => {
    fake.service.once('POST', '/teacher/classes/c1/calls', { json: { call: serviceCall('k9', ['s1', 's2']) } });
    const { classStore } = store('teacher');
    const call = await classStore.send(request({ location: undefined }));
    const [sent] = fake.service.requests;
    expect(sent!.headers['idempotency-key']).toBe('7c1e4b8a-0d57-4a4e-9a51-2f6a1c1b9e01');
    expect(sent!.json).toEqual({ studentIds: ['s1', 's2'], content: '请到办公室。', location: '', speechRequested: true, expiresMinutes: 10 });
    expect(call.id).toBe('k9');
    expect(classStore.state.calls[0]!.id).toBe('k9');
  });

  it('offline, nothing is sent', async () => {
    const { classStore } = store('teacher', undefined, { isOnline: () => false });
    await expect(classStore.send(request())).rejects.toThrow(k_msg_call_offline);
    expect(fake.service.requests).toHaveLength(0);
  });

  describe('a saved schedule joins the store by revision', () => {
    const sent = (id: string) => ({ ...serviceCall(id, ['s1']), revision: 1 });
    it.each([
      ['new', [], 2, 2],
      ['older schedule in the store', [scheduled('k5', 1)], 2, 2],
      ['newer schedule in the store', [scheduled('k5', 3)], 2, 3],
      ['the call already sent', [sent('k5')], 2, 1],
    ])('%s', async (_name, held, returned, kept) => {
      const { classStore } = store('teacher', state(...mapInitial(held)));
      fake.service.once('POST', '/teacher/classes/c1/scheduled-calls', { json: { call: scheduled('k5', returned) } });
      // The background reload answers nothing new; its failure is ignored.
      fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', serviceError(503, 'UNAVAILABLE', '忙'));
      await classStore.send(request({ scheduledAt: '2026-09-02T02:00:00.000Z' }));
      await reloaded();
      const same = classStore.state.calls.filter((call) => call.id === 'k5');
      expect(same).toHaveLength(1);
      expect(same[0]!.revision).toBe(kept);
    });
  });

  it('an edit patches the schedule with the revision it was based on', async () => {
    fake.service.once('PATCH', '/teacher/classes/c1/scheduled-calls/k5', { json: { call: scheduled('k5', 4) } });
    fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [] } });
    const { classStore } = store('teacher');
    await classStore.send(request({ scheduledAt: '2026-09-02T02:00:00.000Z', scheduleId: 'k5', revision: 3 }));
    await reloaded();
    expect(fake.service.requests[0]!.json).toMatchObject({ scheduledAt: '2026-09-02T02:00:00.000Z', revision: 3 });
  });

  it('a schedule saved while the identity changed is neither merged nor shown', async () => {
    let revision = 1;
    fake.service.once('POST', '/teacher/classes/c1/scheduled-calls', () => {
      revision = 2;
      return { json: { call: scheduled('k5', 1) } };
    });
    const { classStore } = store('teacher', undefined, { identityRevision: () => revision });
    await expect(classStore.send(request({ scheduledAt: '2026-09-02T02:00:00.000Z' }))).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(classStore.state.calls).toHaveLength(0);
  });

  it('cancelling a schedule sends its revision under a fresh key, then reloads the calls', async () => {
    fake.service.once('POST', '/teacher/classes/c1/scheduled-calls/k5/cancel', { json: { ok: true } });
    fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [{ ...scheduled('k5', 3), scheduleState: 'cancelled' }] } });
    const { classStore } = store('teacher', state(...mapInitial([scheduled('k5', 2)])));
    await classStore.cancelSchedule(classStore.state.calls[0]!);
    expect(fake.service.requests[0]!.json).toEqual({ revision: 2 });
    expect(fake.service.requests[0]!.headers['idempotency-key']).toMatch(/^[0-9a-f-]{36}$/);
    expect(classStore.state.calls[0]!.scheduleState).toBe('cancelled');
  });
});

// The background reload after a saved schedule has been answered.
async function reloaded(): Promise<void> {
  for (let i = 0; i < 100 && !fake.service.requests.some((request) => request.method === 'GET'); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  await new Promise((resolve) => setTimeout(resolve, 10));
}

function mapInitial(calls: readonly Record<string, unknown>[]): SchoolState['calls'] {
  return mapCalls(calls as never, classes);
}
describe('roster changes', () => {
  const stored = [
    { id: 's1', name: '王芳', number: '01', group: '2', active: true },
    { id: 's2', name: '李雷', number: '', group: '', active: false },
  ];
  const initial = (revision = 4): SchoolState => ({
    schema: 1,
    rosters: { c1: { revision, students: stored, privacyDeletions: { studentIds: [], callIds: [] }, updatedAt: null, updatedBy: '', history: [] } },
    calls: [],
  });
  function reloadRoutes(revision: number, privacy = { studentIds: [] as string[], callIds: [] as string[] }) {
    fake.service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision, students: [{ id: 's1', name: '王芳' }], privacyDeletions: privacy } } });
    fake.service.once('GET', '/teacher/classes/c1/roster/history', { json: { history: [] } });
    fake.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [] } });
    fake.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: [] } });
  }
  const writes = () => fake.service.requests.filter((request) => request.method !== 'GET');

  it('sends ids of stored students only, then reloads the class', async () => {
    fake.service.once('PUT', '/teacher/classes/c1/roster', { json: { roster: { revision: 5 } } });
    reloadRoutes(5);
    const { classStore } = store('teacher', initial());
    const state = await classStore.saveRoster(
      'c1',
      4,
      (students) => [...students.map((student) => ({ ...student, active: true })), { id: 'local-uuid', name: '张三', number: '', group: '', active: true }],
      '添加学生',
    );
    expect(writes().map((request) => request.json)).toEqual([
      {
        expectedRevision: 4,
        label: '添加学生',
        students: [
          { id: 's1', name: '王芳', number: '01', group: '2', active: true },
          { id: 's2', name: '李雷', number: '', group: '', active: true },
          { name: '张三', number: '', group: '', active: true },
        ],
      },
    ]);
    expect(state.rosters.c1?.revision).toBe(5);
  });

  it.each([
    { name: 'a stale revision', mode: 'teacher' as const, revision: 3, change: (list: readonly unknown[]) => list, error: '名单已由其他教师更新，请重新载入后核对。' },
    { name: 'classroom mode', mode: 'classroom' as const, revision: 4, change: (list: readonly unknown[]) => list, error: '只有已加入班级的教师可以修改学生名单。' },
    {
      name: 'a result breaking the rules',
      mode: 'teacher' as const,
      revision: 4,
      change: (list: readonly unknown[]) => [...list, { id: 'x', name: '王芳', number: '01', group: '', active: true }],
      error: '学号 01 重复，请核对后保存。',
    },
  ])('$name sends nothing', async ({ mode, revision, change, error }) => {
    const { classStore } = store(mode, initial());
    await expect(classStore.saveRoster('c1', revision, change as never, '修改学生')).rejects.toThrow(error);
    expect(fake.service.requests).toEqual([]);
  });

  it.each([
    { name: 'save', run: (s: ClassStore) => s.saveRoster('c1', 4, (list) => list, '修改学生'), method: 'PUT', path: '/teacher/classes/c1/roster' },
    { name: 'restore', run: (s: ClassStore) => s.restoreRoster('c1', 'h1', 4), method: 'POST', path: '/teacher/classes/c1/roster/restore' },
  ])('a conflict on $name reloads once, then passes the message on', async ({ run, method, path }) => {
    fake.service.once(method, path, serviceError(409, 'ROSTER_CONFLICT', '名单已被其他教师修改，请核对后重试。'));
    reloadRoutes(6);
    const { classStore } = store('teacher', initial());
    await expect(run(classStore)).rejects.toThrow('名单已被其他教师修改，请核对后重试。');
    expect(fake.service.requests.filter((request) => request.method === 'GET' && request.path === '/teacher/classes/c1/roster')).toHaveLength(1);
    expect(classStore.rosterOf('c1').revision).toBe(6);
  });

  // The service sent one name as an object and another student's number as a list: saves that
  // touch other students, or only the name, send both back as they came, never an empty text.
  it('a field the page could not read is never sent back empty', async () => {
    const sent = [
      { id: 's1', name: { zh: '王芳' }, number: '01', group: '2', active: true },
      { id: 's2', name: '李雷', number: { value: '07' }, group: '', active: true },
      { id: 's3', name: '韩梅梅', number: 3, group: 4, active: true },
    ];
    const initialState: SchoolState = {
      schema: 1,
      rosters: { c1: { revision: 4, students: sent, privacyDeletions: { studentIds: [], callIds: [] }, updatedAt: null, updatedBy: '', history: [] } },
      calls: [],
    };
    const rename = (id: string, fields: object) => (list: readonly Student[]) => list.map((s) => (s.id === id ? { ...s, ...fields } : s));
    const steps = [
      { change: rename('s3', { group: '5' }), students: [sent[0], sent[1], { ...sent[2], number: '3', group: '5' }] },
      { change: rename('s1', { name: '王芳' }), students: [{ ...sent[0], name: '王芳' }, sent[1], { ...sent[2], number: '3', group: '4' }] },
      { change: rename('s2', { number: '07' }), students: [sent[0], { ...sent[1], number: '07' }, { ...sent[2], number: '3', group: '4' }] },
    ];
    for (const { change, students } of steps) {
      fake.service.requests.length = 0;
      fake.service.once('PUT', '/teacher/classes/c1/roster', { json: { roster: { revision: 5 } } });
      reloadRoutes(5);
      const { classStore } = store('teacher', initialState);
      await classStore.saveRoster('c1', 4, change, '修改学生');
      expect(writes()[0]?.json).toEqual({ expectedRevision: 4, label: '修改学生', students });
    }
  });

  it('a rule another student breaks names that student and sends nothing', async () => {
    const sent = [
      { id: 's1', name: '王芳', number: '01' },
      { id: 's2', name: '', number: '07' },
    ];
    const initialState: SchoolState = {
      schema: 1,
      rosters: { c1: { revision: 4, students: sent, privacyDeletions: { studentIds: [], callIds: [] }, updatedAt: null, updatedBy: '', history: [] } },
      calls: [],
    };
    const { classStore } = store('teacher', initialState);
    const change = (list: readonly Student[]) => list.map((s) => (s.id === 's1' ? { ...s, group: '3' } : s));
    await expect(classStore.saveRoster('c1', 4, change, '修改学生')).rejects.toMatchObject({
      message: '名单第 2 位学生（07号）：学生姓名不能为空。',
      studentId: 's2',
      field: 'name',
    });
    expect(fake.service.requests).toEqual([]);
  });

  it('another refusal is passed on without a reload', async () => {
    fake.service.once('PUT', '/teacher/classes/c1/roster', serviceError(422, 'ROSTER_INVALID', '名单无效。'));
    const { classStore } = store('teacher', initial());
    await expect(classStore.saveRoster('c1', 4, (list) => list, '修改学生')).rejects.toThrow('名单无效。');
    expect(fake.service.requests.map((request) => request.method)).toEqual(['PUT']);
  });

  function memoryStorage(values: Record<string, string>) {
    let flushes = 0;
    const storage = {
      now: () => Date.parse('2026-10-20T00:00:00Z'),
      local: { getItem: () => null, setItem: () => {}, removeItem: () => {} },
      getItem: (key: string) => values[key] ?? null,
      setItem: (key: string, value: string) => {
        values[key] = value;
      },
      removeItem: (key: string) => {
        delete values[key];
      },
      flush: async () => {
        flushes += 1;
      },
    };
    return { storage, flushes: () => flushes };
  }

  it('erasure removes the erased students from the class picker records, hands the state over and flushes', async () => {
    const draw = (students: string[]) => ({ at: '2026-10-19T00:00:00Z', students: students.map((id) => ({ id })) });
    const tools = {
      activities: {
        'random-picker': {
          'c1:default': { history: [draw(['s2']), draw(['s1', 's2'])], last: draw(['s2']), used: ['s1', 's2'], excluded: ['s2'] },
          'c9:default': { history: [draw(['s2'])], last: null, used: ['s2'], excluded: [] },
        },
      },
    };
    const values: Record<string, string> = { 'qv-plugins-v1': JSON.stringify(tools) };
    const { storage, flushes } = memoryStorage(values);
    fake.service.once('POST', '/teacher/classes/c1/roster/erase', { json: { roster: { revision: 5 } } });
    reloadRoutes(5, { studentIds: ['s2'], callIds: [] });
    const api = new ApiClient({ baseUrl: fake.service.baseUrl });
    api.setCredentialKind('teacher');
    api.setToken('access');
    const persisted: SchoolState[] = [];
    const classStore = new ClassStore(
      { api, getMode: () => 'teacher', getClasses: () => classes, getClassroom: () => null, setFiles: () => {}, persist: (s) => persisted.push(s), storage },
      initial(),
    );
    await classStore.eraseStudents('c1', 4, { studentIds: ['s2'] });
    expect(writes().map((request) => request.json)).toEqual([{ expectedRevision: 4, studentIds: ['s2'] }]);
    const cleaned = JSON.parse(values['qv-plugins-v1']!).activities['random-picker'];
    expect(cleaned['c1:default']).toEqual({ history: [draw(['s1'])], last: null, used: ['s1'], excluded: [] });
    expect(cleaned['c9:default']).toEqual(tools.activities['random-picker']['c9:default']);
    expect(persisted.at(-1)).toBe(classStore.state);
    expect(flushes()).toBe(1);
  });

  it('erasure in a class the teacher has left sends nothing', async () => {
    const { classStore } = store('teacher', initial());
    await expect(classStore.eraseStudents('c2', 4, { all: true })).rejects.toThrow('你已退出该班级，请重新加入后再操作。');
    expect(fake.service.requests).toEqual([]);
  });
});
