#!/usr/bin/env node
// The gallery: every screen and dialog of both roles in the real program, with the data the
// whole-system journeys leave behind (a teacher with a class, a roster, published courseware, a
// call, a learning task and a pet; a classroom computer bound to that class), drawn to PNG files
// at 1366×850 and at 1280×720, so that a reviewer sees the whole interface in a few minutes.
// Not a test and not a comparison: a step that cannot be reached is listed and skipped.
//
//   scripts/test.d/40-system --build-only   (once: builds the program the journeys run)
//   node tools/gallery/run.mjs [out-folder]  (default build/gallery)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { startSystem } from '../../tests/system/harness/system.mjs';
import start from '../../tests/system/journeys/0-start.mjs';
import teacherPublishes from '../../tests/system/journeys/1-teacher-publishes.mjs';
import classroomDownloads from '../../tests/system/journeys/2-classroom-downloads.mjs';
import call from '../../tests/system/journeys/3-call.mjs';
import taskAndPet from '../../tests/system/journeys/4-task-and-pet.mjs';

const out = resolve(process.argv[2] ?? join(import.meta.dirname, '../../build/gallery'));
const sizes = [
  [1366, 850],
  [1280, 720],
];

// What to look at, role by role: a name, then the clicks that lead there from the role's home
// screen. A dialog is closed again with Escape before the next step.
const k_teacher = [
  ['courseware', ['班级课件']],
  ['courseware-upload', ['班级课件', '上传课件']],
  ['students', ['学生名单']],
  ['students-import', ['学生名单', '导入名单']],
  ['calls', ['呼叫记录']],
  ['calls-compose', ['学生名单', '呼叫学生']],
  ['tools', ['教学工具']],
  ['tools-timetable', ['教学工具', '课表']],
  ['tools-memos', ['教学工具', '备忘']],
  ['tools-plans', ['教学工具', '教学计划']],
  ['tools-tasks', ['教学工具', '学习任务']],
  ['tools-pets', ['教学工具', '班级宠物']],
  ['join', ['加入班级']],
  ['settings', ['个人设置']],
  ['help', ['使用帮助']],
  ['update', ['检查更新']],
];
const k_classroom = [
  ['library', ['课件库']],
  ['tools', ['课堂工具']],
  ['tools-picker', ['课堂工具', '随机点名']],
  ['tools-countdown', ['课堂工具', '倒计时']],
  ['tools-tasks', ['课堂工具', '学习任务']],
  ['tools-pets', ['课堂工具', '班级宠物']],
  ['notices', ['课堂通知']],
  ['downloads', ['下载任务']],
  ['management', ['教室管理']],
  ['identity', ['设备信息']],
  ['help', ['使用帮助']],
  ['update', ['检查更新']],
];

async function visit(computer, role, folder, steps, missed) {
  for (const [name, clicks] of steps) {
    try {
      await computer.evaluate(
        "document.activeElement?.blur?.(), document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })), 'ok'",
      );
      for (const text of clicks) await computer.click(text, { timeoutMs: 8000 });
      await new Promise((done) => setTimeout(done, 600));
      await computer.screenshot(`${role}-${name}`);
    } catch (error) {
      missed.push(`${role}-${name}: ${String(error?.message ?? error).split('\n')[0]}`);
    }
  }
  try {
    await computer.screenshotPet(`${role}-pet-window`);
  } catch {
    // Only the classroom computer shows a pet window.
  }
}

const missed = [];
for (const [width, height] of sizes) {
  const folder = join(out, `${width}x${height}`);
  mkdirSync(folder, { recursive: true });
  const system = await startSystem({ name: `gallery-${width}x${height}`, displaySize: `${width}x${height}x24` });
  system.artifacts = folder;
  try {
    const quiet = { diagnostic() {}, skip() {}, todo() {} };
    for (const journey of [start, teacherPublishes, classroomDownloads, call, taskAndPet]) await journey(system, quiet);
    await visit(await system.computer('teacher'), 'teacher', folder, k_teacher, missed);
    await visit(await system.computer('classroom'), 'classroom', folder, k_classroom, missed);
  } finally {
    await system.stop();
  }
  console.log(`gallery: ${folder}`);
}
writeFileSync(join(out, 'missed.txt'), missed.join('\n') + '\n');
console.log(missed.length === 0 ? 'gallery: every step reached' : `gallery: ${missed.length} steps not reached (missed.txt)`);
