// Update journeys in the built page: the update dialog opened by a deferred package at start-up
// and the exit for an update; a refused task start explained with its result code and the
// installer download; and the classroom computer's tray, where closing hides the window and the
// tray's quit item starts a waiting update before it quits.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative, signedInTeacherNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '三年级二班', number: '100234', teacherCount: 1 };
const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };
const k_disabled = 'UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复';

function boundClassroom() {
  const native = boundClassroomNative(journey.service);
  journey.service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '1', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  });
  return native;
}

function signedInTeacher() {
  const service = journey.service;
  const native = signedInTeacherNative(service, k_teacher);
  service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  service.on('GET', '/teacher/classes/c1/learning-tasks', { json: { tasks: [], serverTime: new Date().toISOString() } });
  service.stream('/teacher/events');
  service.on('GET', '/teacher/bootstrap', {
    json: { teacher: k_teacher, classes: [k_class], groups: [{ classId: 'c1', roster: { revision: 1, students: [] }, history: [], calls: [], courseware: [] }], cursor: '1' },
  });
  return native;
}

async function open(native, frame) {
  const page = await journey.freshPage();
  const problems = watchProblems(page);
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator(`.app-frame[data-mode="${frame}"]`).waitFor();
  return { page, problems };
}

const commandsOf = (native, names) => native.calls.filter((call) => names.includes(call.command));

// The teacher's event stream held open is cut when the page closes.
const ownProblems = (problems) => problems.filter((problem) => !problem.endsWith('/teacher/events'));

test('a deferred package opens the dialog at start-up; "退出并更新" starts the task, arms the relaunch and closes', async () => {
  const native = signedInTeacher();
  native.state.update.statuses = [{ phase: 'deferred', version: '1.12.0', message: '', updatedAt: Date.now() }];
  const { page, problems } = await open(native, 'teacher');

  const dialog = page.getByRole('dialog', { name: '软件更新' });
  await dialog.getByText('发现新版本').waitFor();
  await dialog.getByText('Windows 桌面版').waitFor();
  await dialog.getByText('新版本 1.12.0').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('orvane-update-startup-attempt')), '"1.12.0"');
  assert.equal(await page.locator('.sidebar-version').textContent().then((text) => text.includes('有更新')), true);
  // The dialog fades in with its overlay; the kept picture is of the opened dialog.
  await dialog.evaluate((el) => Promise.all((el.closest('.dialog-overlay') ?? el).getAnimations().map((fade) => fade.finished)));
  await page.screenshot({ path: `${artifactFolder}/update-dialog.png` });

  const before = Date.now();
  await dialog.getByRole('button', { name: '退出并更新' }).click();
  await until(() => native.count('plugin:window|destroy') === 1, 'the window destroyed');
  const after = Date.now();
  const steps = commandsOf(native, ['start_system_update_check', 'arm_update_relaunch', 'plugin:window|destroy', 'quit_classroom_app']);
  assert.deepEqual(
    steps.map((call) => call.command),
    ['start_system_update_check', 'arm_update_relaunch', 'plugin:window|destroy'],
  );
  const { targetVersion, since } = steps[1].args;
  assert.equal(targetVersion, '1.12.0');
  assert.ok(since >= before && since <= after, `the action time ${since} lies within the click`);
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('a refused task start shows the repair help with the result code; the installer page opens from it', async () => {
  const native = boundClassroom();
  native.state.update.release = { version: '1.12.0', body: '<p>修复课件下载</p>', date: '2026-12-01T00:00:00Z' };
  native.state.update.startRefusal = k_disabled;
  native.state.update.health = { state: 'disabled', lastResult: 1 };
  const { page, problems } = await open(native, 'classroom');

  await page.locator('.sidebar-version').click();
  const dialog = page.getByRole('dialog', { name: '软件更新' });
  await dialog.getByRole('button', { name: '检查更新' }).click();
  await dialog.getByText('需要手动安装一次新版').waitFor();
  await dialog.getByText('这台电脑的后台更新任务已被停用（多见于早期版本的安装包），软件无法自动安装新版。').waitFor();
  await dialog.getByText('任务结果代码：0x00000001').waitFor();
  await dialog.getByText('暂未完成更新，可以重试。当前版本仍可继续使用。').waitFor();
  await dialog.getByText('查看失败原因', { exact: true }).click();
  await dialog.getByText(k_disabled).waitFor();
  await page.screenshot({ path: `${artifactFolder}/update-dialog-repair.png` });

  await dialog.getByRole('button', { name: '下载最新安装包' }).click();
  await until(() => native.count('open_update_download_page') === 1, 'the download page opened');
  native.fail('open_update_download_page', '无法打开浏览器，请手动访问example.invalid下载最新安装包。');
  await dialog.getByRole('button', { name: '下载最新安装包' }).click();
  const alert = dialog.getByRole('alert');
  await alert.waitFor();
  assert.match(await alert.textContent(), /^无法打开浏览器，请手动访问\S+下载最新安装包。$/);
  assert.deepEqual(problems, []);
  await page.close();
});

test('with the tray on, closing hides the window; the tray quit starts the waiting update and quits', async () => {
  const native = boundClassroom();
  native.state.update.statuses = [{ phase: 'deferred', version: '1.12.0', message: '', updatedAt: Date.now() }];
  const { page, problems } = await open(native, 'classroom');
  await until(() => native.state.tray === true, 'the tray on');
  // The tray also keeps the classroom computer in the autostart list, and remembers it.
  await until(
    async () => (await page.evaluate(() => localStorage.getItem('qv-classroom-autostart-preference-v2'))) === 'enabled',
    'autostart on and remembered',
  );
  assert.equal(native.state.autostart.enabled, true);
  // A visible window at start-up: the offer opens the dialog rather than exiting.
  await page.getByRole('dialog', { name: '软件更新' }).waitFor();
  await page.getByRole('button', { name: '稍后' }).click();

  await native.emit('orvane://close-requested', null);
  await until(() => native.count('plugin:window|hide') === 1, 'the window hidden');
  assert.equal(native.count('plugin:window|destroy'), 0);
  assert.equal(native.count('start_system_update_check'), 0);

  await native.emit('classroom-tray-quit', null);
  await until(() => native.count('quit_classroom_app') === 1, 'the program quit');
  const steps = commandsOf(native, ['start_system_update_check', 'arm_update_relaunch', 'quit_classroom_app', 'plugin:window|destroy']);
  assert.deepEqual(
    steps.map((call) => call.command),
    ['start_system_update_check', 'quit_classroom_app'],
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('started in the background with a deferred package, the classroom computer exits once for the update by itself', async () => {
  const native = boundClassroom();
  native.define('is_background_launch', () => true);
  native.state.windowVisible = false;
  native.state.update.statuses = [{ phase: 'deferred', version: '1.12.0', message: '', updatedAt: Date.now() }];
  const { page, problems } = await open(native, 'classroom');
  // The page waits 5 s after the offer before it exits.
  await until(() => native.count('quit_classroom_app') === 1, 'the program quit for the update');
  const steps = commandsOf(native, ['start_system_update_check', 'arm_update_relaunch', 'quit_classroom_app']);
  assert.deepEqual(
    steps.map((call) => call.command),
    ['start_system_update_check', 'arm_update_relaunch', 'quit_classroom_app'],
  );
  assert.equal(steps[1].args.targetVersion, '1.12.0');
  assert.equal(await page.evaluate(() => localStorage.getItem('orvane-update-startup-attempt')), '"1.12.0"');
  assert.equal(native.state.windowVisible, false);
  assert.deepEqual(problems, []);
  await page.close();
});
