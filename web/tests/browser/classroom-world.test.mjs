// The stateful classroom world of the fake service, spoken to over HTTP as the program speaks
// to it: a teacher and a classroom meet in one class, the roster and the courseware travel
// between them, and the event log with its cursors ties the two together. No browser needed.
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { after, before, test } from 'node:test';
import { startClassroomService } from '../fakes/classroom-service.mjs';

let service;

before(async () => {
  service = await startClassroomService({ world: true });
});
after(() => service.close());

async function call(method, path, { body, token, key, headers = {}, raw = false } = {}) {
  const response = await fetch(`${service.baseUrl}${path}`, {
    method,
    headers: {
      ...(body !== undefined && !(body instanceof FormData) ? { 'content-type': 'application/json' } : {}),
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(key ? { 'idempotency-key': key } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : body instanceof FormData ? body : JSON.stringify(body),
  });
  if (raw) return { status: response.status, headers: response.headers, bytes: Buffer.from(await response.arrayBuffer()) };
  const text = await response.text();
  return { status: response.status, json: text ? JSON.parse(text) : null };
}

async function meet() {
  const number = `t${randomUUID().slice(0, 8)}`;
  const registration = { teacherNumber: number, password: 'lesson2026', displayName: '王老师', defaultSubject: '数学', deviceId: randomUUID(), deviceName: 'PC' };
  const teacher = await call('POST', '/auth/register', { body: registration, key: randomUUID() });
  const classroom = await call('POST', '/classrooms', {
    body: { deviceId: randomUUID(), className: '高一（1）班', joinPassword: 'join123', adminPassword: 'admin1234' },
    key: randomUUID(),
  });
  const token = teacher.json.session.accessToken;
  const joined = await call('POST', '/teacher/classes/join', {
    body: { classNumber: classroom.json.class.number, joinPassword: 'join123', subject: '数学' },
    token,
    key: randomUUID(),
  });
  assert.equal(joined.status, 200);
  return { number, registration, teacher: token, teacherId: teacher.json.teacher.id, teacherRecovery: teacher.json.recoveryCode, classroom: classroom.json.token, classId: classroom.json.class.id, recovery: classroom.json };
}

test('accounts: a keyed registration repeats its reply, a taken number, a wrong password and a spent refresh token are refused', async () => {
  const body = { teacherNumber: 'li_wei1', password: 'lesson2026', displayName: '李老师', defaultSubject: '语文', deviceId: randomUUID(), deviceName: 'PC' };
  const key = randomUUID();
  const first = await call('POST', '/auth/register', { body, key });
  const again = await call('POST', '/auth/register', { body, key });
  assert.equal(first.status, 201);
  assert.deepEqual(again.json, first.json);
  assert.match(first.json.session.accessToken, new RegExp(`^${service.world.tokenPrefixes.teacherLegacy}`));
  assert.match(first.json.session.refreshToken, new RegExp(`^${service.world.tokenPrefixes.teacherRefresh}`));
  assert.equal((await call('POST', '/auth/register', { body, key: randomUUID() })).json.error.code, 'TEACHER_NUMBER_TAKEN');
  assert.equal((await call('POST', '/auth/password/login', { body: { ...body, password: 'wrong-pass1' } })).status, 401);

  const refreshed = await call('POST', '/auth/refresh', { body: { refreshToken: first.json.session.refreshToken } });
  assert.equal(refreshed.status, 200);
  assert.equal((await call('POST', '/auth/refresh', { body: { refreshToken: first.json.session.refreshToken } })).status, 401);
  assert.equal((await call('GET', '/teacher/me', { token: first.json.session.accessToken })).status, 401);
  assert.equal((await call('GET', '/teacher/me', { token: refreshed.json.session.accessToken })).json.displayName, '李老师');

  const recovered = await call('POST', '/auth/recovery', {
    body: { teacherNumber: 'LI_WEI1', recoveryCode: first.json.recoveryCode, newPassword: 'newlesson1', deviceId: randomUUID(), deviceName: 'PC' },
    key: randomUUID(),
  });
  assert.equal(recovered.status, 200);
  assert.notEqual(recovered.json.recoveryCode, first.json.recoveryCode);
  assert.equal((await call('GET', '/teacher/me', { token: refreshed.json.session.accessToken })).status, 401);
});

test('classes: the teacher joins the classroom\'s class; a recovered classroom takes over and the old token stops', async () => {
  const met = await meet();
  const bootstrap = await call('GET', '/teacher/bootstrap', { token: met.teacher });
  assert.deepEqual(bootstrap.json.classes.map((klass) => [klass.id, klass.subject]), [[met.classId, '数学']]);
  assert.equal((await call('GET', '/classroom/me', { token: met.classroom })).json.class.teacherCount, 1);

  const wrong = await call('POST', '/teacher/classes/join', {
    body: { classNumber: met.recovery.class.number, joinPassword: 'nope000', subject: '数学' },
    token: met.teacher,
    key: randomUUID(),
  });
  assert.equal(wrong.json.error.code, 'JOIN_PASSWORD_INCORRECT');

  const recovered = await call('POST', '/classrooms/recover', {
    body: { deviceId: randomUUID(), classNumber: met.recovery.class.number, adminPassword: 'admin1234', recoveryCode: met.recovery.recoveryCode },
    key: randomUUID(),
  });
  assert.equal(recovered.json.class.id, met.classId);
  assert.notEqual(recovered.json.device.id, met.recovery.device.id);
  assert.equal((await call('GET', '/classroom/me', { token: met.classroom })).status, 401);
  assert.equal((await call('GET', '/classroom/me', { token: recovered.json.token })).status, 200);
});

test('rosters: a save checks the revision, keeps history and reaches the classroom through an incremental sync', async () => {
  const met = await meet();
  const start = await call('GET', '/classroom/sync', { token: met.classroom });
  assert.equal(start.json.mode, 'full');
  const students = [{ name: '张三', number: '01', group: '', active: true }];
  const saved = await call('PUT', `/teacher/classes/${met.classId}/roster`, { body: { expectedRevision: 0, students, label: '导入新增名单：1 人' }, token: met.teacher });
  assert.equal(saved.json.roster.revision, 1);
  const stale = await call('PUT', `/teacher/classes/${met.classId}/roster`, { body: { expectedRevision: 0, students, label: 'x' }, token: met.teacher });
  assert.equal(stale.status, 409);

  const sync = await call('GET', `/classroom/sync?cursor=${start.json.cursor}`, { token: met.classroom });
  assert.equal(sync.json.mode, 'incremental');
  assert.deepEqual(sync.json.events.map((event) => event.type), ['roster.updated']);
  assert.deepEqual(sync.json.changes.roster.students.map((student) => student.name), ['张三']);
  const more = [...students, { name: '李四', number: '02', group: '', active: true }, { name: '王五', number: '03', group: '', active: true }];
  await call('PUT', `/teacher/classes/${met.classId}/roster`, { body: { expectedRevision: 1, students: more, label: '导入新增名单：2 人' }, token: met.teacher });
  // Each entry counts the students before its change; restoring it brings that list back.
  const history = await call('GET', `/teacher/classes/${met.classId}/roster/history`, { token: met.teacher });
  assert.deepEqual(history.json.history.map((entry) => [entry.resultingRevision, entry.studentCount]), [[2, 1], [1, 0]]);
  const restored = await call('POST', `/teacher/classes/${met.classId}/roster/restore`, { body: { revisionId: history.json.history[0].id, expectedRevision: 2 }, token: met.teacher });
  assert.deepEqual(restored.json.roster.students.map((student) => student.name), ['张三']);
});

test('courseware: an upload publishes to the class, the classroom downloads it whole or resumed, and its receipts reach the teacher', async () => {
  const met = await meet();
  const { cursor } = (await call('GET', '/classroom/sync/head', { token: met.classroom })).json;
  const content = Buffer.from('PK\u0003\u0004 slides of lesson one');
  const form = new FormData();
  form.append('file', new Blob([content]), '第一课.pptx');
  form.append('title', '第一课');
  form.append('subject', '数学');
  form.append('lessonDate', '2026-12-14');
  form.append('classIds', JSON.stringify([met.classId]));
  const uploaded = await call('POST', '/teacher/courseware', { body: form, token: met.teacher, key: randomUUID() });
  assert.equal(uploaded.status, 201);
  const sha256 = createHash('sha256').update(content).digest('hex');
  assert.equal(uploaded.json.courseware.version.sha256, sha256);

  // The classroom's long poll wakes with the publication; the sync carries it.
  const woke = await call('GET', `/classroom/events/wait?cursor=${cursor}&wait=5`, { token: met.classroom });
  assert.equal(woke.json.status, 'changed');
  assert.equal(woke.json.event.type, 'courseware.published');
  const sync = await call('GET', `/classroom/sync?cursor=${cursor}`, { token: met.classroom });
  const [publication] = sync.json.changes.courseware;
  assert.equal(publication.version.sha256, sha256);

  const whole = await call('GET', `/classroom/publications/${publication.id}/download`, { token: met.classroom, raw: true });
  assert.deepEqual(whole.bytes, content);
  assert.equal(whole.headers.get('x-courseware-version'), publication.version.id);
  const resumed = await call('GET', `/classroom/publications/${publication.id}/download`, {
    token: met.classroom,
    raw: true,
    headers: { range: 'bytes=4-', 'if-range': `"${sha256}"` },
  });
  assert.equal(resumed.status, 206);
  assert.deepEqual(resumed.bytes, content.subarray(4));
  // Another class's classroom never sees it.
  const stranger = await meet();
  assert.equal((await call('GET', `/classroom/publications/${publication.id}/download`, { token: stranger.classroom })).status, 404);

  const attemptId = randomUUID();
  const attempt = await call('POST', `/classroom/publications/${publication.id}/download-attempts`, {
    body: { versionId: publication.version.id, attemptId, expectedAttemptId: null },
    token: met.classroom,
    key: attemptId,
  });
  assert.equal(attempt.json.attemptNumber, 1);
  const receipt = { versionId: publication.version.id, attemptId, status: 'downloaded', progress: 100 };
  assert.equal((await call('PUT', `/classroom/publications/${publication.id}/receipt`, { body: receipt, token: met.classroom })).status, 200);
  const listed = await call('GET', `/teacher/classes/${met.classId}/courseware`, { token: met.teacher });
  assert.deepEqual(listed.json.courseware[0].classroom, { status: 'downloaded', progress: 100, attemptId, attemptNumber: 1, errorCode: null });
  const details = await call('GET', `/teacher/courseware/${publication.coursewareId}`, { token: met.teacher });
  const own = await call('GET', `/teacher/courseware/${publication.coursewareId}/versions/${details.json.courseware.versions[0].id}/content`, { token: met.teacher, raw: true });
  assert.deepEqual(own.bytes, content);
});

test('events: a classroom wait is held until its class changes, and the teacher stream sends ready, then the class events after its cursor', async () => {
  const met = await meet();
  const { cursor } = (await call('GET', '/classroom/sync/head', { token: met.classroom })).json;
  const waiting = call('GET', `/classroom/events/wait?cursor=${cursor}&wait=30`, { token: met.classroom });
  const other = await meet();
  service.world.emit(other.classId, 'sync.wakeup');
  const emitted = service.world.emit(met.classId, 'class.note', { text: '上课' });
  const woke = await waiting;
  assert.deepEqual([woke.json.cursor, woke.json.event.eventId], [emitted.cursor, emitted.eventId]);

  const controller = new AbortController();
  const stream = await fetch(`${service.baseUrl}/teacher/events`, {
    headers: { authorization: `Bearer ${met.teacher}`, 'last-event-id': String(emitted.seq - 1) },
    signal: controller.signal,
  });
  const reader = stream.body.getReader();
  let text = '';
  while (!text.includes('class.note')) text += new TextDecoder().decode((await reader.read()).value);
  controller.abort();
  assert.match(text, /^event: ready\n/);
  assert.match(text, new RegExp(`event: class-event\\nid: ${emitted.seq}\\ndata: .*"type":"class.note"`));
  assert.doesNotMatch(text, /sync\.wakeup/);
});

test('account settings: devices are the sessions, a new password ends the others, a deleted account is confirmed by its receipt', async () => {
  const met = await meet();
  const other = await call('POST', '/auth/password/login', { body: { ...met.registration, deviceName: '办公室电脑' } });
  const devices = (await call('GET', '/account/devices', { token: met.teacher })).json.devices;
  assert.deepEqual(devices.map((device) => [device.name, device.current]), [['PC', true], ['办公室电脑', false]]);
  const renamed = await call('PATCH', `/account/devices/${devices[1].id}`, { body: { name: '教研室' }, token: met.teacher });
  assert.equal(renamed.json.device.name, '教研室');

  const refused = await call('POST', '/account/password/change', { body: { currentPassword: 'nope', newPassword: 'fresh2026' }, token: met.teacher });
  assert.deepEqual([refused.status, refused.json.error.code], [403, 'CURRENT_PASSWORD_INCORRECT']);
  assert.equal((await call('POST', '/account/password/change', { body: { currentPassword: 'lesson2026', newPassword: 'fresh2026' }, token: met.teacher })).status, 200);
  assert.equal((await call('GET', '/teacher/me', { token: other.json.session.accessToken })).status, 401);
  assert.equal((await call('POST', '/auth/refresh', { body: { refreshToken: other.json.session.refreshToken } })).status, 401);
  const rotated = await call('POST', '/account/recovery-code/rotate', { body: { currentPassword: 'fresh2026' }, token: met.teacher });
  assert.notEqual(rotated.json.recoveryCode, met.teacherRecovery);
  const recover = (recoveryCode) => call('POST', '/auth/recovery', { body: { teacherNumber: met.number, recoveryCode, newPassword: 'fresh2026', deviceId: randomUUID(), deviceName: 'PC' }, key: randomUUID() });
  assert.equal((await recover(met.teacherRecovery)).status, 400);

  // The two refusals after which the program forgets its deletion record.
  for (const [body, code] of [
    [{ currentPassword: 'wrong-pass9', teacherNumber: met.number, confirmation: 'DELETE' }, 'CURRENT_PASSWORD_INCORRECT'],
    [{ currentPassword: 'fresh2026', teacherNumber: `${met.number}x`, confirmation: 'DELETE' }, 'TEACHER_NUMBER_MISMATCH'],
  ]) {
    const refusal = await call('DELETE', '/account', { body, token: met.teacher, key: randomUUID() });
    assert.deepEqual([refusal.status, refusal.json.error.code], [403, code]);
  }
  const receiptKey = randomUUID();
  const deleted = await call('DELETE', '/account', { body: { currentPassword: 'fresh2026', teacherNumber: met.number, confirmation: 'DELETE' }, token: met.teacher, key: receiptKey });
  assert.equal(deleted.json.status, 'deleted');
  assert.equal((await call('POST', '/auth/account/confirm-deletion', { body: { teacherId: met.teacherId, receiptKey } })).json.status, 'deleted');
  assert.equal((await call('POST', '/auth/account/confirm-deletion', { body: { teacherId: met.teacherId, receiptKey: randomUUID() } })).json.status, 'unknown');
  assert.equal((await call('GET', '/classroom/me', { token: met.classroom })).json.class.teacherCount, 0);
});

test('a release of the binding is refused with a wrong password and otherwise confirmed with the class and binding', async () => {
  const met = await meet();
  const release = (adminPassword, key = randomUUID()) =>
    call('POST', '/classroom/me/release-binding', { body: { adminPassword, confirmation: 'RELEASE' }, token: met.classroom, key });
  const refused = await release('wrong-pass1');
  assert.deepEqual([refused.status, refused.json.error.code], [403, 'ADMIN_PASSWORD_INCORRECT']);
  assert.equal((await call('GET', '/classroom/me', { token: met.classroom })).status, 200);
  const released = await release('admin1234');
  assert.deepEqual(released.json, { status: 'released', classId: met.classId, bindingId: met.recovery.device.id });
  assert.equal((await call('GET', '/classroom/sync', { token: met.classroom })).status, 401);
});

test('classroom management needs the administration password; a destroyed class refuses its device', async () => {
  const met = await meet();
  assert.equal((await call('POST', '/classroom/recovery-code/view', { body: { adminPassword: 'wrong' }, token: met.classroom })).status, 403);
  assert.equal((await call('POST', '/classroom/recovery-code/view', { body: { adminPassword: 'admin1234' }, token: met.classroom })).json.recoveryCode, met.recovery.recoveryCode);
  await call('PUT', '/classroom/join-password', { body: { adminPassword: 'admin1234', newJoinPassword: 'newjoin9' }, token: met.classroom });
  const teacher = (await call('POST', '/auth/register', { body: { ...met.registration, teacherNumber: `${met.number}b` }, key: randomUUID() })).json.session.accessToken;
  const join = (joinPassword) => call('POST', '/teacher/classes/join', { body: { classNumber: met.recovery.class.number, joinPassword, subject: '语文' }, token: teacher, key: randomUUID() });
  assert.equal((await join('join123')).json.error.code, 'JOIN_PASSWORD_INCORRECT');
  assert.equal((await join('newjoin9')).status, 200);
  const gone = await call('POST', '/classroom/destroy', { body: { adminPassword: 'admin1234', className: '高一（1）班', confirmation: 'DELETE' }, token: met.classroom });
  assert.equal(gone.status, 200);
  assert.equal((await call('GET', '/classroom/sync', { token: met.classroom })).status, 401);
  assert.deepEqual((await call('GET', '/teacher/classes', { token: teacher })).json.classes, []);
});

test('a per-test script still answers before the world, and the request is recorded', async () => {
  service.once('GET', '/teacher/me', { status: 503, json: { error: { code: 'DOWN', message: '维护中' } } });
  const met = await meet();
  assert.equal((await call('GET', '/teacher/me', { token: met.teacher })).status, 503);
  assert.equal((await call('GET', '/teacher/me', { token: met.teacher })).status, 200);
  assert.equal(service.requests.filter((request) => request.path === '/teacher/me').length >= 2, true);
});
