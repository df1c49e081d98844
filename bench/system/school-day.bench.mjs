#!/usr/bin/env node
// A school day, compressed, on both computers: the system build of the program as a teacher's
// workstation (signed in through its pages) and as the classroom computer of the teacher's
// class (set up through its own pages). Every school minute the teacher calls a student from
// the roster page and the classroom computer shows the call and acknowledges it ("知道了");
// every five school minutes a new courseware version is published to the class (as the
// teacher's uploads reach the service) and the classroom computer downloads it; every fifteen
// a learning task is published. The day runs at --speed times the real rate (12 by default:
// two school hours in ten minutes; --speed 1 runs them in real time) for --hours school hours.
// The class has an honour pet, so the classroom computer shows it in its desktop window all day.
// Each computer's processes are sampled every school minute (resident size of the native
// program, of each web process, of the network process, and their sum: the computer; for the
// program also its open descriptors and threads); after the first ten school minutes, a
// least-squares line through the samples gives each one's growth per school hour.
// Ratio lines: that growth against the same process's resident size at the end of the warm-up
// (both measured in this run); the goal is at most 20 MiB an hour for each computer, descriptors
// and threads flat.
// With --unattended the room is left alone: each call is sent valid for one minute and nobody
// acknowledges it, so it stays on the classroom's screen until it expires there; the classroom
// computer is then never read through its page (what it did is read from the service's
// receipts), so nothing but the day itself runs in its web processes.
// Usage: scripts/bench system   (or node bench/system/school-day.bench.mjs [--speed X]
// [--hours H] [--unattended] [--env NAME=VALUE]… with ORVANE_SYSTEM_BUILD naming a system build;
// --env goes to both programs' environment, e.g. to try an allocator setting). The real-time
// unattended day: --unattended --speed 1 --hours 1
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startSystem } from '../../tests/system/harness/system.mjs';
import {
  ask, beijingToday, classWithPet, courseBytes, median, mib, processTree, setUpClassroom, signInTeacher, statusKib, stopOnSignal, uploadBody,
} from './fixture.mjs';
import { benchOptions } from './options.mjs';

const options = benchOptions('school-day.bench.mjs [--speed X] [--hours H] [--unattended] [--env NAME=VALUE]...', {
  speed: { type: 'number' },
  hours: { type: 'number' },
  unattended: { type: 'boolean' },
  env: { type: 'string', multiple: true },
});
const env = {};
for (const setting of options.values.env ?? []) {
  const [name, ...value] = setting.split('=');
  env[name] = value.join('=');
}
const unattended = options.values.unattended === true;
const speed = options.values.speed ?? 12;
const hours = options.values.hours ?? 2;
const minuteMs = 60_000 / speed;
// The ratio lines' name: the unattended day is a measure of its own.
const k_bench = unattended ? 'school-day-unattended' : 'school-day';
const k_warm_minutes = 10;
const k_version_bytes = 2 * 1024 * 1024;
const k_title = '函数图像专题';

function openDescriptors(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return 0;
  }
}

// A computer's processes by their ids on this host, looked up afresh at each sample (a web
// process that WebKit replaces is counted from then on): the program, its WebKit network
// process and its web processes in the order they started (the main window's page first; on a
// classroom computer the desktop pet window's page second).
function processesOf(root) {
  const tree = processTree(root);
  const started = (pid) => {
    try {
      const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
      return Number(text.slice(text.lastIndexOf(')') + 2).split(' ')[19]);
    } catch {
      return Infinity;
    }
  };
  const web = tree.filter((each) => /WebKitWebProc/.test(each.comm)).map((each) => each.pid)
    .sort((a, b) => started(a) - started(b));
  const network = tree.filter((each) => /WebKitNetwork/.test(each.comm)).map((each) => each.pid);
  return { program: root, web, network };
}

function sample(minute, root) {
  const processes = processesOf(root);
  const values = { minute, program: statusKib(processes.program, 'VmRSS') };
  processes.web.forEach((pid, at) => { values[`web${at}`] = statusKib(pid, 'VmRSS'); });
  values.network = processes.network.reduce((sum, pid) => sum + statusKib(pid, 'VmRSS'), 0);
  values.computer = Object.entries(values).filter(([key]) => key !== 'minute').reduce((sum, [, kib]) => sum + kib, 0);
  values.fds = openDescriptors(processes.program);
  values.threads = statusKib(processes.program, 'Threads');
  return values;
}

// Least-squares slope of `key` over the school minutes, per school hour.
function perHour(samples, key) {
  const n = samples.length;
  const mx = samples.reduce((sum, each) => sum + each.minute, 0) / n;
  const my = samples.reduce((sum, each) => sum + each[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const each of samples) {
    num += (each.minute - mx) * (each[key] - my);
    den += (each.minute - mx) ** 2;
  }
  return den === 0 ? 0 : (num / den) * 60;
}

// The lowest sample of `key` in each block of ten school minutes: what the process keeps, below
// the garbage its collector has not yet taken back.
function floors(samples, key) {
  const blocks = new Map();
  for (const each of samples) {
    const block = Math.floor(each.minute / 10);
    if (!blocks.has(block) || each[key] < blocks.get(block)[key]) blocks.set(block, each);
  }
  return [...blocks.values()];
}

const system = await startSystem({ name: 'bench-school-day' });
stopOnSignal(system);
const { world } = system.service;
try {
  const classroom = await system.computer('classroom');
  const klass = await setUpClassroom(system, classroom);
  const account = await classWithPet(world, klass);
  await classroom.stop();
  await classroom.start({ env });
  await classroom.waitForText('课件库', { timeoutMs: 60000 });
  await classroom.waitFor(async () => (await classroom.petWindow()).mapped === true,
    { timeoutMs: 60000, what: 'the class pet on the desktop' });

  const teacher = await system.computer('teacher');
  await teacher.start({ env });
  await signInTeacher(teacher, account);
  await teacher.click('学生名单', { timeoutMs: 60000 });
  await teacher.waitForText('李明');

  const computers = { classroom: await classroom.hostPid(), teacher: await teacher.hostPid() };
  const samples = { classroom: [], teacher: [] };
  const data = courseBytes(k_version_bytes, 3);
  let coursewareId = null;
  let published = 0;
  let calls = 0;
  let acknowledged = 0;
  // The calls sent in an unattended day; those the classroom displayed are counted at its end.
  const sent = [];
  // The call the teacher's page just sent, as the service keeps it.
  const waitForNewCall = async (before) => {
    for (const deadline = Date.now() + 30_000; Date.now() < deadline; await delay(100)) {
      const call = [...world.state.calls.values()].find((each) => !before.has(each.id));
      if (call != null) return call;
    }
    throw new Error('the teacher\'s call did not reach the service within 30 s');
  };
  const started = performance.now();
  const minutes = Math.round(hours * 60);
  for (let minute = 0; minute < minutes; minute += 1) {
    // The teacher calls the next student; the classroom shows the call and acknowledges it.
    // Sending leaves the teacher in the call history; the roster page has the call buttons.
    await teacher.click('学生名单');
    await teacher.click('呼叫', { nth: minute % 3 });
    await teacher.waitForText('呼叫学生');
    if (unattended) await teacher.choose('通告有效期', '1 分钟内有效');
    const before = new Set(world.state.calls.keys());
    await teacher.click('发送呼叫');
    calls += 1;
    if (unattended) {
      sent.push(await waitForNewCall(before));
    } else {
      await classroom.click('知道了', { timeoutMs: 30000 });
      acknowledged += 1;
    }
    if (minute % 5 === 0) {
      // A new version, as the teacher's upload reaches the service; the classroom downloads it.
      const { body, headers } = uploadBody({
        title: k_title, subject: '数学', lessonDate: beijingToday(), classIds: [klass.id],
        fileName: `${k_title}.pptx`, data,
      });
      const path = coursewareId == null ? '/teacher/courseware' : `/teacher/courseware/${coursewareId}/versions`;
      const reply = await ask(world, 'POST', path, {
        token: account.token, body, headers: { ...headers, 'idempotency-key': world.id() },
      });
      coursewareId ??= reply.courseware.coursewareId ?? reply.courseware.id;
      published += 1;
    }
    if (minute % 15 === 7) {
      await ask(world, 'POST', '/teacher/learning-tasks', {
        token: account.token,
        headers: { 'idempotency-key': world.id() },
        json: { classIds: [klass.id], title: `练习 ${minute}`, content: '完成练习册第 12 页', endAt: new Date(Date.now() + 86_400_000).toISOString(), duration: 0 },
      });
    }
    for (const [name, root] of Object.entries(computers)) samples[name].push(sample(minute, root));
    const next = started + (minute + 1) * minuteMs;
    const wait = next - performance.now();
    if (wait > 0) await delay(wait);
    else if (minute % 10 === 0) console.log(`school minute ${minute}: ${(-wait / 1000).toFixed(1)} s behind the schedule`);
  }
  const realMinutes = (performance.now() - started) / 60_000;
  // By the classroom's receipts at the service: a call shown only after the one before it
  // expired may have been displayed after its own end.
  const shown = sent.filter((call) => call.deliveries[0]?.displayedAt != null).length;
  console.log(`school day${unattended ? ' (unattended)' : ''}: ${minutes} school minutes in ${realMinutes.toFixed(1)} real minutes ` +
    `(${calls} calls, ${unattended ? `${shown} displayed and left to expire` : `${acknowledged} acknowledged`}, ${published} versions published)`);
  await classroom.screenshot('bench-school-day-classroom');
  if (!(await classroom.petWindow()).mapped) console.log('the class pet is no longer on the desktop at the end of the day');
  await teacher.screenshot('bench-school-day-teacher');
  writeFileSync(join(system.artifacts, `bench-school-day${unattended ? '-unattended' : ''}-samples.json`), `${JSON.stringify(samples)}\n`);

  for (const [name, list] of Object.entries(samples)) {
    const warm = list.filter((each) => each.minute >= k_warm_minutes);
    if (warm.length < 2) throw new Error('the day is too short to measure after its warm-up');
    const first = warm[0];
    const last = warm.at(-1);
    // [sample key, what it is, its name in the ratio line]
    const parts = [['program', 'program', 'program']];
    const windows = name === 'classroom' ? [['main window', 'web-main'], ['pet window', 'web-pet']] : [['main window', 'web']];
    for (let at = 0; warm.some((each) => each[`web${at}`] != null); at += 1) {
      const [window, measure] = windows[at] ?? [`page ${at + 1}`, `web-${at + 1}`];
      parts.push([`web${at}`, `web process (${window})`, measure]);
    }
    parts.push(['network', 'network process', 'network'], ['computer', 'computer (all its processes)', 'computer']);
    for (const [key, label, measure] of parts) {
      if (warm.some((each) => each[key] == null)) {
        console.log(`${name} ${label}: not running through the whole day`);
        continue;
      }
      const growth = perHour(warm, key) / 1024;
      const floor = perHour(floors(warm, key), key) / 1024;
      console.log(`${name} ${label}: ${mib(first[key])} MiB after the warm-up, ${mib(last[key])} MiB at the end, ` +
        `growth ${growth.toFixed(1)} MiB per school hour (of its lowest sample in each ten minutes: ${floor.toFixed(1)})`);
      const goal = key === 'computer' ? '; goal <= 20 MiB per hour' : '';
      console.log(`${k_bench} ${name} ${measure} growth ratio ${(growth / (first[key] / 1024)).toFixed(3)} ` +
        `(${growth.toFixed(1)} MiB per school hour over ${mib(first[key])} MiB${goal})`);
    }
    // A single sample catches a request's connection or a worker in passing: the counts that
    // stay are the medians of the first and the last ten school minutes.
    const firstBlock = warm.filter((each) => each.minute < first.minute + 10);
    const lastBlock = warm.filter((each) => each.minute > last.minute - 10);
    const medians = (key) => [firstBlock, lastBlock].map((block) => median(block.map((each) => each[key])));
    const fds = medians('fds');
    const threads = medians('threads');
    console.log(`${name} program descriptors ${fds[0]} -> ${fds[1]}, threads ${threads[0]} -> ${threads[1]} ` +
      `(medians of the first and the last ten school minutes; single samples ${first.fds} -> ${last.fds}, ` +
      `${first.threads} -> ${last.threads})`);
    console.log(`${k_bench} ${name} descriptor ratio ${(fds[1] / fds[0]).toFixed(2)}`);
    console.log(`${k_bench} ${name} thread ratio ${(threads[1] / threads[0]).toFixed(2)}`);
  }
} finally {
  await system.stop();
}
