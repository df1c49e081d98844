// A bound classroom computer whose service sends numbers where texts belong, and a class name
// that is no text at all, in the built page: numbers show as their text (the sidebar, a call,
// the library, the class number in 教室管理 and what it copies); an unreadable class name never
// shows as "[object Object]", never reads as an unbound computer, and never lets the typed-name
// check of the reset pass on an empty name.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

function publication(title) {
  return {
    id: 'p1',
    classId: 'c1',
    coursewareId: 'cw-1',
    title,
    subject: '数学',
    owner: { id: 't1', displayName: '王老师' },
    lessonDate: '2026-09-01',
    updatedAt: '2026-09-01T01:00:00Z',
    version: { id: 'v1', number: 1, sizeBytes: 2_400_000, originalName: 'p1.pptx', sha256: 'ab'.repeat(32), uploadedAt: '2026-09-01T01:00:00Z', transferAvailable: true },
    classroom: { status: 'queued', progress: 0 },
  };
}

function liveCall(content) {
  const now = Date.now();
  return {
    id: 'k1',
    classId: 'c1',
    content,
    students: [{ id: 's1', name: '李明', number: 3 }],
    teacher: { id: 't1', displayName: '王老师' },
    location: '',
    speechRequested: false,
    createdAt: new Date(now - 10_000).toISOString(),
    expiresAt: new Date(now + 600_000).toISOString(),
    deliveries: [],
  };
}

async function openClassroom(classInfo, calls) {
  const native = boundClassroomNative(journey.service);
  journey.service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: classInfo, courseware: [publication(4021)], roster: { revision: 1, students: [] }, calls } },
  });
  journey.service.on('GET', '/classroom/events', { delayMs: 120_000, status: 204 });
  journey.service.on('PUT', '/classroom/calls/k1/receipt', { json: { status: 'ignored' } });
  journey.service.on('POST', '/classroom/admin/verify', { json: { verified: true } });
  journey.service.on('GET', '/classroom/teachers', { json: { teachers: [] } });
  const page = await journey.freshPage();
  await page.setViewportSize({ width: 1366, height: 850 });
  const problems = watchProblems(page);
  await page.addInitScript(() => {
    window.__copied = [];
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (text) => void window.__copied.push(text) } });
  });
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="classroom"]').waitFor();
  return { page, problems };
}

async function unlockManagement(page) {
  await page.locator('.sidebar').getByText('教室管理').click();
  await page.getByLabel('管理密码').fill('admin-pass');
  await page.getByRole('button', { name: '验证并进入' }).click();
  await page.getByRole('button', { name: '锁定管理页面' }).waitFor();
}

const bodyText = (page) => page.evaluate(() => document.body.innerText);

test('numbers sent for the class name and number, a call text and a courseware title show as their text', async () => {
  const { page, problems } = await openClassroom({ id: 'c1', name: 302, number: 100001, teacherCount: 1 }, [liveCall(302)]);
  assert.equal((await page.locator('.sidebar-device').innerText()).trim(), '302');
  const panel = page.getByRole('region', { name: '收到学生呼叫' });
  await panel.waitFor();
  await panel.getByText('302', { exact: true }).waitFor();
  await page.screenshot({ path: `${artifactFolder}/numbers-call.png` });
  await panel.getByRole('button', { name: '知道了' }).click();
  await panel.waitFor({ state: 'detached' });

  await page.locator('main').getByText('4021', { exact: true }).first().waitFor();
  await page.screenshot({ path: `${artifactFolder}/numbers-library.png` });
  await unlockManagement(page);
  await page.locator('code', { hasText: '100001' }).waitFor();
  assert.equal(await page.getByLabel('班级名称').inputValue(), '302');
  await page.getByRole('button', { name: '复制', exact: true }).click();
  await page.locator('.notice', { hasText: '已复制，可粘贴发送给任课教师' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__copied), ['班级：302\n班级号：100001']);
  await page.screenshot({ path: `${artifactFolder}/numbers-management.png` });
  assert.deepEqual(problems, []);
  await page.close();
});

test('an unreadable class name: a neutral sidebar, a release step without [object Object], no reset on an empty name', async () => {
  const { page, problems } = await openClassroom({ id: 'c1', name: { zh: '三年级二班' }, number: '100234', teacherCount: 1 }, []);
  assert.equal((await page.locator('.sidebar-device').innerText()).trim(), '当前班级');
  await unlockManagement(page);
  await page.getByRole('tab', { name: '安全与恢复' }).click();

  await page.getByRole('button', { name: '重置教室端' }).click();
  const reset = page.getByRole('dialog', { name: '确认重置教室端？' });
  await reset.getByText('重置不会解除本机与当前班级的绑定，也不会删除服务器课件。需要连接其他班级时，请使用“更换班级”。').waitFor();
  await reset.getByLabel('无法读取班级名称，暂时不能确认').waitFor();
  await reset.getByLabel('教室管理密码').fill('admin-pass');
  await reset.getByRole('button', { name: '确认重置' }).click();
  await reset.getByText('请准确输入当前班级名称，确认重置。').waitFor();
  await page.screenshot({ path: `${artifactFolder}/unread-name-reset.png` });
  await reset.getByRole('button', { name: '取消' }).click();
  await reset.getByRole('button', { name: '放弃修改' }).click();
  await reset.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: '更换班级' }).click();
  await page.getByText('即将解除本机与当前班级的连接，再选择创建或恢复另一个班级。').waitFor();
  await page.screenshot({ path: `${artifactFolder}/unread-name-release.png` });
  assert.equal((await bodyText(page)).includes('[object Object]'), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('an unreadable class number: 复制 and 复制班级信息 copy nothing and say so', async () => {
  const { page, problems } = await openClassroom({ id: 'c1', name: '三年级二班', number: { value: 100234 }, teacherCount: 1 }, []);
  await unlockManagement(page);
  await page.getByRole('button', { name: '复制', exact: true }).click();
  await page.locator('.notice', { hasText: '无法读取班级号，未复制班级信息' }).waitFor();
  await page.screenshot({ path: `${artifactFolder}/unread-number-copy.png` });
  await page.getByRole('tab', { name: '已加入教师' }).click();
  await page.getByRole('button', { name: '复制班级信息' }).click();
  await page.locator('.notice', { hasText: '无法读取班级号，未复制班级信息' }).waitFor();
  assert.deepEqual(await page.evaluate(() => window.__copied), []);
  assert.equal(await page.locator('.notice', { hasText: '已复制' }).count(), 0);
  assert.equal((await bodyText(page)).includes('[object Object]'), false);
  assert.deepEqual(problems, []);
  await page.close();
});
