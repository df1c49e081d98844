#!/usr/bin/env node
// A signed-in teacher uploads a 100 MiB courseware file through the upload drawer of the real
// program (the system build): the time from "上传并发布" to the local copy stored in the
// teacher's store (its index naming the version), in two parts — the upload, to the
// publication's event in the service, and the rest (the lists refreshed, the file handed over
// the bridge as base64, written and indexed) — and the peak resident size of the web process
// (and of the program) over that time. The class and the teacher's account are scripted in
// the world; the teacher signs in through the pages.
// Floor, in the same run: `curl -F` of the same bytes to the same upload address of the same
// service, then `cp` of the file into the computer's data folder + `sync`. Ratio lines for the
// whole and for each part; the web process's and the program's peaks are reported against the
// file's size, as they are and less each process's size before the file was chosen. After
// the round, the page reads the chosen file once more as the store does, slice by slice into
// base64, alone: its time against `cp` + `sync` is the floor the page itself sets. Two
// rounds: 100 MiB (the lines without a size), then the largest file the store keeps, 300 MiB
// (the same lines, "upload-store-300 …"), each on a fresh program.
// Usage: scripts/bench system   (or node bench/system/upload-store.bench.mjs [--size MiB]
// for one round of that size, with ORVANE_SYSTEM_BUILD naming a system build)
import { existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSystem } from '../../tests/system/harness/system.mjs';
import {
  beijingToday, classOf, courseBytes, median, mib, processTree, resetPeak, signInTeacher, statusKib, stopOnSignal, teacherOf, timed,
} from './fixture.mjs';
import { benchOptions } from './options.mjs';

const options = benchOptions('upload-store.bench.mjs [--size MiB]', { size: { type: 'number' } });
const sizes = options.values.size ? [options.values.size] : [100, 300];
const k_title = '函数图像专题';
const k_type = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';

// The versions the teacher's local store has indexed, under any course.
function storedVersions(data) {
  const root = join(data, 'app.orvane.quorvel', 'courseware', 'teachers');
  if (!existsSync(root)) return [];
  const found = [];
  const walk = (folder) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name === 'index.json') {
        try {
          found.push(...(JSON.parse(readFileSync(path, 'utf8')).versions ?? []));
        } catch {
          // being replaced this moment
        }
      }
    }
  };
  walk(root);
  return found;
}

// The driver's choice of files carries their bytes inside a page expression, which takes
// minutes for 100 MiB: here the page fetches the file from the service and chooses it in the
// drawer's file input the same way (its files set, then its change event).
const k_file_path = '/bench-upload-file';
async function chooseLargeFile(computer, address, name) {
  const input = `document.querySelector('input[type="file"][aria-label="选择 PPT 或 Word 文件"]')`;
  await computer.waitFor(async () => computer.evaluate(`${input} != null`), { what: 'the file input of the drawer' });
  await computer.evaluate(`(() => {
    globalThis.orvaneBenchFile = 'fetching';
    fetch(${JSON.stringify(address)}).then((reply) => reply.blob()).then((blob) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([blob], ${JSON.stringify(name)}, { type: ${JSON.stringify(k_type)} }));
      const input = ${input};
      input.files = transfer.files;
      globalThis.orvaneBenchChosen = transfer.files[0];
      input.dispatchEvent(new Event('input', { bubbles: true }));
      input.dispatchEvent(new Event('change', { bubbles: true }));
      globalThis.orvaneBenchFile = 'set';
    }).catch((error) => { globalThis.orvaneBenchFile = String(error); });
    return true;
  })()`);
  const state = await computer.waitFor(async () => {
    const now = await computer.evaluate('globalThis.orvaneBenchFile');
    return now === 'fetching' ? null : now;
  }, { timeoutMs: 600000, what: 'the file fetched and chosen' });
  if (state !== 'set') throw new Error(`the file could not be chosen: ${state}`);
}

const system = await startSystem({ name: 'bench-upload' });
stopOnSignal(system);
const { world } = system.service;
let account = null;
let klass = null;
// What the page fetches as the chosen file, while it chooses one.
let served = null;
system.service.on('GET', k_file_path, () => (served == null ? { status: 404, json: {} } : { headers: { 'content-type': k_type }, body: served }));

// One upload of `sizeMiB` from the drawer to the local copy, then its floor; prints its lines
// (named "upload-store" for 100 MiB, "upload-store-<size>" otherwise).
async function round(sizeMiB) {
  const size = sizeMiB * 1024 * 1024;
  const name = sizeMiB === 100 ? 'upload-store' : `upload-store-${sizeMiB}`;
  const title = `${k_title}${sizeMiB}`;
  const file = join(system.root, `${title}.pptx`);
  served = courseBytes(size, 7 + sizeMiB);
  writeFileSync(file, served);

  const teacher = await system.computer('teacher');
  await teacher.start();
  if (account == null) {
    klass = await classOf(world);
    account = await teacherOf(world, klass.number);
    await signInTeacher(teacher, account);
  }
  const stored = storedVersions(teacher.folders.data).length;
  // What the processes hold before the file exists for them: the peaks' growth over these is
  // what the file costs, apart from the sizes the processes start with.
  const idle = new Map(processTree(await teacher.hostPid()).map(({ pid }) => [pid, statusKib(pid, 'VmRSS')]));
  await teacher.click('上传课件', { timeoutMs: 60000 });
  await chooseLargeFile(teacher, `${system.service.baseUrl}${k_file_path}`, `${title}.pptx`);
  // The page holds the file now; the service need not keep a second copy of it.
  served = null;
  await teacher.fill('课件标题', title);
  if (!(await teacher.text()).includes('已选择 1 个班级')) await teacher.click(`${klass.name}班级号 ${klass.number}`);
  await teacher.waitForText('已选择 1 个班级');

  // The peaks start now, after the file was chosen (the driver's own copy of it is not the
  // program's work).
  const program = await teacher.hostPid();
  const tree = processTree(program);
  for (const { pid } of tree) resetPeak(pid);
  const before = new Map(tree.map(({ pid }) => [pid, statusKib(pid, 'VmRSS')]));
  let uploaded = 0;
  const published = world.nextEvent((event) => event.type === 'courseware.published' && event.classId === klass.id, 600000)
    .then(() => { uploaded = performance.now(); });
  const submitted = performance.now();
  await teacher.click('上传并发布');
  await published;
  await teacher.waitFor(async () => storedVersions(teacher.folders.data).length > stored,
    { timeoutMs: 600000, what: 'the local copy stored' });
  const storedAt = performance.now();
  const peaks = tree.map(({ pid, comm }) => ({ pid, comm, kib: statusKib(pid, 'VmHWM') }));
  await teacher.waitForText('课件已发布', { timeoutMs: 60000 });
  const message = await teacher.text();
  if (message.includes('本机历史留存未完成')) throw new Error(`the local copy failed: ${message.slice(0, 400)}`);
  await teacher.screenshot(`bench-upload-published-${sizeMiB}`);
  // What the page alone needs before any byte leaves it: the chosen file read and encoded as
  // base64 in the slices the bridge carries (4 Mi characters), after the peaks were taken.
  await teacher.evaluate(`(() => {
    globalThis.orvaneBenchRead = null;
    const file = globalThis.orvaneBenchChosen;
    const step = 3 * 1024 * 1024;
    const started = performance.now();
    (async () => {
      let characters = 0;
      for (let at = 0; at < file.size; at += step) {
        characters += new Uint8Array(await file.slice(at, Math.min(file.size, at + step)).arrayBuffer()).toBase64().length;
      }
      globalThis.orvaneBenchRead = { ms: performance.now() - started, characters };
    })().catch((error) => { globalThis.orvaneBenchRead = { error: String(error) }; });
    return true;
  })()`);
  const read = JSON.parse(await teacher.waitFor(
    async () => teacher.evaluate('globalThis.orvaneBenchRead == null ? null : JSON.stringify(globalThis.orvaneBenchRead)'),
    { timeoutMs: 600000, what: 'the page reading the chosen file' }));
  if (read.error != null || read.characters !== Math.ceil(size / 3) * 4) {
    throw new Error(`the page could not read the chosen file: ${JSON.stringify(read)}`);
  }
  await teacher.stop();

  // The floor: the same bytes up to the same address, then copied to disk.
  const address = `${system.service.baseUrl}/teacher/courseware`;
  const floors = [];
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    const up = await timed('curl', ['--silent', '--fail', '--cacert', system.ca.caFile,
      '-H', `Authorization: Bearer ${account.token}`,
      '-F', `title=${title} ${attempt}`, '-F', 'subject=数学', '-F', `lessonDate=${beijingToday()}`,
      '-F', `classIds=${JSON.stringify([klass.id])}`, '-F', `file=@${file};type=${k_type}`, '-o', '/dev/null', address]);
    const copy = join(teacher.folders.data, `floor-${attempt}.pptx`);
    const store = (await timed('cp', [file, copy])) + (await timed('sync', []));
    rmSync(copy);
    floors.push({ up, store });
  }
  rmSync(file);

  const whole = storedAt - submitted;
  const upload = uploaded - submitted;
  const store = storedAt - uploaded;
  const floorUp = median(floors.map((each) => each.up));
  const floorStore = median(floors.map((each) => each.store));
  const seconds = (ms) => `${(ms / 1000).toFixed(2)} s`;
  console.log(`upload of ${sizeMiB} MiB to the local copy stored: ${seconds(whole)} ` +
    `(upload ${seconds(upload)}, then lists + local copy ${seconds(store)})`);
  console.log(`floor: curl -F ${seconds(floorUp)}, cp + sync ${seconds(floorStore)} (medians of ${floors.length})`);
  for (const { comm, pid, kib } of peaks) {
    if (kib > 0) console.log(`peak resident ${comm} (${pid}): ${mib(kib)} MiB (${mib(before.get(pid))} MiB at the submit)`);
  }
  const web = Math.max(...peaks.filter((each) => /WebKitWebProc/.test(each.comm)).map((each) => each.kib));
  const own = peaks.find((each) => each.pid === program)?.kib ?? 0;
  console.log(`${name} time ratio ${(whole / (floorUp + floorStore)).toFixed(2)}`);
  console.log(`${name} upload ratio ${(upload / floorUp).toFixed(2)}`);
  console.log(`${name} local-copy ratio ${(store / floorStore).toFixed(2)}`);
  console.log(`${name} page-read ratio ${(read.ms / floorStore).toFixed(2)} (the page reading the file as base64: ` +
    `${seconds(read.ms)}, the part of the local copy no bridge can take away)`);
  console.log(`${name} web-process peak ratio ${(web / (size / 1024)).toFixed(2)} (peak ${mib(web)} MiB over the ${sizeMiB} MiB file)`);
  console.log(`${name} program peak ratio ${(own / (size / 1024)).toFixed(2)} (peak ${mib(own)} MiB over the ${sizeMiB} MiB file)`);
  // The same peaks less the process's size before the file was chosen (its fixed part, which
  // the absolute ratio charges to a small file).
  const webPeak = peaks.filter((each) => /WebKitWebProc/.test(each.comm)).reduce((most, each) => (each.kib > most.kib ? each : most));
  const webGrowth = webPeak.kib - (idle.get(webPeak.pid) ?? 0);
  const ownGrowth = own - (idle.get(program) ?? 0);
  console.log(`${name} web-process growth ratio ${(webGrowth / (size / 1024)).toFixed(2)} (peak ${mib(webGrowth)} MiB over the idle page for the ${sizeMiB} MiB file)`);
  console.log(`${name} program growth ratio ${(ownGrowth / (size / 1024)).toFixed(2)} (peak ${mib(ownGrowth)} MiB over the idle program for the ${sizeMiB} MiB file)`);
}

try {
  for (const sizeMiB of sizes) await round(sizeMiB);
} finally {
  await system.stop();
}
