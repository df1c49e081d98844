// The students page of a signed-in teacher in the built page: the protection notice asked
// once, adding, deactivating, clearing and restoring, the pager and the export; the import
// dialog by paste and by .xlsx file, and an export imported back in replace mode; crafted
// workbooks refused by the reading worker while the page goes on answering.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import ExcelJS from 'exceljs';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { installRosterService, signedInTeacher } from '../fakes/roster-service.mjs';
import { formattedSheet, k_mib, manyRowsSheet, oneCellSheet, workbook } from '../fakes/roster-files.mjs';
import { artifactFolder, installNodeNative, routeClassroomRequests, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

async function openStudents(options = {}) {
  const roster = installRosterService(journey.service, options);
  if (options.students != null) {
    roster.state.students = options.students;
    roster.state.revision = 1;
  }
  const native = signedInTeacher(createFakeNative({ serviceBaseUrl: journey.service.baseUrl }));
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  await page.goto(`${journey.server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installNodeNative(page, native);
  // The teacher's direct requests go to the fake service.
  await routeClassroomRequests(page, journey.server, journey.service);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '学生名单' }).click();
  await page.locator('.students-page').waitFor();
  return { page, roster, problems };
}

const writes = (path) => journey.service.requests.filter((request) => request.method !== 'GET' && request.path.endsWith(path));
const noticeReads = () => journey.service.requests.filter((request) => request.method === 'GET' && request.path === '/teacher/student-privacy').length;

async function shot(page, name) {
  await page.screenshot({ path: join(artifactFolder, `students-${name}.png`), fullPage: true });
}

async function more(page, item) {
  await page.locator('.students-page summary[aria-label="更多操作"]').click();
  await page.getByRole('menuitem', { name: item }).click();
}

test('students page: notice once, add, deactivate, clear, restore, pager and export', async () => {
  const { page, roster, problems } = await openStudents();
  await page.getByText('暂无学生').waitFor();
  await page.getByText('示例名单').waitFor();

  // The first add asks for the notice; accepting records it at the service.
  await page.getByRole('button', { name: '添加学生' }).click();
  const notice = page.getByRole('dialog', { name: '学生信息保护提示' });
  await notice.waitFor();
  assert.equal(await notice.getByRole('link', { name: '学生信息及儿童保护规则' }).getAttribute('target'), '_blank');
  await shot(page, 'notice');
  await notice.getByRole('button', { name: '我已知悉并继续' }).click();
  const add = page.getByRole('dialog', { name: '添加学生' });
  await add.getByLabel('学生姓名').fill(' 王芳 ');
  await add.getByLabel('班内编号（选填）').fill('01');
  await add.getByLabel('小组编号（选填）').fill('1.5');
  await add.getByRole('button', { name: '保存学生' }).click();
  await add.getByText('请输入整数小组编号，留空表示未分组。').waitFor();
  assert.equal(writes('/roster').length, 0);
  await add.getByLabel('小组编号（选填）').fill('００７');
  await add.getByRole('button', { name: '保存学生' }).click();
  await page.getByText('班级名单已保存，同班教师将看到更新').waitFor();
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();
  assert.deepEqual(writes('/teacher/student-privacy').map((request) => request.json), [{ version: '2026-10-17' }]);
  assert.deepEqual(writes('/roster')[0].json, {
    expectedRevision: 0,
    label: '添加学生',
    students: [{ name: '王芳', number: '01', group: '7', active: true }],
  });

  // The second add does not ask again.
  await page.getByRole('button', { name: '添加学生' }).click();
  await page.getByRole('dialog', { name: '添加学生' }).getByLabel('学生姓名').fill('李雷');
  await page.getByRole('dialog', { name: '添加学生' }).getByRole('button', { name: '保存学生' }).click();
  await page.getByRole('cell', { name: '李雷', exact: true }).waitFor();
  assert.equal(noticeReads(), 1);
  await shot(page, 'list');

  // Deactivating moves 李雷 to the inactive list.
  await page.getByRole('button', { name: '停用李雷' }).click();
  await page.getByRole('dialog', { name: '停用这位学生？' }).getByRole('button', { name: '确认停用' }).click();
  await page.getByRole('cell', { name: '李雷', exact: true }).waitFor({ state: 'detached' });
  assert.equal(writes('/roster').at(-1).json.label, '停用学生');
  await page.getByLabel('学生状态').selectOption({ label: '已停用学生' });
  await page.getByRole('cell', { name: '已停用', exact: true }).waitFor();
  assert.equal(await page.getByRole('button', { name: '呼叫', exact: true }).isDisabled(), true);
  await page.getByLabel('学生状态').selectOption({ label: '在班学生（1）' });

  // Clearing needs the class name typed and sends an empty list without the notice.
  await more(page, '清空名单（可恢复）');
  const clear = page.getByRole('dialog', { name: '清空本班学生名单？' });
  assert.equal(await clear.getByRole('button', { name: '确认清空名单' }).isDisabled(), true);
  await clear.getByLabel('输入“高一（1）班”确认').fill('高一（1）班');
  await clear.getByRole('button', { name: '确认清空名单' }).click();
  await page.getByText('暂无学生').waitFor();
  assert.deepEqual(writes('/roster').at(-1).json, { expectedRevision: 3, label: '清空班级名单', students: [] });
  assert.equal(noticeReads(), 1);

  // Restoring the state before the clearing.
  await more(page, '修改记录');
  const history = page.getByRole('dialog', { name: '学生名单修改记录' });
  await history.getByText('清空班级名单').waitFor();
  await history.getByText('修改前有 2 位学生').first().waitFor();
  await shot(page, 'history');
  await history.getByRole('button', { name: '恢复之前名单' }).first().click();
  await page.getByRole('dialog', { name: '恢复这次修改前的名单？' }).getByRole('button', { name: '确认恢复' }).click();
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();
  const [restore] = writes('/roster/restore');
  assert.deepEqual(restore.json, { revisionId: roster.state.history[1].id, expectedRevision: 4 });
  await page.getByText('共 1 位 · 名单版本 V5').waitFor();

  // 120 more by paste: three pages, the header box spanning them.
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  await dialog.getByLabel('粘贴学生名单').fill(['姓名', ...Array.from({ length: 120 }, (_, index) => `学生${String(index).padStart(3, '0')}`)].join('\n'));
  await dialog.getByRole('button', { name: '选择导入列' }).click();
  await dialog.getByRole('button', { name: '预览导入' }).click();
  await dialog.getByRole('button', { name: '确认新增 120 人' }).click();
  await page.getByText('第 1 / 3 页 · 共 121 项').waitFor();
  await page.getByRole('button', { name: '下一页' }).click();
  await page.getByText('第 2 / 3 页 · 共 121 项').waitFor();
  await page.getByLabel('选择所有筛选结果中的在班学生').check();
  await page.getByText('已选择 121 位同学').waitFor();
  await shot(page, 'pager');
  await page.getByLabel('学生状态').selectOption({ label: '全部学生' });
  await page.getByText('已选择').waitFor({ state: 'detached' });

  // The export holds the active students.
  const [download] = await Promise.all([page.waitForEvent('download'), more(page, '导出')]);
  assert.equal(download.suggestedFilename(), '高一（1）班-学生名单.xlsx');
  const workbook = new ExcelJS.Workbook();
  await workbook.xlsx.load(readFileSync(await download.path()));
  assert.equal(workbook.worksheets[0].name, '学生名单');
  assert.equal(workbook.worksheets[0].actualRowCount, 122);
  assert.deepEqual(problems, []);
  await page.close();
});

test('import: paste to preview to one labelled change; an .xlsx chosen twice; an export imported back in replace mode', async () => {
  const students = [
        // A name that a spreadsheet would take for a formula: it must stay text both ways.
    { id: 'k1', name: '=HYPERLINK("http://a.cn","点")', number: '01', group: '3', active: true },
    { id: 'k2', name: '王芳', number: '', group: '', active: true },
    { id: 'k3', name: '韩梅梅', number: '12', group: '1', active: true },
  ];
  const { page, roster, problems } = await openStudents({ noticeAccepted: true, students });
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();

  // Paste: a sensitive column cannot be chosen; the change carries its label.
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  await dialog.getByLabel('粘贴学生名单').fill('姓名\t手机\n李雷\t13800000000\n"Han ""Mei"""\t13900000000');
  await dialog.getByRole('button', { name: '选择导入列' }).click();
  const nameChoices = await dialog.getByLabel('姓名所在列').locator('option').allTextContents();
  assert.deepEqual(nameChoices, ['请选择', '第 1 列（姓名）']);
  await shot(page, 'import-columns');
  await dialog.getByRole('button', { name: '预览导入' }).click();
  await dialog.getByText('已检查 2 位学生，将新增到 高一（1）班').waitFor();
  await dialog.getByRole('cell', { name: 'Han "Mei"', exact: true }).waitFor();
  await shot(page, 'import-preview');
  await dialog.getByRole('button', { name: '确认新增 2 人' }).click();
  await dialog.waitFor({ state: 'detached' });
  const added = writes('/roster').at(-1).json;
  assert.equal(added.label, '导入新增名单：2 人');
  assert.deepEqual(added.students.slice(3), [
    { name: '李雷', number: '', group: '', active: true },
    { name: 'Han "Mei"', number: '', group: '', active: true },
  ]);
  assert.ok(added.students.slice(0, 3).every((student, index) => student.id === students[index].id));
  assert.ok(!JSON.stringify(added).includes('138'));

  // Export, then import the file back replacing the roster: the same students come back.
  const before = roster.state.students.filter((student) => student.active);
  const [download] = await Promise.all([page.waitForEvent('download'), more(page, '导出')]);
  const exported = await download.path();
  const sheet = new ExcelJS.Workbook();
  await sheet.xlsx.load(readFileSync(exported));
  const rows = sheet.worksheets[0];
  assert.deepEqual(rows.getRow(1).values.slice(1), ['姓名', '班内编号', '小组（历史资料）']);
  assert.deepEqual(rows.getRow(1).getCell(1).fill.fgColor, { argb: 'FF245B48' });
  assert.equal(rows.getRow(2).getCell(1).type, ExcelJS.ValueType.String);
  assert.equal(rows.getRow(2).getCell(2).value, '01');
  assert.equal(rows.getRow(2).getCell(2).numFmt, '@');

  await page.getByRole('button', { name: '导入名单' }).click();
  await dialog.getByLabel('替换本班名单').check();
  const chooser = dialog.getByLabel('导入学生名单文件');
  await chooser.setInputFiles({ name: '名单.xls', mimeType: 'application/vnd.ms-excel', buffer: Buffer.from('x') });
  await dialog.getByText('请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。').waitFor();
  await chooser.setInputFiles({ name: download.suggestedFilename(), mimeType: 'application/octet-stream', buffer: readFileSync(exported) });
  await dialog.getByLabel('姓名所在列').waitFor();
  await dialog.getByLabel('班内编号所在列（选填）').selectOption({ label: '第 2 列（班内编号）' });
  const groupChoices = await dialog.getByLabel('班内编号所在列（选填）').locator('option').allTextContents();
  assert.ok(!groupChoices.some((text) => text.includes('小组')));
  await dialog.getByRole('button', { name: '预览导入' }).click();
  await dialog.getByText('当前 5 条名单将被替换，修改记录会保存替换前的名单。').waitFor();
  await dialog.getByRole('button', { name: '确认替换名单' }).click();
  await dialog.getByText('请准确输入班级名称后再替换名单。').waitFor();
  await dialog.getByLabel('输入“高一（1）班”确认替换').fill('高一（1）班');
  await dialog.getByRole('button', { name: '确认替换名单' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(writes('/roster').at(-1).json.label, '替换名单：5 人');
  const after = roster.state.students;
  assert.deepEqual(
    after.map(({ id, name, number, group, active }) => ({ id, name, number, group, active })),
    before.map(({ id, name, number, group, active }) => ({ id, name, number, group, active })),
  );
  assert.deepEqual(problems, []);
  await page.close();
});

test('import: crafted workbooks are read in a worker and refused with the text; nothing is sent, the page answers meanwhile', async () => {
  const students = [{ id: 'k1', name: '王芳', number: '01', group: '', active: true }];
  const { page, roster, problems } = await openStudents({ noticeAccepted: true, students });
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();
  const saved = { revision: roster.state.revision, students: structuredClone(roster.state.students) };
  const sent = journey.service.requests.filter((request) => request.method !== 'GET').length;
  const workers = [];
  page.on('worker', (worker) => workers.push(new Promise((resolve) => worker.once('close', resolve))));

  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  const chooser = dialog.getByLabel('导入学生名单文件');
  // The page's own timer, counting its turns while the dialog is reading.
  await page.evaluate(() => {
    window.turnsWhileReading = 0;
    setInterval(() => {
      if (document.querySelector('[role="dialog"] button[aria-busy="true"]') != null) window.turnsWhileReading += 1;
    }, 5);
  });
  const unreadable = '无法读取名单。请检查文件格式和行数，并重新保存为 .xlsx；每次最多 1000 名学生。';
  const crafted = [
    ['一格三百兆.xlsx', workbook(oneCellSheet(4 * k_mib - 1))],
    ['谎报大小.xlsx', workbook(formattedSheet(k_mib))],
    ['四十二万行.xlsx', workbook(manyRowsSheet())],
  ];
  for (const [name, buffer] of crafted) {
    await chooser.setInputFiles({ name, mimeType: 'application/octet-stream', buffer });
    await dialog.getByText(unreadable).waitFor();
    await dialog.locator('button[aria-busy="true"]').waitFor({ state: 'detached' });
    // Changing the mode clears the message for the next file.
    await dialog.getByLabel('替换本班名单').check();
    await dialog.getByLabel('新增到现有名单').check();
    await dialog.getByText(unreadable).waitFor({ state: 'detached' });
  }
  assert.equal(workers.length, crafted.length, 'each file is read in a worker of its own');
  await Promise.all(workers);
  assert.ok((await page.evaluate(() => window.turnsWhileReading)) > 0, 'the page went on running while reading');
  assert.equal(journey.service.requests.filter((request) => request.method !== 'GET').length, sent, 'nothing is sent');
  assert.deepEqual({ revision: roster.state.revision, students: roster.state.students }, saved, 'the saved roster stays whole');

  // The same dialog then reads a valid file.
  await chooser.setInputFiles({ name: '名单.csv', mimeType: 'text/csv', buffer: Buffer.from('姓名\n李雷\n') });
  await dialog.getByLabel('姓名所在列').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('a change refused as a conflict reloads the roster and keeps the dialog open with the message', async () => {
  const { page, roster } = await openStudents({ noticeAccepted: true, students: [{ id: 'k1', name: '王芳', number: '01', group: '', active: true }] });
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();
  await page.getByRole('button', { name: '编辑王芳' }).click();
  const edit = page.getByRole('dialog', { name: '编辑学生信息' });
  await edit.getByLabel('学生姓名').fill('王小芳');
  // Another teacher changes the roster meanwhile.
  roster.state.students = [...roster.state.students, { id: 'k2', name: '李雷', number: '', group: '', active: true }];
  roster.state.revision = 2;
  await edit.getByRole('button', { name: '保存学生' }).click();
  await edit.getByText('名单已被其他教师修改，请核对后重试。').waitFor();
  await page.getByRole('cell', { name: '李雷', exact: true }).waitFor();
  // The dialog still holds the old revision: saving again is refused before sending.
  const sent = writes('/roster').length;
  await edit.getByRole('button', { name: '保存学生' }).click();
  await edit.getByText('名单已由其他教师更新，请重新载入后核对。').waitFor();
  assert.equal(writes('/roster').length, sent);
  await page.close();
});

test('erasing one student and then all: no notice asked, the class name typed for all, the roster emptied', async () => {
  const { page, roster } = await openStudents({
    students: [
      { id: 'k1', name: '王芳', number: '01', group: '', active: true },
      { id: 'k2', name: '李雷', number: '02', group: '', active: true },
    ],
  });
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor();
  await page.getByLabel('选择王芳').check();
  await page.getByText('已选择 1 位同学').waitFor();
  await page.getByRole('button', { name: '删除王芳的信息' }).click();
  const one = page.getByRole('dialog', { name: '删除这位学生的信息？' });
  await one.getByRole('button', { name: '确认删除学生信息' }).click();
  await page.getByText('学生信息已删除，联网设备将同步清理').waitFor();
  await page.getByRole('cell', { name: '王芳', exact: true }).waitFor({ state: 'detached' });
  await page.getByText('已选择').waitFor({ state: 'detached' });
  assert.deepEqual(writes('/roster/erase').map((request) => request.json), [{ expectedRevision: 1, studentIds: ['k1'] }]);

  await more(page, '删除全部学生信息');
  const all = page.getByRole('dialog', { name: '删除全部学生信息？' });
  assert.equal(await all.getByRole('button', { name: '确认删除学生信息' }).isDisabled(), true);
  await all.getByLabel('输入“高一（1）班”确认').fill('高一（1）班');
  await all.getByRole('button', { name: '确认删除学生信息' }).click();
  await page.getByText('暂无学生').waitFor();
  assert.deepEqual(writes('/roster/erase').at(-1).json, { expectedRevision: 2, all: true });
  assert.deepEqual(roster.state.students, []);
  assert.equal(noticeReads(), 0);
  await page.close();
});

// The worst pasted text of the paste limit that still holds a roster: a header, 1,000 students
// and blank tab-separated lines up to 5,242,880 characters, each line break a Windows one.
const k_paste_limit = 5_242_880;
function worstRoster() {
  const head = `姓名\t班内编号\r\n${Array.from({ length: 1000 }, (_, at) => `学生${at}\t${String(at + 1).padStart(4, '0')}\r\n`).join('')}`;
  const blank = ' \t \r\n';
  return head + blank.repeat(Math.floor((k_paste_limit - head.length) / blank.length)) + ' '.repeat((k_paste_limit - head.length) % blank.length);
}

test('import: a paste at the limit is taken from the clipboard, shown as its size while the page answers, and read whole', async () => {
  const { page, problems } = await openStudents({ noticeAccepted: true });
  await journey.browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: journey.server.origin });
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  const pasteText = async (text) => {
    await page.evaluate((value) => navigator.clipboard.writeText(value), text);
    await dialog.getByRole('textbox', { name: '粘贴学生名单' }).focus();
    await page.keyboard.press('Control+V');
  };

  // One character past the limit: refused as it arrives, the text area left as it was.
  await dialog.getByRole('textbox', { name: '粘贴学生名单' }).fill('李雷');
  await pasteText('x'.repeat(k_paste_limit + 1));
  await dialog.getByText('名单内容请控制在 5 MB 以内。').waitFor();
  assert.equal(await dialog.getByRole('textbox', { name: '粘贴学生名单' }).inputValue(), '李雷');
  await dialog.getByRole('textbox', { name: '粘贴学生名单' }).fill('');

  const text = worstRoster();
  assert.equal(text.length, k_paste_limit);
  await pasteText(text);
  const summary = dialog.getByRole('group', { name: '粘贴学生名单' });
  await summary.waitFor();
  // Each Windows line break is one line feed, as the text area would have kept it.
  const breaks = text.split('\r\n').length - 1;
  const lines = breaks + (text.endsWith('\r\n') ? 0 : 1);
  const characters = k_paste_limit - breaks;
  assert.match(await summary.textContent(), new RegExp(`已粘贴 ${lines.toLocaleString('zh-CN')} 行、${characters.toLocaleString('zh-CN')} 个字符。`));
  assert.equal(await dialog.getByRole('textbox', { name: '粘贴学生名单' }).count(), 0, 'the text area does not hold the text');
  for (const [width, height] of [[1366, 850], [1024, 650]]) {
    await page.setViewportSize({ width, height });
    await shot(page, `paste-summary-${width}x${height}`);
  }
  // The page answers a click at once.
  await dialog.getByLabel('替换本班名单').check({ timeout: 5000 });
  await dialog.getByLabel('新增到现有名单').check({ timeout: 5000 });

  await dialog.getByRole('button', { name: '选择导入列' }).click();
  await dialog.getByLabel('姓名所在列').selectOption({ label: '第 1 列（姓名）' });
  await dialog.getByLabel('班内编号所在列（选填）').selectOption({ label: '第 2 列（班内编号）' });
  await dialog.getByRole('button', { name: '预览导入' }).click();
  await dialog.getByText('已检查 1000 位学生，将新增到 高一（1）班').waitFor();
  await dialog.getByRole('cell', { name: '学生999', exact: true }).waitFor();
  await dialog.getByRole('cell', { name: '1000', exact: true }).waitFor();

  // Back at the source, the kept text is gone with the rows read; a new paste can be cleared.
  await dialog.getByRole('button', { name: '返回修改' }).click();
  await dialog.getByRole('button', { name: '重新选择文件或粘贴' }).click();
  assert.equal(await dialog.getByRole('textbox', { name: '粘贴学生名单' }).inputValue(), '');
  await pasteText('\n'.repeat(1_048_576));
  await summary.getByText('已粘贴 1,048,576 行、1,048,576 个字符。', { exact: false }).waitFor();
  await summary.getByRole('button', { name: '清除粘贴内容' }).click();
  await dialog.getByRole('textbox', { name: '粘贴学生名单' }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

// Text dropped on the text area by the browser itself (a drag from another program), through
// the DevTools input domain: the page gets no paste event to read it by, only the text once it
// has landed.
async function dropText(page, target, text) {
  const box = await target.boundingBox();
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  const data = { items: [{ mimeType: 'text/plain', data: text }], dragOperationsMask: 1 };
  const session = await page.context().newCDPSession(page);
  for (const type of ['dragEnter', 'dragOver', 'drop']) await session.send('Input.dispatchDragEvent', { type, ...at, data });
  await session.detach();
}

test('import: typing past what the text area shows keeps every key', async () => {
  const { page, problems } = await openStudents({ noticeAccepted: true });
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  const box = dialog.getByRole('textbox', { name: '粘贴学生名单' });

  // 32,760 characters, then twelve keys typed one by one: the ninth crosses 32,768.
  const start = `姓名\t班内编号\n${'x'.repeat(32_760 - 8)}`;
  await box.fill(start);
  await page.keyboard.type('abcdefghijkl');
  assert.equal(await box.inputValue(), `${start}abcdefghijkl`);
  assert.equal(await dialog.getByRole('group', { name: '粘贴学生名单' }).count(), 0, 'typing never turns the text area into the summary');
  assert.deepEqual(problems, []);
  await page.close();
});

test('import: a drop past the paste limit gives back what was typed; a smaller one is kept aside with it', async () => {
  const { page, problems } = await openStudents({ noticeAccepted: true });
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  const box = dialog.getByRole('textbox', { name: '粘贴学生名单' });

  // A drop past the paste limit lands and is refused: the text area holds what was typed again.
  await box.fill('李雷\t01\n');
  await page.keyboard.type('韩梅梅 02');
  const typed = await box.inputValue();
  await dropText(page, box, 'x'.repeat(k_paste_limit + 1));
  await dialog.getByText('名单内容请控制在 5 MB 以内。').waitFor();
  assert.equal(await box.inputValue(), typed);

  // A smaller drop past what the text area shows is kept aside with the typed text in it.
  const dropped = 'y'.repeat(40_000);
  await dropText(page, box, dropped);
  const summary = dialog.getByRole('group', { name: '粘贴学生名单' });
  await summary.waitFor();
  assert.match(await summary.textContent(), new RegExp(`已粘贴 2 行、${(typed.length + dropped.length).toLocaleString('zh-CN')} 个字符。`));
  await shot(page, 'drop-summary');
  assert.deepEqual(problems, []);
  await page.close();
});

// The service sent one student's name as an object and another's number as a list, and a third
// student's number and group as numbers: the list shows the numbers as text and says which
// fields it cannot read; saves that edit other fields send those back as they came, never "".
test('a roster with an object for a name and a list for a number: saves keep both as they came', async () => {
  const k_name = { zh: '王芳' };
  const { page, roster, problems } = await openStudents({
    noticeAccepted: true,
    students: [
      { id: 's1', name: k_name, number: '01', group: '', active: true },
      { id: 's2', name: '李雷', number: ['07'], group: '', active: true },
      { id: 's3', name: '韩梅梅', number: 302, group: 4, active: true },
    ],
  });
  const row = (name) => page.locator('.students-table tbody tr', { hasText: name });
  await row('韩梅梅').waitFor();
  assert.deepEqual(await row('韩梅梅').locator('td').allInnerTexts().then((cells) => cells.slice(2, 4)), ['302', '4']);
  assert.deepEqual(await row('李雷').locator('td').allInnerTexts().then((cells) => cells.slice(2, 3)), ['无法读取']);
  await row('姓名无法读取').waitFor();
  await shot(page, 'unread-fields');

  // Editing 韩梅梅 alone: before the mend it was refused with "学生姓名不能为空。" under her name.
  await page.getByRole('button', { name: '编辑韩梅梅' }).click();
  let dialog = page.getByRole('dialog', { name: '编辑学生信息' });
  await dialog.getByLabel('小组编号（选填）').fill('5');
  await dialog.getByRole('button', { name: '保存学生' }).click();
  await page.getByText('班级名单已保存，同班教师将看到更新').waitFor();
  assert.deepEqual(writes('/roster').at(-1).json.students, [
    { id: 's1', name: k_name, number: '01', group: '', active: true },
    { id: 's2', name: '李雷', number: ['07'], group: '', active: true },
    { id: 's3', name: '韩梅梅', number: '302', group: '5', active: true },
  ]);

  // Naming the first student leaves 李雷's number, which nobody touched, as it came.
  await page.getByRole('button', { name: '编辑姓名无法读取' }).click();
  dialog = page.getByRole('dialog', { name: '编辑学生信息' });
  await dialog.getByText('原姓名无法读取，留空则保留原内容。').waitFor();
  await dialog.getByLabel(/^学生姓名/).fill('王芳');
  await dialog.getByRole('button', { name: '保存学生' }).click();
  await row('王芳').waitFor();
  assert.deepEqual(writes('/roster').at(-1).json.students[1], { id: 's2', name: '李雷', number: ['07'], group: '', active: true });
  assert.deepEqual(roster.state.students[1].number, ['07']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a refusal names the student at fault, not the field of the one being edited', async () => {
  const { page, problems } = await openStudents({
    noticeAccepted: true,
    students: [
      { id: 's1', name: '王芳', number: '01', group: '', active: true },
      { id: 's2', name: ' ', number: '09', group: '', active: true },
    ],
  });
  await page.getByRole('button', { name: '编辑王芳' }).click();
  const dialog = page.getByRole('dialog', { name: '编辑学生信息' });
  await dialog.getByLabel('小组编号（选填）').fill('2');
  const before = writes('/roster').length;
  await dialog.getByRole('button', { name: '保存学生' }).click();
  const alert = dialog.getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.innerText(), '名单第 2 位学生（09号）：学生姓名不能为空。');
  assert.equal(await alert.evaluate((element) => element.closest('.field') == null), true);
  assert.equal(writes('/roster').length, before);
  await shot(page, 'refusal-names-row');
  assert.deepEqual(problems, []);
  await page.close();
});
