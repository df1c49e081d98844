// Sync journeys: a bound classroom computer whose native realtime session drives the long-poll
// fallback shown in the top bar and is acknowledged event by event, its offline start and the
// service's Retry-After; a teacher whose page reads the event stream of the service itself.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative, createFakeNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { installNodeNative, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const snapshot = (cursor) => ({
  json: {
    mode: 'full',
    reason: 'initial',
    cursor,
    snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 1 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] },
  },
});

const deliver = (page, payload) =>
  page.evaluate((body) => window.__ORVANE_IPC__.deliver('classroom-native-realtime', body), payload);

test('a reconnecting session starts the long poll and a connected one stops it', async () => {
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  const native = boundClassroomNative(journey.service);
  // The snapshot without cursor; a waiting sync held a moment and answered without change; a
  // plain incremental sync moves on to cursor 5.
  journey.service.on('GET', '/classroom/sync', (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    if (request.path.includes('wait=25')) return { delayMs: 150, json: { mode: 'incremental', cursor: '3', events: [], changes: {} } };
    return { json: { mode: 'incremental', cursor: '5', events: [{ id: '5' }], changes: {} } };
  });
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => native.state.realtime.started.length > 0, 'the native session');
  const [{ sessionId, cursor }] = native.state.realtime.started;
  assert.equal(cursor, '3');
  const status = (value) => ({ sessionId, status: value, cursor: null, event: null, recovery: false });

  await deliver(page, status('connected'));
  await page.getByText('已连接，同步正常').waitFor();
  await deliver(page, status('reconnecting'));
  await page.getByText('备用同步正常').waitFor();
  assert.ok(journey.service.requests.some((request) => request.path === '/classroom/sync?cursor=3&wait=25'));

  await deliver(page, status('connected'));
  await page.getByText('已连接，同步正常').waitFor();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const polls = journey.service.requests.filter((request) => request.path.includes('wait=25')).length;
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(journey.service.requests.filter((request) => request.path.includes('wait=25')).length, polls);

  // An event of another session is dropped; this session's gap triggers a sync and its ack.
  await deliver(page, { sessionId: 'other', status: 'event', cursor: '9', event: null, recovery: false });
  await deliver(page, { sessionId, status: 'event', cursor: '5', event: { classId: 'c1', eventId: '5', type: 'roster.updated', payload: {} }, recovery: false });
  await until(() => native.state.realtime.acks.length > 0, 'the acknowledgement');
  assert.deepEqual(native.state.realtime.acks, [{ sessionId, eventCursor: '5', appliedCursor: '5' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a refused increment is asked again from the same cursor; an expired cursor restarts the session from the new one', async () => {
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  const native = boundClassroomNative(journey.service);
  const replies = [
    // Advances the cursor without events: refused.
    { json: { mode: 'incremental', cursor: '7', events: [], changes: {} } },
    { json: { mode: 'full', reason: 'cursor_expired', cursor: '1', snapshot: snapshot('1').json.snapshot } },
  ];
  journey.service.on('GET', '/classroom/sync', (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    if (request.path.includes('wait=')) return { delayMs: 150, json: { mode: 'incremental', cursor: '3', events: [], changes: {} } };
    return replies.shift() ?? { status: 500, json: {} };
  });
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => native.state.realtime.started.length > 0, 'the native session');
  const [{ sessionId }] = native.state.realtime.started;
  await deliver(page, { sessionId, status: 'connected', cursor: null, event: null, recovery: false });
  const wakeUp = (cursor) => deliver(page, { sessionId, status: 'event', cursor, event: null, recovery: false });

  await wakeUp('7');
  await until(() => native.state.realtime.acks.length === 1, 'the first acknowledgement');
  assert.deepEqual(native.state.realtime.acks[0], { sessionId, eventCursor: '7', appliedCursor: '' });
  await deliver(page, { sessionId, status: 'connected', cursor: null, event: null, recovery: false });
  await wakeUp('8');
  // The reset restarts the channel; the stopped session's event is not acknowledged.
  await until(() => native.state.realtime.started.length === 2, 'the restarted session');
  assert.equal(native.state.realtime.acks.length, 1);
  const plain = journey.service.requests.filter((request) => request.path.startsWith('/classroom/sync?') && !request.path.includes('wait='));
  assert.deepEqual(plain.map((request) => request.path), ['/classroom/sync?cursor=3', '/classroom/sync?cursor=3']);
  assert.deepEqual(native.state.realtime.stopped, [sessionId]);
  assert.equal(native.state.realtime.started[1].cursor, '1');
  assert.notEqual(native.state.realtime.started[1].sessionId, sessionId);
  assert.deepEqual(problems, []);
  await page.close();
});

// Installs the fake clock, standing still from the page's first script on: the page's timers
// (the retry back-off, the wait before the fallback polls) then run only as far as the test runs
// the clock, however slowly a busy machine starts the page. The pause lies a minute past the
// install, as the clock may already have run a little on the blank page.
async function installPausedClock(page) {
  const start = Date.now();
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 60_000);
}

// A page with the fake clock installed before any page script runs, from empty local storage.
async function clockedPage(native) {
  const page = await journey.freshPage();
  await installPausedClock(page);
  await installNodeNative(page, native);
  return page;
}

const k_teacher = { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: '数学' };

function signedInTeacher() {
  const native = createFakeNative({ serviceBaseUrl: journey.service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens['teacher-refresh'] = 'trt_refresh';
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  journey.service.on('POST', '/auth/refresh', {
    json: {
      session: { id: 's1', accountId: 'a1', accessToken: 'tdt_access', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString(), refreshToken: 'trt_next' },
      teacher: k_teacher,
    },
  });
  journey.service.on('GET', '/teacher/bootstrap', {
    json: { teacher: k_teacher, classes: [{ id: 'c1', name: '一班', number: '100234', teacherCount: 1 }], groups: [], cursor: '40' },
  });
  return native;
}

test('the teacher stream comes from the page, applies its events and reconnects after a cut with the last applied id', async () => {
  const native = signedInTeacher();
  const events = journey.service.stream('/teacher/events');
  journey.service.on('GET', '/teacher/classes/c1/roster', { json: { revision: 2, students: [{ id: 's1', name: '甲' }] } });
  journey.service.on('GET', '/teacher/classes/c1/roster/history', { json: { entries: [] } });
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  const page = await clockedPage(native);
  const problems = watchProblems(page);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame[data-mode="teacher"]').waitFor();

  const first = await events.connection(0);
  assert.equal(first.request.headers.authorization, 'Bearer tdt_access');
  assert.equal(first.request.headers.accept, 'text/event-stream');
  assert.equal(first.request.headers['last-event-id'], '40');
  first.send(': keep-alive\r\n\r\nevent: ready\r\ndata: {}\r\n\r\n');
  await page.getByText('已连接，同步正常').waitFor();
  // One event split over two chunks, its data over two lines.
  first.send('event: class-event\r\nid: 41\r\ndata: {"classId":"c1","type":"roster.updated",\r\n');
  first.send('data: "payload":{}}\r\n\r\n');
  await until(() => journey.service.requests.some((request) => request.path === '/teacher/classes/c1/roster'), 'the roster refresh');
  // A cut while the event is being applied still leaves its id as the one to resume from.
  first.cut();
  // The break shows at once; the fallback sync may take over the text a moment later.
  await page.getByText(/正在重新连接|备用同步正常/).waitFor();
  // The back-off (3 s, jittered by at most 30 %) runs on the page's clock.
  assert.equal(events.connections.length, 1);
  await page.clock.fastForward(4_000);
  const second = await events.connection(1);
  assert.equal(second.request.headers['last-event-id'], '41');
  second.send('event: ready\ndata: {}\n\n');
  await page.getByText('已连接，同步正常').waitFor();
  assert.deepEqual(
    problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events`),
    [],
  );
  await page.close();
});

test('a Retry-After of weeks holds the teacher stream, the fallback load and the presence poll instead of repeating them at once', async () => {
  const native = signedInTeacher();
  // Weeks are past what a browser timer holds; the page's real timers run here.
  const busy = () => serviceError(503, 'SERVICE_UNAVAILABLE', '服务维护中。', { retryAfterSeconds: 3_000_000 });
  let loads = 0;
  journey.service.on('GET', '/teacher/bootstrap', () => {
    loads += 1;
    return loads === 1
      ? { json: { teacher: k_teacher, classes: [{ id: 'c1', name: '一班', number: '100234', teacherCount: 1 }], groups: [], cursor: '40' } }
      : busy();
  });
  journey.service.on('GET', '/teacher/events', busy);
  journey.service.on('GET', '/teacher/classes/presence', busy);
  const page = await journey.freshPage();
  // This page's retries run on real time: a clock an earlier test of this browser paused runs on.
  await page.clock.resume();
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame[data-mode="teacher"]').waitFor();
  const count = (path) => journey.service.requests.filter((request) => request.path === path).length;
  await until(() => count('/teacher/events') > 0 && count('/teacher/classes/presence') > 0, 'the refused stream and presence poll');
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  assert.deepEqual({ stream: count('/teacher/events'), presence: count('/teacher/classes/presence') }, { stream: 1, presence: 1 });
  // The fallback's full load, once the stream is down, is refused alike and not repeated either.
  assert.ok(count('/teacher/bootstrap') <= 2, `${count('/teacher/bootstrap')} loads`);
  await page.close();
});

test('a 503 with Retry-After 20 holds the long poll for 20 s; the next one waits for the change and applies it', async () => {
  const native = boundClassroomNative(journey.service);
  let held = 0;
  journey.service.on('GET', '/classroom/sync', async (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    if (!request.path.includes('wait=25')) return { json: { mode: 'incremental', cursor: '4', events: [{ id: '4' }], changes: {} } };
    held += 1;
    if (held === 1) return serviceError(503, 'SERVICE_UNAVAILABLE', '服务维护中。', { retryAfterSeconds: 20 });
    const changed = await journey.service.changed(25_000);
    return { json: changed ? { mode: 'incremental', cursor: '4', events: [{ id: '4' }], changes: {} } : { mode: 'incremental', cursor: '3', events: [], changes: {} } };
  });
  const page = await clockedPage(native);
  const problems = watchProblems(page);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => native.state.realtime.started.length > 0, 'the native session');
  await native.realtimeStatus('reconnecting');
  await until(() => held === 1, 'the first long poll');
  await page.clock.fastForward(15_000);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(held, 1, 'polled again before the Retry-After ran out');
  await page.clock.fastForward(6_000);
  await until(() => held === 2, 'the long poll after the Retry-After');
  journey.service.notifyChange();
  await page.getByText('备用同步正常').waitFor();
  assert.ok(journey.service.requests.some((request) => request.path === '/classroom/sync?cursor=3&wait=25'));
  assert.deepEqual(problems, []);
  await page.close();
});

test('offline start shows the cached class with its notice, and the first run after the service is back applies the new state', async () => {
  const native = boundClassroomNative(journey.service);
  // A first start online leaves the class in the caches.
  journey.service.on('GET', '/classroom/sync', snapshot('3'));
  const online = await clockedPage(native);
  await online.goto(`${journey.server.origin}/`);
  await online.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => online.evaluate(() => localStorage.getItem('qv-classroom') != null), 'the bound class kept');
  await online.close();

  journey.service.reset();
  journey.service.on('GET', '/classroom/sync', { cut: true });
  const page = await journey.browser.context.newPage();
  await installPausedClock(page);
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await page.getByText('服务器暂时不可用，已显示本机缓存；联网后会自动重试。').waitFor();
  assert.equal(await page.locator('.sidebar-device strong').textContent(), '一班');

  journey.service.reset();
  const renamed = snapshot('6');
  renamed.json.snapshot.class = { ...renamed.json.snapshot.class, name: '一班（新）' };
  journey.service.on('GET', '/classroom/sync', renamed);
  // The first run comes 3 s (jittered) after the offline start.
  await page.clock.fastForward(4_000);
  await page.locator('.sidebar-device strong', { hasText: '一班（新）' }).waitFor();
  assert.equal(await page.getByText('服务器暂时不可用，已显示本机缓存；联网后会自动重试。').count(), 1);
  await page.close();
});

test('the native session hands over one event at a time and each is acknowledged with its applied cursor', async () => {
  const native = boundClassroomNative(journey.service);
  journey.service.on('GET', '/classroom/sync', (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    const cursor = request.path.match(/cursor=(\d+)/)[1];
    const next = String(Number(cursor) + 1);
    return { json: { mode: 'incremental', cursor: next, events: [{ id: next }], changes: {} } };
  });
  const page = await clockedPage(native);
  const problems = watchProblems(page);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => native.state.realtime.started.length > 0, 'the native session');
  await native.realtimeStatus('connected');
  const event = (cursor) => ({ classId: 'c1', eventId: cursor, type: 'roster.updated', payload: {} });
  native.realtimeEvent('4', event('4'));
  native.realtimeEvent('5', event('5'));
  await until(() => native.state.realtime.acks.length === 2, 'both acknowledgements');
  const [{ sessionId }] = native.state.realtime.started;
  assert.deepEqual(native.state.realtime.acks, [
    { sessionId, eventCursor: '4', appliedCursor: '4' },
    { sessionId, eventCursor: '5', appliedCursor: '5' },
  ]);
  const plain = journey.service.requests.filter((request) => request.path.startsWith('/classroom/sync?'));
  assert.deepEqual(plain.map((request) => request.path), ['/classroom/sync?cursor=3', '/classroom/sync?cursor=4']);
  assert.deepEqual(problems, []);
  await page.close();
});
