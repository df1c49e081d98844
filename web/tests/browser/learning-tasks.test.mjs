// Learning tasks in the built program: on a bound classroom computer the reminder, the board on
// the service's clock (an hour ahead of the computer's), the receipts, a scheduled task reaching
// the board on the next background refresh, and a task's practice countdown in the projection;
// on a teacher's computer a task composed and published with its idempotency key.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { boundClassroomNative, signedInTeacherNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, installOfflineAudioAndSpeech, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();
before(() => mkdirSync(artifactFolder, { recursive: true }));

const minute = 60_000;
const hour = 60 * minute;

function task(id, fields = {}) {
  const now = Date.now();
  return {
    id,
    revision: 1,
    state: 'published',
    title: `任务 ${id}`,
    content: '完成练习册第 12 页\n订正错题',
    subject: '数学',
    teacherId: 't1',
    teacherName: '张老师',
    classIds: ['c1'],
    publishAt: now - 10 * minute,
    endAt: now + 3 * hour,
    duration: 0,
    coursewareId: null,
    receipts: {},
    ...fields,
  };
}

const receipts = () => journey.service.requests.filter((request) => request.method === 'PUT' && request.path.endsWith('/receipt')).map((request) => [request.path.split('/')[3], request.json.stage]);

const waitFor = (check) => until(check, 'the receipts', { seen: () => JSON.stringify(receipts()) });

// A bound classroom computer's main window on the page's own clock (from `time` when given).
async function openClassroom(page, time = undefined) {
  const native = boundClassroomNative(journey.service);
  await installNodeNative(page, native);
  await page.clock.install(time === undefined ? {} : { time });
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
}

function serveClassroom() {
  journey.service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 2 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  });
}

test('a classroom board on the service clock: reminder, receipts, a scheduled task arriving, a practice countdown', async () => {
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  serveClassroom();
  // The service's clock runs an hour ahead of the computer's.
  const serverTime = () => new Date(Date.now() + hour).toISOString();
  const now = Date.now();
  const current = task('a', { duration: 1, title: '晚自习巩固练习' });
  const over = task('b', { title: '已到截止', endAt: now + 30 * minute, teacherName: '李老师', subject: '语文' });
  const planned = task('c', { state: 'scheduled', title: '预约的任务', publishAt: now + hour + 5 * minute });
  journey.service.once('GET', '/classroom/learning-tasks', () => ({ json: { tasks: [current, over, planned], serverTime: serverTime() } }));
  journey.service.on('GET', '/classroom/learning-tasks', () => ({ json: { tasks: [current, over, { ...planned, state: 'published', revision: 2 }], serverTime: serverTime() } }));
  let failDisplayed = true;
  journey.service.on('PUT', '/classroom/learning-tasks/a/receipt', (request) => {
    if (request.json.stage === 'displayed' && failDisplayed) {
      failDisplayed = false;
      return { status: 503, json: { error: { code: 'UNAVAILABLE', message: '暂不可用', requestId: 'r', details: {} } } };
    }
    return { json: { ok: true } };
  });
  journey.service.on('PUT', '/classroom/learning-tasks/c/receipt', { json: { ok: true } });
  await openClassroom(page);

  // The task that ended on the service's clock is not new; the current one is.
  const reminder = page.getByRole('region', { name: '新学习任务提醒' });
  await reminder.getByText('1 项学习任务已更新').waitFor();
  await reminder.getByText('张老师').waitFor();
  await waitFor(() => receipts().some(([id, stage]) => id === 'a' && stage === 'received'));
  assert.deepEqual(receipts(), [['a', 'received']]);
  await reminder.getByRole('button', { name: '查看任务' }).click();
  await reminder.waitFor({ state: 'detached' });

  const board = page.locator('.task-board');
  await board.waitFor();
  await board.getByRole('tab', { name: /当前任务 1/ }).waitFor();
  await board.locator('.task-card', { hasText: '晚自习巩固练习' }).getByText('1 分钟练习').waitFor();
  assert.equal(await board.locator('.task-card', { hasText: '已到截止' }).count(), 0);
  // The first "displayed" report fails; the next 15-second tick reports it again.
  await waitFor(() => receipts().filter(([id, stage]) => id === 'a' && stage === 'displayed').length === 1);
  await page.clock.runFor(15_000);
  await waitFor(() => receipts().filter(([id, stage]) => id === 'a' && stage === 'displayed').length === 2);
  await page.clock.runFor(15_000);

  await board.getByRole('tab', { name: /历史任务 1/ }).click();
  await board.locator('.task-card', { hasText: '已到截止' }).getByText('已结束').waitFor();
  await board.getByRole('tab', { name: /当前任务/ }).click();

  // The background refresh brings the scheduled task, now published, onto the board.
  await board.locator('.task-card', { hasText: '预约的任务' }).waitFor();
  await board.getByRole('tab', { name: /当前任务 2/ }).waitFor();
  await waitFor(() => receipts().some(([id, stage]) => id === 'c' && stage === 'received'));
  assert.equal(receipts().filter(([id, stage]) => id === 'a' && stage === 'displayed').length, 2);
  await page.screenshot({ path: join(artifactFolder, 'learning-tasks-board.png') });

  await board.locator('.task-card', { hasText: '晚自习巩固练习' }).getByRole('button', { name: '开始任务' }).click();
  const projection = page.getByLabel('学习任务大屏');
  await projection.getByText('正在计时').waitFor();
  assert.equal(await projection.getByRole('timer').innerText(), '01:00');
  await page.clock.runFor(30_000);
  await projection.getByRole('button', { name: '暂停计时' }).click();
  await projection.getByText('已暂停').waitFor();
  assert.equal(await projection.getByRole('timer').innerText(), '00:30');
  await projection.getByRole('button', { name: '继续计时' }).click();
  await page.clock.runFor(31_000);
  await projection.getByText('计时结束').waitFor();
  assert.equal(await projection.getByRole('timer').innerText(), '00:00');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('qv-learning-task-timer:c1')));
  assert.equal(stored.phase, 'finished');
  assert.equal(stored.taskId, 'a');
  await projection.getByRole('button', { name: '放大任务文字' }).click();
  assert.equal(await projection.locator('.task-content').evaluate((node) => node.style.fontSize), '30px');
  await page.screenshot({ path: join(artifactFolder, 'learning-tasks-projection.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };

async function openTeacherTasks() {
  const native = signedInTeacherNative(journey.service, k_teacher);
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  journey.service.stream('/teacher/events');
  journey.service.on('GET', '/teacher/bootstrap', {
    json: {
      teacher: k_teacher,
      classes: [{ id: 'c1', name: '三年级二班', number: '100234' }],
      groups: [{ classId: 'c1', roster: { revision: 1, students: [] }, history: [], calls: [], courseware: [] }],
      cursor: '1',
    },
  });
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.topbar-tab', { hasText: '教学工具' }).click();
  await page.locator('.tool-card', { hasText: '学习任务' }).getByRole('button', { name: /打开/ }).first().click();
  return page;
}

test('a teacher publishes a task, retries it under the same key, and withdraws an own task', async () => {
  const own = task('own', { title: '预习第三单元', receipts: { c1: { received: '2026-03-02T08:00:00Z' } } });
  const theirs = task('theirs', { state: 'scheduled', teacherId: 't2', teacherName: '李老师', subject: '语文', title: '秘密', content: '不应显示', publishAt: Date.now() + hour });
  let listed = [own, theirs];
  journey.service.on('GET', '/teacher/classes/c1/learning-tasks', () => ({ json: { tasks: listed, serverTime: new Date().toISOString() } }));
  const page = await openTeacherTasks();
  const problems = watchProblems(page);
  const rows = page.locator('.task-rows');
  await rows.locator('[data-task-id="own"]').getByText('教室已接收').waitFor();
  const hidden = rows.locator('[data-task-id="theirs"]');
  await hidden.getByText('已预约学习任务').waitFor();
  await hidden.getByText('到发布时展示完整内容').waitFor();
  assert.equal(await hidden.getByText('秘密').count(), 0);
  assert.equal(await hidden.getByRole('button', { name: '修改任务' }).count(), 0);

  await page.getByRole('button', { name: '布置任务' }).click();
  const composer = page.getByRole('dialog', { name: '布置学习任务' });
  await composer.getByLabel('任务名称').fill('晚自习巩固练习');
  await composer.getByLabel('任务内容').fill('完成练习册\n订正错题');
  await composer.getByLabel('练习倒计时（选填）').fill('20');
  await composer.getByText('所选班级已有 2 项安排，新任务将共同展示。').waitFor();
  await composer.getByLabel('教室端效果').getByText('20 分钟练习').waitFor();
  journey.service.once('POST', '/teacher/learning-tasks', { status: 503, json: { error: { code: 'UNAVAILABLE', message: '服务器繁忙，请稍后重试。', requestId: 'r1', details: {} } } });
  await composer.getByRole('button', { name: '发布任务' }).click();
  await composer.getByText('服务器繁忙，请稍后重试。').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'learning-tasks-composer.png') });

  const created = task('new', { title: '晚自习巩固练习', duration: 20 });
  journey.service.once('POST', '/teacher/learning-tasks', () => {
    listed = [created, own, theirs];
    return { json: { task: created } };
  });
  await composer.getByRole('button', { name: '发布任务' }).click();
  await composer.waitFor({ state: 'detached' });
  await page.getByText('学习任务已发布。').first().waitFor();
  const posts = journey.service.requests.filter((request) => request.method === 'POST' && request.path === '/teacher/learning-tasks');
  assert.equal(posts.length, 2);
  assert.equal(posts[0].headers['idempotency-key'], posts[1].headers['idempotency-key']);
  assert.match(posts[1].headers['idempotency-key'], /^[0-9a-f-]{36}$/);
  assert.equal(posts[1].json.title, '晚自习巩固练习');
  assert.equal(posts[1].json.content, '完成练习册\n订正错题');
  assert.equal(posts[1].json.duration, 20);
  assert.equal(posts[1].json.publishAt, null);
  assert.deepEqual(posts[1].json.classIds, ['c1']);
  await rows.locator('[data-task-id="new"]').waitFor();

  await rows.locator('[data-task-id="own"]').getByRole('button', { name: '详情' }).click();
  const details = page.getByRole('dialog', { name: '任务详情' });
  await details.getByText('由你发布').waitFor();
  await details.getByRole('button', { name: '撤回任务' }).click();
  const confirm = page.getByRole('dialog', { name: '撤回学习任务' });
  await confirm.getByText('撤回“预习第三单元”后，各接收班级将停止展示此任务。离线教室将在恢复联网后更新。').waitFor();
  journey.service.once('POST', '/teacher/learning-tasks/own/withdraw', () => {
    listed = [created, { ...own, state: 'withdrawn', revision: 2 }, theirs];
    return { json: { ok: true } };
  });
  await confirm.getByRole('button', { name: '确认撤回' }).click();
  await confirm.waitFor({ state: 'detached' });
  await details.waitFor({ state: 'detached' });
  const [withdraw] = journey.service.requests.filter((request) => request.path === '/teacher/learning-tasks/own/withdraw');
  assert.deepEqual(withdraw.json, { revision: 1 });
  await page.getByRole('tab', { name: /历史任务 1/ }).click();
  await rows.locator('[data-task-id="own"]').getByText('已撤回').first().waitFor();
  await page.screenshot({ path: join(artifactFolder, 'learning-tasks-teacher.png') });
  assert.deepEqual(
    problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events` && !problem.startsWith('503 ')),
    [],
  );
  await page.close();
});

test('two windows at a task practice deadline: the timer finishes once and one window beeps', async () => {
  serveClassroom();
  const practice = task('p', { duration: 1, title: '听写练习' });
  journey.service.on('GET', '/classroom/learning-tasks', () => ({ json: { tasks: [practice], serverTime: new Date().toISOString() } }));
  journey.service.on('PUT', '/classroom/learning-tasks/p/receipt', { json: { ok: true } });
  const start = Date.now();
  const pages = [await journey.browser.context.newPage(), await journey.browser.context.newPage()];
  await pages[0].goto(`${journey.server.origin}/version.json`);
  await pages[0].evaluate(() => localStorage.clear());
  const problems = [];
  for (const page of pages) {
    problems.push(...watchProblems(page));
    await installOfflineAudioAndSpeech(page);
    await openClassroom(page, start);
  }
  const [one, two] = pages;
  await one.getByRole('region', { name: '新学习任务提醒' }).getByRole('button', { name: '查看任务' }).click();
  await one.locator('.task-card', { hasText: '听写练习' }).getByRole('button', { name: '开始任务' }).click();
  await one.getByLabel('学习任务大屏').getByText('正在计时').waitFor();
  const timer = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('qv-learning-task-timer:c1')));
  const started = await timer(two);
  assert.equal(started.phase, 'running');
  // The other window follows through the storage event and watches the same deadline.
  await two.getByRole('region', { name: '新学习任务提醒' }).getByRole('button', { name: '查看任务' }).click();
  await two.locator('.task-card', { hasText: '听写练习' }).getByRole('button', { name: '查看计时' }).waitFor();

  await Promise.all(pages.map((page) => page.clock.runFor(61_000)));
  await one.getByLabel('学习任务大屏').getByText('计时结束').waitFor();
  const finished = await timer(one);
  assert.equal(finished.phase, 'finished');
  assert.equal(finished.revision, started.revision + 1);
  const tones = await Promise.all(pages.map((page) => page.evaluate(() => window.__audio.oscillators)));
  assert.equal(tones[0] + tones[1], 2, `tones ${tones}`);
  assert.ok(tones.includes(0), `tones ${tones}`);
  assert.deepEqual(problems, []);
  for (const page of pages) await page.close();
});
