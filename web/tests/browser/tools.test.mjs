// The tool framework in chromium: two pages changing one tool document under the browser's
// own named locks, and the tool center of a bound classroom computer in the built program:
// install without a password, pin, the sidebar entry, a refused disable, export and import of
// a package, and pages that fail to load or to render.
import react from '@vitejs/plugin-react';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { boundClassroomNative, createFakeNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { artifactFolder, installNodeNative, useJourney, watchProblems } from './harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const journey = useJourney();
let lockPages;
let lockServer;
before(async () => {
  lockPages = mkdtempSync(join(tmpdir(), 'orvane-tool-locks-'));
  await build({ root: join(here, 'tool-locks'), configFile: false, logLevel: 'warn', plugins: [react()], build: { outDir: lockPages, emptyOutDir: true } });
  lockServer = await startStoreServer(lockPages);
  mkdirSync(artifactFolder, { recursive: true });
});
after(async () => {
  await lockServer?.close();
  if (lockPages) rmSync(lockPages, { recursive: true, force: true });
});

// The lock page and the shared document it keeps on this server (see tool-locks/page.ts).
async function startStoreServer(root) {
  const values = new Map();
  const server = createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    if (url.pathname.startsWith('/store/')) {
      const key = decodeURIComponent(url.pathname.slice('/store/'.length));
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        if (request.method === 'PUT') values.set(key, body);
        if (request.method === 'DELETE') values.delete(key);
        if (request.method === 'GET' && !values.has(key)) return response.writeHead(404).end();
        response.writeHead(200, { 'content-type': 'text/plain; charset=utf-8' }).end(request.method === 'GET' ? values.get(key) : '');
      });
      return;
    }
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    let content;
    try {
      content = readFileSync(join(root, name));
    } catch {
      response.writeHead(404).end();
      return;
    }
    const type = name.endsWith('.html') ? 'text/html; charset=utf-8' : 'text/javascript; charset=utf-8';
    response.writeHead(200, { 'content-type': type }).end(content);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, values, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('twenty pins and installs from two pages at once: none is lost', async () => {
  const [one, two] = [await journey.browser.context.newPage(), await journey.browser.context.newPage()];
  for (const page of [one, two]) {
    await page.goto(`${lockServer.origin}/`);
    await page.waitForFunction(() => document.title === 'ready');
  }
  lockServer.values.clear();
  const work = (page, first) =>
    page.evaluate(async (start) => {
      const runs = [];
      for (let i = start; i < start + 10; i += 1) runs.push(window.tools.pin(`t${i}`, i % 2 === 0 ? 'classroom.pets' : 'classroom.learning-tasks'));
      runs.push(window.tools.install(start === 0 ? 'teaching.memos' : 'teaching.plans'));
      await Promise.all(runs);
    }, first);
  await Promise.all([work(one, 0), work(two, 10)]);
  const document = await two.evaluate(() => window.tools.read());
  const pins = Object.entries(document.preferences).map(([key, value]) => [key, value.favorites]);
  assert.equal(pins.length, 20);
  for (let i = 0; i < 20; i += 1) {
    assert.deepEqual(document.preferences[`teacher-device:t${i}`]?.favorites, [i % 2 === 0 ? 'classroom.pets' : 'classroom.learning-tasks'], `t${i}`);
  }
  assert.deepEqual(Object.keys(document.devices['teacher-device']).sort(), ['classroom.learning-tasks', 'classroom.pets', 'teaching.memos', 'teaching.plans']);
  await one.close();
  await two.close();
});

function serveClassroom() {
  journey.service.on('GET', '/classroom/sync', {
    json: {
      mode: 'full',
      reason: 'initial',
      cursor: '3',
      snapshot: { class: { id: 'c1', name: '一班', number: '100234', teacherCount: 1 }, courseware: [], roster: { revision: 1, students: [] }, calls: [] },
    },
  });
}

async function openClassroom(page) {
  serveClassroom();
  await installNodeNative(page, boundClassroomNative(journey.service));
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await page.locator('.topbar-tab', { hasText: '课堂工具' }).click();
  await page.locator('.tool-center').waitFor();
}

async function installFromCatalog(page, name) {
  await page.getByRole('tab', { name: /添加工具/ }).click();
  await page.locator('.tool-card', { hasText: name }).getByRole('button', { name: '安装插件' }).click();
  const dialog = page.getByRole('dialog', { name: `${name} · 安装插件` });
  await dialog.getByRole('button', { name: '安装插件' }).click();
  await page.getByText(`${name}已安装，可打开使用`).waitFor();
}

test('the tool center of a classroom computer: install, pin, open, a refused disable, export and import', async () => {
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  await openClassroom(page);
  // Built-in tools count as installed, so the center opens on that tab.
  assert.equal(await page.getByRole('tab', { name: /已安装/ }).getAttribute('aria-selected'), 'true');

  await installFromCatalog(page, '课堂计时器');
  assert.equal(journey.service.requests.filter((request) => request.path === '/classroom/admin/verify').length, 0);
  assert.equal(await page.getByRole('tab', { name: /已安装/ }).getAttribute('aria-selected'), 'true');
  await page.getByRole('button', { name: '固定课堂计时器' }).click();
  const entry = page.locator('.sidebar-tools .nav-item', { hasText: '课堂计时器' });
  await entry.waitFor();
  assert.match(await page.locator('.sidebar-tools').innerText(), /常用工具\s*1\/4/);
  await page.screenshot({ path: join(artifactFolder, 'tool-center.png') });

  await entry.click();
  await page.waitForFunction(() => document.title === '课堂计时器 · Orvane');
  assert.equal(await entry.getAttribute('aria-current'), 'page');

  // A disable the service refuses keeps the tool as it was.
  journey.service.on('POST', '/classroom/admin/verify', serviceError(403, 'ADMIN_PASSWORD_INVALID', '教室管理密码错误，请重新输入。'));
  await page.locator('.topbar-tab', { hasText: '课堂工具' }).click();
  await page.locator('.tool-card', { hasText: '课堂计时器' }).getByRole('button', { name: '管理' }).click();
  await page.getByRole('dialog', { name: '课堂计时器 · 插件详情' }).getByRole('button', { name: '停用插件' }).click();
  const disable = page.getByRole('dialog', { name: '课堂计时器 · 停用插件' });
  await disable.getByLabel('教室管理密码').fill('wrong-password');
  await disable.getByRole('button', { name: '停用插件' }).click();
  await disable.getByText('教室管理密码错误，请重新输入。').waitFor();
  const verify = journey.service.requests.filter((request) => request.path === '/classroom/admin/verify');
  assert.deepEqual(verify.map((request) => request.json), [{ adminPassword: 'wrong-password' }]);
  await page.screenshot({ path: join(artifactFolder, 'tool-disable-refused.png') });
  // The typed password counts as an unsaved edit: the dialog asks before it closes.
  await disable.getByRole('button', { name: '取消' }).click();
  await page.getByRole('button', { name: '放弃修改' }).click();
  await disable.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.tool-card', { hasText: '课堂计时器' }).locator('.tool-chip').innerText(), '已启用');

  // Export, then import of the same file: refused as already installed.
  await page.locator('.tool-card', { hasText: '课堂计时器' }).getByRole('button', { name: '管理' }).click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: '保存离线配置包' }).click()]);
  assert.equal(download.suggestedFilename(), '课堂计时器-1.0.0.classplugin');
  const saved = join(mkdtempSync(join(tmpdir(), 'orvane-package-')), download.suggestedFilename());
  await download.saveAs(saved);
  assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), {
    format: 'quorvel-plugin',
    id: 'classroom.timer',
    version: '1.0.0',
    apiVersion: 1,
    runtime: 'builtin:countdown',
    permissions: ['timer.write', 'audio.play'],
  });
  await page.getByRole('dialog', { name: '课堂计时器 · 插件详情' }).getByRole('button', { name: '完成' }).click();
  await page.getByTestId('plugin-file').setInputFiles(saved);
  await page.getByRole('alert').getByText('本机已安装这个插件，可在“已安装”中打开或管理。').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'tool-import-refused.png') });
  await page.getByRole('button', { name: '关闭插件导入错误' }).click();
  rmSync(saved, { force: true });
  assert.deepEqual(problems.filter((problem) => !problem.includes('/classroom/admin/verify')), []);
  await page.close();
});

test('a page that fails to load can be loaded again; one that throws is contained', async () => {
  const page = await journey.browser.context.newPage();
  const problems = watchProblems(page);
  await page.route('**/assets/RandomPicker-*.js', (route) => route.abort());
  await openClassroom(page);
  // The install loads the page module first: the failed load is shown and nothing is installed.
  await page.getByRole('tab', { name: /添加工具/ }).click();
  await page.locator('.tool-card', { hasText: '课堂抽人' }).getByRole('button', { name: '安装插件' }).click();
  const failing = page.getByRole('dialog', { name: '课堂抽人 · 安装插件' });
  await failing.getByRole('button', { name: '安装插件' }).click();
  await failing.getByRole('alert').waitFor();
  await failing.getByRole('button', { name: '取消' }).click();
  assert.equal(await page.locator('.tool-card', { hasText: '课堂抽人' }).locator('.tool-chip').innerText(), '官方插件');

  // A page module that throws while rendering, served in place of the real one.
  await page.unroute('**/assets/RandomPicker-*.js');
  await page.route('**/assets/RandomPicker-*.js', (route) =>
    route.fulfill({ contentType: 'text/javascript', body: 'export default function Broken() { throw new Error("broken page"); }' }),
  );
  await installFromCatalog(page, '课堂抽人');
  await page.locator('.tool-card', { hasText: '课堂抽人' }).getByRole('button', { name: '打开工具' }).click();
  await page.getByText('这个工具暂时无法运行').waitFor();
  await page.getByText('可以返回工具中心重新打开，课件库和其他功能仍可使用。').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'tool-page-failed.png') });
  // The shell keeps working around it.
  await page.getByRole('button', { name: '使用帮助' }).click();
  await page.getByRole('dialog').first().waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '返回工具中心' }).click();
  await page.locator('.tool-center').waitFor();
  const unexpected = problems.filter((problem) => !problem.includes('RandomPicker') && !problem.includes('broken page'));
  assert.deepEqual(unexpected, []);
  await page.close();
});

test("a teacher's conflict settled with the cloud copy keeps a backup of the local version", async () => {
  const page = await journey.browser.context.newPage();
  await page.setViewportSize({ width: 1366, height: 850 });
  const native = createFakeNative({ serviceBaseUrl: journey.service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens = { 'teacher-refresh': 'r1' };
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  const personal = JSON.stringify(['teacher-device', 't1']);
  const tools = {
    schema: 1,
    devices: { 'teacher-device': { 'teaching.memos': { version: '1.0.0', enabled: true, installedAt: 1 } } },
    preferences: {},
    activities: { 'teaching.memos': { [personal]: { revision: 2, items: [{ id: 'm-local', title: '本机备忘' }] } } },
    teachingSync: {},
  };
  native.state.document = JSON.stringify({ schema: 1, entries: { 'qv-plugins-v1': { value: JSON.stringify(tools), at: Date.now() } } });
  const teacher = { id: 't1', teacherNumber: 'T001', displayName: '王老师', defaultSubject: '数学' };
  journey.service.on('POST', '/auth/refresh', {
    json: { session: { id: 's1', accountId: 'a1', accessToken: 'access-1', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() }, teacher },
  });
  journey.service.on('GET', '/teacher/bootstrap', { json: { teacher, classes: [], groups: [], cursor: '1' } });
  journey.service.on('GET', '/teacher/tools/teaching.memos', { json: { revision: 5, items: [{ id: 'm-cloud', title: '云端备忘' }] } });
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  await page.locator('.topbar-tab', { hasText: '教学工具' }).click();
  await page.locator('.tool-card', { hasText: '教学备忘录' }).getByRole('button', { name: '打开工具' }).click();
  await page.getByText('本机与云端资料不同，请选择保留的版本。').waitFor();
  await page.getByRole('button', { name: '使用云端版' }).click();
  const question = page.getByRole('dialog', { name: '使用云端资料' });
  await question.getByText('云端资料将替换本机当前版本；替换前会在本机保存一份备份。').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'tool-teaching-conflict.png') });
  await question.getByRole('button', { name: '确认' }).click();
  await page.getByText('已同步到教师账号').waitFor();
  await page.getByRole('button', { name: '恢复本机备份' }).waitFor();
  const backup = await page.evaluate(() => localStorage.getItem('qv-teaching-backup-v1:t1:teaching.memos'));
  assert.deepEqual(JSON.parse(backup).data, { revision: 2, items: [{ id: 'm-local', title: '本机备忘' }] });
  assert.equal(journey.service.requests.filter((request) => request.method === 'PUT').length, 0);
  await page.close();
});
