#!/usr/bin/env node
// The gallery: every screen and dialog of both roles in the real program, with the data the
// whole-system journeys leave behind (a teacher with a class, a roster, published courseware, a
// call, a learning task and a pet; a classroom computer bound to that class), drawn to PNG files
// at 1366×850 and at 1280×720, so that a reviewer sees the whole interface in a few minutes.
// Not a test and not a comparison: a step that cannot be reached is listed and skipped.
//
//   scripts/test.d/40-system --build-only   (once: builds the program the journeys run)
//   node tools/gallery/run.mjs [out-folder] [--size WxH]...  (default build/gallery, both sizes)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startSystem } from '../../tests/system/harness/system.mjs';
import start from '../../tests/system/journeys/0-start.mjs';
import teacherPublishes, { k_admin_password } from '../../tests/system/journeys/1-teacher-publishes.mjs';
import classroomDownloads from '../../tests/system/journeys/2-classroom-downloads.mjs';
import call from '../../tests/system/journeys/3-call.mjs';
import taskAndPet from '../../tests/system/journeys/4-task-and-pet.mjs';
import { clickIn } from '../../tests/system/journeys/classroom-world.mjs';

// The folder, then any number of "--size WxH" (default both sizes; 1024x650 is the smallest
// window the program allows).
const args = process.argv.slice(2);
const asked = [];
let folderArg = null;
for (let i = 0; i < args.length; i += 1) {
  const size = args[i] === '--size' ? args[++i] : args[i].startsWith('--size=') ? args[i].slice(7) : null;
  if (size != null) {
    const match = /^(\d+)x(\d+)$/.exec(size ?? '');
    if (!match) throw new Error(`--size wants WIDTHxHEIGHT, not ${size}`);
    asked.push([Number(match[1]), Number(match[2])]);
  } else {
    folderArg = args[i];
  }
}
const out = resolve(folderArg ?? join(import.meta.dirname, '../../build/gallery'));
const sizes = asked.length > 0 ? asked : [
  [1366, 850],
  [1280, 720],
];

const click = (...texts) => async (computer) => {
  for (const text of texts) await computer.click(text, { timeoutMs: 8000 });
};
const inside = (scope, text) => (computer) => clickIn(computer, scope, text);
const wait = (text) => (computer) => computer.waitForText(text, { timeoutMs: 8000 });

// Opens a tool from the role's tool center, installing it first when this computer has not yet.
const tool = (home, id) => async (computer) => {
  await computer.click(home, { timeoutMs: 8000 });
  // The tab's name is followed by its count.
  await computer.waitFor(() => computer.evaluate(`(() => {
    const tab = [...document.querySelectorAll('.tool-tab')].find((each) => each.textContent.startsWith('已安装'));
    tab?.click();
    return tab != null;
  })()`), { timeoutMs: 8000, what: 'the tab of installed tools' });
  const card = `.tool-card[data-tool="${id}"]`;
  const installed = await computer.evaluate(`!!document.querySelector('${card}')`);
  if (!installed) {
    await computer.click('添加工具', { timeoutMs: 8000 });
    await clickIn(computer, card, '安装插件');
    await computer.click('安装插件', { timeoutMs: 8000 });
    await computer.waitFor(async () => (await computer.evaluate(`!!document.querySelector('[role="dialog"]')`)) === false,
      { timeoutMs: 8000, what: 'the installation' });
    await computer.evaluate(`[...document.querySelectorAll('button[aria-label="关闭提示"]')].forEach((close) => close.click())`);
  }
  await clickIn(computer, card, '打开工具');
};

// What to look at, role by role: a name, then the steps that lead there from wherever the last
// one left the window. Open dialogs and menus are closed before each step.
const k_teacher = [
  ['courseware', [click('班级课件')]],
  ['courseware-more', [click('班级课件', '更多操作')]],
  ['courseware-versions', [click('班级课件', 'v2')]],
  ['courseware-upload', [click('班级课件', '上传课件')]],
  // The drawer's message where the teacher looks (try it at --size 1024x650 too).
  ['courseware-upload-no-file', [click('班级课件', '上传课件', '上传并发布')]],
  ['courseware-info', [click('班级课件', '课件信息')]],
  ['students', [click('学生名单')]],
  ['students-selected', [click('学生名单', '选择李雷')]],
  ['students-more', [click('学生名单', '更多操作')]],
  ['students-import', [click('学生名单', '导入名单')]],
  ['students-add', [click('学生名单', '添加学生')]],
  ['students-edit', [click('学生名单', '编辑李雷')]],
  ['calls-compose', [click('学生名单', '呼叫')]],
  ['calls', [click('呼叫记录')]],
  ['calls-details', [click('呼叫记录', '查看详情')]],
  ['tools', [click('教学工具')]],
  ['tools-add', [click('教学工具', '添加工具')]],
  ['tools-install', [click('教学工具', '添加工具'), inside('.tool-card[data-tool="teaching.timetable"]', '安装插件')]],
  ['tools-timetable', [tool('教学工具', 'teaching.timetable')]],
  ['tools-memos', [tool('教学工具', 'teaching.memos')]],
  ['tools-plans', [tool('教学工具', 'teaching.plans')]],
  ['tools-tasks', [tool('教学工具', 'classroom.learning-tasks')]],
  ['tools-tasks-new', [tool('教学工具', 'classroom.learning-tasks'), click('布置任务')]],
  ['tools-tasks-details', [tool('教学工具', 'classroom.learning-tasks'), click('详情')]],
  ['tools-pets', [tool('教学工具', 'classroom.pets')]],
  ['tools-pets-card', [tool('教学工具', 'classroom.pets'), inside('.pets-card:first-child .pets-card-body')]],
  ['tools-pets-calendar', [tool('教学工具', 'classroom.pets'), click('班级照料日历')]],
  ['account-menu', [click('王丽')]],
  ['join', [click('加入班级')]],
  ['settings', [click('个人设置')]],
  ['settings-password', [click('个人设置', '修改密码')]],
  ['help', [click('使用帮助')]],
  ['update', [click('检查更新')]],
];
const k_classroom = [
  ['library', [click('课件库')]],
  ['library-list', [click('课件库', '列表视图')]],
  ['tools', [click('课堂工具')]],
  ['tools-add', [click('课堂工具', '添加工具')]],
  ['tools-picker', [tool('课堂工具', 'classroom.random-picker')]],
  ['tools-picker-exclude', [tool('课堂工具', 'classroom.random-picker'), click('临时排除学生')]],
  ['tools-picker-round', [tool('课堂工具', 'classroom.random-picker'), click('开始新一轮')]],
  ['tools-countdown', [tool('课堂工具', 'classroom.timer')]],
  ['tools-tasks', [tool('课堂工具', 'classroom.learning-tasks')]],
  ['tools-tasks-shown', [tool('课堂工具', 'classroom.learning-tasks'), click('展开任务')]],
  ['tools-pets', [tool('课堂工具', 'classroom.pets')]],
  ['tools-pets-library', [tool('课堂工具', 'classroom.pets'), click('宠物图鉴')]],
  ['tools-pets-desktop', [tool('课堂工具', 'classroom.pets'), click('荣誉宠物设置')]],
  ['notices', [click('课堂通知')]],
  ['notices-details', [click('课堂通知', '详情')]],
  ['downloads', [click('下载任务')]],
  ['management', [click('教室管理')]],
  ['management-open', [click('教室管理'), (computer) => computer.fill('管理密码', k_admin_password), click('验证并进入')]],
  ['management-teachers', [click('教室管理', '已加入教师')]],
  ['management-storage', [click('教室管理', '存储与缓存')]],
  ['management-running', [click('教室管理', '运行设置')]],
  ['management-safety', [click('教室管理', '安全与恢复')]],
  ['identity', [click('设备信息')]],
  ['help', [click('使用帮助')]],
  ['update', [click('检查更新')]],
];
// A third computer that has never been set up: the first screens of both roles.
const k_newcomer = [
  ['mode-choice', [wait('选择使用身份')]],
  ['classroom-create', [click('继续'), wait('本机同时只连接一个班级')]],
  ['teacher-sign-in', [click('返回身份选择', '我是教师加入任教班级，一次上传，多班级同步', '继续'), wait('登录教师账号')]],
  ['teacher-register', [click('注册账号')]],
  ['teacher-recovery', [click('忘记密码')]],
];

// Closes what the last step opened: Escape to the top-most dialog (as a key press reaches it),
// then any open menu and notice.
const k_close_all = `(() => {
  for (let i = 0; i < 4; i += 1) {
    const open = [...document.querySelectorAll('[role="dialog"]')];
    if (open.length === 0) break;
    open[open.length - 1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  }
  for (const menu of document.querySelectorAll('details[open]')) menu.open = false;
  // A notice of the last step (an installed tool) would lie over this one's top bar.
  for (const close of document.querySelectorAll('button[aria-label="关闭提示"]')) close.click();
  document.activeElement?.blur?.();
  return 'ok';
})()`;

async function visit(computer, role, steps, missed, size) {
  for (const [name, actions] of steps) {
    try {
      await computer.evaluate(k_close_all);
      for (const action of actions) await action(computer);
      await new Promise((done) => setTimeout(done, 400));
      await computer.screenshot(`${role}-${name}`);
    } catch (error) {
      missed.push(`${size} ${role}-${name}: ${String(error?.message ?? error).replace(/\s+/g, ' ').slice(0, 300)}`);
    }
  }
}

const missed = [];
for (const [width, height] of sizes) {
  const started = Date.now();
  const size = `${width}x${height}`;
  const folder = join(out, size);
  mkdirSync(folder, { recursive: true });
  const system = await startSystem({ name: `gallery-${width}x${height}`, displaySize: `${width}x${height}x24` });
  system.artifacts = folder;
  try {
    const quiet = { diagnostic() {}, skip() {}, todo() {} };
    // A journey that stumbles (a slow answer) leaves less data behind, not an empty gallery.
    for (const journey of [start, teacherPublishes, classroomDownloads, call, taskAndPet]) {
      await journey(system, quiet).catch((error) =>
        missed.push(`${size} journey ${journey.name}: ${String(error?.message ?? error).replace(/\s+/g, ' ').slice(0, 300)}`));
    }
    const classroom = await system.computer('classroom');
    await visit(await system.computer('teacher'), 'teacher', k_teacher, missed, size);
    await visit(classroom, 'classroom', k_classroom, missed, size);
    await classroom.screenshotPet('classroom-pet-window').catch((error) => missed.push(`${size} classroom-pet-window: ${error.message}`));
    const newcomer = await system.computer('newcomer');
    await newcomer.start();
    await visit(newcomer, 'newcomer', k_newcomer, missed, size);
  } finally {
    await system.stop();
  }
  console.log(`gallery: ${folder} (${Math.round((Date.now() - started) / 1000)} s)`);
}
writeFileSync(join(out, 'missed.txt'), missed.join('\n') + '\n');
console.log(missed.length === 0 ? 'gallery: every step reached' : `gallery: ${missed.length} steps not reached (missed.txt)`);
