// Sync journeys of a bound classroom computer: the native realtime session's status drives the
// long-poll fallback shown in the top bar, and its events are acknowledged with the applied cursor.
import assert from 'node:assert/strict';
import { after, before, beforeEach, test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { startClassroomService } from '../fakes/classroom-service.mjs';
import { classroomPort, installNodeNative, launchBrowser, startServer, watchProblems } from './harness.mjs';

let server;
let browser;
let service;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  service = await startClassroomService({ port: classroomPort });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});
beforeEach(() => service.reset());

const snapshot = (cursor) => ({
  json: {
    mode: 'full',
    reason: 'initial',
    cursor,
    snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 1 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] },
  },
});

function boundNative() {
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens.classroom = 'classroom-token';
  native.state.classroom = { classId: 'c1', bindingId: 'b1' };
  return native;
}

async function until(check, what) {
  for (let i = 0; i < 200; i += 1) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const deliver = (page, payload) =>
  page.evaluate((body) => window.__ORVANE_IPC__.deliver('classroom-native-realtime', body), payload);

test('a reconnecting session starts the long poll and a connected one stops it', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  const native = boundNative();
  // The snapshot without cursor; a waiting sync held a moment and answered without change; a
  // plain incremental sync moves on to cursor 5.
  service.on('GET', '/classroom/sync', (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    if (request.path.includes('wait=25')) return { delayMs: 150, json: { mode: 'incremental', cursor: '3', events: [], changes: {} } };
    return { json: { mode: 'incremental', cursor: '5', events: [{ id: '5' }], changes: {} } };
  });
  await installNodeNative(page, native);
  await page.goto(`${server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await until(() => native.state.realtime.started.length > 0, 'the native session');
  const [{ sessionId, cursor }] = native.state.realtime.started;
  assert.equal(cursor, '3');
  const status = (value) => ({ sessionId, status: value, cursor: null, event: null, recovery: false });

  await deliver(page, status('connected'));
  await page.getByText('已连接，同步正常').waitFor();
  await deliver(page, status('reconnecting'));
  await page.getByText('备用同步正常').waitFor();
  assert.ok(service.requests.some((request) => request.path === '/classroom/sync?cursor=3&wait=25'));

  await deliver(page, status('connected'));
  await page.getByText('已连接，同步正常').waitFor();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const polls = service.requests.filter((request) => request.path.includes('wait=25')).length;
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(service.requests.filter((request) => request.path.includes('wait=25')).length, polls);

  // An event of another session is dropped; this session's gap triggers a sync and its ack.
  await deliver(page, { sessionId: 'other', status: 'event', cursor: '9', event: null, recovery: false });
  await deliver(page, { sessionId, status: 'event', cursor: '5', event: { classId: 'c1', eventId: '5', type: 'roster.updated', payload: {} }, recovery: false });
  await until(() => native.state.realtime.acks.length > 0, 'the acknowledgement');
  assert.deepEqual(native.state.realtime.acks, [{ sessionId, eventCursor: '5', appliedCursor: '5' }]);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a refused increment is asked again from the same cursor; an expired cursor restarts the session from the new one', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  const native = boundNative();
  const replies = [
    // Advances the cursor without events: refused.
    { json: { mode: 'incremental', cursor: '7', events: [], changes: {} } },
    { json: { mode: 'full', reason: 'cursor_expired', cursor: '1', snapshot: snapshot('1').json.snapshot } },
  ];
  service.on('GET', '/classroom/sync', (request) => {
    if (request.path === '/classroom/sync') return snapshot('3');
    if (request.path.includes('wait=')) return { delayMs: 150, json: { mode: 'incremental', cursor: '3', events: [], changes: {} } };
    return replies.shift() ?? { status: 500, json: {} };
  });
  await installNodeNative(page, native);
  await page.goto(`${server.origin}/`);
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
  const plain = service.requests.filter((request) => request.path.startsWith('/classroom/sync?') && !request.path.includes('wait='));
  assert.deepEqual(plain.map((request) => request.path), ['/classroom/sync?cursor=3', '/classroom/sync?cursor=3']);
  assert.deepEqual(native.state.realtime.stopped, [sessionId]);
  assert.equal(native.state.realtime.started[1].cursor, '1');
  assert.notEqual(native.state.realtime.started[1].sessionId, sessionId);
  assert.deepEqual(problems, []);
  await page.close();
});
