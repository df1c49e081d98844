import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../api/client';
import type { ApiTransports } from '../api/native-transport';
import { FakeFetch, settle, type ScriptedReply } from '../api/testing/fake-fetch';
import { ClassStore } from '../data/class-store';
import { emptySchoolState } from '../data/school-state';
import type { BoundClassroomRecord, ClassRecord, CoursewareFile, TeacherProfile } from '../data/service-records';
import type { Runtime } from '../identity/runtime';
import { k_bridge_realtime } from '../realtime/classroom-channel';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { k_code_cursor_without_events } from './classroom-sync';
import { connectionView, SyncEngine, type SyncHost } from './engine';

const k_base = 'https://svc.test';
const classOf = (id: string) => ({ id, name: `${id}班`, number: '1', teacherCount: 1 });
const fullReply = (cursor: string, reason = 'initial'): ScriptedReply => ({
  json: { mode: 'full', reason, cursor, snapshot: { class: classOf('c1'), courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
});
const changes = (cursor: string, events: unknown[] = [{ id: cursor }]): ScriptedReply => ({
  json: { mode: 'incremental', cursor, events, changes: { roster: { revision: 3, students: [] } } },
});
const bootstrap = (cursor: string, classes = ['c1']): ScriptedReply => ({
  json: {
    teacher: { id: 't1', displayName: '王老师', defaultSubject: '语文' },
    classes: classes.map(classOf),
    groups: classes.map((classId) => ({ classId, roster: { revision: 1 }, calls: [], courseware: [] })),
    cursor,
  },
});

interface Harness {
  readonly engine: SyncEngine;
  readonly fetch: FakeFetch;
  readonly runtime: Runtime;
  readonly native: FakeNative;
  readonly ipc: FakeIpc;
  readonly state: { classroom: BoundClassroomRecord | null; classes: readonly ClassRecord[]; files: readonly CoursewareFile[]; online: boolean };
  readonly notices: string[];
  readonly noticeKinds: (string | undefined)[];
  readonly paths: () => string[];
}

let harness: Harness;

// The native commands answer through a few promise hops.
async function flush(): Promise<void> {
  for (let i = 0; i < 5; i += 1) await settle();
}

function build(mode: 'teacher' | 'classroom', options: { cursor?: string; startupError?: Error } = {}): Harness {
  const fetch = new FakeFetch();
  const api = new ApiClient({ baseUrl: k_base, transports: {} as ApiTransports, fetch: fetch.fetch });
  if (mode === 'teacher') {
    api.setCredentialKind('teacher');
    api.setToken('access');
  }
  const runtime = {
    remote: true,
    authenticated: true,
    identityRevision: 1,
    cursor: options.cursor ?? '42',
    eventCursor: '',
    school: emptySchoolState(),
    cacheRetentionSnapshot: null,
    startupError: options.startupError,
    persistTeacherWorkspace: vi.fn(() => true),
    native: { listCoursewareCache: async () => [] },
  } as unknown as Runtime;
  const state = {
    classroom: null as BoundClassroomRecord | null,
    classes: [] as readonly ClassRecord[],
    files: [] as readonly CoursewareFile[],
    online: true,
  };
  let profile: TeacherProfile = { id: 't1', teacherNumber: '', name: '', subject: '语文' };
  const school = new ClassStore({
    api,
    getMode: () => mode,
    getClasses: () => state.classes,
    getClassroom: () => state.classroom,
    setFiles: (update) => (state.files = update(state.files)),
    persist: () => {},
  });
  const notices: string[] = [];
  const noticeKinds: (string | undefined)[] = [];
  const host: SyncHost = {
    runtime,
    api,
    school,
    mode: () => mode,
    online: () => state.online,
    setupOpen: () => false,
    classroom: () => state.classroom,
    classes: () => state.classes,
    files: () => state.files,
    profile: () => profile,
    setClassroom: (value) => (state.classroom = value),
    setClasses: (value) => (state.classes = value),
    setFiles: (update) => (state.files = update(state.files)),
    setProfile: (update) => (profile = update(profile)),
    setActiveClassId: () => {},
    notify: (message, kind) => {
      notices.push(message);
      noticeKinds.push(kind);
    },
    listCache: async () => [],
    storedCacheLimit: () => 20,
  };
  const ipc = new FakeIpc();
  const native = createFakeNative();
  native.installInto(ipc);
  ipc.install();
  const engine = new SyncEngine(host, { random: () => 0.5, realtimeNative: k_bridge_realtime, newSessionId: () => 'session-1' });
  const paths = () => fetch.requests.map((request) => request.url.slice(k_base.length));
  return { engine, fetch, runtime, native, ipc, state, notices, noticeKinds, paths };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  harness?.engine.dispose();
  removeIpc();
  vi.useRealTimers();
});

describe('one classroom sync', () => {
  it.each([
    ['an older cursor is dropped', changes('41'), {}, '42', false],
    ['a newer cursor is applied', changes('43'), {}, '43', true],
    ['an older cursor counts when a full sync was asked', fullReply('41'), { full: true, force: true }, '41', true],
    ['25-digit cursors compare as numbers', changes('10000000000000000000000001'), {}, '10000000000000000000000001', true],
  ])('%s', async (_name, reply, options, cursor, applied) => {
    harness = build('classroom');
    harness.fetch.reply(reply);
    const result = await harness.engine.refreshRemote(options);
    expect(result != null).toBe(applied);
    expect(harness.runtime.cursor).toBe(cursor);
  });

  it('refuses an advancing answer without events and asks again from the same cursor', async () => {
    harness = build('classroom');
    harness.fetch.reply(changes('43', []), changes('43'));
    await expect(harness.engine.refreshRemote()).rejects.toMatchObject({ code: k_code_cursor_without_events });
    expect(harness.runtime.cursor).toBe('42');
    expect(harness.engine.getStatus().syncHealth).toBe('delayed');
    await harness.engine.refreshRemote();
    expect(harness.paths()).toEqual(['/classroom/sync?cursor=42', '/classroom/sync?cursor=42']);
    expect(harness.runtime.cursor).toBe('43');
    expect(harness.engine.getStatus().syncHealth).toBe('ok');
  });

  it('takes a cursor_expired reset and restarts the native session from the new cursor', async () => {
    harness = build('classroom');
    harness.state.online = true;
    harness.engine.reconcile();
    await settle();
    expect(harness.native.state.realtime.started).toEqual([{ sessionId: 'session-1', cursor: '42' }]);
    harness.fetch.reply(fullReply('5', 'cursor_expired'));
    await harness.engine.refreshRemote();
    await settle();
    expect(harness.runtime.cursor).toBe('5');
    expect(harness.native.state.realtime.stopped).toEqual(['session-1']);
    expect(harness.native.state.realtime.started.at(-1)).toEqual({ sessionId: 'session-1', cursor: '5' });
  });

  it('drops a cursor_expired answer when another result was applied meanwhile', async () => {
    harness = build('classroom');
    harness.fetch.hold().reply(changes('44'));
    const expired = harness.engine.refreshRemote({ force: true });
    await settle();
    harness.fetch.release(fullReply('5', 'cursor_expired'));
    // Same epoch rules aside: a later applied run moved the counter and the cursor.
    harness.runtime.cursor = '44';
    await expect(expired).resolves.toBeNull();
    expect(harness.runtime.cursor).toBe('44');
  });

  it('joins a running sync unless forced; a forced one cancels it and a newer epoch wins', async () => {
    harness = build('classroom');
    harness.fetch.hold();
    const first = harness.engine.refreshRemote({ force: false });
    const joined = harness.engine.refreshRemote({ force: false });
    expect(joined).toBe(first);
    await settle();
    harness.fetch.reply(changes('45'));
    const manual = await harness.engine.refreshRemote({ full: false, force: true });
    await expect(first).resolves.toBeNull();
    expect(manual).not.toBeNull();
    expect(harness.fetch.requests[0]!.init.signal?.aborted).toBe(true);
    expect(harness.runtime.cursor).toBe('45');
  });

  it('drops a result of an identity that changed while it ran', async () => {
    harness = build('classroom');
    harness.fetch.hold();
    const running = harness.engine.refreshRemote();
    await settle();
    (harness.runtime as { identityRevision: number }).identityRevision = 2;
    harness.fetch.release(changes('50'));
    await expect(running).resolves.toBeNull();
    expect(harness.runtime.cursor).toBe('42');
    expect(harness.state.classroom).toBeNull();
  });
});

describe('head check', () => {
  it.each([
    ['404 runs a sync', { status: 404, json: { error: { code: 'NOT_FOUND' } } }, true],
    ['a different cursor runs a sync', { json: { cursor: '43' } }, true],
    ['the same cursor runs nothing', { json: { cursor: '042' } }, false],
    ['an empty cursor runs nothing', { json: { cursor: '' } }, false],
  ])('%s', async (_name, head, syncs) => {
    harness = build('classroom');
    harness.engine.reconcile();
    harness.fetch.reply(head as ScriptedReply, changes('43'));
    await vi.advanceTimersByTimeAsync(180_000);
    expect(harness.paths()).toEqual(syncs ? ['/classroom/sync/head', '/classroom/sync?cursor=42'] : ['/classroom/sync/head']);
    expect(harness.engine.getStatus().syncHealth).toBe('ok');
  });
});

describe('long-poll fallback', () => {
  it('starts when the native session reconnects, backs off 1.5 / 2.7 / 4.9 s, and stops when it connects', async () => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    const failure: ScriptedReply = { status: 500, json: { error: { code: 'BROKEN', message: '坏了' } } };
    harness.fetch.reply(failure, failure, failure, failure);
    harness.ipc.emit('classroom-native-realtime', { sessionId: 'session-1', status: 'reconnecting', cursor: null, event: null, recovery: false });
    await settle();
    expect(harness.paths()).toEqual(['/classroom/sync?cursor=42&wait=25']);
    expect(connectionView(harness.engine.getStatus(), true).text).toBe('正在重新连接');
    for (const [wait, count] of [[1_500, 2], [2_700, 3], [4_860, 4]] as const) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(harness.fetch.requests).toHaveLength(count - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(harness.fetch.requests).toHaveLength(count);
    }
    // A delivering poll is followed by the next one at once.
    harness.fetch.hold().hold();
    await vi.advanceTimersByTimeAsync(8_748);
    harness.fetch.release(changes('43'));
    await flush();
    expect(harness.paths().slice(4)).toEqual(['/classroom/sync?cursor=42&wait=25', '/classroom/sync?cursor=43&wait=25']);
    expect(harness.engine.getStatus()).toMatchObject({ fallbackActive: true, syncHealth: 'ok' });
    expect(connectionView(harness.engine.getStatus(), true)).toEqual({ className: 'is-fallback', text: '备用同步正常' });
    harness.ipc.emit('classroom-native-realtime', { sessionId: 'session-1', status: 'connected', cursor: null, event: null, recovery: false });
    await settle();
    expect(harness.fetch.requests.at(-1)!.init.signal?.aborted).toBe(true);
    expect(connectionView(harness.engine.getStatus(), true).text).toBe('已连接，同步正常');
  });

  it.each([
    ['without news waits a second from its start', { json: { mode: 'incremental', cursor: '42', events: [], changes: {} } }, 1_000],
    ['with news is followed at once', changes('43'), 0],
  ])('a waiting poll answered at once %s', async (_name, reply, spacing) => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    harness.fetch.reply(reply as ScriptedReply).hold();
    harness.ipc.emit('classroom-native-realtime', { sessionId: 'session-1', status: 'reconnecting', cursor: null, event: null, recovery: false });
    await flush();
    if (spacing > 0) {
      expect(harness.fetch.requests).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(spacing - 1);
      expect(harness.fetch.requests).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(harness.fetch.requests).toHaveLength(2);
  });

  it('honours Retry-After', async () => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    harness.fetch.reply({ status: 503, headers: { 'retry-after': '20' }, json: {} });
    harness.ipc.emit('classroom-native-realtime', { sessionId: 'session-1', status: 'reconnecting', cursor: null, event: null, recovery: false });
    await settle();
    harness.fetch.hold();
    await vi.advanceTimersByTimeAsync(19_999);
    expect(harness.fetch.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(harness.fetch.requests).toHaveLength(2);
  });
});

describe('a stop for a step', () => {
  // The step is a release of the class binding: it raises the identity revision when it
  // starts; a refusal leaves it there, a confirmation raises it again.
  it.each([
    ['refused: the same identity comes back', 0],
    ['confirmed and set up again: a new identity', 1],
  ])('%s; every loop restarts once the step ends', async (_name, laterChanges) => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    expect(harness.native.state.realtime.started).toHaveLength(1);
    harness.runtime.identityRevision += 1;
    const resume = harness.engine.stop();
    harness.engine.reconcile();
    await settle();
    expect(harness.native.state.realtime.stopped).toEqual(['session-1']);
    expect(connectionView(harness.engine.getStatus(), true).text).toBe('当前离线');
    harness.runtime.identityRevision += laterChanges;
    resume();
    await settle();
    expect(harness.native.state.realtime.started).toHaveLength(2);
    expect(connectionView(harness.engine.getStatus(), true).text).toBe('正在连接');
    // The periodic sync runs again: 5 min, the jitter's middle with random 0.5.
    harness.fetch.reply(changes('43'));
    await vi.advanceTimersByTimeAsync(300_000);
    expect(harness.paths()).toContain('/classroom/sync?cursor=42');
  });

  it('stays down while the step runs and a resume of an older stop changes nothing', async () => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    const first = harness.engine.stop();
    const second = harness.engine.stop();
    first();
    harness.engine.reconcile();
    await vi.advanceTimersByTimeAsync(600_000);
    expect(harness.native.state.realtime.started).toHaveLength(1);
    expect(harness.fetch.requests).toHaveLength(0);
    second();
    await settle();
    expect(harness.native.state.realtime.started).toHaveLength(2);
  });
});

// A Retry-After past what a browser timer can hold (about 24.8 days) used to fire at once and
// turn every retry loop into a busy loop; the fake timers overflow the way browsers do.
describe('a Retry-After past the timer limit', () => {
  const k_hour = 3_600_000;
  const retryForms: [string, ScriptedReply][] = [
    ['header seconds', { status: 503, headers: { 'retry-after': '3000000' }, json: {} }],
    ['header date', { status: 503, headers: { 'retry-after': 'Fri, 01 Jan 2100 00:00:00 GMT' }, json: {} }],
    ['details seconds', { status: 429, json: { error: { code: 'BUSY', message: '忙', details: { retryAfterSeconds: 1e12 } } } }],
  ];
  const loops: [string, string, (busy: ScriptedReply) => Promise<void>][] = [
    [
      'head check',
      '/classroom/sync/head',
      async (busy) => {
        harness.fetch.reply(busy);
        await vi.advanceTimersByTimeAsync(180_000);
      },
    ],
    [
      'periodic sync',
      '/classroom/sync?cursor=42',
      async (busy) => {
        // The head check comes first and finds nothing new.
        harness.fetch.reply({ json: { cursor: '42' } }, busy);
        await vi.advanceTimersByTimeAsync(300_000);
      },
    ],
    [
      'long poll',
      '/classroom/sync?cursor=42&wait=25',
      async (busy) => {
        harness.fetch.reply(busy);
        harness.ipc.emit('classroom-native-realtime', { sessionId: 'session-1', status: 'reconnecting', cursor: null, event: null, recovery: false });
        await settle();
      },
    ],
  ];
  const cases = loops.flatMap(([loop, path, trigger]) => retryForms.map(([form, busy]) => [loop, form, path, trigger, busy] as const));

  it.each(cases)('%s, %s: no second request within an hour', async (_loop, _form, path, trigger, busy) => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    await trigger(busy);
    const count = () => harness.paths().filter((item) => item === path).length;
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(k_hour);
    expect(count()).toBe(1);
  });
});

describe('catch-up after hiding', () => {
  it.each([
    [59_000, false],
    [61_000, true],
  ])('hidden %i ms → sync %s', async (hiddenMs, syncs) => {
    harness = build('classroom');
    harness.fetch.reply(changes('43'));
    harness.engine.noteHidden();
    vi.setSystemTime(Date.now() + hiddenMs);
    harness.engine.noteShown();
    await settle();
    expect(harness.fetch.requests.length).toBe(syncs ? 1 : 0);
  });
});

describe('classroom realtime events', () => {
  const emitEvent = (cursor: string | null, event: unknown, sessionId = 'session-1') =>
    harness.ipc.emit('classroom-native-realtime', { sessionId, status: 'event', cursor, event, recovery: false });

  it('passes over an ignorable next event, syncs on a gap, and acknowledges what was applied', async () => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    emitEvent('43', { classId: 'c1', eventId: '43', type: 'call.updated', payload: {} });
    await flush();
    expect(harness.runtime.cursor).toBe('43');
    expect(harness.fetch.requests).toHaveLength(0);
    harness.fetch.reply(changes('45'));
    emitEvent('45', { classId: 'c1', eventId: '45', type: 'call.updated', payload: {} });
    await flush();
    expect(harness.paths()).toEqual(['/classroom/sync?cursor=43']);
    expect(harness.native.state.realtime.acks).toEqual([
      { sessionId: 'session-1', eventCursor: '43', appliedCursor: '43' },
      { sessionId: 'session-1', eventCursor: '45', appliedCursor: '45' },
    ]);
  });

  it('drops events of another session and takes an event without record as a wake-up', async () => {
    harness = build('classroom');
    harness.engine.reconcile();
    await settle();
    emitEvent('43', null, 'session-old');
    await flush();
    expect(harness.native.state.realtime.acks).toEqual([]);
    harness.fetch.reply({ status: 500, json: {} });
    emitEvent('x', null);
    await flush();
    // The failed sync also reports the channel as reconnecting, which starts the long poll.
    expect(harness.paths()[0]).toBe('/classroom/sync?cursor=42');
    expect(harness.runtime.cursor).toBe('42');
    expect(harness.native.state.realtime.acks).toEqual([{ sessionId: 'session-1', eventCursor: '0', appliedCursor: '' }]);
  });
});

describe('teacher', () => {
  it('drops a full load that started before a roster event was applied', async () => {
    harness = build('teacher');
    harness.fetch.hold();
    const full = harness.engine.refreshRemote({ full: true, force: true });
    await settle();
    harness.fetch.reply({ json: { roster: { revision: 9, students: [] } } }, { json: { history: [] } });
    const cursor = await harness.engine.handleEvent(
      { type: 'class-event', id: '77', payload: { classId: 'c1', type: 'roster.updated', payload: {} } },
      1,
    );
    expect(cursor).toBe('77');
    expect(harness.paths().slice(1)).toEqual(['/teacher/classes/c1/roster', '/teacher/classes/c1/roster/history']);
    harness.fetch.release(bootstrap('80'));
    await expect(full).resolves.toBeNull();
    expect(harness.runtime.eventCursor).toBe('77');
    expect(harness.state.classes).toEqual([]);
  });

  it('patches a call delivery without a request and refreshes the calls without one', async () => {
    harness = build('teacher');
    harness.fetch.reply({ json: { calls: [] } });
    await harness.engine.handleEvent({ type: 'class-event', id: '3', payload: { classId: 'c1', type: 'call.updated', payload: { callId: 'k', delivery: { status: 'delivered' } } } }, 1);
    expect(harness.fetch.requests).toHaveLength(0);
    await harness.engine.handleEvent({ type: 'class-event', id: '4', payload: { classId: 'c1', type: 'call.updated', payload: { callId: 'k' } } }, 1);
    expect(harness.paths()).toEqual(['/teacher/classes/c1/calls?limit=100']);
    expect(harness.runtime.eventCursor).toBe('4');
  });

  it('ignores events of an older identity', async () => {
    harness = build('teacher');
    const answer = await harness.engine.handleEvent({ type: 'sync-required', id: '9', payload: {} }, 0);
    expect(answer).toBe('');
    expect(harness.fetch.requests).toHaveLength(0);
  });
});

describe('offline start', () => {
  it('runs the first sync after 3 s and shows the cached-data notice', async () => {
    harness = build('classroom', { startupError: new Error('down') });
    harness.state.classes = [classOf('c1') as unknown as ClassRecord];
    expect(harness.engine.offlineStartNotice()).toBe('服务器暂时不可用，已显示本机缓存；联网后会自动重试。');
    expect(harness.engine.getStatus()).toMatchObject({ syncHealth: 'delayed', fallbackNeeded: true });
    harness.fetch.hold();
    harness.engine.reconcile();
    await settle();
    // The long poll starts at once; the periodic run takes over after 3 s.
    expect(harness.paths()).toEqual(['/classroom/sync?cursor=42&wait=25']);
    harness.fetch.reply(changes('43'));
    await vi.advanceTimersByTimeAsync(3_000);
    expect(harness.paths()[1]).toBe('/classroom/sync?cursor=42');
    expect(harness.runtime.cursor).toBe('43');
  });
});

describe('manual sync', () => {
  const proxyPage = '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body>\r\n</html>';
  it.each([
    ['a success says the check is complete', fullReply('50'), '已与服务器完整核对，待下载课件将在后台继续。', 'success'],
    [
      'a 500 shows its message without the secrets it carried',
      { status: 500, json: { error: { message: '内部错误 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3' } } },
      '内部错误 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏]',
      'failure',
    ],
    ['a proxy page shows the reply status', { status: 502, json: { message: proxyPage } }, '服务器暂时无法完成请求（HTTP 502）。', 'failure'],
    ['a failure without a text shows the sync failure', { status: 500, json: { message: '' } }, '服务器暂时无法完成请求（HTTP 500）。', 'failure'],
  ] as const)('%s', async (_name, reply, notice, kind) => {
    harness = build('classroom');
    harness.fetch.reply(reply);
    await harness.engine.doSync();
    expect(harness.paths()).toEqual(['/classroom/sync']);
    expect(harness.notices).toEqual([notice]);
    expect(harness.noticeKinds).toEqual([kind]);
    expect(harness.engine.getStatus().syncing).toBe(false);
  });

  it('says so offline and sends nothing', async () => {
    harness = build('classroom');
    harness.state.online = false;
    await harness.engine.doSync();
    expect(harness.notices).toEqual(['当前处于离线状态，网络恢复后将自动同步。']);
    expect(harness.fetch.requests).toHaveLength(0);
  });

  it('reports no failure for a sync that was stopped on purpose', async () => {
    harness = build('classroom');
    harness.fetch.hold();
    const manual = harness.engine.doSync();
    await settle();
    expect(harness.engine.getStatus().syncing).toBe(true);
    harness.engine.stop();
    await manual;
    expect(harness.noticeKinds).not.toContain('failure');
    expect(harness.engine.getStatus().syncing).toBe(false);
  });
});
