#!/usr/bin/env node
// Calls views in chromium, each against a plain DOM list of the same texts built in the same page:
// - the teacher's call history with 10,000 records gathered from 100 pages of scheduled calls:
//   its first render — states, statistics and filters over all records, the first page of 50
//   cards drawn — against a plain list of all 10,000 records' texts (goal at most 3x), and one
//   clock tick afterwards, measured as the longest main-thread task while only the ticks run
//   (goal at most 0.5x that floor: cards whose state did not change are not rebuilt);
// - the classroom notices holding 2,000 calls: one "加载更早记录" (goal at most 2x a concat, sort
//   and plain list of the merged records).
// Medians of the runs (5 by default).
// Usage: node bench/web/calls.bench.mjs [runs] (also run by `scripts/bench web`)
// Builds the pages for the local service's origin unless ORVANE_WEB_DIST and
// ORVANE_CLASSROOM_ORIGIN name a build made for it.
import { builtPages, median } from './pages.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const removePages = await builtPages({ forLocalService: true });

// Imported after the environment names the build: the harness reads it when loaded.
const { classroomPort, launchBrowser, startServer } = await import('../../web/tests/browser/harness.mjs');
const { startClassroomService } = await import('../../web/tests/fakes/classroom-service.mjs');

const k_pages = Number(process.env.CALLS_BENCH_PAGES ?? 100);
const k_page_size = 100;
const k_records = k_pages * k_page_size;
const k_cards_per_page = 50;
const k_store_calls = 2_000;
const k_history_page = 50;
const teacher = { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: '数学' };
const k_class = { id: 'c1', name: '三年级二班', number: '100234', subject: '数学', joinedAt: null, teacherCount: 1 };
const students = Array.from({ length: 60 }, (_, s) => ({ id: `s-${s}`, name: `学生${s}`, number: String(s + 1), active: true }));

function record(id, index, now, fields = {}) {
  return {
    id,
    classId: 'c1',
    content: `请第${index}组同学到办公室`,
    revision: 1,
    expiresMinutes: 10,
    students: students.slice(index % 50, (index % 50) + 3).map((student) => ({ id: student.id, name: student.name, number: student.number })),
    teacher: { id: teacher.id, displayName: teacher.displayName },
    location: '办公室',
    speechRequested: index % 2 === 0,
    createdAt: new Date(now - index * 1_000).toISOString(),
    // Half expire during the measurement window, so ticks have states to change.
    expiresAt: new Date(now + (index % 2 === 0 ? 3_600_000 : -60_000)).toISOString(),
    deliveries: [],
    ...fields,
  };
}

function teacherPages(now) {
  const pages = [];
  for (let p = 0; p < k_pages; p += 1) {
    const calls = Array.from({ length: k_page_size }, (_, k) => {
      const index = p * k_page_size + k;
      const scheduled = index % 10 === 0;
      return record(`call-${index}`, index, now, scheduled ? { scheduleState: 'scheduled', scheduledAt: new Date(now + 86_400_000).toISOString() } : {});
    });
    pages.push({ calls, scheduledNextCursor: p + 1 < k_pages ? `p${p + 1}` : null });
  }
  return pages;
}

const service = await startClassroomService({ port: classroomPort });
const server = await startServer();
const browser = await launchBrowser();

function scriptTeacher() {
  const now = Date.now();
  const pages = teacherPages(now);
  service.on('GET', '/teacher/bootstrap', {
    json: {
      teacher,
      classes: [k_class],
      groups: [{ classId: 'c1', roster: { revision: 3, students }, history: [], calls: pages[0].calls, scheduledNextCursor: 'p1', courseware: [] }],
      cursor: '1',
    },
  });
  service.on('GET', '/teacher/classes/c1/calls?limit=100', { json: pages[0] });
  for (let p = 1; p < k_pages; p += 1) service.on('GET', `/teacher/classes/c1/calls?limit=100&scheduledCursor=p${p}`, { json: pages[p] });
  service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
  service.stream('/teacher/events');
}

function scriptClassroom() {
  const now = Date.now();
  const calls = Array.from({ length: k_store_calls }, (_, i) => record(`store-${i}`, i, now, { expiresAt: new Date(now - 60_000).toISOString() }));
  service.on('GET', '/classroom/sync', {
    json: { mode: 'full', reason: 'initial', cursor: '3', snapshot: { class: k_class, courseware: [], roster: { revision: 1, students }, calls } },
  });
  const history = (from, next) => ({
    json: {
      calls: Array.from({ length: k_history_page }, (_, i) => record(`hist-${from + i}`, k_store_calls + from + i, now, { expiresAt: new Date(now - 60_000).toISOString() })),
      nextCursor: next,
    },
  });
  service.on('GET', '/classroom/calls/history?limit=50', history(0, 'h1'));
  service.on('GET', '/classroom/calls/history?limit=50&cursor=h1', history(k_history_page, null));
}

// The native side in the page: identities as asked, relayed classroom requests fetched from the
// service, writes of the protected store counted.
async function installInPageNative(page, kind, base) {
  await page.addInitScript(
    ({ kind, base, teacherRecord }) => {
      const session = { id: 's1', accountId: 'a1', accessToken: 'tdt_bench', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() };
      const classroom = kind === 'classroom';
      const answers = {
        is_background_launch: false,
        load_device_identity: {
          deviceId: 'd1',
          classroomDeviceId: 'd1',
          deviceName: '电脑',
          hasLegacyTeacherToken: false,
          hasTeacherSession: !classroom,
          teacherSessionCorrupted: false,
          teacherCacheOwner: classroom ? null : { accountId: 'a1', sessionId: 's1', teacherId: 't1' },
          hasClassroomIdentity: classroom,
          classroomReleasePending: false,
          classroomReleaseKey: null,
          classroomClassId: classroom ? 'c1' : null,
          classroomBindingId: classroom ? 'b1' : null,
        },
        refresh_teacher_access: { status: 200, body: { session, teacher: teacherRecord }, requestId: null, retryAfter: null },
        list_courseware_cache: [],
        read_student_cache: null,
      };
      let listener = 1;
      window.__benchWrites = 0;
      window.__ORVANE_IPC__ = {
        async invoke(command, args) {
          if (command === 'plugin:event|listen') return listener++;
          if (command === 'write_student_cache') {
            window.__benchWrites += 1;
            return null;
          }
          if (command === 'classroom_api_request') {
            const request = args.request;
            const response = await fetch(`${base}${request.path}`, {
              method: request.method,
              headers: request.body == null ? {} : { 'content-type': 'application/json' },
              body: request.body == null ? undefined : JSON.stringify(request.body),
            });
            const text = await response.text();
            return { status: response.status, body: text === '' ? {} : JSON.parse(text), requestId: null, retryAfter: null };
          }
          return Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null;
        },
      };
    },
    { kind, base, teacherRecord: teacher },
  );
}

async function plainList(page, texts) {
  return page.evaluate((items) => {
    const start = performance.now();
    const list = document.createElement('ul');
    for (const text of items) {
      const item = document.createElement('li');
      item.textContent = text;
      list.append(item);
    }
    document.body.append(list);
    void document.body.offsetHeight;
    const took = performance.now() - start;
    list.remove();
    return took;
  }, texts);
}

// The longest main-thread task seen during `ms` of idle, sampled by a zero-delay message loop.
async function longestTask(page, ms) {
  return page.evaluate(
    (duration) =>
      new Promise((resolve) => {
        const channel = new MessageChannel();
        const end = performance.now() + duration;
        let last = performance.now();
        let longest = 0;
        channel.port1.onmessage = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (now < end) channel.port2.postMessage(null);
          else resolve(longest);
        };
        channel.port2.postMessage(null);
      }),
    ms,
  );
}

async function teacherRun() {
  service.reset();
  scriptTeacher();
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installInPageNative(page, 'teacher', service.baseUrl);
  await page.goto(`${server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor({ timeout: 60_000 });
  // All pages gathered: the last page's request was answered and the store written since.
  for (let i = 0; i < 600 && !service.requests.some((request) => request.path.endsWith(`scheduledCursor=p${k_pages - 1}`)); i += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  // From the click to the list laid out; the wait yields to the page between looks.
  const render = await page.evaluate(async (wanted) => {
    const tab = [...document.querySelectorAll('.topbar button, .topbar a')].find((node) => node.textContent.trim() === '呼叫记录');
    const start = performance.now();
    tab.click();
    while (document.querySelectorAll('.call-cards > li').length < wanted) await new Promise((resolve) => setTimeout(resolve, 0));
    void document.body.offsetHeight;
    return performance.now() - start;
  }, Math.min(k_records, k_cards_per_page));
  const total = await page.locator('.pager-position').textContent();
  if (!total.endsWith(`共 ${k_records} 项`)) throw new Error(`the view holds ${total}, not ${k_records} records`);
  // Every record's texts as its card shows them: content, state, time, audio line, validity.
  const sample = await page.evaluate(() => document.querySelector('.call-cards > li').textContent);
  const texts = Array.from({ length: k_records }, (_, i) => `${sample} ${i}`);
  const floor = await plainList(page, texts);
  await new Promise((resolve) => setTimeout(resolve, 1_500));
  const tick = await longestTask(page, 3_000);
  await page.close();
  return { render, floor, tick };
}

async function classroomRun() {
  service.reset();
  scriptClassroom();
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installInPageNative(page, 'classroom', service.baseUrl);
  await page.goto(`${server.origin}/`);
  await page.locator('.app-frame[data-mode="classroom"]').waitFor({ timeout: 60_000 });
  await page.locator('.topbar').getByText('课堂通知').click();
  const wanted = k_store_calls + 2 * k_history_page;
  await page.getByRole('button', { name: '加载更早记录' }).waitFor({ timeout: 60_000 });
  const load = await page.evaluate(async (count) => {
    const button = [...document.querySelectorAll('button')].find((node) => node.textContent.trim() === '加载更早记录');
    const start = performance.now();
    button.click();
    while (document.querySelectorAll('.call-cards > li').length < count) await new Promise((resolve) => setTimeout(resolve, 0));
    void document.body.offsetHeight;
    return performance.now() - start;
  }, wanted);
  const records = await page.evaluate(() =>
    [...document.querySelectorAll('.call-cards > li')].map((node, index) => ({ id: node.getAttribute('data-call-id'), at: index, text: node.textContent })),
  );
  const floor = await page.evaluate((items) => {
    const start = performance.now();
    const base = items.slice(0, items.length / 2);
    const newer = items.slice(items.length / 2);
    const merged = base.concat(newer).sort((a, b) => a.at - b.at || (a.id < b.id ? 1 : -1));
    const list = document.createElement('ul');
    for (const item of merged) {
      const node = document.createElement('li');
      node.textContent = item.text;
      list.append(node);
    }
    document.body.append(list);
    void document.body.offsetHeight;
    const took = performance.now() - start;
    list.remove();
    return took;
  }, records);
  await page.close();
  return { load, floor };
}

try {
  await teacherRun(); // warms the browser's caches of the page's modules
  const teacherRows = [];
  for (let i = 0; i < runs; i += 1) teacherRows.push(await teacherRun());
  const classroomRows = [];
  for (let i = 0; i < runs; i += 1) classroomRows.push(await classroomRun());
  const t = (key) => median(teacherRows.map((row) => row[key]));
  const c = (key) => median(classroomRows.map((row) => row[key]));
  console.log(`calls view: ${k_records} records from ${k_pages} pages, ${runs} runs`);
  console.log(`first render ${t('render').toFixed(1)} ms, plain list ${t('floor').toFixed(1)} ms, longest task while ticking ${t('tick').toFixed(1)} ms`);
  console.log(`calls-view-first-render ratio ${(t('render') / t('floor')).toFixed(2)} (goal <= 3)`);
  console.log(`calls-view-tick ratio ${(t('tick') / t('floor')).toFixed(2)} (goal <= 0.5)`);
  console.log(`notices: ${k_store_calls} calls, one more page of ${k_history_page}: ${c('load').toFixed(1)} ms, concat+sort+plain list ${c('floor').toFixed(1)} ms`);
  console.log(`notices-load-earlier ratio ${(c('load') / c('floor')).toFixed(2)} (goal <= 2)`);
} finally {
  await browser.close();
  await server.close();
  await service.close();
  removePages();
}
