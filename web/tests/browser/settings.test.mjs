// The teacher's settings in the built page, signed in and talking to the fake classroom service
// directly: saving the profile (PATCH before the autostart change), renaming and removing a
// device, the recovery-code dialog that cannot close before the code is saved, and an account
// deletion that ends signed out with no pending record left.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { signedInTeacherNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_teacher = { id: 't1', teacherNumber: 'zhang01', displayName: '张老师', defaultSubject: '数学' };
const k_devices = [
  { id: 'd1', name: '办公室电脑', platform: 'windows', current: true, lastSeenAt: '2026-09-01T02:00:00Z', trustedAt: '2026-08-01T00:00:00Z' },
  { id: 'd2', name: '家里电脑', platform: 'windows', current: false, lastSeenAt: '2026-08-20T12:30:00Z', trustedAt: '2026-08-02T00:00:00Z' },
  { id: 'd3', name: '微信小程序', platform: 'wechat-mini-program', current: false, lastSeenAt: '2026-08-30T01:00:00Z', trustedAt: '2026-08-03T00:00:00Z' },
];

function signedInTeacher() {
  const { service } = journey;
  const native = signedInTeacherNative(service, k_teacher);
  native.state.autostart = { registered: true, targetMatches: true, windowsDisabled: false, enabled: true };
  service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  service.stream('/teacher/events');
  service.on('GET', '/teacher/bootstrap', {
    json: { teacher: k_teacher, classes: [{ id: 'c1', name: '三年级二班', number: '100234' }], groups: [], cursor: '1' },
  });
  service.on('GET', '/account/devices', { json: { devices: k_devices } });
  service.on('GET', '/account/wechat', { json: { bound: true } });
  return native;
}

async function openSettings(native) {
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.sidebar').getByText('个人设置').click();
  await page.locator('.settings-page').waitFor();
  return page;
}

const ownProblems = (problems) => problems.filter((problem) => problem !== `failed ${journey.service.baseUrl}/teacher/events`);
const requests = (method, path) => journey.service.requests.filter((request) => request.method === method && request.path === path);

test('save: PATCH /teacher/me, then set_autostart, then the profile', async () => {
  const native = signedInTeacher();
  const page = await openSettings(native);
  const problems = watchProblems(page);
  const order = [];
  journey.service.once('PATCH', '/teacher/me', () => {
    order.push('patch');
    return { json: { teacher: { ...k_teacher, displayName: '张明老师' } } };
  });
  const setAutostart = native.invoke;
  native.invoke = async (command, args) => {
    if (command === 'set_autostart') order.push(`set_autostart ${args.enabled}`);
    return setAutostart(command, args);
  };
  await page.getByRole('switch', { name: /开机启动/ }).waitFor();
  await page.getByLabel('教师姓名').fill('张明老师');
  await page.getByRole('switch', { name: /开机启动/ }).uncheck();
  await page.getByText('有未保存的修改').waitFor();
  await page.screenshot({ path: `${artifactFolder}/settings-dirty.png`, fullPage: true });
  await page.getByRole('button', { name: '保存设置' }).click();
  await page.getByText('个人设置已保存').waitFor();
  assert.deepEqual(order, ['patch', 'set_autostart false']);
  assert.deepEqual(requests('PATCH', '/teacher/me')[0].json, { displayName: '张明老师', defaultSubject: '数学' });
  assert.equal(native.state.autostart.enabled, false);
  await page.getByRole('button', { name: '已保存' }).waitFor();
  const profile = await page.evaluate(() => JSON.parse(localStorage.getItem('qv-profile')));
  assert.equal(profile.name, '张明老师');
  assert.equal(profile.startup, false);
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('devices: rename one, remove the mini program (unbinding WeChat)', async () => {
  const native = signedInTeacher();
  const page = await openSettings(native);
  const problems = watchProblems(page);
  const home = page.locator('[data-device-id="d2"]');
  await home.getByText('最近使用 2026-08-20 20:30 · 首次登录 2026-08-02 08:00').waitFor();
  await page.getByText('微信小程序：已绑定').waitFor();
  await page.screenshot({ path: `${artifactFolder}/settings-devices.png`, fullPage: true });

  journey.service.once('PATCH', '/account/devices/d2', { json: { device: { ...k_devices[1], name: '客厅电脑' } } });
  await home.getByRole('button', { name: '重命名' }).click();
  const rename = page.getByRole('dialog', { name: '重命名登录设备' });
  await rename.getByLabel('设备名称').fill('客厅电脑');
  await rename.getByRole('button', { name: '保存名称' }).click();
  await rename.waitFor({ state: 'detached' });
  await home.getByText('客厅电脑').waitFor();
  assert.deepEqual(requests('PATCH', '/account/devices/d2')[0].json, { name: '客厅电脑' });

  journey.service.once('DELETE', '/account/devices/d3', { status: 204 });
  await page.locator('[data-device-id="d3"]').getByRole('button', { name: '移除' }).click();
  const revoke = page.getByRole('dialog', { name: '移除登录设备' });
  await revoke.getByText('微信小程序将无法继续访问教师账号。').waitFor();
  await revoke.getByRole('button', { name: '确认移除' }).click();
  await page.getByText('该设备已退出教师账号').waitFor();
  await page.getByText('微信小程序：未绑定').waitFor();
  assert.equal(await page.locator('[data-device-id="d3"]').count(), 0);
  assert.equal(await page.getByRole('button', { name: '解除微信绑定' }).count(), 0);
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('recovery code: the dialog stays until the code is saved, the file is BOM-first', async () => {
  const native = signedInTeacher();
  const page = await openSettings(native);
  const problems = watchProblems(page);
  journey.service.once('POST', '/account/recovery-code/rotate', { json: { recoveryCode: 'RC-7788-XY' } });
  await page.getByRole('button', { name: '更新恢复码' }).click();
  const dialog = page.getByRole('dialog', { name: '更新账号恢复码' });
  await dialog.getByLabel('当前密码').fill('secret-123');
  await dialog.getByRole('button', { name: '生成新恢复码' }).click();
  await dialog.getByText('RC-7788-XY').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '关闭' }).count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 1);
  const done = dialog.getByRole('button', { name: '我已保存，完成' });
  assert.equal(await done.isDisabled(), true);
  await page.screenshot({ path: `${artifactFolder}/settings-recovery-code.png` });
  const [download] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: '保存到文件' }).click()]);
  assert.equal(download.suggestedFilename(), '教师账号-zhang01-恢复码.txt');
  const bytes = await new Promise((resolve, reject) => {
    download.createReadStream().then((stream) => {
      const chunks = [];
      stream.on('data', (chunk) => chunks.push(chunk));
      stream.on('end', () => resolve(Buffer.concat(chunks)));
      stream.on('error', reject);
    }, reject);
  });
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), 'Orvane · 教师账号恢复码\n教师号：zhang01\n恢复码：RC-7788-XY\n\n旧恢复码已失效，请妥善保管本文件。\n');
  await done.click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(requests('POST', '/account/recovery-code/rotate')[0].json, { currentPassword: 'secret-123' });
  assert.deepEqual(ownProblems(problems), []);
  await page.close();
});

test('deletion: a wrong password leaves no record; then deleted, purged and signed out', async () => {
  const native = signedInTeacher();
  const page = await openSettings(native);
  const problems = watchProblems(page);
  await page.getByRole('button', { name: '注销账号' }).click();
  const dialog = page.getByRole('dialog', { name: '注销教师账号' });
  await dialog.getByLabel('当前密码').fill('wrong-pass-1');
  await dialog.getByLabel('输入教师号 zhang01 以确认').fill('zhang01');
  await dialog.getByRole('checkbox').check();
  journey.service.once('DELETE', '/account', serviceError(403, 'CURRENT_PASSWORD_INCORRECT', '当前密码不正确。'));
  await dialog.getByRole('button', { name: '永久注销账号' }).click();
  await dialog.getByText('当前密码不正确。').waitFor();
  const pendingKeys = () => page.evaluate(() => Object.keys(localStorage).filter((key) => key.startsWith('qv-teacher-delete-pending:')));
  assert.deepEqual(await pendingKeys(), []);

  // The service deletes the account but the reply is lost; the confirmation says it is gone.
  journey.service.once('DELETE', '/account', { cut: true });
  journey.service.once('POST', '/auth/account/confirm-deletion', { json: { status: 'deleted' } });
  await dialog.getByLabel('当前密码').fill('right-pass-1');
  await page.screenshot({ path: `${artifactFolder}/settings-delete.png` });
  // This computer cannot remove the credentials the first time: the dialog stays deleted and
  // offers the local part again, without the service.
  native.state.logoutLocalFails = true;
  await dialog.getByRole('button', { name: '永久注销账号' }).click();
  const retry = dialog.getByRole('button', { name: '重试清除本机凭据' });
  await retry.waitFor();
  await dialog.locator('.form-error').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '取消' }).isDisabled(), true);
  const marked = await page.evaluate(() => JSON.parse(localStorage.getItem('qv-teacher-delete-pending:t1')));
  assert.equal(marked.remoteDeleted, true);
  await page.screenshot({ path: `${artifactFolder}/settings-delete-retry.png` });
  native.state.logoutLocalFails = false;
  await retry.click();
  await page.locator('.app-setup[data-setup-step="teacher-auth"]').waitFor();
  await page.getByText('教师账号已注销').waitFor();
  // The browser may send a request again on a connection that closed without a reply; every
  // send of this attempt carries the record's receipt key, and the retry sent none.
  const attempts = requests('DELETE', '/account').slice(1);
  assert.ok(attempts.length >= 1);
  assert.deepEqual(new Set(attempts.map((request) => request.headers['idempotency-key'])).size, 1);
  const [confirm] = requests('POST', '/auth/account/confirm-deletion');
  assert.equal(confirm.json.teacherId, 't1');
  assert.equal(confirm.json.receiptKey, attempts[0].headers['idempotency-key']);
  assert.equal(confirm.headers.authorization, undefined);
  assert.deepEqual(await pendingKeys(), []);
  assert.equal(native.state.tokens['teacher-refresh'], undefined);
  assert.equal((await page.evaluate(() => JSON.parse(localStorage.getItem('qv-profile') ?? '{}'))).id ?? '', '');
  await page.screenshot({ path: `${artifactFolder}/settings-deleted-signed-out.png` });
  // The refused and the cut deletion requests are this journey's own.
  assert.deepEqual(ownProblems(problems).filter((problem) => !/ \/v1\/account$/.test(problem) && problem !== `failed ${journey.service.baseUrl}/account`), []);
  await page.close();
});

test('deletion after a start with an unfinished one: the sign-in card no longer says the deletion is unfinished', async () => {
  const native = signedInTeacher();
  const { service } = journey;
  // The deletion of an earlier attempt is not known at the service yet.
  service.once('POST', '/auth/account/confirm-deletion', { json: { status: 'unknown' } });
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  const receiptKey = '6f1c2d3e-4a5b-4c6d-8e7f-901234567890';
  await page.addInitScript((record) => {
    if (sessionStorage.getItem('seeded') != null) return;
    sessionStorage.setItem('seeded', '1');
    localStorage.setItem('qv-teacher-delete-pending:t1', JSON.stringify(record));
  }, { teacherId: 't1', receiptKey, createdAt: Date.now() });
  await page.goto(`${journey.server.origin}/`);
  const unfinished = '该教师账号的注销恢复尚未完成，请联网后重新登录。只会清理已确认注销的账号资料。';
  await page.locator('.app-setup[data-setup-step="teacher-auth"]').getByText(unfinished).waitFor();

  service.once('POST', '/auth/password/login', {
    json: { teacher: k_teacher, session: { accessToken: 'tdt_access', refreshToken: 'refresh-3', id: 'x1', accountId: 'a1', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() } },
  });
  await page.getByLabel('教师号').fill('zhang01');
  await page.getByLabel('密码', { exact: true }).fill('right-pass-1');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.locator('.sidebar').getByText('个人设置').click();
  await page.getByRole('button', { name: '注销账号' }).click();
  const dialog = page.getByRole('dialog', { name: '注销教师账号' });
  await dialog.getByLabel('当前密码').fill('right-pass-1');
  await dialog.getByLabel('输入教师号 zhang01 以确认').fill('zhang01');
  await dialog.getByRole('checkbox').check();
  service.once('DELETE', '/account', { json: { status: 'deleted' } });
  await dialog.getByRole('button', { name: '永久注销账号' }).click();
  await page.locator('.app-setup[data-setup-step="teacher-auth"]').waitFor();
  await page.getByText('教师账号已注销').waitFor();
  assert.equal(requests('DELETE', '/account').at(-1).headers['idempotency-key'], receiptKey);
  assert.equal(await page.getByText(unfinished).count(), 0);
  await page.screenshot({ path: `${artifactFolder}/settings-deleted-after-unfinished.png` });
  await page.close();
});
