// The teaching tools in the built page, signed in as a teacher whose cloud copies the fake
// service keeps: the timetable from installation through batch filling, a substitute, a
// cancelled day, a make-up, the periods, the week pattern and the statistics' batch
// confirmation, synchronised to the teacher's account; memos added, done and deleted; a plan
// of a class the teacher then left.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };
const k_one = { id: 'c1', name: '初一(1)班', number: '100201' };
const k_two = { id: 'c2', name: '初一(2)班', number: '100202' };

function signedInTeacher() {
  const native = createFakeNative({ serviceBaseUrl: journey.service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens['teacher-refresh'] = 'refresh-1';
  native.state.teacherOwner = { accountId: 'a1', sessionId: 'x1', teacherId: 't1' };
  return native;
}

// The service as the teacher's workspace sees it, with the given joined classes.
function scriptTeacher(classes) {
  const session = { accessToken: 'tdt_access', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString(), refreshToken: 'refresh-2', id: 'x1', accountId: 'a1' };
  journey.service.on('POST', '/auth/refresh', { json: { session, teacher: k_teacher } });
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  journey.service.stream('/teacher/events');
  const groups = classes.map((item) => ({ classId: item.id, roster: { revision: 1, students: [] }, history: [], calls: [], courseware: [] }));
  journey.service.on('GET', '/teacher/bootstrap', { json: { teacher: k_teacher, classes, groups, cursor: '1' } });
}

async function openTeachingTools(native) {
  const page = await journey.browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 1000 });
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.topbar-tab', { hasText: '教学工具' }).click();
  await page.locator('.tool-center').waitFor();
  return page;
}

async function installAndOpen(page, name) {
  await page.getByRole('tab', { name: /添加工具/ }).click();
  await page.locator('.tool-card', { hasText: name }).getByRole('button', { name: '安装插件' }).click();
  await page.getByRole('dialog', { name: `${name} · 安装插件` }).getByRole('button', { name: '安装插件' }).click();
  await page.getByText(`${name}已安装，可打开使用`).waitFor();
  await page.locator('.tool-card', { hasText: name }).getByRole('button', { name: '打开工具' }).click();
}

// The event stream held open is cut when the page closes or the service resets.
const ownProblems = (problems) => problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events`);

// Beijing dates of this week, as the page shows them.
function thisWeek() {
  const today = new Date(Date.now() + 8 * 3_600_000);
  const monday = new Date(today.getTime() - ((today.getUTCDay() + 6) % 7) * 86_400_000);
  const day = (offset) => new Date(monday.getTime() + offset * 86_400_000).toISOString().slice(0, 10);
  return { monday: day(0), tuesday: day(1), saturday: day(5) };
}

test('the timetable: batch filling, a substitute, a cancelled day, a make-up, periods, week pattern and confirmed lessons, synchronised', async () => {
  scriptTeacher([k_one, k_two]);
  const copies = journey.service.teachingTools();
  const page = await openTeachingTools(signedInTeacher());
  const problems = watchProblems(page);
  await installAndOpen(page, '我的课表');
  const grid = page.getByRole('table', { name: '我的课表 · 所有任教班级' });
  const cell = (label, day) => grid.locator('tbody tr', { has: page.locator('th', { hasText: label }) }).locator('td').nth(day);
  const week = thisWeek();

  await page.getByRole('button', { name: '批量排课' }).click();
  for (const label of ['上午 1', '上午 2', '上午 3']) await cell(label, 0).click();
  await page.getByText('已选择 3 个时段').waitFor();
  await page.getByRole('button', { name: '批量填写' }).click();
  const batch = page.getByRole('dialog', { name: '批量排课' });
  await batch.getByText('周一上午 1、周一上午 2、周一上午 3').waitFor();
  await batch.getByRole('button', { name: '应用到课表' }).click();
  await batch.waitFor({ state: 'detached' });
  assert.equal(await grid.getByText('初一(1)班').count(), 3);

  await cell('上午 1', 0).click();
  const editor = page.getByRole('dialog', { name: '修改课程' });
  await editor.getByRole('radio', { name: '其他老师代课' }).check();
  await editor.getByPlaceholder('请输入代课教师姓名').fill('王老师');
  await editor.getByRole('button', { name: '仅保存本次' }).click();
  await cell('上午 1', 0).getByText('王老师代课 · 仅本次').waitFor();

  await page.getByRole('button', { name: '时段设置' }).click();
  const periods = page.getByRole('dialog', { name: '时段设置' });
  await periods.getByRole('spinbutton', { name: /晚自习/ }).fill('2');
  await periods.getByRole('button', { name: '完成' }).click();
  await periods.waitFor({ state: 'detached' });
  assert.equal(await grid.locator('th', { hasText: '晚自习 3' }).count(), 0);

  await page.getByRole('button', { name: '停课与补课' }).click();
  const calendar = page.getByRole('dialog', { name: '停课与补课' });
  const cancel = calendar.getByRole('region', { name: '停课' });
  await cancel.getByLabel('开始日期').fill(week.tuesday);
  await cancel.getByLabel('结束日期').fill(week.tuesday);
  await cancel.getByRole('button', { name: '添加停课范围' }).click();
  await cancel.getByText(`${week.tuesday} 早读 → ${week.tuesday} 晚自习 2`).waitFor();
  const source = calendar.getByRole('group', { name: '原课程' });
  await source.getByLabel('从').selectOption('am2');
  await source.getByLabel('到').selectOption('am3');
  const target = calendar.getByRole('group', { name: '补到' });
  await target.getByLabel('到').selectOption('am2');
  await calendar.getByRole('button', { name: '添加补课安排' }).click();
  await calendar.getByText(`${week.monday} 上午 2至上午 3 → ${week.saturday} 上午 1至上午 2 · 2 节`).waitFor();
  await calendar.getByRole('button', { name: '完成' }).click();
  await page.getByRole('columnheader', { name: /周二.*停课/ }).waitFor();
  await page.getByRole('columnheader', { name: /周六.*补 2 节/ }).waitFor();
  assert.equal(await cell('上午 2', 5).getByText('补课').count(), 1);

  await page.getByRole('button', { name: '单周课表 · 自动' }).click();
  await page.getByRole('dialog', { name: '调整单双周' }).getByRole('button', { name: '本周用双周课表' }).click();
  await page.getByRole('button', { name: '双周课表 · 已调整' }).waitFor();
  await page.screenshot({ path: join(artifactFolder, 'teaching-timetable-week.png') });

  await page.getByRole('button', { name: '查看统计' }).click();
  await page.getByRole('button', { name: '批量确认' }).click();
  const chosen = page.getByTitle('未开始、已确认和他人代课的课程不可选择');
  const eligible = Number((await chosen.textContent()).match(/\/ (\d+) 节/)[1]);
  assert.ok(eligible >= 2, `eligible ${eligible}`);
  assert.equal(await page.getByRole('checkbox', { name: `选择 ${week.monday} am1` }).getAttribute('title'), '由他人代课，不计入本人课时');
  await page.getByRole('checkbox', { name: '全选待确认课程' }).check();
  await page.getByRole('button', { name: `确认已选 ${eligible} 节` }).click();
  await page.getByText(`已确认 ${eligible} 节课，课时统计已更新。`).waitFor();
  await page.screenshot({ path: join(artifactFolder, 'teaching-timetable-statistics.png') });

  // The cloud copy's line shows on the schedule.
  await page.getByRole('tab', { name: '周课表' }).click();
  await page.getByText('已同步到教师账号').waitFor();
  const copy = copies.get('teaching.timetable');
  assert.equal(copy.schemaVersion, 4);
  assert.equal(copy.items.length, 3);
  assert.deepEqual(copy.settings.dateOverrides.map((record) => [record.date, record.slotId, record.item.teacherName, record.item.taughtBySelf]), [[week.monday, 'am1', '王老师', false]]);
  assert.equal(copy.settings.holidays.length, 1);
  assert.deepEqual(copy.settings.makeups[0].pairs, [
    { sourceSlotId: 'am2', targetSlotId: 'am1' },
    { sourceSlotId: 'am3', targetSlotId: 'am2' },
  ]);
  assert.equal(copy.settings.slotCounts.night, 2);
  assert.deepEqual(copy.settings.weekOverrides, [{ monday: week.monday, pattern: 'even' }]);
  assert.equal(copy.settings.confirmations.length, eligible);
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('memos added, done and deleted; a plan keeps the class the teacher then left', async () => {
  scriptTeacher([k_one, k_two]);
  const copies = journey.service.teachingTools();
  const native = signedInTeacher();
  const page = await openTeachingTools(native);
  const problems = watchProblems(page);

  await installAndOpen(page, '教学备忘录');
  await page.getByText('暂无备忘').waitFor();
  await page.getByRole('button', { name: '添加备忘' }).first().click();
  const memo = page.getByRole('dialog', { name: '添加备忘' });
  await memo.getByPlaceholder('例如：准备下周的函数练习').fill('准备函数练习');
  await memo.getByPlaceholder('写下需要准备的内容或注意事项…').fill('第 3 节用');
  await memo.getByRole('button', { name: '保存备忘' }).click();
  await memo.waitFor({ state: 'detached' });
  // A click, not `check()`: the box follows the saved memo, so it stays unchecked (and
  // disabled) until the change is stored, which `check()` would take for a missed click.
  await page.getByRole('checkbox', { name: '准备函数练习' }).click();
  await page.getByRole('tab', { name: '已完成 1' }).waitFor();
  await page.getByText('已同步到教师账号').waitFor();
  assert.deepEqual(
    copies.get('teaching.memos').items.map((item) => [item.title, item.content, item.done]),
    [['准备函数练习', '第 3 节用', true]],
  );
  await page.getByRole('button', { name: '删除准备函数练习' }).click();
  await page.getByRole('dialog', { name: '确认删除这条资料？' }).getByRole('button', { name: '确认删除' }).click();
  await page.getByText('暂无备忘').waitFor();

  await page.getByRole('button', { name: '返回教学工具' }).click();
  await installAndOpen(page, '教学计划');
  await page.getByRole('button', { name: '新建计划' }).first().click();
  const plan = page.getByRole('dialog', { name: '添加教学计划' });
  await plan.getByPlaceholder('例如：第一章集合单元教学计划').fill('集合单元');
  await plan.getByRole('combobox', { name: /任教班级/ }).selectOption('c2');
  await plan.getByPlaceholder('本阶段希望学生理解或掌握什么？').fill('理解集合的表示');
  await plan.getByRole('button', { name: '保存计划' }).click();
  await plan.waitFor({ state: 'detached' });
  await page.getByText('初一(2)班 · 数学').waitFor();
  assert.deepEqual(ownProblems(problems), []);
  await page.close();

  // The teacher leaves 初一(2)班 elsewhere: this computer starts again with one class.
  journey.service.reset();
  scriptTeacher([k_one]);
  const kept = journey.service.teachingTools();
  for (const [toolId, copy] of copies) kept.set(toolId, copy);
  const again = await openTeachingTools(native);
  const laterProblems = watchProblems(again);
  await again.locator('.tool-card', { hasText: '教学计划' }).getByRole('button', { name: '打开工具' }).click();
  await again.getByText('初一(2)班（已退出） · 数学').waitFor();
  await again.getByRole('button', { name: '编辑' }).click();
  const edit = again.getByRole('dialog', { name: '编辑教学计划' });
  assert.equal(await edit.getByRole('combobox', { name: /任教班级/ }).locator('option:checked').textContent(), '初一(2)班（已退出）');
  await edit.getByRole('combobox', { name: '计划状态' }).selectOption('active');
  await edit.getByRole('button', { name: '保存计划' }).click();
  await edit.waitFor({ state: 'detached' });
  await again.getByRole('tab', { name: '进行中 1' }).waitFor();
  assert.deepEqual(ownProblems(laterProblems), []);
  await again.close();
});
