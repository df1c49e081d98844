// Long unattended days of both roles' pages against the stateful world of the fake service:
// the classroom page shows a few hundred calls, each left to expire on screen, while new
// courseware versions reach its library and are downloaded; the teacher's page sends as many
// calls from its roster, each received, shown and expired in the classroom. The world's clock
// and the page's are moved past each call's end together, so a call expires at once.
// What the page keeps must not grow with what it showed: its live DOM nodes, event listeners
// and timers, and its script heap after a full collection, compared between the end of a
// warm-up and the end of the day. The bounds leave room for the records themselves (the
// service's calls and versions the page lists, a few KiB each) and are far below what a page
// holding on to each shown call's panel, notice or listeners would keep.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startClassroomService } from '../fakes/classroom-service.mjs';
import { boundClassroomNative, createFakeNative } from '../fakes/fake-native.mjs';
import { classroomPort, installNodeNative, launchBrowser, startServer, watchProblems } from './harness.mjs';

const k_classroom_calls = 200;
const k_teacher_calls = 150;
const k_version_every = 5;
// Calls after which the lists are full: the classroom's first, the teacher's history's first
// page of 50 cards.
const k_classroom_warm_calls = 40;
const k_teacher_warm_calls = 60;
const k_call_minutes = 1;
// What may be added after the warm-up, however many calls follow.
const k_bounds = { nodes: 40, listeners: 30, timers: 3 };
// Script heap per call after the warm-up: the records a call adds to the page's lists are a few
// KiB (some 6 KiB a call in the classroom, 20 in the teacher's page, with the browser's own
// records of the requests); a page keeping a shown call's panel would hold far more.
const k_heap_kib_per_call = 48;

let server;
let browser;
let service;
// How far the world's clock (and the page's) has been moved ahead of the real one.
let skewMs = 0;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  service = await startClassroomService({ port: classroomPort, world: { clock: () => Date.now() + skewMs } });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});

async function send(method, path, token, { json, form } = {}) {
  const response = await fetch(`${service.baseUrl}${path}`, {
    method,
    headers: {
      ...(json === undefined ? {} : { 'content-type': 'application/json' }),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      'idempotency-key': crypto.randomUUID(),
    },
    body: form ?? (json === undefined ? undefined : JSON.stringify(json)),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

async function until(check, what, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  let seen;
  while (Date.now() < deadline) {
    seen = await check();
    if (seen) return seen;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting for ${what} (last seen: ${JSON.stringify(seen)})`);
}

// A class with its computer, a roster of three and a signed-up teacher of it.
async function classroomWorld() {
  const made = await send('POST', '/classrooms', null, {
    json: { className: '高一（1）班', joinPassword: 'join-123456', adminPassword: 'admin-12345678', deviceId: crypto.randomUUID() },
  });
  const signedUp = await send('POST', '/auth/register', null, {
    json: { teacherNumber: `day${made.class.number}`, password: 'long-day-1', displayName: '王老师', defaultSubject: '数学' },
  });
  const teacher = signedUp.session.accessToken;
  await send('POST', '/teacher/classes/join', teacher, { json: { classNumber: made.class.number, joinPassword: 'join-123456', subject: '数学' } });
  await send('POST', '/teacher/student-privacy', teacher, { json: { version: service.world.privacyNoticeVersion } });
  const roster = await send('PUT', `/teacher/classes/${made.class.id}/roster`, teacher, {
    json: { expectedRevision: 0, students: [{ name: '李明' }, { name: '张华' }, { name: '王芳' }] },
  });
  return { classId: made.class.id, deviceId: made.device.id, classroom: made.token, teacher, signedUp, students: roster.roster.students };
}

// Timers the page set and has not cleared, nor (for a timeout) seen run. Installed after the
// page clock, so the page's timer functions are the ones counted.
function countTimers(page) {
  return page.addInitScript(() => {
    const live = new Set();
    window.__liveTimers = live;
    const { setTimeout: set, setInterval: every, clearTimeout: clear, clearInterval: stop } = window;
    window.setTimeout = (handler, ms, ...rest) => {
      const id = set((...args) => {
        live.delete(id);
        if (typeof handler === 'function') handler(...args);
      }, ms, ...rest);
      live.add(id);
      return id;
    };
    window.setInterval = (...args) => {
      const id = every(...args);
      live.add(id);
      return id;
    };
    window.clearTimeout = (id) => {
      live.delete(id);
      clear(id);
    };
    window.clearInterval = (id) => {
      live.delete(id);
      stop(id);
    };
  });
}

// A page with the world's clock and the timer count; answers it with its browser session.
async function openPage(native) {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await page.clock.install();
  await countTimers(page);
  await installNodeNative(page, native);
  const session = await page.context().newCDPSession(page);
  await session.send('Performance.enable');
  return { page, problems, session };
}

// What the page keeps, after full collections: counted by the browser (nodes, listeners, the
// script heap) and by the page's timer functions.
async function kept(page, session) {
  await session.send('HeapProfiler.collectGarbage');
  await session.send('HeapProfiler.collectGarbage');
  const { metrics } = await session.send('Performance.getMetrics');
  const metric = (name) => metrics.find((each) => each.name === name)?.value ?? 0;
  const timers = await page.evaluate(() => window.__liveTimers.size);
  return { heapKib: Math.round(metric('JSHeapUsedSize') / 1024), nodes: metric('Nodes'), listeners: metric('JSEventListeners'), timers };
}

// Moves the world's clock and the page's past the end of a call.
async function expireCall(page) {
  skewMs += k_call_minutes * 60_000 + 1_000;
  await page.clock.fastForward(k_call_minutes * 60_000 + 1_000);
}

function assertBounded(warm, last, calls, warmCalls) {
  const seen = `after the warm-up ${JSON.stringify(warm)}, at the end ${JSON.stringify(last)}`;
  for (const [key, bound] of Object.entries(k_bounds)) {
    assert.ok(last[key] - warm[key] <= bound, `${key} grew by ${last[key] - warm[key]} (at most ${bound}): ${seen}`);
  }
  const heapBound = (calls - warmCalls) * k_heap_kib_per_call;
  assert.ok(last.heapKib - warm.heapKib <= heapBound, `the script heap grew by ${last.heapKib - warm.heapKib} KiB (at most ${heapBound}): ${seen}`);
}

test('calls shown and expired and new versions downloaded leave nothing behind in the classroom page', async () => {
  const world = await classroomWorld();
  const native = boundClassroomNative(service);
  native.state.tokens.classroom = world.classroom;
  native.state.classroom = { classId: world.classId, bindingId: world.deviceId };
  const { page, problems, session } = await openPage(native);
  await page.goto(`${server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  // The native realtime session as the program runs it: connected, then the class's events in
  // order, each handed over once the page acknowledged the one before.
  await until(() => native.state.realtime.started.length > 0, 'the realtime session');
  await native.realtimeStatus('connected');
  let forwarded = String(service.world.state.classes.get(world.classId).cursor);
  const pump = setInterval(() => {
    for (const event of service.world.classEventsAfter(world.classId, forwarded)) {
      native.realtimeEvent(event.cursor, service.world.eventRecord(event));
      forwarded = event.cursor;
    }
  }, 50);

  const panel = page.locator('.call-panel');
  let coursewareId = null;
  let versions = 0;
  let warm = null;
  try {
    for (let call = 0; call < k_classroom_calls; call += 1) {
      const student = world.students[call % world.students.length];
      const sent = await send('POST', `/teacher/classes/${world.classId}/calls`, world.teacher, {
        json: { studentIds: [student.id], content: `请${student.name}同学到办公室（${call}）`, location: '办公室', speechRequested: call % 2 === 0, expiresMinutes: k_call_minutes },
      });
      await panel.filter({ hasText: `（${call}）` }).waitFor({ timeout: 30_000 });
      await until(() => service.world.state.calls.get(sent.call.id).deliveries[0]?.displayedAt != null, `call ${call} reported displayed`);
      if (call % k_version_every === 0) {
        // A new version of the one courseware, which the library lists and downloads.
        const form = new FormData();
        const lessonDate = new Date(Date.now() + skewMs + 8 * 3_600_000).toISOString().slice(0, 10);
        for (const [name, value] of Object.entries({ title: '函数图像专题', subject: '数学', lessonDate, classIds: JSON.stringify([world.classId]) })) {
          form.append(name, value);
        }
        form.append('file', new Blob([`version ${call} `.repeat(64)]), '函数图像专题.pptx');
        const path = coursewareId == null ? '/teacher/courseware' : `/teacher/courseware/${coursewareId}/versions`;
        const reply = await send('POST', path, world.teacher, { form });
        coursewareId ??= reply.courseware.coursewareId ?? reply.courseware.id;
        versions += 1;
        await until(() => native.state.cacheEntries.length === versions, `version ${versions} downloaded`);
      }
      await expireCall(page);
      await panel.waitFor({ state: 'detached', timeout: 30_000 });
      if (call + 1 === k_classroom_warm_calls) warm = await kept(page, session);
    }
    const last = await kept(page, session);
    console.log(`classroom page after ${k_classroom_warm_calls} calls ${JSON.stringify(warm)}; after ${k_classroom_calls} calls and ${versions} versions ${JSON.stringify(last)}`);
    assertBounded(warm, last, k_classroom_calls, k_classroom_warm_calls);
  } finally {
    clearInterval(pump);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

test('calls sent from the teacher\'s roster, shown and expired in the classroom, leave nothing behind in the teacher\'s page', async () => {
  const world = await classroomWorld();
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.define('is_background_launch', () => false);
  const { session: signIn, teacher } = world.signedUp;
  native.state.tokens['teacher-refresh'] = signIn.refreshToken;
  native.state.teacherOwner = { accountId: signIn.accountId, sessionId: signIn.id, teacherId: teacher.id };
  const { page, problems, session } = await openPage(native);
  await page.goto(`${server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  let warm = null;
  for (let call = 0; call < k_teacher_calls; call += 1) {
    const student = world.students[call % world.students.length];
    const before = new Set(service.world.state.calls.keys());
    // Sending leaves the teacher in the call history; the roster has the call buttons.
    await page.locator('.topbar').getByText('学生名单').click();
    await page.getByRole('row', { name: new RegExp(student.name) }).getByRole('button', { name: '呼叫', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: '呼叫学生' });
    await dialog.getByLabel('通告有效期').selectOption({ label: '1 分钟内有效' });
    await dialog.getByRole('button', { name: '发送呼叫' }).click();
    await dialog.waitFor({ state: 'detached' });
    const sent = await until(() => [...service.world.state.calls.values()].find((each) => !before.has(each.id)), `call ${call} at the service`);
    // The classroom receives and shows it; the teacher's stream carries both receipts.
    for (const stage of ['received', 'displayed']) {
      await send('PUT', `/classroom/calls/${sent.id}/receipt`, world.classroom, { json: { stage, receiverInstanceId: 'room' } });
    }
    await page.locator(`.call-card[data-call-id="${sent.id}"]`).waitFor({ timeout: 30_000 });
    await expireCall(page);
    if (call + 1 === k_teacher_warm_calls) warm = await kept(page, session);
  }
  const last = await kept(page, session);
  console.log(`teacher page after ${k_teacher_warm_calls} calls ${JSON.stringify(warm)}; after ${k_teacher_calls} calls ${JSON.stringify(last)}`);
  assertBounded(warm, last, k_teacher_calls, k_teacher_warm_calls);
  // Each jump of the clock outlasts the stream's silence limit, so the page reconnects and
  // loads its classes again, dropping the request it no longer needs.
  const dropped = [`failed ${service.baseUrl}/teacher/events`, `failed ${service.baseUrl}/teacher/bootstrap`];
  assert.deepEqual(problems.filter((each) => !dropped.includes(each)), []);
  await page.close();
});
