#!/usr/bin/env node
// Texts pasted into the roster import's "粘贴学生名单" in the real program (the system build),
// the way a teacher pastes: the text put on the display's X clipboard by xclip, the text area
// focused, ctrl+v pressed and, right after it, a click on one of the mode choices, both sent as
// X input by xdotool. For each text:
//   - answer: from ctrl+v to the click handled (the mode choice checked): the window answers
//     input only once the paste is in and laid out;
//   - drawn: from ctrl+v to the first frame the page draws after that;
//   - the web process's peak growth and what it keeps afterwards, against the text's size;
//   - then "选择导入列" reads the pasted text, and its outcome is shown (the column stage, or
//     the refusal).
// Floors, in the same run: the paste of an ordinary roster of 1,000 rows with a header, taken
// the same way ("<case> ratio <x>": the answer time against the floor's), and the same text
// read off the clipboard whole by `xclip -o` ("<case> clipboard ratio <x>": the time until the
// page has taken the paste against that read). "<case> growth ratio <x>" is the web process's
// peak growth against the text's size in UTF-8 bytes (for the texts of at least 1 MiB).
// The texts are the worst of the paste limit (5,242,880 characters): blank lines, blank tab
// cells, tabs alone, lines ended by a carriage return alone, one cell, ordinary rows; a million
// blank lines; one character over the limit; and the largest texts the text area itself still
// holds, of blank lines and of one line.
// Usage: scripts/bench system   (or node bench/system/roster-paste.bench.mjs [runs]
// [--cases name,name] with ORVANE_SYSTEM_BUILD naming a system build; runs default to 1)
import { execFile, spawn } from 'node:child_process';
import { rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { startSystem } from '../../tests/system/harness/system.mjs';
import { classOf, median, mib, processTree, resetPeak, signInTeacher, statusKib, stopOnSignal, teacherOf } from './fixture.mjs';
import { benchOptions } from './options.mjs';

const run = promisify(execFile);
const options = benchOptions('roster-paste.bench.mjs [runs] [--cases name,name]', { cases: { type: 'string' } }, { positionals: 1 });
const chosen = options.values.cases?.split(',') ?? null;
const runs = options.positionals[0] ?? 1;

const k_limit = 5_242_880;
// What the text area itself still holds (the dialog's own bounds, web/src/roster/pasted-text.ts,
// kept here in step with them).
const k_shown_limit = 32_768;
const k_shown_lines = 2_048;
const k_answer_ms = 600_000;

const atLimit = (head, unit, tail = '', limit = k_limit) => head + unit.repeat(Math.floor((limit - head.length - tail.length) / unit.length)) + tail;
const rows = (count) => `姓名\t班内编号\n${Array.from({ length: count }, (_, at) => `学生${String(at + 1).padStart(4, '0')}\t${String(at + 1).padStart(4, '0')}`).join('\n')}\n`;

const k_floor = 'rows-1000';
const allCases = [
  [k_floor, rows(1000)],
  ['blank-lines-1048576', '\n'.repeat(1_048_576)],
  ['blank-lines-at-limit', '\n'.repeat(k_limit)],
  ['blank-tab-cells-at-limit', atLimit('姓名\t学号\n', ' \t', 'x')],
  ['tabs-at-limit', '\t'.repeat(k_limit)],
  ['cr-lines-at-limit', atLimit('', '王\r')],
  ['one-cell-at-limit', '王'.repeat(k_limit)],
  ['rows-at-limit', atLimit('姓名\t班内编号\n', '学生甲乙\t0001\n')],
  ['over-limit', 'x'.repeat(k_limit + 1)],
  ['blank-lines-shown-limit', '\n'.repeat(k_shown_lines)],
  ['one-line-shown-limit', '王'.repeat(k_shown_limit)],
];
const cases = allCases.filter(([name]) => name === k_floor || chosen == null || chosen.includes(name));

const system = await startSystem({ name: 'bench-roster-paste' });
stopOnSignal(system);
const { world } = system.service;

// The text area, or what stands in its place, and the two mode choices, found as a user finds
// them; answers a JSON text the driver reads.
const k_look = `(() => {
  const dialog = [...document.querySelectorAll('[role="dialog"]')].at(-1);
  if (dialog == null) return JSON.stringify({ open: false });
  const box = dialog.querySelector('textarea[aria-label="粘贴学生名单"]');
  const summary = dialog.querySelector('[aria-label="粘贴学生名单"]:not(textarea)');
  const choices = [...dialog.querySelectorAll('input[type="radio"][name="import-mode"]')].map((radio) => {
    const rect = radio.getBoundingClientRect();
    return { checked: radio.checked, x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
  });
  const alert = dialog.querySelector('[role="alert"]');
  return JSON.stringify({
    open: true,
    value: box == null ? null : box.value.length,
    summary: summary == null ? null : summary.textContent,
    choices,
    alert: alert == null ? null : alert.textContent,
    columns: dialog.textContent.includes('只导入姓名和您明确选择的班内编号'),
  });
})()`;

async function look(teacher) {
  return JSON.parse(await teacher.evaluate(k_look));
}

function webProcesses(pid) {
  return processTree(pid).filter((each) => /WebKitWebProc/.test(each.comm)).map((each) => each.pid);
}

// The clipboard of the computer's display holds `file` while the returned owner runs.
async function ownClipboard(display, file) {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i', file], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  for (let attempt = 0; attempt < 200; attempt += 1) {
    try {
      const { stdout } = await run('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: { ...process.env, DISPLAY: display }, timeout: 5000 });
      if (stdout.includes('UTF8_STRING')) return owner;
    } catch {
      // not yet owned
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  owner.kill();
  throw new Error('xclip did not take the clipboard');
}

async function xdotool(display, args) {
  await run('xdotool', args, { env: { ...process.env, DISPLAY: display }, timeout: 30000 });
}

// A frame drawn after this moment, as the screen shows it.
async function drawn(teacher) {
  const token = `${Date.now()}-${Math.random()}`;
  await teacher.evaluate(`(() => { requestAnimationFrame(() => requestAnimationFrame(() => { globalThis.orvaneBenchDrawn = ${JSON.stringify(token)}; })); return true; })()`);
  await teacher.waitFor(async () => (await teacher.evaluate('globalThis.orvaneBenchDrawn ?? null')) === token, { timeoutMs: k_answer_ms, what: 'a frame' });
}

// Back to an empty text area in the source stage.
async function reset(teacher) {
  let state = await look(teacher);
  if (state.columns) {
    await teacher.click('重新选择文件或粘贴', { timeoutMs: k_answer_ms });
    state = await look(teacher);
  }
  if (state.summary != null) await teacher.click('清除粘贴内容', { timeoutMs: k_answer_ms });
  else if (state.value > 0) await teacher.fill('粘贴学生名单', '', { timeoutMs: k_answer_ms });
  // A change of mode clears the last message, so that the next paste's own shows.
  await teacher.click('替换本班名单', { timeoutMs: k_answer_ms });
  await teacher.click('新增到现有名单', { timeoutMs: k_answer_ms });
  await teacher.waitFor(async () => {
    const now = await look(teacher);
    return now.value === 0 && now.alert == null;
  }, { timeoutMs: k_answer_ms, what: 'an empty text area without a message' });
  await drawn(teacher);
}

async function paste(teacher, name, text) {
  const file = join(system.root, `${name}.txt`);
  writeFileSync(file, text);
  const owner = await ownClipboard(teacher.display, file);
  try {
    await teacher.evaluate(`(() => {
      globalThis.orvaneBenchPaste = null;
      document.addEventListener('paste', () => {
        const figures = { event: performance.now(), drawn: 0 };
        requestAnimationFrame(() => requestAnimationFrame(() => { figures.drawn = performance.now(); globalThis.orvaneBenchPaste = figures; }));
      }, { capture: true, once: true });
      document.querySelector('textarea[aria-label="粘贴学生名单"]').focus();
      return true;
    })()`);
    const window = await teacher.windowState();
    const target = (await look(teacher)).choices.findIndex((choice) => !choice.checked);
    const program = await teacher.hostPid();
    const web = webProcesses(program);
    for (const pid of web) resetPeak(pid);
    const resident = new Map(web.map((pid) => [pid, statusKib(pid, 'VmRSS')]));

    const start = performance.now();
    await xdotool(teacher.display, ['key', '--clearmodifiers', 'ctrl+v']);
    // The click goes once the page has taken the paste, where the choice is then: the dialog
    // changes its height when a summary stands in place of the text area.
    const took = await teacher.waitFor(async () => {
      const now = await look(teacher);
      return now.value > 0 || now.summary != null || now.alert != null ? now : null;
    }, { timeoutMs: k_answer_ms, what: 'the paste taken' });
    const taken = performance.now() - start;
    const { x, y } = took.choices[target];
    await xdotool(teacher.display, ['mousemove', String(Math.round(window.x + x)), String(Math.round(window.y + y)), 'click', '1']);
    const state = await teacher.waitFor(async () => {
      const now = await look(teacher);
      return now.choices[target]?.checked ? now : null;
    }, { timeoutMs: k_answer_ms, what: 'the click after the paste handled' });
    const answer = performance.now() - start;
    await drawn(teacher);
    const frame = performance.now() - start;
    const growth = Math.max(0, ...web.map((pid) => statusKib(pid, 'VmHWM') - resident.get(pid)));
    const kept = Math.max(0, ...web.map((pid) => statusKib(pid, 'VmRSS') - resident.get(pid)));
    const holds = took.summary != null ? `a summary: ${took.summary}` : took.alert != null ? `the message: ${took.alert}` : `the text area, ${took.value} characters`;
    // The page's own part: from the paste event to the frame after it.
    const inPage = JSON.parse(await teacher.evaluate('JSON.stringify(globalThis.orvaneBenchPaste ?? null)'));
    // The floor of moving the text over the display: the clipboard read whole by xclip.
    const readStart = performance.now();
    await run('xclip', ['-o', '-selection', 'clipboard'], { env: { ...process.env, DISPLAY: teacher.display }, maxBuffer: 64 * 1024 * 1024, encoding: 'buffer' });
    const clipboard = performance.now() - readStart;

    // The pasted text read whole.
    const parseStart = performance.now();
    await teacher.click('选择导入列', { timeoutMs: k_answer_ms });
    const outcome = await teacher.waitFor(async () => {
      const now = await look(teacher);
      return now.columns ? 'the column stage' : now.alert != null ? `the message: ${now.alert}` : null;
    }, { timeoutMs: k_answer_ms, what: 'the outcome of 选择导入列' });
    const read = performance.now() - parseStart;
    await reset(teacher);
    return { taken, inPage: inPage == null ? NaN : inPage.drawn - inPage.event, clipboard, answer, frame, growth, kept, holds, outcome, read, bytes: Buffer.byteLength(text) };
  } finally {
    owner.kill();
    rmSync(file, { force: true });
  }
}

try {
  const teacher = await system.computer('teacher');
  await teacher.start();
  const klass = await classOf(world);
  const account = await teacherOf(world, klass.number);
  await signInTeacher(teacher, account);
  await teacher.click('学生名单', { timeoutMs: 60000 });
  await teacher.click('导入名单', { timeoutMs: 60000 });
  await teacher.waitForText('或者，从 Excel 复制后粘贴到这里', { timeoutMs: 60000 });
  // No window manager gives the main window the input focus: it is given to it here, as a
  // window manager would when the teacher clicks it.
  const window = await teacher.windowState();
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--maxdepth', '1', '--name', ''], { env: { ...process.env, DISPLAY: teacher.display } });
  for (const id of stdout.split(/\s+/).filter(Boolean)) {
    const { stdout: shape } = await run('xdotool', ['getwindowgeometry', '--shell', id], { env: { ...process.env, DISPLAY: teacher.display } });
    if (shape.includes(`WIDTH=${window.width}\n`) && shape.includes(`HEIGHT=${window.height}\n`)) await xdotool(teacher.display, ['windowfocus', '--sync', id]);
  }
  const state = await teacher.windowState();
  if (!state.focused) throw new Error(`the main window does not hold the input focus: ${JSON.stringify(state)}`);

  // The first paste into a fresh page loads what any paste needs: not counted.
  await paste(teacher, 'warm-up', rows(1000));
  const figures = new Map();
  for (let round = 0; round < runs; round += 1) {
    for (const [name, text] of cases) {
      const result = await paste(teacher, name, text);
      const entry = figures.get(name) ?? { taken: [], inPage: [], clipboard: [], answers: [], frames: [], reads: [], growth: 0, kept: 0, result };
      entry.taken.push(result.taken);
      entry.inPage.push(result.inPage);
      entry.clipboard.push(result.clipboard);
      entry.answers.push(result.answer);
      entry.frames.push(result.frame);
      entry.reads.push(result.read);
      entry.growth = Math.max(entry.growth, result.growth);
      entry.kept = Math.max(entry.kept, result.kept);
      figures.set(name, entry);
      console.error(`${name}: taken ${result.taken.toFixed(0)} ms (in the page ${result.inPage.toFixed(0)} ms, xclip -o ${result.clipboard.toFixed(0)} ms), answered ${result.answer.toFixed(0)} ms, drawn ${result.frame.toFixed(0)} ms, growth ${mib(result.growth)} MiB; ${result.holds}; ${result.outcome}`);
    }
  }

  const floor = median(figures.get(k_floor).answers);
  for (const [name, entry] of figures) {
    const answer = median(entry.answers);
    const { bytes, holds, outcome } = entry.result;
    console.log(`${name} (${bytes} bytes): taken ${median(entry.taken).toFixed(0)} ms (from the paste event to the next frame ` +
      `${median(entry.inPage).toFixed(0)} ms; the clipboard read whole by xclip -o ${median(entry.clipboard).toFixed(0)} ms), a click then answered ${answer.toFixed(0)} ms, drawn ${median(entry.frames).toFixed(0)} ms after ctrl+v, ` +
      `read ${median(entry.reads).toFixed(0)} ms; web process peak growth ${mib(entry.growth)} MiB, kept ${mib(entry.kept)} MiB; ` +
      `held ${holds}; read to ${outcome}`);
    if (name === k_floor) continue;
    console.log(`${name} ratio ${(answer / floor).toFixed(2)}`);
    console.log(`${name} clipboard ratio ${(median(entry.taken) / median(entry.clipboard)).toFixed(2)}`);
    // Against a text of a few kilobytes the page's fixed cost of any paste says nothing.
    if (bytes >= 1024 * 1024) console.log(`${name} growth ratio ${(entry.growth / (bytes / 1024)).toFixed(2)}`);
  }
} finally {
  await system.stop();
}
