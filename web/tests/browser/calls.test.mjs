// Call journeys of a bound classroom computer in the built page: a call arrives with the class
// snapshot, the panel shows it and the receipts go to the service (received, displayed, muted,
// acknowledged); the notices list it as ended and its details show the steps. A voice chosen in
// one window is what the voice settings of another window show.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '三年级二班', number: '100234', teacherCount: 1 };

function serviceCall(delivery) {
  const now = Date.now();
  return {
    id: 'call-1',
    classId: 'c1',
    content: '请李明（3号）、王芳同学到二楼办公室找张老师。',
    students: [
      { id: 's1', name: '李明', number: '3' },
      { id: 's2', name: '王芳', number: '' },
    ],
    teacher: { id: 't1', displayName: '张老师' },
    location: '二楼办公室',
    speechRequested: true,
    createdAt: new Date(now - 20_000).toISOString(),
    expiresAt: new Date(now + 600_000).toISOString(),
    deliveries: delivery == null ? [] : [delivery],
  };
}

// The service side of one call: the snapshot carries it, receipts build its delivery, the
// history answers it as it stands.
function scriptOneCall() {
  let delivery = null;
  const call = serviceCall(null);
  const current = () => ({ ...call, deliveries: delivery == null ? [] : [delivery] });
  journey.service.on('GET', '/classroom/sync', () => ({
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students: [] }, calls: [current()] } },
  }));
  journey.service.on('PUT', '/classroom/calls/call-1/receipt', (request) => {
    const body = request.json;
    const at = new Date().toISOString();
    delivery = { receiverInstanceId: body.receiverInstanceId ?? delivery?.receiverInstanceId ?? '', ...(delivery ?? {}) };
    const field = { received: 'deliveredAt', displayed: 'displayedAt', acknowledged: 'acknowledgedAt', dismissed: 'dismissedAt' }[body.stage];
    if (field) delivery[field] = at;
    if (body.audioStatus) Object.assign(delivery, { audioStatus: body.audioStatus, audioError: body.audioError });
    return { json: { status: 'applied', delivery } };
  });
  journey.service.on('GET', '/classroom/calls/history', () => ({ json: { calls: [current()], nextCursor: null } }));
}

const receipts = () =>
  journey.service.requests
    .filter((request) => request.method === 'PUT' && request.path === '/classroom/calls/call-1/receipt')
    .map((request) => request.json.stage ?? `audio:${request.json.audioStatus}`);

test('a call is shown, reported and acknowledged, then listed as ended with its details', async () => {
  const page = await journey.freshPage();
  const problems = watchProblems(page);
  scriptOneCall();
  await installNodeNative(page, boundClassroomNative(journey.service));
  await page.goto(`${journey.server.origin}/`);

  const panel = page.getByRole('region', { name: '收到学生呼叫' });
  await panel.waitFor();
  assert.equal(await panel.locator('.call-panel-names').textContent(), '李明、王芳');
  await panel.getByText('李明（3号） · 王芳').waitFor();
  await until(() => receipts().length === 3, 'the received, displayed and muted receipts');
  assert.deepEqual(receipts(), ['received', 'displayed', 'audio:muted']);
  await panel.getByText('教室已静音').waitFor();
  await panel.getByRole('button', { name: '开启声音并播报本条' }).waitFor();
  await page.screenshot({ path: `${artifactFolder}/calls-panel.png` });

  // The overlays share the window by place: a long toast covers neither the call panel's buttons
  // nor the sidebar, nor the task reminder (which the shell hides while a call is shown), at the
  // window sizes a classroom has.
  for (const size of [{ width: 1366, height: 850 }, { width: 1280, height: 720 }]) {
    await page.setViewportSize(size);
    const overlap = await page.evaluate(() => {
      const toast = document.createElement('div');
      toast.className = 'notice';
      toast.textContent = '课件校验失败，请重新下载。'.repeat(12);
      const reminder = document.createElement('div');
      reminder.className = 'task-reminder';
      reminder.textContent = '新的学习任务';
      document.body.append(toast, reminder);
      const box = (element) => element.getBoundingClientRect();
      const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
      const panel = box(document.querySelector('.call-panel'));
      const sidebar = box(document.querySelector('.sidebar'));
      const found = [];
      if (meets(box(toast), panel)) found.push('toast over the call panel');
      for (const [name, element] of [['toast', toast], ['reminder', reminder]]) {
        if (meets(box(element), sidebar)) found.push(`${name} over the sidebar`);
      }
      if (meets(box(toast), box(reminder))) found.push('toast over the reminder');
      if (meets(panel, sidebar)) found.push('call panel over the sidebar');
      toast.remove();
      reminder.remove();
      return found;
    });
    assert.deepEqual(overlap, [], `${size.width}×${size.height}`);
  }

  await panel.getByRole('button', { name: '知道了' }).click();
  await panel.waitFor({ state: 'detached' });
  assert.deepEqual(receipts(), ['received', 'displayed', 'audio:muted', 'acknowledged']);

  await page.locator('.topbar').getByText('课堂通知').click();
  await page.getByRole('tab', { name: '已结束' }).click();
  const card = page.locator('.call-card[data-call-id="call-1"]');
  await card.getByText('教室已确认').waitFor();
  assert.equal(await card.getByRole('button', { name: '已确认' }).isDisabled(), true);
  await page.getByRole('tab', { name: '待处理' }).click();
  await page.getByText('暂时没有课堂通告').waitFor();
  await page.getByRole('tab', { name: '已结束' }).click();
  await page.screenshot({ path: `${artifactFolder}/calls-notices-ended.png` });

  await card.getByRole('button', { name: '详情' }).click();
  const details = page.getByRole('dialog', { name: '呼叫详情' });
  await details.getByText('教室点击“知道了”').waitFor();
  const steps = await details.locator('.call-timeline li span:first-child').allTextContents();
  assert.deepEqual(steps, ['呼叫已发送', '教室已接收', '教室已显示', '教室点击“知道了”']);
  await details.getByText('已请求语音播报').waitFor();
  await page.screenshot({ path: `${artifactFolder}/calls-details.png` });
  assert.deepEqual(problems, []);
  await page.close();
});

// Local Chinese voices for the page, so the choice can be made where Debian has none.
function installVoices(page) {
  return page.addInitScript(() => {
    const voices = [
      { voiceURI: 'zh-a', name: '晓晓', lang: 'zh-CN', localService: true, default: true },
      { voiceURI: 'zh-b', name: '云希', lang: 'zh-CN', localService: true, default: false },
    ];
    const engine = {
      getVoices: () => voices,
      speak() {},
      cancel() {},
      addEventListener() {},
      removeEventListener() {},
    };
    Object.defineProperty(window, 'speechSynthesis', { value: engine, configurable: true });
  });
}

async function openVoiceSettings(page) {
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.topbar').getByText('课堂通知').click();
  await page.getByRole('button', { name: '播报音色' }).click();
  return page.getByRole('combobox', { name: '播报音色' });
}

test('a voice chosen in one window shows in the voice settings of another', async () => {
  journey.service.on('GET', '/classroom/sync', () => ({
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students: [] }, calls: [] } },
  }));
  journey.service.on('GET', '/classroom/calls/history', () => ({ json: { calls: [], nextCursor: null } }));
  const first = await journey.freshPage();
  const second = await journey.browser.context.newPage();
  const problems = [...watchProblems(first), ...watchProblems(second)];
  for (const page of [first, second]) {
    await installVoices(page);
    await installNodeNative(page, boundClassroomNative(journey.service));
  }
  const choiceA = await openVoiceSettings(first);
  const choiceB = await openVoiceSettings(second);
  assert.equal(await choiceB.locator('option:checked').textContent(), '自动（优先本机普通话）');

  await choiceA.selectOption({ label: '云希 · zh-CN' });
  await first.getByText('已保存在本机，下次播报使用此设置。').waitFor();
  await until(async () => (await choiceB.locator('option:checked').textContent()) === '云希 · zh-CN', 'the other window to follow');
  await second.screenshot({ path: `${artifactFolder}/calls-voice-other-window.png` });
  assert.deepEqual(problems, []);
  await first.close();
  await second.close();
});
