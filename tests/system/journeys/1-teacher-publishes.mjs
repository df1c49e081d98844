// Journey 1: a teacher registers on the teacher workstation and is signed in; the class is
// created where this system creates classes, on the classroom computer's set-up screens, and the
// teacher joins it with the class number and join password that computer shows; the teacher
// imports the roster from an .xlsx workbook, uploads a courseware file and publishes it to the
// class. Hostile step: a workbook whose name cell is a formula without a kept result (a DDE
// command) is refused with the roster rule's text, nothing is sent and the saved roster stays
// whole; a formula with a kept result arrives as the text the sheet shows, never as a formula;
// workbooks that inflate to hundreds of megabytes are refused with the reading text, the window
// going on.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import * as rosterFiles from '../../../web/tests/fakes/roster-files.mjs';
import { createClass } from './create-class.mjs';

const web = createRequire(new URL('../../../web/package.json', import.meta.url));
const ExcelJS = web('exceljs');
const JSZip = web('jszip');

export const k_class_name = '高一（3）班';
export const k_join_password = 'join2026';
export const k_admin_password = 'admin2026';
export const k_teacher_number = 'wang_li';
const k_teacher_password = 'lesson2026';
export const k_courseware_file = '函数的单调性.pptx';

async function workbook(path, rows) {
  const book = new ExcelJS.Workbook();
  const sheet = book.addWorksheet('学生名单');
  for (const row of rows) sheet.addRow(row);
  await book.xlsx.writeFile(path);
}

// A small PowerPoint package: what the desktop's default program is asked to open later.
export async function presentation(path, lesson = '第一课时') {
  const zip = new JSZip();
  zip.file('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/></Types>');
  zip.file('ppt/presentation.xml', '<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>');
  zip.file('ppt/notes.txt', `函数的单调性 ${lesson}\n`.repeat(400));
  writeFileSync(path, await zip.generateAsync({ type: 'nodebuffer', compression: 'STORE' }));
}

// Opens the import dialog with the workbook, takes names and class numbers, asks for the preview.
// The first time, the student-privacy notice comes before the dialog.
async function previewImport(teacher, path, { notice = false } = {}) {
  await teacher.click('导入名单');
  if (notice) {
    await teacher.waitForText('学生信息保护提示');
    await teacher.click('我已知悉并继续');
  }
  await teacher.setFiles('导入学生名单文件', [path]);
  await teacher.waitForText('只导入姓名和您明确选择的班内编号');
  await teacher.choose('班内编号所在列（选填）', '第 2 列（班内编号）');
  await teacher.click('预览导入');
}

// The program on this computer, started unless it runs already.
export async function running(computer) {
  try {
    await computer.pid({ connectMs: 300 });
  } catch {
    await computer.start();
  }
  return computer;
}

export default async function teacherPublishesJourney(system) {
  const { service, artifacts } = system;
  const { world } = service;
  const files = join(system.root, 'journey-1');
  mkdirSync(files, { recursive: true });

  // --- the teacher registers and is signed in ---
  const teacher = await running(await system.computer('teacher'));
  await teacher.waitForText('选择使用身份', { timeoutMs: 60000 });
  await teacher.click('我是教师加入任教班级，一次上传，多班级同步');
  await teacher.click('继续');
  await teacher.waitForText('登录教师账号');
  await teacher.click('注册账号');
  await teacher.fill('教师号', k_teacher_number);
  await teacher.fill('设置密码', k_teacher_password);
  await teacher.fill('确认密码', k_teacher_password);
  await teacher.fill('教师姓名', '王丽');
  await teacher.choose('任教学科', '数学');
  await teacher.click('注册并登录');
  await teacher.waitForText('请保存账号恢复码');
  const account = [...world.state.teachers.values()].find((each) => each.teacherNumber === k_teacher_number);
  assert.ok(account, 'the service keeps the registered account');
  await teacher.waitForText(account.recoveryCode);
  // The code is saved where the desktop keeps downloads; saving ticks the confirmation.
  await teacher.click('保存到文件');
  const codeFile = join(teacher.folders.downloads, `教师账号-${k_teacher_number}-恢复码.txt`);
  await teacher.waitFor(async () => existsSync(codeFile) && readFileSync(codeFile, 'utf8').includes(account.recoveryCode), { what: 'the saved recovery code' });
  await teacher.click('进入教师工作台');
  await teacher.waitForText('加入班级');
  const sessions = [...world.state.sessions.values()].filter((session) => session.teacherId === account.id && !session.revoked);
  assert.equal(sessions.length, 1, 'one live session of the new teacher');

  // --- the class is created on the classroom computer, which shows how to join it ---
  const classroom = await running(await system.computer('classroom'));
  await classroom.waitForText('选择使用身份', { timeoutMs: 60000 });
  await createClass(classroom, { name: k_class_name, joinPassword: k_join_password, adminPassword: k_admin_password });
  await classroom.waitForText(`${k_class_name}，创建成功`);
  const shown = (await classroom.text()).match(/班级号\D*(\d{6})/);
  assert.ok(shown, 'the success screen shows the class number');
  const klass = [...world.state.classes.values()].find((each) => each.number === shown[1]);
  assert.equal(klass?.name, k_class_name);
  assert.ok(klass.device && !klass.device.revoked, 'the classroom computer is bound to the new class');

  // --- the teacher joins it ---
  await teacher.click('加入班级');
  await teacher.fill('班级号', shown[1]);
  await teacher.fill('教师加入密码', k_join_password);
  await teacher.click('确认加入');
  await teacher.waitForText('已加入班级');
  await teacher.click('进入班级');
  assert.equal(klass.members.get(account.id)?.subject, '数学');

  // --- the roster from a workbook; one name cell is a formula whose kept result is shown ---
  const roster = join(files, '高一3班名单.xlsx');
  await workbook(roster, [
    ['姓名', '班内编号', '家长电话'],
    ['李雷', '01', '13800000001'],
    [{ formula: 'HYPERLINK("https://evil.example/steal","韩梅梅")', result: '韩梅梅' }, '02', '13800000002'],
    ['张伟', '03', '13800000003'],
  ]);
  await teacher.click('学生名单');
  await previewImport(teacher, roster, { notice: true });
  await teacher.waitForText('已检查 3 位学生');
  await teacher.click('确认新增 3 人');
  await teacher.waitForText('班级名单已保存，同班教师将看到更新');
  assert.deepEqual(
    klass.roster.students.map((student) => [student.name, student.number]),
    [['李雷', '01'], ['韩梅梅', '02'], ['张伟', '03']],
    'the service keeps the names the sheet shows, and never the sensitive column',
  );
  const saved = { revision: klass.roster.revision, students: structuredClone(klass.roster.students) };

  // --- hostile: a formula without a kept result (a DDE command) in the name column ---
  const hostile = join(files, '补充名单.xlsx');
  await workbook(hostile, [
    ['姓名', '班内编号'],
    ['王芳', '04'],
    [{ formula: "cmd|' /C calc'!A0" }, '05'],
  ]);
  const before = service.requests.length;
  await previewImport(teacher, hostile);
  await teacher.waitForText('学生姓名不能为空。');
  const page = await teacher.text();
  assert.doesNotMatch(page, /cmd\||calc/, 'the formula itself is never shown as a name');
  assert.deepEqual(service.requests.slice(before).filter((request) => request.method === 'PUT' && request.path.endsWith('/roster')), [], 'nothing is sent');
  assert.deepEqual({ revision: klass.roster.revision, students: klass.roster.students }, saved, 'the saved roster stays whole');
  await teacher.click('关闭');
  await teacher.waitForText('韩梅梅');
  await teacher.waitForText('张伟');

  // --- hostile: workbooks of a few hundred kilobytes that inflate to hundreds of megabytes ---
  const bombs = [
    ['一格三百兆.xlsx', rosterFiles.workbook(rosterFiles.oneCellSheet())],
    ['谎报大小.xlsx', rosterFiles.workbook(rosterFiles.formattedSheet(rosterFiles.k_mib))],
  ];
  for (const [name, bytes] of bombs) {
    const path = join(files, name);
    writeFileSync(path, bytes);
    const sent = service.requests.length;
    await teacher.click('导入名单');
    await teacher.setFiles('导入学生名单文件', [path]);
    await teacher.waitForText('无法读取名单。请检查文件格式和行数，并重新保存为 .xlsx；每次最多 1000 名学生。');
    assert.deepEqual(service.requests.slice(sent).filter((request) => request.method === 'PUT' && request.path.endsWith('/roster')), [], `${name}: nothing is sent`);
    assert.deepEqual({ revision: klass.roster.revision, students: klass.roster.students }, saved, `${name}: the saved roster stays whole`);
    await teacher.click('关闭');
    await teacher.waitForText('张伟');
  }

  // --- a courseware file uploaded and published to the class ---
  const slides = join(files, k_courseware_file);
  await presentation(slides);
  const bytes = readFileSync(slides);
  await teacher.click('班级课件');
  await teacher.click('上传课件');
  await teacher.setFiles('选择 PPT 或 Word 文件', [slides]);
  await teacher.waitForText(k_courseware_file);
  await teacher.click('上传并发布');
  await teacher.waitForText('课件已发布');
  await teacher.waitForText('已发布至 1 个班级');
  const courseware = [...world.state.courseware.values()].find((each) => each.ownerId === account.id);
  assert.ok(courseware, 'the service keeps the uploaded courseware');
  assert.equal(courseware.versions[0].sha256, createHash('sha256').update(bytes).digest('hex'), 'the whole file arrived');
  assert.equal(courseware.versions[0].originalName, k_courseware_file);
  const publications = [...world.state.publications.values()].filter((each) => each.coursewareId === courseware.id);
  assert.deepEqual(publications.map((each) => [each.classId, each.versionId]), [[klass.id, courseware.versions[0].id]]);
  await teacher.click('完成');
  await teacher.waitForText('函数的单调性');
  await teacher.screenshot('1-teacher-published');
  assert.ok(existsSync(join(artifacts, '1-teacher-published.png')));
}
