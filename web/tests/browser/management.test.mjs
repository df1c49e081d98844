// The classroom management page of a bound classroom computer in the built page, every request
// relayed by the fake native side: unlocking, renaming the class, removing a teacher, showing
// and saving the recovery code (never kept in any store), locking, restoring from the gate, and
// the destroy that the relay refuses, leaving everything local in place.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '三年级二班', number: '100234', teacherCount: 2 };
const k_code = 'CLS-RC-5521-QZ';
const k_teachers = [
  { id: '6f1c2b9e-4d1a-4c7e-9a51-2f0e8b7d6c11', displayName: '李老师', subject: '语文' },
  { id: '7a2d3c0f-5e2b-4d8f-8b62-3a1f9c8e7d22', displayName: '王老师', subject: '数学' },
];

function boundClassroom() {
  const { service } = journey;
  const native = boundClassroomNative(service);
  service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  });
  service.on('POST', '/classroom/admin/verify', { json: { verified: true } });
  service.on('GET', '/classroom/teachers', { json: { teachers: k_teachers } });
  service.on('POST', '/classroom/recovery-code/view', { json: { recoveryCode: k_code } });
  return native;
}

async function openManagement(native) {
  const page = await journey.browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 860 });
  await page.goto(`${journey.server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  await page.locator('.sidebar').getByText('教室管理').click();
  await page.getByText('请输入教室管理密码').waitFor();
  return page;
}

async function unlock(page, password = 'admin-pass') {
  await page.getByLabel('管理密码').fill(password);
  await page.getByRole('button', { name: '验证并进入' }).click();
  await page.getByRole('button', { name: '锁定管理页面' }).waitFor();
}

const requests = (method, path) => journey.service.requests.filter((request) => request.method === method && request.path === path);

async function downloaded(download) {
  const stream = await download.createReadStream();
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return Buffer.concat(chunks);
}

// Every place this computer keeps data: the page's local and session storage and the
// protected store's document as the native side received it.
async function kept(page, native) {
  const storages = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
  const writes = native.calls.filter((call) => call.command === 'write_student_cache').map((call) => JSON.stringify(call.args));
  return [storages, native.state.document ?? '', ...writes].join('\n');
}

test('unlock, rename, remove a teacher, show and save the recovery code, lock', async () => {
  const native = boundClassroom();
  const page = await openManagement(native);
  const problems = watchProblems(page);
  await page.screenshot({ path: `${artifactFolder}/management-gate.png` });
  await unlock(page);
  assert.deepEqual(requests('POST', '/classroom/admin/verify')[0].json, { adminPassword: 'admin-pass' });

  journey.service.once('PATCH', '/classroom/me', { json: { class: { ...k_class, name: '三年级二班（实验）' } } });
  await page.getByLabel('班级名称').fill('三年级二班（实验）');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.locator('.notice', { hasText: '班级名称已保存' }).waitFor();
  assert.deepEqual(requests('PATCH', '/classroom/me')[0].json, { className: '三年级二班（实验）', adminPassword: 'admin-pass' });
  await page.screenshot({ path: `${artifactFolder}/management-info.png` });

  await page.getByRole('tab', { name: '已加入教师' }).click();
  await page.getByText('共 2 位教师').waitFor();
  journey.service.once('DELETE', `/classroom/teachers/${k_teachers[0].id}`, { status: 204 });
  await page.locator(`[data-teacher-id="${k_teachers[0].id}"]`).getByRole('button', { name: '移除' }).click();
  const remove = page.getByRole('dialog', { name: '确认移除教师？' });
  await remove.getByText('语文 · 三年级二班（实验）').waitFor();
  await remove.getByRole('button', { name: '确认移除' }).click();
  await page.locator('.notice', { hasText: '已移除李老师，现有课件保留' }).waitFor();
  await page.getByText('共 1 位教师').waitFor();
  assert.deepEqual(requests('DELETE', `/classroom/teachers/${k_teachers[0].id}`)[0].json, { adminPassword: 'admin-pass' });
  await page.screenshot({ path: `${artifactFolder}/management-teachers.png` });

  await page.getByRole('tab', { name: '安全与恢复' }).click();
  await page.getByText('•••• •••••• •••• ••••').waitFor();
  await page.getByRole('button', { name: '验证查看' }).click();
  const verify = page.getByRole('dialog', { name: '验证教室管理密码' });
  await verify.getByLabel('教室管理密码').fill('typed-pass');
  await verify.getByRole('button', { name: '验证并查看' }).click();
  await page.getByText(k_code).waitFor();
  // The dialog uses the password typed in it, not the remembered one.
  assert.deepEqual(requests('POST', '/classroom/recovery-code/view').at(-1).json, { adminPassword: 'typed-pass' });
  await page.screenshot({ path: `${artifactFolder}/management-code-shown.png` });

  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '保存恢复码' }).click()]);
  assert.equal(download.suggestedFilename(), '三年级二班（实验）-恢复码.txt');
  const bytes = await downloaded(download);
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), `班级：三年级二班（实验）\n班级号：100234\n恢复码：${k_code}\n请勿提供给普通教师或学生。\n`);
  await page.locator('.notice', { hasText: '恢复码已保存' }).waitFor();

  // What is kept is read for real (the class record is there), and the code is not.
  assert.equal((await kept(page, native)).includes('100234'), true);
  assert.equal((await kept(page, native)).includes(k_code), false);
  assert.equal((await kept(page, native)).includes('admin-pass'), false);

  await page.getByRole('button', { name: '锁定管理页面' }).click();
  await page.getByText('请输入教室管理密码').waitFor();
  assert.equal(await page.getByText(k_code).count(), 0);
  assert.equal(await page.evaluate((code) => document.body.innerText.includes(code), k_code), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('运行设置: a failed read of the autostart state is shown and read again on request', async () => {
  const native = boundClassroom();
  const page = await openManagement(native);
  const problems = watchProblems(page);
  // The read made when the page is unlocked fails; the next one answers.
  native.fail('read_autostart_status', '只能为 Orvane主程序设置开机启动。');
  await unlock(page);
  await page.getByRole('tab', { name: '运行设置' }).click();
  const section = page.getByRole('region', { name: '运行设置' });
  await section.getByRole('alert').getByText('无法读取 Windows 开机启动状态。只能为 Orvane主程序设置开机启动。').waitFor();
  await page.screenshot({ path: `${artifactFolder}/management-autostart-failed.png` });
  native.state.autostart = { registered: true, targetMatches: true, windowsDisabled: false, enabled: true };
  await section.getByRole('button', { name: '重新读取' }).click();
  await section.getByRole('button', { name: '已开启' }).waitFor();
  assert.equal(await section.getByRole('alert').count(), 0);
  // The switch works again once the state is known.
  await section.getByRole('button', { name: '已开启' }).click();
  await section.getByRole('button', { name: '已关闭' }).waitFor();
  await page.locator('.notice', { hasText: '已关闭教室端开机启动' }).waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('restore from the gate with the typed password alone; destroy shows the network text', async () => {
  const native = boundClassroom();
  const page = await openManagement(native);
  const problems = watchProblems(page);

  await page.getByRole('button', { name: '需要迁移或恢复当前班级' }).click();
  const restore = page.getByRole('dialog', { name: '恢复当前班级' });
  await restore.getByLabel('当前班级恢复码').fill('WRONG-CODE');
  await restore.getByLabel('教室管理密码').fill('gate-typed');
  await restore.getByRole('button', { name: '验证恢复信息' }).click();
  await restore.getByText('恢复码或管理密码不正确，请检查后重试。').waitFor();
  await restore.getByLabel('当前班级恢复码').fill(` ${k_code} `);
  await restore.getByRole('button', { name: '验证恢复信息' }).click();
  await page.locator('.notice', { hasText: '恢复信息核验通过，当前班级绑定正常' }).waitFor();
  assert.equal(requests('POST', '/classroom/admin/verify').length, 0);
  assert.deepEqual(requests('POST', '/classroom/recovery-code/view').at(-1).json, { adminPassword: 'gate-typed' });

  await unlock(page);
  await page.getByRole('tab', { name: '安全与恢复' }).click();
  await page.getByRole('button', { name: '销毁班级' }).click();
  const destroy = page.getByRole('dialog', { name: '确认销毁班级资料？' });
  await destroy.getByLabel('请输入班级名称“三年级二班”确认').fill('三年级');
  await destroy.getByLabel('教室管理密码').fill('admin-pass');
  await destroy.getByRole('button', { name: '永久销毁班级' }).click();
  await destroy.getByText('请准确输入当前班级名称，确认销毁。').waitFor();
  await destroy.getByLabel('请输入班级名称“三年级二班”确认').fill('三年级二班');
  await destroy.getByRole('button', { name: '永久销毁班级' }).click();
  await destroy.getByText('无法连接班级同步服务器，请检查网络后重试。').waitFor();
  await page.screenshot({ path: `${artifactFolder}/management-destroy-refused.png` });
  assert.equal(requests('POST', '/classroom/destroy').length, 0);
  assert.equal(native.state.tokens.classroom, 'classroom-token');
  assert.notEqual(await page.evaluate(() => localStorage.getItem('qv-classroom')), null);

  await destroy.getByRole('button', { name: '取消' }).click();
  await destroy.getByRole('button', { name: '放弃修改' }).click();
  await destroy.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '更换班级', exact: true }).click();
  await page.locator('.app-setup[data-setup-step="release-binding"]').getByText('即将解除本机与三年级二班的连接，再选择创建或恢复另一个班级。').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});
