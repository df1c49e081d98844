#!/usr/bin/env node
// The roster's heavy paths in chromium, each against a floor measured in the same page:
// - search: one keystroke in the students page of 3,000 students until the page shows the
//   result; floor: the same filter over an array plus 50 plain DOM rows; goal ≤ 2×;
// - paste: 10,000 pasted rows until the refusal; floor: splitting the text by lines and tabs;
//   goal ≤ 2×;
// - xlsx: a 10,000-row workbook until the refusal (goal ≤ 1.1×) and a 1,000-row workbook until
//   the preview's students (goal ≤ 1.5×), read on the page's thread by the bounded reader the
//   import worker runs; floor: ExcelJS loading the same bytes.
// Medians of the runs (5 by default). Usage: node bench/web/roster.bench.mjs [runs]
// Uses ORVANE_WEB_DIST when it names a build, else builds the pages once.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtPages } from './pages.mjs';

const top = fileURLToPath(new URL('../..', import.meta.url));
const web = join(top, 'web');
const runs = Math.max(1, Number(process.argv[2] ?? 5));
const requireWeb = createRequire(join(web, 'package.json'));
const esbuild = requireWeb('esbuild');
const ExcelJS = requireWeb('exceljs');

const removePages = await builtPages();
const { installNodeNative, launchBrowser, routeClassroomRequests, startServer } = await import('../../web/tests/browser/harness.mjs');
const { startClassroomService } = await import('../../web/tests/fakes/classroom-service.mjs');
const { createFakeNative } = await import('../../web/tests/fakes/fake-native.mjs');
const { installRosterService, signedInTeacher } = await import('../../web/tests/fakes/roster-service.mjs');

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
function report(measure, app, floor) {
  console.log(`${measure} app ${app.toFixed(1)} ms floor ${floor.toFixed(1)} ms`);
  console.log(`${measure} ratio ${(app / floor).toFixed(2)}`);
}

// --- the roster modules, bundled for a plain page ---
const entry = `
import ExcelJS from 'exceljs/dist/exceljs.min.js';
import { parseDelimited } from './src/roster/delimited.ts';
import { readRosterFile } from './src/roster/workbook.ts';
import { readRosterBytes } from './src/roster/roster-read.ts';
import { buildStudents, detectColumns } from './src/roster/columns.ts';
import { mergeImport } from './src/roster/merge.ts';
window.roster = { ExcelJS, parseDelimited, readRosterFile, readRosterBytes, buildStudents, detectColumns, mergeImport };
`;
const bundle = await esbuild.build({
  stdin: { contents: entry, resolveDir: web, loader: 'js' },
  bundle: true,
  format: 'iife',
  write: false,
  target: 'es2022',
  logLevel: 'silent',
});
const script = bundle.outputFiles[0].text;

async function workbookBytes(students) {
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet('名单');
  sheet.addRow(['姓名', '班内编号', '手机']);
  for (let index = 0; index < students; index += 1) sheet.addRow([`学生${index}`, String(index + 1).padStart(4, '0'), '13800000000']);
  return Buffer.from(await workbook.xlsx.writeBuffer()).toString('base64');
}

const browser = await launchBrowser();
try {
  // --- files and pastes ---
  const page = await browser.context.newPage();
  await page.setContent('<!doctype html><html><body></body></html>');
  await page.addScriptTag({ content: script });
  const large = await workbookBytes(10_000);
  const small = await workbookBytes(1_000);
  const figures = await page.evaluate(
    async ({ large, small, runs }) => {
      const { ExcelJS, parseDelimited, readRosterFile, readRosterBytes, buildStudents, detectColumns, mergeImport } = window.roster;
      const bytes = (text) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const fileOf = (data) => ({ name: '名单.xlsx', size: data.byteLength, arrayBuffer: async () => data.slice().buffer });
      const time = async (work) => {
        const start = performance.now();
        await work();
        return performance.now() - start;
      };
      const out = { paste: [], pasteFloor: [], large: [], largeFloor: [], small: [], smallFloor: [] };
      const text = ['姓名\t班内编号', ...Array.from({ length: 10_000 }, (_, i) => `学生${i}\t${i + 1}`)].join('\n');
      const largeData = bytes(large);
      const smallData = bytes(small);
      let id = 0;
      for (let run = 0; run < runs; run += 1) {
        out.paste.push(await time(() => {
          if (parseDelimited(text).ok) throw new Error('10,000 rows accepted');
        }));
        out.pasteFloor.push(await time(() => text.split('\n').map((line) => line.split('\t'))));
        out.large.push(await time(async () => {
          if ((await readRosterFile(fileOf(largeData), readRosterBytes)).ok) throw new Error('10,000 rows accepted');
        }));
        out.largeFloor.push(await time(() => new ExcelJS.Workbook().xlsx.load(largeData.slice().buffer)));
        out.small.push(await time(async () => {
          const rows = await readRosterFile(fileOf(smallData), readRosterBytes);
          const detected = detectColumns(rows.value);
          const built = buildStudents(rows.value, { ...detected.value.settings, numberColumn: 1 }, detected.value.columns);
          const merged = mergeImport([], built.value, 'add', () => `id-${(id += 1)}`);
          if (!merged.ok || merged.value.length !== 1000) throw new Error('preview failed');
        }));
        out.smallFloor.push(await time(() => new ExcelJS.Workbook().xlsx.load(smallData.slice().buffer)));
      }
      return out;
    },
    { large, small, runs },
  );
  report('paste-10000-refusal', median(figures.paste), median(figures.pasteFloor));
  report('xlsx-10000-refusal', median(figures.large), median(figures.largeFloor));
  report('xlsx-1000-preview', median(figures.small), median(figures.smallFloor));
  await page.close();

  // --- one search keystroke in the students page ---
  const server = await startServer();
  const service = await startClassroomService();
  try {
    const roster = installRosterService(service, { noticeAccepted: true });
    roster.state.students = Array.from({ length: 3000 }, (_, index) => ({ id: `s${index}`, name: `学生${index}`, number: String(index + 1), group: String(index % 8), active: true }));
    roster.state.revision = 1;
    const native = signedInTeacher(createFakeNative({ serviceBaseUrl: service.baseUrl }));
    const students = await browser.context.newPage();
    await students.goto(`${server.origin}/version.json`);
    await students.evaluate(() => localStorage.clear());
    await installNodeNative(students, native);
    await routeClassroomRequests(students, server, service);
    await students.goto(`${server.origin}/`);
    await students.locator('.app-frame[data-mode="teacher"]').waitFor();
    await students.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '学生名单' }).click();
    await students.getByText('第 1 / 60 页 · 共 3000 项').waitFor();
    const search = await students.evaluate(async (runs) => {
      const input = document.querySelector('input[aria-label="搜索学生"]');
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      const painted = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const type = async (text) => {
        setValue.call(input, text);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await painted();
      };
      const list = Array.from({ length: 3000 }, (_, index) => ({ id: `s${index}`, name: `学生${index}`, number: String(index + 1), group: String(index % 8) }));
      const table = document.createElement('table');
      document.body.append(table);
      const app = [];
      const floor = [];
      for (let run = 0; run < runs * 4; run += 1) {
        await type('');
        let start = performance.now();
        await type('7');
        // Student 6 (number 7) is the first match; before the search it is student 0.
        const first = document.querySelector('.students-table tbody tr td:nth-child(3)')?.textContent ?? '';
        if (first !== '7') throw new Error(`search not shown: ${first}`);
        app.push(performance.now() - start);

        table.replaceChildren();
        await painted();
        start = performance.now();
        const found = list.filter((student) => `${student.name} ${student.number} ${student.group}`.toLowerCase().includes('7')).slice(0, 50);
        const body = document.createElement('tbody');
        for (const student of found) {
          const row = document.createElement('tr');
          for (const value of [student.name, student.number, student.group]) {
            const cell = document.createElement('td');
            cell.textContent = value;
            row.append(cell);
          }
          body.append(row);
        }
        table.append(body);
        await painted();
        floor.push(performance.now() - start);
      }
      table.remove();
      return { app, floor };
    }, runs);
    report('search-3000-keystroke', median(search.app), median(search.floor));
  } finally {
    await service.close();
    await server.close();
  }
} finally {
  await browser.close();
  removePages();
}
