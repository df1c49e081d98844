// The built pages load under the program's content policy with a fake native bridge.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installFakeBridge, installNodeNative, usePages, watchProblems } from './harness.mjs';

const site = usePages();

async function calls(page) {
  return page.evaluate(() => window.__orvaneCalls.map((call) => call.command));
}

const classroomIdentity = {
  deviceId: 'd1',
  classroomDeviceId: 'd1',
  deviceName: '教室电脑',
  hasLegacyTeacherToken: false,
  hasTeacherSession: false,
  teacherSessionCorrupted: false,
  hasClassroomIdentity: true,
  classroomReleasePending: false,
  classroomReleaseKey: null,
  classroomClassId: 'c1',
  classroomBindingId: 'b1',
};

function snapshot(calls) {
  return {
    status: 200,
    requestId: null,
    retryAfter: null,
    body: {
      mode: 'full',
      cursor: '3',
      snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 1 }, courseware: [], roster: { revision: 1, students: [] }, calls },
    },
  };
}

const boundClassroom = (calls) => ({
  load_device_identity: classroomIdentity,
  classroom_api_request: snapshot(calls),
  list_courseware_cache: [],
});

test('a normal start shows the window twice and comes up with the boot-ready marker', async () => {
  const page = await site.browser.context.newPage();
  const problems = watchProblems(page);
  await installFakeBridge(page, { is_background_launch: false, ...boundClassroom([]) });
  await page.goto(`${site.server.origin}/`);
  await page.locator('#root[data-app="quorvel-preview"][data-orvane-boot-ready="true"] .app-frame').waitFor();
  const seen = await calls(page);
  assert.deepEqual(seen.slice(0, 6), [
    'is_background_launch',
    'plugin:window|show',
    'read_student_cache',
    'write_student_cache',
    'load_device_identity',
    'classroom_api_request',
  ]);
  assert.equal(seen.filter((command) => command === 'plugin:window|show').length, 2);
  assert.equal(await page.locator('.sidebar-device strong').textContent(), '一班');
  assert.deepEqual(problems, []);
  await page.close();
});

for (const [name, calls_, shows] of [
  ['a background launch of a bound classroom stays hidden', [], 0],
  ['a background launch with a live call is shown', [{ id: 'k1', classId: 'c1', createdAt: new Date().toISOString(), expiresAt: new Date(Date.now() + 600_000).toISOString(), students: [] }], 1],
]) {
  test(name, async () => {
    const page = await site.browser.context.newPage();
    const problems = watchProblems(page);
    await installFakeBridge(page, { is_background_launch: true, ...boundClassroom(calls_) });
    await page.goto(`${site.server.origin}/index.html`);
    await page.locator('#root[data-orvane-boot-ready="true"]').waitFor();
    assert.equal((await calls(page)).filter((command) => command === 'plugin:window|show').length, shows);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a failing bridge ends on the failure screen, shown', async () => {
  const page = await site.browser.context.newPage();
  await installFakeBridge(page, { is_background_launch: { reject: 'NATIVE_BRIDGE_UNAVAILABLE' } });
  await page.goto(`${site.server.origin}/`);
  await page.getByText('错误编号：APP_STARTUP_FAILED').waitFor();
  assert.ok((await calls(page)).includes('show_classroom_window'));
  assert.equal(await page.locator('#root').getAttribute('data-orvane-boot-ready'), null);
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('orvane-ui-failure-v1')));
  assert.equal(stored.stage, 'window-prepare');
  await page.close();
});

test('a background start of a bound classroom whose first render fails ends on the failure screen, shown', async () => {
  const page = await site.browser.context.newPage();
  // The first render fails: the network state the root reads as it first renders cannot be
  // read. (A mistyped service field no longer fails a render; it shows as empty.)
  await page.addInitScript(() => {
    Object.defineProperty(Navigator.prototype, 'onLine', {
      get() {
        throw new Error('network state unavailable');
      },
    });
  });
  await installFakeBridge(page, { is_background_launch: true, ...boundClassroom([]) });
  await page.goto(`${site.server.origin}/index.html`);
  await page.getByText('错误编号：UI_RENDER_FAILED').waitFor();
  const seen = await calls(page);
  assert.ok(seen.includes('show_classroom_window'), JSON.stringify(seen));
  assert.equal(seen.includes('set_classroom_tray'), false);
  assert.equal(await page.locator('#root').getAttribute('data-orvane-boot-ready'), null);
  await page.close();
});

test('a damaged store with a plain copy left refuses the rebuild without a native call', async () => {
  const page = await site.freshPage();
  await installFakeBridge(page, { is_background_launch: false, read_student_cache: { reject: 'CACHE_JSON_INVALID' } });
  await page.addInitScript(() => localStorage.setItem('qv-school-v1-corrupt', 'old'));
  await page.goto(`${site.server.origin}/`);
  await page.getByText('错误编号：PRIVATE_CACHE_INIT_FAILED').waitFor();
  await page.getByText('尝试保留原件并重建缓存').click();
  await page.getByText('确认保留原件并重建').click();
  await page.getByText('仍有待迁移的本机资料，已停止重建并保留原件。请保存诊断文件联系维护人员。').waitFor();
  assert.ok(!(await calls(page)).includes('rebuild_student_cache'));
  await page.close();
});

test('a damaged store is rebuilt on confirmation and the reload comes up', async () => {
  const page = await site.freshPage();
  const native = createFakeNative();
  native.define('is_background_launch', () => false);
  native.fail('read_student_cache', 'CACHE_JSON_INVALID');
  await installNodeNative(page, native);
  await page.goto(`${site.server.origin}/`);
  await page.getByText('错误编号：PRIVATE_CACHE_INIT_FAILED').waitFor();
  // The failure path showed the window through the classroom window command.
  assert.ok(native.calls.some((call) => call.command === 'show_classroom_window'));
  await page.getByText('尝试保留原件并重建缓存').click();
  await page.getByText('确认保留原件并重建').click();
  await page.getByText(/异常原件已加密备份，缓存已重建/).waitFor();
  assert.equal(native.count('rebuild_student_cache'), 1);
  assert.equal(native.state.document, '{"schema":1,"entries":{}}');
  await page.getByRole('button', { name: '重新加载' }).click();
  await page.locator('#root[data-orvane-boot-ready="true"]').waitFor();
  assert.equal(await page.getByText('错误编号：PRIVATE_CACHE_INIT_FAILED').count(), 0);
  await page.close();
});

test('a store that cannot be decrypted on a classroom computer offers no rebuild', async () => {
  const page = await site.freshPage();
  const native = createFakeNative();
  native.define('is_background_launch', () => false);
  native.fail('read_student_cache', 'CACHE_DECRYPT_FAILED');
  await installNodeNative(page, native);
  await page.addInitScript(() => localStorage.setItem('qv-mode', '"classroom"'));
  await page.goto(`${site.server.origin}/`);
  await page.getByText('本机缓存暂时不可用').waitFor();
  assert.equal(await page.getByText('尝试保留原件并重建缓存').count(), 0);
  const record = JSON.parse(await page.evaluate(() => localStorage.getItem('orvane-ui-failure-v1')));
  assert.deepEqual([record.nativeCode, record.reason], ['CACHE_DECRYPT_FAILED', 'protected-cache-unreadable']);
  await page.close();
});

test('the diagnostics are saved as a UTF-8 file with a byte-order mark, and a refused copy opens them', async () => {
  const page = await site.freshPage();
  await installFakeBridge(page, { is_background_launch: { reject: 'NATIVE_BRIDGE_UNAVAILABLE' } });
  await page.addInitScript(() => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: () => Promise.reject(new Error('refused')) } });
  });
  await page.goto(`${site.server.origin}/`);
  await page.getByText('错误编号：APP_STARTUP_FAILED').waitFor();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '保存诊断文件' }).click()]);
  assert.equal(download.suggestedFilename(), 'Orvane-UI-Diagnostics.json');
  const bytes = readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(JSON.parse(bytes.subarray(3).toString('utf8')).code, 'APP_STARTUP_FAILED');
  await page.getByRole('button', { name: '复制诊断信息' }).click();
  await page.getByText('无法自动复制，请选择下方诊断信息后复制。').waitFor();
  assert.equal(await page.locator('details[open] textarea').count(), 1);
  await page.close();
});

for (const [width, height] of [
  [1366, 850],
  [1024, 650],
]) {
  test(`the first screen fits ${width}x${height} without horizontal overflow`, async () => {
    const page = await site.browser.context.newPage();
    await page.setViewportSize({ width, height });
    await installFakeBridge(page, { is_background_launch: false, ...boundClassroom([]) });
    await page.goto(`${site.server.origin}/`);
    await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `overflow ${overflow}px`);
    await page.screenshot({ path: `${artifactFolder}/first-screen-${width}x${height}.png` });
    await page.close();
  });
}

test('the pet page loads its modules under the policy', async () => {
  const page = await site.browser.context.newPage();
  const problems = watchProblems(page);
  await installFakeBridge(page);
  const response = await page.goto(`${site.server.origin}/pet-desktop.html`);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  await page.waitForLoadState('networkidle');
  assert.equal(await page.title(), 'Orvane · 桌面荣誉宠物');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the policy refuses scripts and connections to other origins', async () => {
  const page = await site.browser.context.newPage();
  const refusals = [];
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) refusals.push(message.text());
  });
  await installFakeBridge(page, { is_background_launch: true });
  await page.goto(`${site.server.origin}/`);
  // The reports come as events once the browser refused each load: both are awaited, at most 30 s.
  const violated = await page.evaluate(async () => {
    const directives = [];
    const both = () => ['script-src', 'connect-src'].every((wanted) => directives.some((directive) => directive.startsWith(wanted)));
    const reported = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (event) => {
        directives.push(event.violatedDirective);
        if (both()) resolve();
      });
      setTimeout(resolve, 30_000);
    });
    const script = document.createElement('script');
    script.src = 'https://example.invalid/x.js';
    document.head.append(script);
    await fetch('https://elsewhere.invalid/').catch(() => {});
    await reported;
    return directives;
  });
  assert.ok(violated.some((directive) => directive.startsWith('script-src')), violated.join());
  assert.ok(violated.some((directive) => directive.startsWith('connect-src')), violated.join());
  assert.ok(refusals.length >= 1);
  await page.close();
});

test('two windows creating one subject at once store it once', async () => {
  const native = createFakeNative();
  native.define('is_background_launch', () => false);
  // A signed-in teacher whose service is out of reach starts from the stored profile.
  native.state.tokens = { 'teacher-refresh': 'r1' };
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  const first = await site.freshPage();
  const second = await site.browser.context.newPage();
  await first.evaluate(() => localStorage.setItem('qv-profile', JSON.stringify({ id: 't1', name: '王老师', subject: '数学' })));
  const pages = [first, second];
  for (const page of pages) {
    await installNodeNative(page, native);
    await page.goto(`${site.server.origin}/`);
    await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
    await page.getByRole('navigation', { name: '导航', exact: true }).getByRole('button', { name: '加入班级' }).click();
    await page.getByRole('button', { name: '新建学科' }).click();
    await page.getByPlaceholder('输入学科名称').fill('书法');
  }
  // The creations take their turns on the windows' lock in an order the test sets with turns of
  // its own: one before both, so that both wait, and one between them. A window's stored list
  // reaches another window's copy a moment after it is written, so the turn between them lets
  // the first one's subject arrive in the second window before the second creation reads it,
  // inside the lock, and refuses it. (Clicks racing each other showed this only when the machine
  // happened to interleave them.)
  const lock = 'quorvel-subjects:qv-subjects-v1:t1';
  const queueTurn = (page, turn) =>
    page.evaluate(
      ([name, id]) => {
        const entry = {};
        entry.granted = new Promise((granted) =>
          navigator.locks.request(name, () => new Promise((release) => ((entry.release = release), granted()))),
        );
        window.__turns = { ...window.__turns, [id]: entry };
      },
      [lock, turn],
    );
  // Waits until `count` requests wait on the lock, for at most 30 s.
  const waiting = async (count) => {
    const seen = await first.evaluate(
      async ([name, n]) => {
        const deadline = performance.now() + 30_000;
        for (;;) {
          const state = await navigator.locks.query();
          if (state.pending.filter((request) => request.name === name).length === n) return null;
          if (performance.now() > deadline) return { locks: state, stored: localStorage.getItem('qv-subjects-v1:t1') };
          await new Promise((resolve) => setTimeout(resolve, 50));
        }
      },
      [lock, count],
    );
    assert.equal(seen, null, `${count} request(s) should wait on the lock; saw ${JSON.stringify(seen)}`);
  };
  await queueTurn(first, 'before');
  await first.evaluate(() => window.__turns.before.granted);
  await first.getByRole('button', { name: '创建并选用' }).click();
  await waiting(1);
  await queueTurn(second, 'between');
  await waiting(2);
  await second.getByRole('button', { name: '创建并选用' }).click();
  await waiting(3);
  assert.equal(await first.evaluate(() => localStorage.getItem('qv-subjects-v1:t1')), null, 'nothing stored while the lock is held');
  await first.evaluate(() => window.__turns.before.release());
  await second.evaluate(() => window.__turns.between.granted);
  await second
    .waitForFunction(() => localStorage.getItem('qv-subjects-v1:t1') !== null)
    .catch(async () => assert.fail(`the first creation stored nothing: ${await first.evaluate(() => localStorage.getItem('qv-subjects-v1:t1'))}`));
  await second.evaluate(() => window.__turns.between.release());
  // The first ends with the name chosen and its field closed, the second with the refusal.
  await first.getByPlaceholder('输入学科名称').waitFor({ state: 'detached' });
  await second.getByText('该学科已存在，请直接选择。').waitFor();
  assert.equal(await first.getByText('该学科已存在，请直接选择。').count(), 0);
  assert.equal(await first.evaluate(() => localStorage.getItem('qv-subjects-v1:t1')), '["书法"]');
  await Promise.all(pages.map((page) => page.close()));
});
