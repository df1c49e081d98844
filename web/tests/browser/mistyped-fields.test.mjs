// A service record whose text field arrives as something else (an object, a list, a number)
// must never take a screen down: every main screen of both roles is visited with one mistyped
// field at a time, and each must come up with the rest of its content, not on the failure
// screen.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative, signedInTeacherNative } from '../fakes/fake-native.mjs';
import { artifactFolder, classroomOrigin, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();
const needsService = { skip: classroomOrigin == null && 'pages not built for the fake classroom service' };

const k_object = { zh: '对象' };
const k_list = [{ zh: '列表' }];

const soon = () => new Date(Date.now() + 600_000).toISOString();
const past = () => new Date(Date.now() - 600_000).toISOString();

function publication(id, classId) {
  return {
    id,
    classId,
    coursewareId: `cw-${id}`,
    title: '函数的概念',
    subject: '数学',
    owner: { id: 't1', displayName: '王老师' },
    lessonDate: '2026-09-01',
    updatedAt: '2026-09-01T01:00:00Z',
    version: { id: `v-${id}`, number: 2, sizeBytes: 2_400_000, originalName: `${id}.pptx`, sha256: 'ab'.repeat(32), uploadedAt: '2026-09-01T01:00:00Z', transferAvailable: true },
    classroom: { status: 'queued', progress: 0 },
  };
}

function call(id, classId, expiresAt) {
  return {
    id,
    classId,
    revision: 1,
    content: '请到办公室',
    location: '三楼办公室',
    expiresMinutes: 10,
    speechRequested: false,
    students: [{ id: 's1', name: '李雷', number: '1' }],
    teacher: { id: 't1', displayName: '王老师' },
    createdAt: new Date().toISOString(),
    expiresAt,
    deliveries: [],
  };
}

const roster = () => ({
  revision: 2,
  students: [
    { id: 's1', name: '李雷', number: '1', group: '1', active: true },
    { id: 's2', name: '韩梅梅', number: '2', group: '', active: true },
  ],
  updatedAt: '2026-09-01T01:00:00Z',
  updatedBy: { id: 't1', displayName: '王老师' },
});

// The class snapshot of a bound classroom: its class, one publication, the roster and two calls
// (one live, one over).
function classroomSnapshot() {
  return {
    class: { id: 'c1', name: '高一（1）班', number: '100234', teacherCount: 1 },
    courseware: [publication('p1', 'c1')],
    roster: roster(),
    calls: [call('k1', 'c1', soon()), call('k2', 'c1', past())],
  };
}

const k_teacher = { id: 't1', teacherNumber: 'wang01', displayName: '王老师', defaultSubject: '数学' };

function teacherBootstrap() {
  return {
    teacher: { ...k_teacher },
    classes: [{ id: 'c1', name: '高一（1）班', number: '100234', subject: '数学', joinedAt: '2026-08-30T01:00:00Z' }],
    groups: [
      {
        classId: 'c1',
        roster: roster(),
        history: [{ id: 'h1', resultingRevision: 2, createdAt: '2026-09-01T01:00:00Z', teacher: { id: 't1', displayName: '王老师' }, label: '导入名单', studentCount: 2 }],
        calls: [call('k1', 'c1', soon()), call('k2', 'c1', past())],
        courseware: [publication('p1', 'c1')],
      },
    ],
    cursor: '1',
  };
}

// Sets the value at a path of names and list indexes ("classes.0.name").
function setAt(document, path, value) {
  const names = path.split('.');
  let at = document;
  for (const name of names.slice(0, -1)) at = at[name];
  at[names.at(-1)] = value;
  return document;
}

// The main screens of each role, by their navigation entries, and a text each shows whatever
// the mistyped field.
const k_screens = {
  classroom: [
    ['library', '课件库', '课件库'],
    ['downloads', '下载任务', '下载任务'],
    ['notices', '课堂通知', '课堂通知'],
    ['tools', '课堂工具', '课堂工具'],
    ['management', '教室管理', '验证并进入'],
  ],
  teacher: [
    ['teacher', '班级课件', '上传课件'],
    ['students', '学生名单', '学生名单'],
    ['calls', '呼叫记录', '呼叫记录'],
    ['tools', '教学工具', '教学工具'],
    ['settings', '个人设置', '个人设置'],
  ],
};

const k_cases = [
  ['classroom', 'class.name', k_object],
  ['classroom', 'class.number', k_object],
  ['classroom', 'class.name', 42],
  ['classroom', 'courseware.0.title', k_object],
  ['classroom', 'courseware.0.subject', k_list],
  ['classroom', 'courseware.0.owner.displayName', k_object],
  ['classroom', 'courseware.0.lessonDate', k_object],
  ['classroom', 'courseware.0.version.originalName', k_object],
  ['classroom', 'calls.0.content', k_object],
  ['classroom', 'calls.0.location', k_object],
  ['classroom', 'calls.0.teacher.displayName', k_object],
  ['classroom', 'calls.1.content', k_list],
  ['teacher', 'teacher.displayName', k_object],
  ['teacher', 'teacher.defaultSubject', k_object],
  ['teacher', 'teacher.teacherNumber', k_object],
  ['teacher', 'classes.0.name', k_object],
  ['teacher', 'classes.0.number', k_list],
  ['teacher', 'classes.0.subject', k_object],
  ['teacher', 'groups.0.courseware.0.title', k_object],
  ['teacher', 'groups.0.courseware.0.subject', k_object],
  ['teacher', 'groups.0.courseware.0.owner.displayName', k_object],
  ['teacher', 'groups.0.courseware.0.lessonDate', 7],
  ['teacher', 'groups.0.roster.updatedBy.displayName', k_object],
  ['teacher', 'groups.0.history.0.label', k_object],
  ['teacher', 'groups.0.calls.0.content', k_object],
  ['teacher', 'groups.0.calls.0.location', k_list],
  ['teacher', 'groups.0.calls.1.teacher.displayName', k_object],
];

function scriptClassroom(path, value) {
  const snapshot = setAt(classroomSnapshot(), path, value);
  journey.service.on('GET', '/classroom/sync', { json: { mode: 'full', reason: 'initial', cursor: '3', snapshot } });
  journey.service.on('GET', '/classroom/events', { delayMs: 120_000, status: 204 });
  return boundClassroomNative(journey.service);
}

function scriptTeacher(path, value) {
  const bootstrap = setAt(teacherBootstrap(), path, value);
  const native = signedInTeacherNative(journey.service, path.startsWith('teacher.') ? bootstrap.teacher : k_teacher);
  journey.service.on('GET', '/teacher/bootstrap', { json: bootstrap });
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  journey.service.on('GET', '/teacher/events', { delayMs: 120_000, status: 204 });
  return native;
}

async function until(check, what, seen) {
  for (let i = 0; i < 400; i += 1) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting for ${what}; the page showed: ${await seen()}`);
}

for (const [role, path, value] of k_cases) {
  test(`${role}: ${path} sent as ${JSON.stringify(value)} leaves every main screen standing`, needsService, async () => {
    const native = role === 'classroom' ? scriptClassroom(path, value) : scriptTeacher(path, value);
    const page = await journey.browser.context.newPage();
    await page.setViewportSize({ width: 1366, height: 850 });
    await page.goto(`${journey.server.origin}/version.json`);
    await page.evaluate(() => localStorage.clear());
    const problems = watchProblems(page);
    await installNodeNative(page, native);
    await page.goto(`${journey.server.origin}/`);
    const seen = () => page.evaluate(() => document.body.innerText.slice(0, 400).replace(/\s+/g, ' '));
    const failed = () => page.getByText('页面暂时无法显示').count();
    await until(async () => (await failed()) > 0 || (await page.locator(`.app-frame[data-mode="${role}"]`).count()) > 0, 'the application', seen);
    for (const [view, entry, shown] of k_screens[role]) {
      // Through the element itself: the incoming-call overlay may cover the navigation.
      await page.evaluate((name) => {
        const button = [...document.querySelectorAll('.topbar button, .topbar a, .sidebar button, .sidebar a')].find((each) =>
          each.textContent.trim().startsWith(name),
        );
        button?.click();
      }, entry);
      await until(async () => (await failed()) > 0 || (await page.locator(`.app-frame[data-view="${view}"]`).count()) > 0, `the view ${view}`, seen);
      assert.equal(await failed(), 0, `${view} ended on the failure screen`);
      await until(async () => (await page.locator('.app-frame').getByText(shown).count()) > 0, `"${shown}" on ${view}`, seen);
    }
    await page.screenshot({ path: `${artifactFolder}/mistyped-${role}-${path.replaceAll('.', '-')}.png` });
    assert.deepEqual(
      problems.filter((problem) => problem.startsWith('page error') || problem.startsWith('console')),
      [],
    );
    await page.close();
  });
}
