#!/usr/bin/env node
// A teacher's full load in chromium: 50 classes of 60 students, each with 20 calls and 10
// courseware items, from the bootstrap request to the applied workspace and the write of the
// protected document that holds it. The native side answers in the page, the bootstrap comes
// from a local service. Floor, measured in the same page: a fetch of the same bootstrap bytes,
// JSON.parse and two JSON.stringify of the result. Medians of the runs (7 by default), phases
// reported; goal: at most 2x the floor.
// Usage: node bench/web_sync/run_web_sync_bench.mjs [runs]
// Builds the pages for the local service's origin unless ORVANE_WEB_DIST and
// ORVANE_CLASSROOM_ORIGIN name a build made for it.
import { builtPages, median } from '../web/pages.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 7));
const removePages = await builtPages({ forLocalService: true });

// Imported after the environment names the build: the harness reads it when loaded.
const { classroomPort, launchBrowser, startServer } = await import('../../web/tests/browser/harness.mjs');
const { startClassroomService } = await import('../../web/tests/fakes/classroom-service.mjs');

const k_classes = 50;
const k_students = 60;
const k_calls = 20;
const k_files = 10;
const k_marker = `学生${k_classes - 1}-${k_students - 1}`;
const teacher = { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: '数学' };

function bootstrap() {
  const at = new Date().toISOString();
  const classes = [];
  const groups = [];
  for (let c = 0; c < k_classes; c += 1) {
    const classId = `class-${c}`;
    classes.push({ id: classId, name: `${c + 1}班`, number: String(100000 + c), subject: '数学', joinedAt: at, teacherCount: 2 });
    const students = Array.from({ length: k_students }, (_, s) => ({ id: `s-${c}-${s}`, name: `学生${c}-${s}`, number: String(s + 1) }));
    const calls = Array.from({ length: k_calls }, (_, k) => ({
      id: `call-${c}-${k}`,
      classId,
      content: `请第${k + 1}组同学到办公室`,
      revision: 1,
      expiresMinutes: 10,
      students: students.slice(k, k + 3).map((student) => ({ id: student.id, name: student.name })),
      teacher: { id: teacher.id, displayName: teacher.displayName },
      location: '办公室',
      createdAt: at,
      expiresAt: at,
      deliveries: [],
    }));
    const courseware = Array.from({ length: k_files }, (_, f) => ({
      id: `pub-${c}-${f}`,
      classId,
      coursewareId: `cw-${c}-${f}`,
      title: `第${f + 1}课`,
      subject: '数学',
      owner: { id: teacher.id, displayName: teacher.displayName },
      lessonDate: '2026-09-01',
      updatedAt: at,
      version: { id: `v-${c}-${f}`, number: 1, sizeBytes: 1_048_576, originalName: `第${f + 1}课.pptx`, sha256: 'ab'.repeat(32), mediaType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', uploadedAt: at },
      classroom: { status: 'downloaded', progress: 100 },
    }));
    groups.push({ classId, roster: { revision: 3, students, updatedAt: at }, history: [], calls, courseware });
  }
  return JSON.stringify({ teacher, classes, groups, cursor: '40' });
}

const bootstrapText = bootstrap();
const service = await startClassroomService({ port: classroomPort });
service.on('GET', '/teacher/bootstrap', { text: bootstrapText, headers: { 'content-type': 'application/json; charset=utf-8' } });
service.on('GET', '/teacher/classes/presence', { json: { classes: [] } });
service.stream('/teacher/events');
const server = await startServer();
const browser = await launchBrowser();

// The native side in the page: a signed-in teacher, an empty store, every write timed.
async function installInPageNative(page) {
  await page.addInitScript(
    ({ marker, teacherRecord }) => {
      const session = { id: 's1', accountId: 'a1', accessToken: 'tdt_bench', accessExpiresAt: new Date(Date.now() + 3_600_000).toISOString() };
      const answers = {
        is_background_launch: false,
        load_device_identity: {
          deviceId: 'd1',
          classroomDeviceId: 'd1',
          deviceName: '教师电脑',
          hasLegacyTeacherToken: false,
          hasTeacherSession: true,
          teacherSessionCorrupted: false,
          teacherCacheOwner: { accountId: 'a1', sessionId: 's1', teacherId: 't1' },
          hasClassroomIdentity: false,
          classroomReleasePending: false,
          classroomReleaseKey: null,
          classroomClassId: null,
          classroomBindingId: null,
        },
        refresh_teacher_access: { status: 200, body: { session, teacher: teacherRecord }, requestId: null, retryAfter: null },
        list_courseware_cache: [],
        read_student_cache: null,
      };
      let listener = 1;
      window.__benchWrites = [];
      window.__ORVANE_IPC__ = {
        invoke(command, args) {
          if (command === 'plugin:event|listen') return Promise.resolve(listener++);
          if (command === 'write_student_cache') {
            const data = String(args?.data ?? '');
            window.__benchWrites.push({ at: performance.now(), bytes: data.length, complete: data.includes(marker) });
            return Promise.resolve(null);
          }
          return Promise.resolve(Object.prototype.hasOwnProperty.call(answers, command) ? answers[command] : null);
        },
      };
    },
    { marker: k_marker, teacherRecord: teacher },
  );
}

async function oneRun() {
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installInPageNative(page);
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.__benchWrites.some((write) => write.complete), null, { timeout: 60_000 });
  const url = `${service.baseUrl}/teacher/bootstrap`;
  const figures = await page.evaluate(async (address) => {
    const [entry] = performance.getEntriesByName(address);
    const write = window.__benchWrites.find((item) => item.complete);
    const start = performance.now();
    const response = await fetch(address, { cache: 'no-store', headers: { Authorization: 'Bearer tdt_bench' } });
    const parsed = JSON.parse(await response.text());
    JSON.stringify(parsed);
    JSON.stringify(parsed);
    const floor = performance.now() - start;
    return { fetch: entry.responseEnd - entry.startTime, apply: write.at - entry.responseEnd, total: write.at - entry.startTime, bytes: write.bytes, floor };
  }, url);
  await page.close();
  return figures;
}

try {
  await oneRun(); // warms the browser's caches of the page's modules
  const rows = [];
  for (let i = 0; i < runs; i += 1) rows.push(await oneRun());
  const m = (key) => median(rows.map((row) => row[key]));
  console.log(`bootstrap ${(bootstrapText.length / 1_048_576).toFixed(2)} MiB, protected document ${(m('bytes') / 1_048_576).toFixed(2)} MiB, ${runs} runs`);
  console.log(`phase fetch ${m('fetch').toFixed(1)} ms, apply and write ${m('apply').toFixed(1)} ms, total ${m('total').toFixed(1)} ms`);
  console.log(`floor fetch+parse+2 stringify ${m('floor').toFixed(1)} ms`);
  console.log(`teacher-full-load ratio ${(m('total') / m('floor')).toFixed(2)} (goal <= 2)`);
} finally {
  await browser.close();
  await server.close();
  await service.close();
  removePages();
}
