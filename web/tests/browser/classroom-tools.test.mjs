// The classroom countdown and random picker in the built program on a bound classroom
// computer, on the page's own clock: a countdown started from its fields runs to "时间到"
// and toasts, and a draw rolls for 720 ms before its result shows.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { before, test } from 'node:test';
import { boundClassroomNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, installOfflineAudioAndSpeech, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();
before(() => mkdirSync(artifactFolder, { recursive: true }));

const students = [
  { id: 's1', name: '张三', number: '1', active: true },
  { id: 's2', name: '李四', number: '2', active: true },
];

async function openToolCenter(given = null) {
  const page = given ?? (await journey.browser.context.newPage());
  const problems = watchProblems(page);
  journey.service.on('GET', '/classroom/sync', {
    json: {
      mode: 'full',
      reason: 'initial',
      cursor: '3',
      snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 1 }, courseware: [], roster: { revision: 1, students }, calls: [] },
    },
  });
  const native = boundClassroomNative(journey.service);
  await installNodeNative(page, native);
  await page.clock.install();
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await page.locator('.topbar-tab', { hasText: '课堂工具' }).click();
  await page.locator('.tool-center').waitFor();
  return { page, problems };
}

async function installAndOpen(page, name) {
  await page.getByRole('tab', { name: /添加工具/ }).click();
  await page.locator('.tool-card', { hasText: name }).getByRole('button', { name: '安装插件' }).click();
  await page.getByRole('dialog', { name: `${name} · 安装插件` }).getByRole('button', { name: '安装插件' }).click();
  await page.getByText(`${name}已安装，可打开使用`).waitFor();
  await page.locator('.tool-card', { hasText: name }).getByRole('button', { name: /打开/ }).first().click();
}

test('a countdown started from its fields finishes at its deadline', async () => {
  const { page, problems } = await openToolCenter();
  await installAndOpen(page, '课堂计时器');
  await page.locator('.countdown-page').waitFor();
  await page.getByLabel('分钟').fill('0');
  await page.getByLabel('秒').fill('3');
  assert.equal(await page.getByRole('timer').innerText(), '00:03');
  await page.getByRole('button', { name: '开始计时' }).click();
  await page.getByText('进行中').waitFor();
  await page.clock.runFor(1_200);
  assert.equal(await page.getByRole('timer').innerText(), '00:02');
  await page.clock.runFor(2_000);
  await page.locator('.countdown-phase', { hasText: '时间到' }).waitFor();
  await page.getByText('课堂倒计时结束').first().waitFor();
  assert.equal(await page.getByRole('timer').innerText(), '00:00');
  await page.screenshot({ path: join(artifactFolder, 'countdown-finished.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a draw rolls the names, then shows one student of the class', async () => {
  const { page, problems } = await openToolCenter();
  await installAndOpen(page, '课堂抽人');
  await page.locator('.picker-page').waitFor();
  await page.getByText('2 位在班学生').waitFor();
  await page.getByRole('button', { name: '开始抽取' }).click();
  await page.getByText('正在随机抽取，请稍候…').waitFor();
  await page.clock.runFor(800);
  await page.getByText('本次抽中 1 位同学').waitFor();
  const drawn = await page.locator('.picker-student strong').innerText();
  assert.ok(['张三', '李四'].includes(drawn), drawn);
  await page.getByText('本轮可抽 1 / 2 人').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'picker-drawn.png') });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a countdown ending during a spoken draw stays silent; the sample beeps render as two bursts; the draw in full screen', async () => {
  const page = await journey.browser.context.newPage();
  await installOfflineAudioAndSpeech(page);
  const { problems } = await openToolCenter(page);
  await installAndOpen(page, '课堂计时器');
  await page.getByLabel('分钟').fill('0');
  await page.getByLabel('秒').fill('5');
  await page.getByRole('button', { name: '开始计时' }).click();
  await page.getByText('进行中').waitFor();
  await page.getByRole('button', { name: '返回课堂工具' }).click();

  await installAndOpen(page, '课堂抽人');
  await page.locator('.picker-page').waitFor();
  await page.getByText('自动播报姓名').click();
  await page.getByRole('checkbox', { name: /自动播报姓名/ }).and(page.locator(':checked')).waitFor();
  await page.getByRole('button', { name: '开始抽取' }).click();
  await page.getByText('正在随机抽取，请稍候…').waitFor();
  const speaking = page.getByText('正在播报姓名…');
  for (let i = 0; i < 20 && !(await speaking.isVisible()); i += 1) await page.clock.runFor(100);
  await speaking.waitFor();
  const text = await page.evaluate(() => window.__spoken.at(-1).text);
  const drawn = await page.locator('.picker-student strong').innerText();
  assert.match(text, new RegExp(`^请${drawn}（\\d号）同学参与本次课堂活动。$`));
  await page.getByRole('button', { name: '全屏展示' }).click();
  await page.getByRole('button', { name: '退出全屏' }).waitFor();
  await page.screenshot({ path: join(artifactFolder, 'picker-fullscreen-speaking.png') });

  // The countdown ends while the name is spoken: it toasts, and no tone is made.
  await page.clock.runFor(5_000);
  await page.getByText('课堂倒计时结束').first().waitFor();
  assert.equal(await page.evaluate(() => window.__audio.oscillators), 0);
  await page.evaluate(() => window.__endSpeech());
  await page.getByText('姓名播报完成').waitFor();
  await page.getByRole('button', { name: '退出全屏' }).click();
  await page.getByRole('button', { name: '返回课堂工具' }).click();

  await page.locator('.tool-card', { hasText: '课堂计时器' }).getByRole('button', { name: /打开/ }).first().click();
  await page.locator('.countdown-phase', { hasText: '时间到' }).waitFor();
  await page.getByRole('button', { name: '试听提示音' }).click();
  await page.getByText('已播放提示音').waitFor();
  const peaks = await page.evaluate(async () => {
    const [context] = window.__audio.contexts;
    const samples = (await context.startRendering()).getChannelData(0);
    const peak = (from, to) => {
      let most = 0;
      for (let i = Math.round(from * 48_000); i < Math.round(to * 48_000); i += 1) most = Math.max(most, Math.abs(samples[i]));
      return most;
    };
    return { oscillators: window.__audio.oscillators, first: peak(0, 0.05), gap: peak(0.25, 0.3), second: peak(0.3, 0.35), after: peak(0.55, 1) };
  });
  assert.equal(peaks.oscillators, 2);
  for (const burst of [peaks.first, peaks.second]) assert.ok(burst > 0.14 && burst <= 0.165, `burst peak ${burst}`);
  assert.ok(peaks.gap < 0.002, `gap ${peaks.gap}`);
  assert.ok(peaks.after < 0.002, `after ${peaks.after}`);
  assert.deepEqual(problems, []);
  await page.close();
});
