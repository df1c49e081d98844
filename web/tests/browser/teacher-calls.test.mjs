// The teacher's call journeys in the built page, signed in and talking to the fake classroom
// service directly: from the students page to the compose dialog, a scheduled call shown as
// "待呼叫" and cancelled; a re-call naming an erased student opens nothing.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedInTeacherNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '三年级二班', number: '100234' };
const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };
const k_students = [
  { id: 's1', name: '李明', number: '3', group: '', active: true },
  { id: 's2', name: '王芳', number: '', group: '', active: true },
];

function sentCall(id, student, fields = {}) {
  const now = Date.now();
  return {
    id,
    classId: 'c1',
    content: `请${student.name}同学到二楼办公室找张老师。`,
    students: [{ id: student.id, name: student.name, number: student.number }],
    teacher: { id: 't1', displayName: '张老师' },
    location: '二楼办公室',
    speechRequested: true,
    createdAt: new Date(now - 120_000).toISOString(),
    expiresAt: new Date(now + 480_000).toISOString(),
    expiresMinutes: 10,
    deliveries: [{ receiverInstanceId: 'r1', deliveredAt: new Date(now - 110_000).toISOString(), displayedAt: new Date(now - 100_000).toISOString(), audioStatus: 'muted', audioError: '' }],
    ...fields,
  };
}

function signedInTeacher() {
  return signedInTeacherNative(journey.service, k_teacher);
}

function scriptClass(calls) {
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  journey.service.stream('/teacher/events');
  journey.service.on('GET', '/teacher/bootstrap', {
    json: {
      teacher: k_teacher,
      classes: [k_class],
      groups: [{ classId: 'c1', roster: { revision: 3, students: k_students }, history: [], calls, courseware: [] }],
      cursor: '1',
    },
  });
}

async function openTeacher(native, view = '呼叫记录') {
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.topbar').getByText(view).click();
  return page;
}

// The event stream held open is cut when the page closes or the service resets.
const ownProblems = (problems) => problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events`);

const requests = (method, path) => journey.service.requests.filter((request) => request.method === method && request.path === path);

function rosterReply(deletions) {
  journey.service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision: 4, students: k_students, privacyDeletions: deletions } } });
  journey.service.once('GET', '/teacher/classes/c1/roster/history', { json: { history: [] } });
}

test('students → compose → scheduled → "待呼叫" → "取消预约"', async () => {
  const native = signedInTeacher();
  const first = sentCall('call-1', k_students[0]);
  scriptClass([first]);
  const page = await openTeacher(native, '学生名单');
  const problems = watchProblems(page);

  await page.locator('.students-page').waitFor();
  await page.getByRole('row', { name: /李明/ }).getByRole('button', { name: '呼叫', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: '呼叫学生' });
  await dialog.locator('.compose-chip', { hasText: '李明（3号）' }).waitFor();
  assert.equal(await dialog.getByRole('textbox', { name: '呼叫通告内容' }).inputValue(), '请李明（3号）同学到张老师处报到。');
  await dialog.getByRole('button', { name: '定时呼叫' }).click();
  const at = Math.floor((Date.now() + 3_600_000) / 60_000) * 60_000;
  const beijing = new Date(at + 8 * 3_600_000).toISOString().slice(0, 16);
  await dialog.getByLabel('预约时间（北京时间）').fill(beijing);
  await dialog.getByLabel('报到地点（选填）').fill('二楼办公室');
  await page.screenshot({ path: `${artifactFolder}/teacher-calls-compose.png` });

  const scheduled = { ...sentCall('sch-1', k_students[0]), scheduleState: 'scheduled', revision: 1, scheduledAt: new Date(at).toISOString(), deliveries: [] };
  journey.service.once('POST', '/teacher/classes/c1/scheduled-calls', { json: { call: scheduled } });
  journey.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [scheduled, first] } });
  await dialog.getByRole('button', { name: '创建定时呼叫' }).click();
  await dialog.waitFor({ state: 'detached' });
  const [saved] = requests('POST', '/teacher/classes/c1/scheduled-calls');
  assert.deepEqual(saved.json, {
    studentIds: ['s1'],
    content: '请李明（3号）同学到二楼办公室找张老师。',
    location: '二楼办公室',
    speechRequested: true,
    expiresMinutes: 10,
    scheduledAt: new Date(at).toISOString(),
  });
  assert.match(saved.headers['idempotency-key'], /^[0-9a-f-]{36}$/);
  await page.getByText(/^已预约，\d+\/\d+ \d\d:\d\d 呼叫（北京时间）$/).waitFor();
  const card = page.locator('.call-card[data-call-id="sch-1"]');
  await card.locator('[data-state="scheduled"]', { hasText: '待呼叫' }).waitFor();
  await page.screenshot({ path: `${artifactFolder}/teacher-calls-scheduled.png` });

  journey.service.once('POST', '/teacher/classes/c1/scheduled-calls/sch-1/cancel', { json: { ok: true } });
  journey.service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [{ ...scheduled, scheduleState: 'cancelled', revision: 2 }, first] } });
  await card.getByRole('button', { name: '取消预约' }).click();
  const confirm = page.getByRole('dialog', { name: '取消这次定时呼叫？' });
  await confirm.getByRole('button', { name: '取消预约' }).click();
  await page.getByText('预约已取消').waitFor();
  await card.getByRole('button', { name: '取消预约' }).waitFor({ state: 'detached' });
  assert.deepEqual(requests('POST', '/teacher/classes/c1/scheduled-calls/sch-1/cancel')[0].json, { revision: 1 });
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('a re-call naming an erased student opens nothing and says why', async () => {
  const native = signedInTeacher();
  scriptClass([sentCall('call-2', k_students[1])]);
  const page = await openTeacher(native);
  const problems = watchProblems(page);
  rosterReply({ studentIds: ['s2'], callIds: [] });
  await page.getByRole('button', { name: '再次呼叫王芳' }).click();
  await page.getByText('名单已有变化，请到学生名单重新选择呼叫对象').waitFor();
  assert.equal(await page.getByRole('dialog', { name: '呼叫学生' }).count(), 0);
  await page.screenshot({ path: `${artifactFolder}/teacher-calls-recall-erased.png` });
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});
