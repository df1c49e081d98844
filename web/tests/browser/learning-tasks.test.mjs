// Learning tasks in the built program: on a bound classroom computer the reminder, the board on
// the service's clock (an hour ahead of the computer's), the receipts, a scheduled task reaching
// the board on the next background refresh, and a task's practice countdown in the projection;
// on a teacher's computer a task composed and published with its idempotency key.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { startClassroomService } from '../fakes/classroom-service.mjs';
import { artifactFolder, classroomPort, installNodeNative, launchBrowser, startServer, watchProblems } from './harness.mjs';

let server;
let browser;
let service;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  service = await startClassroomService({ port: classroomPort });
  mkdirSync(artifactFolder, { recursive: true });
});
after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});
beforeEach(() => service.reset());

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

const receipts = () => service.requests.filter((request) => request.method === 'PUT' && request.path.endsWith('/receipt')).map((request) => [request.path.split('/')[3], request.json.stage]);

async function waitFor(check, page) {
  for (let i = 0; i < 100; i += 1) {
    if (check()) return;
    await page.waitForTimeout(50);
  }
  assert.fail('condition not reached');
}

test('a classroom board on the service clock: reminder, receipts, a scheduled task arriving, a practice countdown', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 2 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  });
  // The service's clock runs an hour ahead of the computer's.
  const serverTime = () => new Date(Date.now() + hour).toISOString();
  const now = Date.now();
  const current = task('a', { duration: 1, title: '晚自习巩固练习' });
  const over = task('b', { title: '已到截止', endAt: now + 30 * minute, teacherName: '李老师', subject: '语文' });
  const planned = task('c', { state: 'scheduled', title: '预约的任务', publishAt: now + hour + 5 * minute });
  service.once('GET', '/classroom/learning-tasks', () => ({ json: { tasks: [current, over, planned], serverTime: serverTime() } }));
  service.on('GET', '/classroom/learning-tasks', () => ({ json: { tasks: [current, over, { ...planned, state: 'published', revision: 2 }], serverTime: serverTime() } }));
  let failDisplayed = true;
  service.on('PUT', '/classroom/learning-tasks/a/receipt', (request) => {
    if (request.json.stage === 'displayed' && failDisplayed) {
      failDisplayed = false;
      return { status: 503, json: { error: { code: 'UNAVAILABLE', message: '暂不可用', requestId: 'r', details: {} } } };
    }
    return { json: { ok: true } };
  });
  service.on('PUT', '/classroom/learning-tasks/c/receipt', { json: { ok: true } });
  const native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens.classroom = 'classroom-token';
  native.state.classroom = { classId: 'c1', bindingId: 'b1' };
  await installNodeNative(page, native);
  await page.clock.install();
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();

  // The task that ended on the service's clock is not new; the current one is.
  const reminder = page.getByRole('region', { name: '新学习任务提醒' });
  await reminder.getByText('1 项学习任务已更新').waitFor();
  await reminder.getByText('张老师').waitFor();
  await waitFor(() => receipts().some(([id, stage]) => id === 'a' && stage === 'received'), page);
  assert.deepEqual(receipts(), [['a', 'received']]);
  await reminder.getByRole('button', { name: '查看任务' }).click();
  await reminder.waitFor({ state: 'detached' });

  const board = page.locator('.task-board');
  await board.waitFor();
  await board.getByRole('tab', { name: /当前任务 1/ }).waitFor();
  await board.locator('.task-card', { hasText: '晚自习巩固练习' }).getByText('1 分钟练习').waitFor();
  assert.equal(await board.locator('.task-card', { hasText: '已到截止' }).count(), 0);
  // The first "displayed" report fails; the next 15-second tick reports it again.
  await waitFor(() => receipts().filter(([id, stage]) => id === 'a' && stage === 'displayed').length === 1, page);
  await page.clock.runFor(15_000);
  await waitFor(() => receipts().filter(([id, stage]) => id === 'a' && stage === 'displayed').length === 2, page);
  await page.clock.runFor(15_000);

  await board.getByRole('tab', { name: /历史任务 1/ }).click();
  await board.locator('.task-card', { hasText: '已到截止' }).getByText('已结束').waitFor();
  await board.getByRole('tab', { name: /当前任务/ }).click();

  // The background refresh brings the scheduled task, now published, onto the board.
  await board.locator('.task-card', { hasText: '预约的任务' }).waitFor();
  await board.getByRole('tab', { name: /当前任务 2/ }).waitFor();
  await waitFor(() => receipts().some(([id, stage]) => id === 'c' && stage === 'received'), page);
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
