// Journeys of the teacher's courseware library: the signed-in teacher's workspace from the fake
// classroom service (the page's direct requests and its uploads, as real XHR), the local
// courseware store answered by the fake native side.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { createFakeNative } from '../fakes/fake-native.mjs';
import { serviceError } from '../fakes/classroom-service.mjs';
import { artifactFolder, classroomOrigin, installNodeNative, until, useJourney, watchProblems } from './harness.mjs';

const journey = useJourney();

// The journeys need pages built for the fake service (scripts/test.d/30-web-browser does so).
const needsService = { skip: classroomOrigin == null && 'pages not built for the fake classroom service' };

const k_teacher = { id: 't1', teacherNumber: 'wang01', displayName: '王老师', defaultSubject: '数学' };
const k_classes = [
  { id: 'c1', name: '高一（1）班', number: '100234' },
  { id: 'c2', name: '高一（2）班', number: '100235' },
];

function publication(id, patch = {}) {
  const { version, ...rest } = patch;
  return {
    id,
    classId: 'c1',
    coursewareId: `cw-${id}`,
    title: '函数的概念',
    subject: '数学',
    owner: { id: 't1', displayName: '王老师' },
    lessonDate: '2026-09-01',
    updatedAt: '2026-09-01T01:00:00Z',
    version: { id: `v-${id}`, number: 1, sizeBytes: 2_400_000, originalName: `${id}.pptx`, sha256: '', uploadedAt: '2026-09-01T01:00:00Z', transferAvailable: true, ...version },
    classroom: { status: 'downloaded', progress: 100 },
    ...rest,
  };
}

const k_library = [
  publication('p1', { title: '函数的概念', version: { number: 3, id: 'v3' }, coursewareId: 'cw1' }),
  publication('p2', { title: '古诗两首', subject: '语文', owner: { id: 't2', displayName: '李老师' }, lessonDate: '2026-09-02', classroom: { status: 'downloading', progress: 40 } }),
  publication('p3', { title: 'Unit 1 Reading', subject: '外语', owner: { id: 't3', displayName: '赵老师' }, lessonDate: '2026-09-03', classroom: { status: 'queued', progress: 0 } }),
  publication('p4', { classId: 'c2', title: '集合', lessonDate: '2026-09-04' }),
];

function signedInTeacher(courseware = k_library) {
  const native = createFakeNative({ serviceBaseUrl: journey.service.baseUrl });
  native.define('is_background_launch', () => false);
  native.state.tokens = { 'teacher-refresh': 'r1' };
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  const expires = new Date(Date.now() + 3_600_000).toISOString();
  journey.service.on('POST', '/auth/refresh', { json: { session: { id: 's1', accountId: 'a1', accessToken: 'tok-1', accessExpiresAt: expires }, teacher: k_teacher } });
  const groups = k_classes.map((item) => ({
    classId: item.id,
    roster: { revision: 1, students: [] },
    history: [],
    calls: [],
  }));
  // Read at every request: a journey adds what it published, so a full refresh in the
  // background keeps it.
  journey.service.on('GET', '/teacher/bootstrap', () => ({
    json: {
      teacher: k_teacher,
      classes: k_classes,
      groups: groups.map((group) => ({ ...group, courseware: courseware.filter((entry) => entry.classId === group.classId) })),
      cursor: '1',
    },
  }));
  journey.service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  // The event stream stays open and silent.
  journey.service.on('GET', '/teacher/events', { delayMs: 120_000, status: 204 });
  return native;
}

// Background requests the shell makes on its own; their answers do not concern these journeys.
const k_background = ['/teacher/events', '/teacher/sync/head', '/teacher/classes/presence'];

async function openLibrary(native) {
  const page = await journey.browser.context.newPage();
  await page.setViewportSize({ width: 1366, height: 850 });
  await page.goto(`${journey.server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  const problems = watchProblems(page);
  await installNodeNative(page, native);
  await page.goto(`${journey.server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"][data-view="teacher"]').waitFor();
  await page.getByRole('heading', { name: '高一（1）班' }).waitFor();
  // Problems but those of the background requests and the failures a journey scripted.
  const unexpected = (scripted = []) =>
    problems.filter((problem) => ![...k_background, ...scripted].some((text) => problem.includes(text)));
  return { page, problems: unexpected };
}

async function shot(page, name) {
  await page.screenshot({ path: join(artifactFolder, `teacher-courseware-${name}.png`), fullPage: true });
}

const rows = (page) => page.locator('.teacher-table tbody tr');
const requestsTo = (method, path) => journey.service.requests.filter((request) => request.method === method && request.path === path);

test('library: tabs, filters, the menu by keyboard and the removal from one class', needsService, async () => {
  const native = signedInTeacher();
  const { page, problems } = await openLibrary(native);
  await page.getByText('教室已下载 1 · 待同步 2').waitFor();
  assert.equal(await rows(page).count(), 3);
  assert.equal(await page.getByRole('tab', { name: '全部课件 3' }).count(), 1);
  await page.locator('tr[data-record="p2"]').getByText('正在下载 40%').waitFor();
  await shot(page, 'library');

  await page.getByRole('tab', { name: '我上传的 1' }).click();
  assert.equal(await rows(page).count(), 1);
  await page.getByRole('tab', { name: '全部课件 3' }).click();
  await page.getByLabel('搜索课件或教师').fill('李老');
  assert.deepEqual(await rows(page).locator('.teacher-file-title').allTextContents(), ['古诗两首']);
  await page.getByLabel('搜索课件或教师').fill('');
  assert.deepEqual(await page.getByLabel('按学科筛选').locator('option').allTextContents(), ['全部学科', '数学', '语文', '外语']);
  await page.getByLabel('按学科筛选').selectOption('外语');
  await page.getByLabel('按上课日期筛选').selectOption('2026-09-01');
  await page.getByText('没有找到相关课件').waitFor();
  await shot(page, 'library-filtered');
  await page.getByRole('button', { name: '清除筛选' }).click();
  assert.equal(await rows(page).count(), 3);

  // Another teacher's record: only the history and the note.
  await page.locator('tr[data-record="p2"] summary').click();
  await page.locator('tr[data-record="p2"]').getByText('仅上传教师可修改或删除').waitFor();
  assert.equal(await page.locator('tr[data-record="p2"] .more-actions-panel button').count(), 1);
  await page.keyboard.press('Escape');

  // The own record's menu, by keyboard only: opened from its trigger, first item focused,
  // cyclic arrows, End, and the chosen item.
  await page.locator('tr[data-record="p1"] summary').focus();
  await page.keyboard.press('Enter');
  await until(() => page.evaluate(() => document.activeElement?.textContent === '版本记录'), 'the first item focused');
  await shot(page, 'library-menu');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '从本班删除');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), '版本记录');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { name: '从本班删除这份课件？' }).waitFor();
  await page.getByText('「函数的概念」将从高一（1）班移除。其他已发布班级不受影响。').waitFor();

  // A refusal stays in the dialog and leaves the list; the next attempt removes and refreshes.
  journey.service.once('DELETE', '/teacher/classes/c1/courseware/cw1', serviceError(409, 'COURSEWARE_BUSY', '课件正在同步，请稍后再试。'));
  await page.getByRole('button', { name: '确认删除' }).click();
  await page.getByRole('dialog').getByText('课件正在同步，请稍后再试。').waitFor();
  assert.equal(await rows(page).count(), 3);
  journey.service.once('DELETE', '/teacher/classes/c1/courseware/cw1', { status: 204 });
  journey.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: k_library.filter((entry) => entry.classId === 'c1' && entry.id !== 'p1') } });
  await page.getByRole('button', { name: '确认删除' }).click();
  await page.getByText('已从当前班级删除课件').waitFor();
  await until(async () => (await rows(page).count()) === 2, 'the refreshed list');
  assert.equal(requestsTo('DELETE', '/teacher/classes/c1/courseware/cw1').length, 2);
  await shot(page, 'library-removed');

  // Another class: its own records, the search cleared, the tab kept.
  await page.getByRole('tab', { name: /我上传的/ }).click();
  await page.getByLabel('搜索课件或教师').fill('集');
  await page.locator('.sidebar').getByText('高一（2）班').click();
  await page.getByRole('heading', { name: '高一（2）班' }).waitFor();
  assert.equal(await page.getByLabel('搜索课件或教师').inputValue(), '');
  assert.equal(await page.getByRole('tab', { name: '我上传的 1' }).getAttribute('aria-selected'), 'true');
  assert.deepEqual(problems(["409 /v1/teacher/classes/c1/courseware/cw1"]), []);
  await page.close();
});

async function chooseFile(page, name, bytes, mimeType = 'application/vnd.openxmlformats-officedocument.presentationml.presentation') {
  await page.locator('.drawer input[type="file"]').setInputFiles({ name, mimeType, buffer: bytes });
}

function multipartFields(request) {
  return [...request.text.matchAll(/; name="([^"]+)"/g)].map((match) => match[1]);
}

test('upload: a refused file keeps the choice, same title of another teacher, progress, published with the local-copy note', needsService, async () => {
  const library = [...k_library, publication('p5', { title: '导数', owner: { id: 't2', displayName: '李老师' } })];
  const native = signedInTeacher(library);
  native.state.storeRefusal = '课件大小或校验值不一致，已取消本机保存。';
  const { page, problems } = await openLibrary(native);
  await page.getByRole('button', { name: '上传课件' }).first().click();
  await page.getByRole('dialog', { name: '上传课件' }).waitFor();
  await chooseFile(page, '导数.pptx', Buffer.alloc(3 * 1024 * 1024, 7));
  await page.getByText('3.0 MB · 点击重新选择').waitFor();
  assert.equal(await page.getByPlaceholder('输入课件标题').inputValue(), '导数');
  await chooseFile(page, '导数.pptx.txt', Buffer.from('x'), 'text/plain');
  await page.getByText('支持 .pptx、.ppt、.docx 和 .doc 文件，请重新选择。').waitFor();
  assert.equal(await page.locator('.upload-drop-name').textContent(), '导数.pptx');
  await shot(page, 'drawer');

  await page.getByRole('button', { name: '上传并发布' }).click();
  await page.getByRole('heading', { name: '发现同名课件' }).waitFor();
  await page.getByText('「导数」已经发布，当前版本 v1。').waitFor();
  assert.equal(await page.getByRole('button', { name: /更新现有课件/ }).isDisabled(), true);
  await page.getByText('这份课件属于其他教师，你没有更新权限').waitFor();
  await shot(page, 'same-title');

  journey.service.once('POST', '/teacher/courseware', () => {
    library.push(publication('p9', { title: '导数', coursewareId: 'cw9', classroom: { status: 'queued', progress: 0 } }));
    return { delayMs: 700, status: 201, json: { courseware: { id: 'cw9', title: '导数', version: { id: 'v9', number: 1 } } } };
  });
  journey.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: library.filter((entry) => entry.classId === 'c1') } });
  await page.getByRole('button', { name: /作为新课件上传/ }).click();
  await page.getByText('正在上传').waitFor();
  await page.getByText('请保持网络连接').waitFor();
  // The whole body is sent before the delayed reply: the bar reaches 100 while still uploading.
  await page.locator('.upload-progress-bar[aria-valuenow="100"]').waitFor();
  await page.getByRole('heading', { name: '课件已发布' }).waitFor();
  await page.getByText('本机历史留存未完成：课件大小或校验值不一致，已取消本机保存。 请保留原文件。').first().waitFor();
  await page.getByText('已发布至 1 个班级').waitFor();
  await shot(page, 'published');

  const [upload] = requestsTo('POST', '/teacher/courseware');
  assert.deepEqual(multipartFields(upload), ['file', 'title', 'subject', 'lessonDate', 'classIds']);
  assert.match(upload.text, /filename="导数.pptx"/);
  assert.match(upload.text, /\r\n\r\n\["c1"\]\r\n/);
  assert.equal(upload.headers.authorization, 'Bearer tok-1');
  assert.match(upload.headers['idempotency-key'], /^[0-9a-f-]{36}$/);
  const store = native.calls.find((call) => call.command === 'teacher_courseware' && call.args.request.action === 'store');
  assert.equal(store.args.request.versionId, 'v9');
  assert.equal(store.args.request.accountId, 'a1');
  assert.equal(Buffer.from(store.args.request.data, 'base64').length, 3 * 1024 * 1024);

  await page.getByRole('button', { name: '完成' }).click();
  await page.locator('tr[data-record="p9"]').waitFor();
  assert.deepEqual(problems(), []);
  await page.close();
});

// Whether the text shows where the teacher is looking: inside the window and the drawer, and
// the topmost element at its centre (not scrolled out of the drawer's body, not under its footer).
async function inView(page, text) {
  const message = page.locator('.drawer').getByText(text, { exact: true });
  await message.waitFor();
  const box = await message.boundingBox();
  const seen = await page.evaluate(
    ([x, y, shown]) => {
      const drawer = document.querySelector('.drawer').getBoundingClientRect();
      const top = document.elementFromPoint(x, y);
      return {
        inside: y >= drawer.top && y <= Math.min(drawer.bottom, window.innerHeight) && x >= drawer.left && x <= drawer.right,
        topmost: top?.closest('.drawer') != null && (top.textContent ?? '').includes(shown),
      };
    },
    [box.x + box.width / 2, box.y + box.height / 2, text],
  );
  return seen.inside && seen.topmost && box.y >= 0 && box.y + box.height <= page.viewportSize().height;
}

for (const [width, height] of [
  [1024, 650],
  [1366, 850],
]) {
  test(`upload drawer at ${width}×${height}: every message shows by what it concerns and goes once it no longer holds`, needsService, async () => {
    const native = signedInTeacher();
    const { page, problems } = await openLibrary(native);
    await page.setViewportSize({ width, height });
    await page.getByRole('button', { name: '上传课件' }).first().click();
    const drawer = page.getByRole('dialog', { name: '上传课件' });
    await drawer.waitFor();
    // The teacher has scrolled down to the classes and the button.
    await page.evaluate(() => document.querySelector('.drawer-body').scrollTo(0, 10_000));
    await drawer.getByRole('button', { name: '上传并发布' }).click();
    assert.ok(await inView(page, '请先选择一份 PPT 或 Word 课件。'), 'the missing file is shown');
    await shot(page, `drawer-no-file-${width}`);

    // A refused file replaces it; the message of a file that is not there any more is gone.
    await chooseFile(page, '导数.pptx.txt', Buffer.from('x'), 'text/plain');
    assert.ok(await inView(page, '支持 .pptx、.ppt、.docx 和 .doc 文件，请重新选择。'), 'the refusal is shown');
    assert.equal(await drawer.getByText('请先选择一份 PPT 或 Word 课件。').count(), 0);

    // A field's message goes as soon as the field is filled.
    await chooseFile(page, '导数.pptx', Buffer.alloc(4096, 7));
    assert.equal(await drawer.getByText('支持 .pptx、.ppt、.docx 和 .doc 文件，请重新选择。').count(), 0);
    await drawer.getByPlaceholder('输入课件标题').fill('  ');
    await page.evaluate(() => document.querySelector('.drawer-body').scrollTo(0, 10_000));
    await drawer.getByRole('button', { name: '上传并发布' }).click();
    assert.ok(await inView(page, '请填写课件标题。'), 'the blank title is shown');
    await drawer.getByPlaceholder('输入课件标题').fill('导数');
    assert.equal(await drawer.getByText('请填写课件标题。').count(), 0);

    // A failed upload says so by the button, wherever the body was scrolled.
    journey.service.once('POST', '/teacher/courseware', serviceError(500, 'INTERNAL', '服务器内部错误。'));
    await page.evaluate(() => document.querySelector('.drawer-body').scrollTo(0, 0));
    await drawer.getByRole('button', { name: '上传并发布' }).click();
    await drawer.getByRole('button', { name: '重新上传' }).waitFor();
    assert.ok(await inView(page, '服务器内部错误。'), 'the failure is shown');
    await shot(page, `drawer-failed-${width}`);
    // Another file starts over: the failure no longer holds.
    await chooseFile(page, '导数二.pptx', Buffer.alloc(2048, 3));
    assert.equal(await drawer.getByText('服务器内部错误。').count(), 0);
    assert.deepEqual(problems(['500 /v1/teacher/courseware']), []);
    await page.close();
  });
}

test('upload retries: an unchanged retry keeps the key, a ticked class draws a new one; a confirmed close sends nothing more', needsService, async () => {
  const native = signedInTeacher();
  const { page, problems } = await openLibrary(native);
  await page.getByRole('button', { name: '上传课件' }).first().click();
  await chooseFile(page, '数列.PPTX', Buffer.alloc(2048, 1));
  journey.service.once('POST', '/teacher/courseware', serviceError(503, 'UPLOAD_BUSY', '服务器繁忙，请稍后重新上传。'));
  await page.getByRole('button', { name: '上传并发布' }).click();
  await page.getByText('服务器繁忙，请稍后重新上传。').waitFor();
  journey.service.once('POST', '/teacher/courseware', serviceError(503, 'UPLOAD_BUSY', '服务器繁忙，请稍后重新上传。'));
  await page.getByRole('button', { name: '重新上传' }).click();
  await until(() => requestsTo('POST', '/teacher/courseware').length === 2, 'the retry');
  await page.getByRole('button', { name: '重新上传' }).waitFor();
  await page.locator('.drawer').getByText('高一（2）班').click();
  await page.getByText('已选择 2 个班级').waitFor();

  // The third attempt is held; closing asks first, then abandons it.
  let answer;
  const answered = new Promise((resolve) => {
    answer = resolve;
  });
  journey.service.once('POST', '/teacher/courseware', async () => {
    await answered;
    return { status: 201, json: { courseware: { id: 'cw7', version: { id: 'v7' } } } };
  });
  await page.getByRole('button', { name: '重新上传' }).click();
  await page.getByText('正在上传').waitFor();
  await page.getByRole('button', { name: '取消上传' }).click();
  await page.getByRole('heading', { name: '取消本次上传？' }).waitFor();
  await page.getByRole('dialog', { name: '取消本次上传？' }).getByRole('button', { name: '取消上传' }).click();
  await page.locator('.drawer').waitFor({ state: 'detached' });
  // The service answers the abandoned upload only now; nothing may follow.
  answer();
  await new Promise((resolve) => setTimeout(resolve, 600));

  const keys = requestsTo('POST', '/teacher/courseware').map((request) => request.headers['idempotency-key']);
  assert.equal(keys[0], keys[1]);
  assert.notEqual(keys.length >= 3 ? keys[2] : 'none', keys[1]);
  assert.ok(keys.length <= 3);
  // The abandoned upload targeted both classes; only its follow-up would list the second one.
  assert.equal(requestsTo('GET', '/teacher/classes/c2/courseware').length, 0);
  assert.equal(native.count('teacher_courseware'), 0);
  assert.equal(await page.getByText('上传已取消。').count(), 0);
  assert.equal(await page.getByText(/课件已发布到/).count(), 0);
  assert.deepEqual(problems(["503 /v1/teacher/courseware", `failed ${classroomOrigin}/v1/teacher/courseware`]), []);
  await page.close();
});

test('versions: local copies, an open with the operation cancelled once, a restore into the drawer', needsService, async () => {
  const native = signedInTeacher();
  const b64 = (text) => Buffer.from(text).toString('base64');
  native.state.teacherCopies = {
    cw1: {
      v3: { number: 3, originalName: '函数的概念.pptx', data: b64('three'), localState: 'present' },
      v1: { number: 1, originalName: '函数的概念.pptx', data: b64('one'), localState: 'present' },
    },
  };
  journey.service.on('GET', '/teacher/courseware/cw1', {
    json: {
      courseware: {
        id: 'cw1',
        versions: [
          { id: 'v3', number: 3, uploadedAt: '2026-09-01T01:00:00Z', sizeBytes: 5, transferAvailable: true },
          { id: 'v2', number: 2, uploadedAt: '2026-08-20T01:00:00Z', sizeBytes: 4, transferAvailable: false },
        ],
      },
    },
  });
  const { page, problems } = await openLibrary(native);
  await page.locator('tr[data-record="p1"]').getByRole('button', { name: 'v3' }).click();
  const dialog = page.getByRole('dialog', { name: '课件版本' });
  await dialog.waitFor();
  await dialog.locator('[data-version="2"]').getByText('中转已结束').waitFor();
  await dialog.locator('[data-version="1"]').getByText('本机已保留').waitFor();
  assert.equal(await dialog.locator('[data-version="2"]').getByRole('button', { name: '打开' }).isDisabled(), true);
  await shot(page, 'versions');

  await dialog.locator('.version-current').getByRole('button', { name: '打开' }).click();
  await until(() => native.state.teacherOpened.length === 1, 'the open');
  await until(() => native.state.teacherCancelled.length === 1, 'the cancel');
  const sequence = native.calls
    .filter((call) => call.command.includes('teacher_courseware'))
    .map((call) => (call.command === 'teacher_courseware' ? call.args.request.action : call.command));
  const begin = sequence.indexOf('begin_teacher_courseware_open');
  assert.deepEqual(sequence.slice(begin - 1, begin + 3), ['list', 'begin_teacher_courseware_open', 'open', 'cancel_teacher_courseware_open']);
  assert.equal(native.count('cancel_teacher_courseware_open'), 1);

  journey.service.once('POST', '/teacher/courseware/cw1/versions', { status: 201, json: { courseware: { id: 'cw1', version: { id: 'v4', number: 4 } } } });
  journey.service.once('GET', '/teacher/classes/c1/courseware', { json: { courseware: k_library.filter((entry) => entry.classId === 'c1') } });
  await dialog.locator('[data-version="1"]').getByRole('button', { name: '恢复为新版本' }).click();
  const drawer = page.getByRole('dialog', { name: '更新课件' });
  await drawer.waitFor();
  await drawer.getByText('函数的概念.pptx').waitFor();
  assert.equal(await drawer.getByPlaceholder('输入课件标题').inputValue(), '函数的概念');
  await drawer.getByText('仅选中的班级会收到新版本。原先已发布、但本次未勾选的班级将继续保留原版本。').waitFor();
  await shot(page, 'restore');
  await drawer.getByRole('button', { name: '上传并发布' }).click();
  await page.getByRole('heading', { name: '课件已发布' }).waitFor();
  const [restore] = requestsTo('POST', '/teacher/courseware/cw1/versions');
  assert.match(restore.text, /\r\n\r\none\r\n/);
  assert.equal(native.state.teacherCopies.cw1.v4.data, b64('one'));
  assert.deepEqual(problems(), []);
  await page.close();
});
