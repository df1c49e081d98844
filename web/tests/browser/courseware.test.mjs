// Courseware journeys of a bound classroom computer in the built page: the library downloads a
// published item by itself (with progress from the native side's events) and opens it; a file
// that fails its check on opening is downloaded again from the open dialog; the download tasks
// pause and continue; the library's tab, filters, page and scroll come back when it is shown
// again. Screenshots of the grid, the list and the tasks.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { boundClassroomNative } from '../fakes/fake-native.mjs';
import { artifactFolder, installNodeNative, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

const k_class = { id: 'c1', name: '三年级二班', number: '100234', teacherCount: 1 };
const beijingDay = (ms) => new Intl.DateTimeFormat('en-CA', { timeZone: 'Asia/Shanghai', year: 'numeric', month: '2-digit', day: '2-digit' }).format(ms);
const today = beijingDay(Date.now());
const yesterday = beijingDay(Date.now() - 86_400_000);
const k_sha = 'ab'.repeat(32);

function publication(id, fields = {}) {
  return {
    id,
    classId: 'c1',
    coursewareId: `cw-${id}`,
    title: fields.title ?? `课件 ${id}`,
    subject: fields.subject ?? '数学',
    owner: { id: 't1', displayName: fields.teacher ?? '王老师' },
    lessonDate: fields.date ?? today,
    updatedAt: '2026-12-01T02:30:00Z',
    version: { id: `${id}-v1`, number: 1, sizeBytes: 5 * 1048576, originalName: `${id}.pptx`, sha256: k_sha, uploadedAt: '2026-12-01T02:30:00Z' },
    classroom: { status: fields.status ?? 'queued', progress: 0 },
  };
}

const cacheEntry = (id) => ({
  publicationId: id,
  versionId: `${id}-v1`,
  originalName: `${id}.pptx`,
  sha256: k_sha,
  sizeBytes: 5 * 1048576,
  localPath: `/cache/courseware/${id}/${id}-v1.pptx`,
  downloadedAt: '2026-12-01T03:00:00Z',
});

// The service: the class snapshot with these publications, numbered attempts, receipts kept.
function scriptService(publications) {
  journey.service.on('GET', '/classroom/sync', () => ({
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: k_class, courseware: publications, roster: { revision: 1, students: [] }, calls: [] } },
  }));
  let number = 0;
  for (const item of publications) {
    journey.service.on('POST', `/classroom/publications/${item.id}/download-attempts`, (request) => ({
      json: { attemptId: request.json.attemptId, attemptNumber: ++number, active: true },
    }));
    journey.service.on('PUT', `/classroom/publications/${item.id}/receipt`, { json: {} });
  }
}

async function openApp(native, viewport = { width: 1280, height: 860 }) {
  const page = await journey.browser.context.newPage();
  await page.setViewportSize(viewport);
  const problems = watchProblems(page);
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('#root[data-orvane-boot-ready="true"] .app-frame').waitFor();
  return { page, problems };
}

const receipts = (id) =>
  journey.service.requests.filter((request) => request.path === `/classroom/publications/${id}/receipt`).map((request) => request.json);

test('the library downloads a published item by itself with progress, then opens it', async () => {
  const native = boundClassroomNative(journey.service);
  native.state.downloadsHeld = true;
  scriptService([publication('p1', { title: '函数的单调性' })]);
  const { page, problems } = await openApp(native);
  const card = page.locator('.courseware-card', { hasText: '函数的单调性' });
  await card.waitFor();
  await until(() => native.state.activeDownloads.has('p1'), 'the transfer');
  const request = native.calls.find((call) => call.command === 'download_courseware').args.request;
  assert.deepEqual(
    { publicationId: request.publicationId, versionId: request.versionId, sizeBytes: request.sizeBytes, originalName: request.originalName },
    { publicationId: 'p1', versionId: 'p1-v1', sizeBytes: 5 * 1048576, originalName: 'p1.pptx' },
  );
  // The native side's progress of this transfer moves the badge; another transfer's does not.
  const event = (progress, downloadId) => ({ publicationId: 'p1', versionId: 'p1-v1', downloadId, downloadedBytes: 0, totalBytes: 1, progress, status: 'downloading' });
  await page.evaluate((body) => window.__ORVANE_IPC__.deliver('courseware-download-progress', body), event(40, request.downloadId));
  await card.getByText('正在下载 40%').waitFor();
  await page.evaluate((body) => window.__ORVANE_IPC__.deliver('courseware-download-progress', body), event(90, 'another'));
  await page.waitForTimeout(100);
  assert.equal(await card.getByText('正在下载 40%').count(), 1);
  await card.getByRole('button', { name: '正在下载…' }).waitFor();
  assert.equal(await card.getByRole('button', { name: '正在下载…' }).isDisabled(), true);

  native.releaseDownloads();
  await card.getByText('已下载').waitFor();
  await until(() => receipts('p1').some((body) => body.status === 'downloaded'), 'the downloaded receipt');
  // Forced at the start, then the events' (at least the 40 % one), and nothing after "downloaded".
  const sent = receipts('p1').map((body) => `${body.status} ${body.progress}`);
  assert.equal(sent[0], 'downloading 0');
  assert.ok(sent.includes('downloading 40'));
  assert.equal(sent.at(-1), 'downloaded 100');
  assert.equal(sent.filter((text) => text.startsWith('downloaded')).length, 1);
  await page.screenshot({ path: `${artifactFolder}/courseware-library-grid.png` });

  await card.getByRole('button', { name: '打开课件' }).click();
  await until(() => native.state.opened.length === 1, 'the file handed to the office program');
  assert.deepEqual(native.state.opened, ['/cache/courseware/p1/p1-v1.pptx']);
  await page.getByRole('dialog').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a file that fails its check on opening is downloaded again from the open dialog', async () => {
  const native = boundClassroomNative(journey.service);
  native.state.cacheEntries = [cacheEntry('p1')];
  scriptService([publication('p1', { title: '化学方程式', subject: '化学', status: 'downloaded' })]);
  const { page, problems } = await openApp(native);
  await page.getByRole('button', { name: '列表视图' }).click();
  const row = page.locator('.courseware-table tr', { hasText: '化学方程式' });
  await row.getByText('已下载').waitFor();
  await page.screenshot({ path: `${artifactFolder}/courseware-library-list.png` });

  // The file on disk no longer matches: the open fails, the listing drops it.
  native.fail('open_courseware', '本机课件校验失败，请重新下载。');
  native.state.cacheEntries = [];
  await row.getByRole('button', { name: '打开课件' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText('课件文件不可用').waitFor();
  await dialog.getByText('本机课件校验失败，请重新下载。').waitFor();
  assert.equal(await dialog.getByRole('heading').first().textContent(), '打开课件遇到问题');
  await dialog.getByRole('button', { name: '重新下载' }).click();
  await dialog.getByRole('heading', { name: '重新下载课件' }).waitFor();
  await until(() => native.count('download_courseware') === 1, 'the new download');
  await dialog.locator('.dialog-footer').getByRole('button', { name: '关闭' }).click();
  await row.getByText('已下载').waitFor();
  assert.equal(native.state.cacheEntries.length, 1);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the download tasks pause a transfer and continue everything', async () => {
  const native = boundClassroomNative(journey.service);
  native.state.downloadsHeld = true;
  scriptService([
    publication('p1', { title: '三角形的内角和' }),
    publication('p2', { title: '古诗两首', subject: '语文', teacher: '李老师' }),
    publication('p3', { title: '电路初步', subject: '物理', status: 'failed' }),
  ]);
  const { page, problems } = await openApp(native);
  await page.getByRole('button', { name: /下载任务/ }).first().click();
  await page.locator('.downloads').waitFor();
  await until(() => native.state.activeDownloads.size === 2, 'two transfers');
  const row = (title) => page.locator('.task-row', { hasText: title });
  await row('三角形的内角和').getByRole('button', { name: '暂停' }).waitFor();
  await page.getByRole('tab', { name: /进行中/ }).getByText('2').waitFor();
  await page.screenshot({ path: `${artifactFolder}/courseware-tasks.png` });

  await row('三角形的内角和').getByRole('button', { name: '暂停' }).click();
  await row('三角形的内角和').getByText('已暂停').waitFor();
  assert.ok(native.state.pauseMarks.has('p1'));
  assert.ok(receipts('p1').some((body) => body.status === 'paused'));

  // The failed one, the paused one; the running one is left as it is.
  native.state.downloadsHeld = false;
  native.releaseDownloads();
  await page.getByRole('button', { name: '继续全部' }).click();
  for (const title of ['三角形的内角和', '古诗两首', '电路初步']) await row(title).getByText('已下载').waitFor();
  await page.getByRole('tab', { name: /已完成/ }).getByText('3').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('the library shows its tab, filters, page and scroll position again when it comes back', async () => {
  const native = boundClassroomNative(journey.service);
  const many = Array.from({ length: 60 }, (_, i) => publication(`m${i}`, { title: `数学课件 ${i + 1}`, date: yesterday, status: 'paused' }));
  scriptService([...many, publication('c1', { title: '语文课件', subject: '语文', date: yesterday, status: 'paused' })]);
  const { page, problems } = await openApp(native, { width: 1280, height: 700 });
  await page.getByRole('tab', { name: /今日课件/ }).waitFor();
  await page.getByText('今天还没有课件').waitFor();
  // The recently synced section offers the other days.
  await page.locator('.library-recent').getByText('数学课件 1', { exact: true }).waitFor();
  await page.getByRole('tab', { name: /全部课件/ }).click();
  await page.getByLabel('学科').selectOption('数学');
  await page.getByText('共 60 份课件').waitFor();
  await page.getByRole('button', { name: '下一页' }).click();
  await page.getByText('第 2 / 2 页 · 共 60 项').waitFor();
  await page.getByRole('button', { name: '上一页' }).click();
  await page.getByText('第 1 / 2 页 · 共 60 项').waitFor();
  const scrolled = () => page.evaluate(() => document.scrollingElement.scrollTop);
  await page.evaluate(() => window.scrollTo(0, 900));
  await page.waitForTimeout(300);

  await page.getByRole('button', { name: /下载任务/ }).first().click();
  await page.locator('.downloads').waitFor();
  await page.getByRole('button', { name: '课件库' }).first().click();
  await page.getByText('共 60 份课件').waitFor();
  assert.equal(await page.getByRole('tab', { name: /全部课件/ }).getAttribute('aria-selected'), 'true');
  assert.equal(await page.getByLabel('学科').inputValue(), '数学');
  await until(async () => Math.abs((await scrolled()) - 900) < 2, 'the scroll position');

  // A page change starts from the top, and the page comes back too.
  await page.getByRole('button', { name: '下一页' }).click();
  await page.getByText('第 2 / 2 页 · 共 60 项').waitFor();
  assert.equal(await scrolled(), 0);
  await page.getByRole('button', { name: /下载任务/ }).first().click();
  await page.getByRole('button', { name: '课件库' }).first().click();
  await page.getByText('第 2 / 2 页 · 共 60 项').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('同步课件 says how the manual sync went: the failure without its secrets or markup, then the complete check', async () => {
  const native = boundClassroomNative(journey.service);
  const snapshot = (cursor) => ({
    json: { mode: 'full', reason: 'manual', cursor, snapshot: { class: k_class, courseware: [publication('s1', { title: '同步测试课件', status: 'downloaded' })], roster: { revision: 1, students: [] }, calls: [] } },
  });
  let next = () => snapshot('3');
  journey.service.on('GET', '/classroom/sync', () => next());
  native.state.cacheEntries = [cacheEntry('s1')];
  const { page, problems } = await openApp(native);
  await page.getByRole('tab', { name: /全部课件/ }).click();
  // The layout the earlier journeys chose stays; the item shows in either.
  const item = page.getByText('同步测试课件', { exact: true }).first();
  await item.waitFor();
  const button = page.getByRole('button', { name: '同步课件' });
  const notice = page.locator('.notice');
  const syncs = () => journey.service.requests.filter((request) => request.path === '/classroom/sync').length;

  const proxyPage =
    '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n';
  const failures = [
    [
      'a 500 whose message carries secrets',
      {
        status: 500,
        json: { error: { code: 'INTERNAL', message: '同步出错 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 {\\"accessToken\\":\\"Zq9Leak4\\"}' } },
      },
      '同步出错 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] {\\"accessToken\\":\\"[已隐藏]\\"}',
    ],
    ['a proxy page', { status: 502, headers: { 'content-type': 'text/html' }, text: proxyPage }, '服务器暂时无法完成请求（HTTP 502）。'],
  ];
  for (const [name, reply, shown] of failures) {
    const before = syncs();
    next = () => reply;
    await button.click();
    await until(() => syncs() > before, `the manual sync of ${name}`);
    await notice.filter({ hasText: shown }).waitFor({ timeout: 15_000 });
    assert.equal(await notice.getAttribute('data-kind'), 'failure', name);
    assert.equal((await notice.textContent()).trim(), shown, name);
    const text = await page.locator('body').innerText();
    assert.doesNotMatch(text, /Zq9Leak|Bad Gateway|nginx|<\/?[a-z]+>/, name);
    await page.screenshot({ path: `${artifactFolder}/courseware-sync-${reply.status}.png` });
    // The library keeps what it showed.
    await item.waitFor();
    await page.getByRole('button', { name: '关闭提示' }).click();
  }

  next = () => snapshot('4');
  await button.click();
  await notice.filter({ hasText: '已与服务器完整核对，待下载课件将在后台继续。' }).waitFor({ timeout: 15_000 });
  assert.equal(await notice.getAttribute('data-kind'), 'success');
  assert.equal(await button.isEnabled(), true);
  assert.deepEqual(problems, []);
  await page.close();
});
