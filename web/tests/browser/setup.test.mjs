// The first screens of a new installation in the built page: mode choice, class creation and
// recovery, the teacher's sign-in and registration, and the change of class, with the fake
// native side forwarding the identity flows to the fake classroom service.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { artifactFolder, installNodeNative, useJourney } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '高一（1）班', number: '100234', teacherCount: 0 };
const k_teacher = { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: '数学' };
const k_session = { accessToken: 'tdt_access', refreshToken: 'refresh-1', id: 's1', accountId: 'a1' };

function classroomRoutes() {
  journey.service.on('GET', '/classroom/sync', {
    json: { mode: 'full', cursor: '1', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  });
  journey.service.on('GET', '/classroom/me', { json: { class: k_class } });
}

async function openFresh(setup = () => {}) {
  const native = createFakeNative({ serviceBaseUrl: journey.service.baseUrl });
  setup(native);
  const page = await journey.freshPage();
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  return { page, native };
}

function identityRequests(path) {
  return journey.service.requests.filter((request) => request.path === path);
}

async function shot(page, name, sizes = [[1366, 850], [1024, 650]]) {
  for (const [width, height] of sizes) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(artifactFolder, `setup-${name}-${width}x${height}.png`), fullPage: true });
  }
}

test('fresh start: create a class, keep its papers, enter the library and stay there after a reload', async () => {
  const { page, native } = await openFresh();
  await page.getByRole('heading', { name: '选择使用身份' }).waitFor();
  assert.equal(await page.locator('#root').getAttribute('data-orvane-boot-ready'), 'true');
  await shot(page, 'mode');
  await page.getByRole('button', { name: '继续' }).click();
  await page.getByRole('heading', { name: '创建班级' }).waitFor();

  // Every field error at once.
  await page.getByRole('button', { name: '创建班级并绑定本机' }).click();
  for (const text of ['请填写班级名称', '教师加入密码至少需要 6 位', '教室管理密码至少需要 8 位', '请先确认本机的班级连接规则。']) {
    await page.getByText(text).waitFor();
  }
  await shot(page, 'create');

  await page.getByLabel('班级名称').fill(' 高一（1）班 ');
  await page.getByLabel('设置加入密码').fill('123456');
  await page.getByLabel('确认加入密码').fill('123456');
  await page.getByLabel('设置管理密码').fill('admin1234');
  await page.getByLabel('确认管理密码').fill('admin1234');
  await page.getByRole('checkbox').check();

  await journey.browser.context.setOffline(true);
  await page.getByRole('button', { name: '创建班级并绑定本机' }).click();
  await page.getByText('网络不可用。创建班级需要联网，请连接网络后重试。').waitFor();
  await journey.browser.context.setOffline(false);
  assert.equal(identityRequests('/classrooms').length, 0);

  journey.service.once('POST', '/classrooms', { status: 201, json: { token: 'cdt_secret', class: k_class, device: { id: 'b1' }, recoveryCode: 'ABCD-123456-EFGH-IJKL' } });
  classroomRoutes();
  await page.getByRole('button', { name: '创建班级并绑定本机' }).click();
  await page.getByRole('heading', { name: '高一（1）班，创建成功' }).waitFor();
  const [sent] = identityRequests('/classrooms');
  assert.equal(sent.headers.authorization, undefined);
  assert.match(sent.headers['idempotency-key'], /^[0-9a-f-]{36}$/);
  assert.deepEqual(sent.json, { deviceId: 'classroom-device-1', className: '高一（1）班', joinPassword: '123456', adminPassword: 'admin1234' });
  assert.equal(native.state.tokens.classroom, 'cdt_secret');
  assert.equal(await page.getByText('cdt_secret').count(), 0);

  // The clipboard refuses: the join text is saved as a file with a byte-order mark.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
  });
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '复制班级信息' }).click()]);
  assert.equal(download.suggestedFilename(), '班级加入信息.txt');
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(bytes.subarray(3).toString('utf8'), '班级：高一（1）班\n班级号：100234\n教师加入密码：123456\n请在“Orvane”教师端选择“加入班级”。');

  const [popup] = await Promise.all([
    page.waitForEvent('popup'),
    page.evaluate(() => {
      // Headless printing would wait on a dialog; the window's contents are what matter here.
      const open = window.open.bind(window);
      window.open = (...args) => {
        const win = open(...args);
        if (win) win.print = () => {};
        return win;
      };
    }).then(() => page.getByRole('button', { name: '打印班级信息' }).click()),
  ]);
  assert.equal(await popup.title(), '班级加入信息');
  assert.equal(await popup.locator('pre').textContent(), '班级：高一（1）班\n班级号：100234\n教师加入密码：123456\n请在“Orvane”教师端选择“加入班级”。');
  assert.deepEqual(popup.viewportSize() ?? { width: 700, height: 700 }, { width: 700, height: 700 });
  await popup.close();

  await page.getByRole('button', { name: '进入课件库' }).click();
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('qv-mode')), '"classroom"');
  await page.reload();
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  await page.close();
});

test('class recovery from the mode screen', async () => {
  const { page } = await openFresh();
  await page.getByRole('button', { name: '更换或重装了教室电脑？恢复已有班级' }).click();
  await page.getByLabel('班级号').fill('1002345678');
  assert.equal(await page.getByLabel('班级号').inputValue(), '100234');
  await page.getByLabel('班级恢复码').fill(' ABCD ');
  await page.getByLabel('教室管理密码').fill('admin1234');
  journey.service.once('POST', '/classrooms/recover', serviceError(403, 'RECOVERY_INVALID', '恢复码或管理密码不正确。'));
  await page.getByRole('button', { name: '验证并恢复' }).click();
  await page.getByText('恢复码或管理密码不正确。').waitFor();
  assert.equal(await page.getByLabel('班级恢复码').inputValue(), ' ABCD ');

  journey.service.once('POST', '/classrooms/recover', { json: { token: 'cdt_2', class: k_class, device: { id: 'b2' } } });
  classroomRoutes();
  await page.getByRole('button', { name: '验证并恢复' }).click();
  await page.getByRole('heading', { name: '高一（1）班，恢复完成' }).waitFor();
  const sent = identityRequests('/classrooms/recover');
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[1].json, { deviceId: 'classroom-device-1', classNumber: '100234', adminPassword: 'admin1234', recoveryCode: 'ABCD' });
  // Unchanged values: the retry is the same request.
  assert.equal(sent[1].headers['idempotency-key'], sent[0].headers['idempotency-key']);
  await page.getByRole('button', { name: '进入课件库' }).click();
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  await page.close();
});

async function teacherForm(page) {
  await page.getByRole('button', { name: /我是教师/ }).click();
  await page.getByRole('button', { name: '继续' }).click();
  await page.getByRole('heading', { name: '登录教师账号' }).waitFor();
}

test('teacher sign-in reaches the teacher shell', async () => {
  const { page, native } = await openFresh();
  await teacherForm(page);
  await shot(page, 'sign-in');
  await page.getByLabel('教师号').fill('Orvane');
  await page.getByLabel('密码', { exact: true }).fill('abcdefg1');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.getByText('教师号需为 4 至 20 位字母、数字或下划线，并且至少包含一个字母。').waitFor();

  journey.service.once('POST', '/auth/password/login', { json: { teacher: k_teacher, session: k_session } });
  await page.getByLabel('教师号').fill(' lin01 ');
  await page.getByRole('button', { name: '登录', exact: true }).click();
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  const [sent] = identityRequests('/auth/password/login');
  assert.equal(sent.headers['idempotency-key'], undefined);
  assert.equal(sent.headers.authorization, undefined);
  assert.deepEqual(sent.json, { teacherNumber: 'lin01', password: 'abcdefg1', deviceId: 'device-1', deviceName: 'Orvane 测试机', platform: 'windows' });
  assert.equal(native.state.tokens['teacher-refresh'], 'refresh-1');
  assert.equal(await page.evaluate(() => localStorage.getItem('qv-mode')), '"teacher"');
  await page.close();
});

test('registration: a refused attempt is retried with the same key, an edit makes a new one', async () => {
  const { page } = await openFresh();
  await teacherForm(page);
  await page.getByRole('tab', { name: '注册账号' }).click();
  await page.getByLabel('教师号').fill('lin01');
  await page.getByText('格式符合要求，是否重复将在提交注册时确认').waitFor();
  await page.getByLabel('设置密码').fill('abcdefg1');
  await page.getByLabel('确认密码').fill('abcdefg1');
  await page.getByLabel('教师姓名').fill('林老师');
  journey.service.once('POST', '/auth/register', serviceError(503, 'UNAVAILABLE', '服务维护中，请稍后重试。'));
  journey.service.once('POST', '/auth/register', serviceError(503, 'UNAVAILABLE', '服务维护中，请稍后重试。'));
  const submit = page.getByRole('button', { name: '注册并登录' });
  await submit.click();
  await page.getByText('服务维护中，请稍后重试。').waitFor();
  await submit.click();
  await page.getByText('服务维护中，请稍后重试。').waitFor();
  await page.waitForFunction(() => !document.querySelector('[aria-busy="true"]'));
  await page.getByLabel('教师姓名').fill('林老师A');
  journey.service.once('POST', '/auth/register', { status: 201, json: { teacher: k_teacher, session: k_session, recoveryCode: 'TRC-9' } });
  await submit.click();
  await page.getByRole('heading', { name: '请保存账号恢复码' }).waitFor();
  const keys = identityRequests('/auth/register').map((request) => request.headers['idempotency-key']);
  assert.equal(keys.length, 3);
  assert.equal(keys[1], keys[0]);
  assert.notEqual(keys[2], keys[1]);
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '保存到文件' }).click()]);
  assert.equal(download.suggestedFilename(), '教师账号-lin01-恢复码.txt');
  await page.getByRole('button', { name: '进入教师工作台' }).click();
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.close();
});

test('a bound computer starts in its class, not in the set-up', async () => {
  const { page } = await openFresh((native) => {
    native.state.tokens.classroom = 'cdt_1';
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
  });
  classroomRoutes();
  // The runtime authenticates the bound class and goes straight to the library.
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  await page.close();
});

test('a pending release brings the form back and sends the stored key', async () => {
  const { page, native } = await openFresh((fake) => {
    fake.state.tokens.classroom = 'cdt_1';
    fake.state.classroom = { classId: 'c1', bindingId: 'b1' };
    fake.state.releasePending = { key: 'stored-release-key', token: 'cdt_1' };
  });
  await page.getByRole('heading', { name: '继续确认解绑' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '暂不更换' }).count(), 0);
  await page.getByLabel('原班教室管理密码').fill('admin1234');
  await page.getByRole('checkbox').check();
  journey.service.once('POST', '/classroom/me/release-binding', { json: { status: 'released', classId: 'c1', bindingId: 'b1' } });
  await page.getByRole('button', { name: '继续确认解绑' }).click();
  await page.getByRole('heading', { name: '选择使用身份' }).waitFor();
  const [sent] = identityRequests('/classroom/me/release-binding');
  assert.equal(sent.headers['idempotency-key'], 'stored-release-key');
  assert.deepEqual(sent.json, { adminPassword: 'admin1234', confirmation: 'RELEASE' });
  assert.equal(native.state.releasePending, null);
  await page.close();
});
