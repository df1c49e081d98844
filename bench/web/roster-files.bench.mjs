#!/usr/bin/env node
// Roster files chosen in the import dialog of the built page in chromium, read in its worker:
// the worst files of at most 5 MiB against the floor of a valid 1,000-row workbook chosen the
// same way, from the file input's change to the dialog showing the outcome (the refusal, or
// the column stage). For each file: "<case> ratio <x>" (time; goal at most 3 for the crafted
// files), the longest main-thread task during the read (the dialog must stay responsive), and
// the web process's peak memory growth during the read (goal at most 64 MiB over the valid
// read's). The largest valid rosters (1,000 students × 50 columns, 45 students with borders on
// A1:H20000) are read the same way and shown against the same floor.
// Then the worst pasted texts of the paste limit (5,242,880 characters), from "选择导入列" to
// the outcome, on the page's thread: "<case> ratio <x>" against splitting the same text into
// lines and cells in the page, the floor of any reading of it.
// Medians of the runs (5 by default); the memory figure is the largest of the runs.
// Usage: node bench/web/roster-files.bench.mjs [runs] (also run by `scripts/bench web`)
// Uses ORVANE_WEB_DIST when it names a build, else builds the pages once.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { builtPages, median } from './pages.mjs';

const top = fileURLToPath(new URL('../..', import.meta.url));
const web = join(top, 'web');
const runs = Math.max(1, Number(process.argv[2] ?? 5));
const requireWeb = createRequire(join(web, 'package.json'));
const ExcelJS = requireWeb('exceljs');

const removePages = await builtPages();
const { installNodeNative, launchBrowser, routeClassroomRequests, startServer } = await import('../../web/tests/browser/harness.mjs');
const { startClassroomService } = await import('../../web/tests/fakes/classroom-service.mjs');
const { createFakeNative } = await import('../../web/tests/fakes/fake-native.mjs');
const { installRosterService, signedInTeacher } = await import('../../web/tests/fakes/roster-service.mjs');
const files = await import('../../web/tests/fakes/roster-files.mjs');

const k_mib = 1024 * 1024;

async function validWorkbook() {
  const workbook = new ExcelJS.Workbook();
  const sheet = workbook.addWorksheet('学生名单');
  sheet.addRow(['姓名', '班内编号', '手机']);
  for (let index = 0; index < 1000; index += 1) sheet.addRow([`学生${index}`, String(index + 1).padStart(4, '0'), '13800000000']);
  return Buffer.from(await workbook.xlsx.writeBuffer());
}

// The reader's limits, so that each crafted file comes as close to them as it can.
const limitsBundle = await requireWeb('esbuild').build({ entryPoints: [join(web, 'src/roster/xlsx-rows.ts')], bundle: true, format: 'esm', write: false, logLevel: 'silent' });
const limits = await import(`data:text/javascript;base64,${Buffer.from(limitsBundle.outputFiles[0].text).toString('base64')}`);
// `fullPartsWorkbook` sizes its parts in units of 64 KiB.
const units = (bytes) => Math.floor(bytes / (64 * 1024));

// The worst of each kind: each costs the reader the most its bounds allow.
const cases = [
  ['valid-1000', 'xlsx', await validWorkbook(), 'floor'],
  ['valid-1000-students-50-columns', 'xlsx', await files.widestRoster(), 'valid'],
  ['valid-45-students-borders-to-row-20000', 'xlsx', await files.borderedRoster(), 'valid'],
  ['one-cell-300mb', 'xlsx', files.workbook(files.oneCellSheet(limits.k_sheet_limit - 1))],
  ['sheet-1gib-declared-1mib', 'xlsx', files.workbook(files.formattedSheet(k_mib))],
  ['sheet-formatting-under-limit', 'xlsx', files.fullPartsWorkbook({ sheet: units(limits.k_sheet_limit) - 1, strings: 0, styles: 0 })],
  ['strings-under-limit', 'xlsx', files.fullPartsWorkbook({ sheet: 0, strings: units(limits.k_shared_strings_limit) - 1, styles: 0 })],
  ['all-parts-under-limits', 'xlsx', files.fullPartsWorkbook({ sheet: units(limits.k_parts_limit) / 2, strings: units(limits.k_parts_limit) / 2 - 4, styles: 2 })],
  ['rows-420000', 'xlsx', files.workbook(files.manyRowsSheet())],
  ['rows-200000-within-size', 'xlsx', files.workbook(files.manyRowsSheet(200))],
  ['nested-archives', 'xlsx', files.workbook(files.stored(files.k_sheet, files.nestedArchives(3)))],
  ['shared-stream', 'xlsx', files.workbook(files.formattedSheet(), [], { of: files.k_sheet, names: files.k_shared_names })],
  ['csv-one-line', 'csv', Buffer.from('x'.repeat(5 * k_mib))],
  ['csv-commas', 'csv', Buffer.from(`${','.repeat(5 * k_mib - 1)}x`)],
  ['csv-lines', 'csv', Buffer.from('王\n'.repeat(Math.floor((5 * k_mib) / 4)))],
];

// `unit` repeated between `head` and `tail` up to the paste limit.
const k_paste_limit = 5_242_880;
const atPasteLimit = (head, unit, tail) => head + unit.repeat(Math.floor((k_paste_limit - head.length - tail.length) / unit.length)) + tail;
const pastes = [
  // A row of blank cells: every tab is itself blank.
  ['paste-blank-cells', atPasteLimit('姓名\t学号\n', ' \t', 'x')],
  ['paste-blank-lines', atPasteLimit('姓名\t学号\n', ' \t \r\n', 'x')],
  ['paste-quoted-quotes', atPasteLimit('姓名\n"', '""', '"')],
];

// --- the web process's memory: chromium's renderers started under this benchmark ---

function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      const command = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      out.push({ pid: Number(name), parent, command });
    } catch {
      // Gone meanwhile.
    }
  }
  return out;
}

function renderers() {
  const all = processes();
  const mine = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const each of all) {
      if (!mine.has(each.pid) && mine.has(each.parent)) {
        mine.add(each.pid);
        grew = true;
      }
    }
  }
  return all.filter((each) => mine.has(each.pid) && each.command.includes('--type=renderer')).map((each) => each.pid);
}

function statusKib(pid, field) {
  const match = new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return match ? Number(match[1]) : 0;
}

// Resets each renderer's peak, so that the peak read afterwards belongs to one file's read.
function markMemory() {
  return renderers().map((pid) => {
    writeFileSync(`/proc/${pid}/clear_refs`, '5');
    return { pid, before: statusKib(pid, 'VmRSS') };
  });
}

function peakGrowthMib(marks) {
  return Math.max(0, ...marks.map(({ pid, before }) => (statusKib(pid, 'VmHWM') - before) / 1024));
}

const folder = mkdtempSync(join(tmpdir(), 'orvane-roster-files-'));
const browser = await launchBrowser();
const server = await startServer();
const service = await startClassroomService();
try {
  installRosterService(service, { noticeAccepted: true });
  const native = signedInTeacher(createFakeNative({ serviceBaseUrl: service.baseUrl }));
  const page = await browser.context.newPage();
  await page.goto(`${server.origin}/version.json`);
  await page.evaluate(() => localStorage.clear());
  await installNodeNative(page, native);
  await routeClassroomRequests(page, server, service);
  await page.goto(`${server.origin}/`);
  await page.locator('.app-frame[data-mode="teacher"]').waitFor();
  await page.getByRole('navigation', { name: '主导航' }).getByRole('button', { name: '学生名单' }).click();
  await page.getByRole('button', { name: '导入名单' }).click();
  const dialog = page.getByRole('dialog', { name: '导入学生名单' });
  await dialog.waitFor();
  const chooser = dialog.getByLabel('导入学生名单文件');

  // From the chooser's change to the dialog showing an outcome, with the longest task between.
  await page.evaluate(() => {
    const state = { start: 0, results: [], tasks: [] };
    window.rosterRead = state;
    new PerformanceObserver((list) => state.tasks.push(...list.getEntries())).observe({ type: 'longtask' });
    document.addEventListener(
      'change',
      (event) => {
        if (event.target.getAttribute?.('aria-label') === '导入学生名单文件') state.start = performance.now();
      },
      true,
    );
    // A pasted text is read when "选择导入列" is pressed, before the dialog's own handler runs.
    document.addEventListener(
      'click',
      (event) => {
        if (event.target.closest?.('button')?.textContent.trim() === '选择导入列') state.start = performance.now();
      },
      true,
    );
    new MutationObserver(() => {
      if (state.start === 0) return;
      const shown = document.querySelector('[role="dialog"] [role="alert"]') ?? (document.body.textContent.includes('只导入姓名和您明确选择的班内编号') ? document.body : null);
      if (shown == null) return;
      const end = performance.now();
      const longest = Math.max(0, ...state.tasks.filter((task) => task.startTime + task.duration >= state.start).map((task) => task.duration));
      state.results.push({ time: end - state.start, longest, text: shown === document.body ? '(the column stage)' : shown.textContent.slice(0, 60) });
      state.start = 0;
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  const figures = new Map();
  for (let run = 0; run < runs; run += 1) {
    for (const [name, kind, bytes] of cases) {
      const path = join(folder, `${name}.${kind}`);
      writeFileSync(path, bytes);
      const marks = markMemory();
      const before = await page.evaluate(() => window.rosterRead.results.length);
      await chooser.setInputFiles(path);
      await page.waitForFunction((count) => window.rosterRead.results.length > count, before);
      const result = await page.evaluate(() => window.rosterRead.results.at(-1));
      const memory = peakGrowthMib(marks);
      const entry = figures.get(name) ?? { times: [], longest: [], memory: 0, text: result.text };
      entry.times.push(result.time);
      entry.longest.push(result.longest);
      entry.memory = Math.max(entry.memory, memory);
      figures.set(name, entry);
      // Back to the source stage with no message, ready for the next file.
      if (await dialog.getByRole('button', { name: '重新选择文件或粘贴' }).isVisible()) await dialog.getByRole('button', { name: '重新选择文件或粘贴' }).click();
      await dialog.getByLabel('替换本班名单').check();
      await dialog.getByLabel('新增到现有名单').check();
      await page.evaluate(() => (window.rosterRead.tasks = []));
    }
  }

  const floor = figures.get('valid-1000');
  const floorTime = median(floor.times);
  console.log(`valid-1000 read ${floorTime.toFixed(1)} ms, longest main-thread task ${median(floor.longest).toFixed(1)} ms, web process peak growth ${floor.memory.toFixed(1)} MiB`);
  let worstRatio = 0;
  let worstMemory = 0;
  const kinds = new Map(cases.map(([name, , , kind]) => [name, kind ?? 'crafted']));
  for (const [name, entry] of figures) {
    if (name === 'valid-1000') continue;
    const time = median(entry.times);
    if (kinds.get(name) === 'crafted') {
      worstRatio = Math.max(worstRatio, time / floorTime);
      worstMemory = Math.max(worstMemory, entry.memory - floor.memory);
    }
    console.log(
      `${name} read ${time.toFixed(1)} ms, longest main-thread task ${median(entry.longest).toFixed(1)} ms, web process peak growth ${entry.memory.toFixed(1)} MiB (${entry.memory > floor.memory ? '+' : ''}${(entry.memory - floor.memory).toFixed(1)} over the valid read): ${entry.text}`,
    );
    console.log(`${name} ratio ${(time / floorTime).toFixed(2)}`);
  }
  console.log(`worst-file ratio ${worstRatio.toFixed(2)}`);
  console.log(`worst-file peak growth over the valid read ${worstMemory.toFixed(1)} MiB`);
  // The worst pasted texts, each against one pass over its characters in the page.
  // Put in the text area as a drop puts it there: its value set, then an input event (past what
  // the text area holds, the dialog keeps the text aside and shows its size).
  await page.evaluate((texts) => (window.benchPastes = Object.fromEntries(texts)), pastes);
  const paste = (name) =>
    page.evaluate((key) => {
      const box = document.querySelector('textarea[aria-label="粘贴学生名单"]');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, key == null ? '' : window.benchPastes[key]);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    }, name);
  const pasteFigures = new Map();
  for (let run = 0; run < runs; run += 1) {
    for (const [name, text] of pastes) {
      await dialog.getByLabel('替换本班名单').check();
      await dialog.getByLabel('新增到现有名单').check();
      // The reading starts once the page has drawn what the paste left.
      await paste(name);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve))));
      await page.evaluate(() => (window.rosterRead.tasks = []));
      const marks = markMemory();
      const before = await page.evaluate(() => window.rosterRead.results.length);
      await dialog.getByRole('button', { name: '选择导入列' }).click({ timeout: 120_000 });
      await page.waitForFunction((count) => window.rosterRead.results.length > count, before, { timeout: 120_000 });
      const result = await page.evaluate(() => window.rosterRead.results.at(-1));
      const memory = peakGrowthMib(marks);
      const floorTime = await page.evaluate((key) => {
        const pasted = window.benchPastes[key];
        const start = performance.now();
        let breaks = 0;
        for (let at = 0; at < pasted.length; at += 1) {
          const code = pasted.charCodeAt(at);
          if (code === 0x09 || code === 0x0a) breaks += 1;
        }
        return breaks >= 0 ? performance.now() - start : 0;
      }, name);
      const entry = pasteFigures.get(name) ?? { times: [], floors: [], longest: [], memory: 0, text: result.text, length: text.length };
      entry.times.push(result.time);
      entry.floors.push(floorTime);
      entry.longest.push(result.longest);
      entry.memory = Math.max(entry.memory, memory);
      pasteFigures.set(name, entry);
      if (await dialog.getByRole('button', { name: '重新选择文件或粘贴' }).isVisible()) await dialog.getByRole('button', { name: '重新选择文件或粘贴' }).click();
      if (await dialog.getByRole('button', { name: '清除粘贴内容' }).isVisible()) await dialog.getByRole('button', { name: '清除粘贴内容' }).click();
      else await paste(null);
    }
  }

  for (const [name, entry] of pasteFigures) {
    const time = median(entry.times);
    const pass = median(entry.floors);
    console.log(
      `${name} (${entry.length} characters) read ${time.toFixed(1)} ms (${(time / floorTime).toFixed(2)}× the valid 1,000-row file), one pass over its characters ${pass.toFixed(1)} ms, longest main-thread task ${median(entry.longest).toFixed(1)} ms, web process peak growth ${entry.memory.toFixed(1)} MiB: ${entry.text}`,
    );
    console.log(`${name} ratio ${(time / pass).toFixed(2)}`);
  }
} finally {
  await service.close();
  await server.close();
  await browser.close();
  rmSync(folder, { recursive: true, force: true });
  removePages();
}
