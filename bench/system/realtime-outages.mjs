#!/usr/bin/env node
// A classroom computer through repeated outages of the classroom service, for --minutes real
// minutes (30 by default): the system build of the program, set up through its own pages as
// the classroom computer of a class with a roster, its realtime session connected once; then
// the window is left alone (its page is not read) while the service, round after round, is
// unreachable for 12 s, answers every event wait and every sync with 503 for 40 s, answers every
// event wait with 503 for 120 s while it holds the page's fallback long poll
// (`/classroom/sync?…&wait=25`) as it holds any waiting sync, and then works again for 30 s.
// Every page call answered that late is one the program must survive, whatever the page sends
// meanwhile. The program's process is watched the whole time (from /proc, and its wait status
// when it ends); at the end a teacher calls a student of the class and the classroom computer
// must show the call on its page and report it displayed.
// Summary on standard output; the exit status is 1 when the program ended during the run or the
// call was not shown, 0 otherwise. Long, so it is not one of `scripts/bench system`'s
// *.bench.mjs: run it on its own,
//   ORVANE_SYSTEM_BUILD=build/system node bench/system/realtime-outages.mjs [--minutes M]
// after `scripts/test.d/40-system --build-only`. The program's output goes to
// build/test-artifacts/system/bench-realtime-outages-classroom.log.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { serviceError } from '../../web/tests/fakes/classroom-service.mjs';
import { startSystem } from '../../tests/system/harness/system.mjs';
import { ask, mib, setUpClassroom, statusKib, stopOnSignal, teacherOf } from './fixture.mjs';
import { benchOptions } from './options.mjs';

const minutes = benchOptions('realtime-outages.mjs [--minutes M]', { minutes: { type: 'number' } }).values.minutes ?? 30;

const k_wait_path = '/classroom/events/wait';
const k_sync_path = '/classroom/sync';
// One round: what the service does, for how long.
const k_round = [
  { outage: 'unreachable', seconds: 12, what: 'service unreachable' },
  { outage: 'waits-and-sync', seconds: 40, what: 'event waits and syncs answered 503' },
  { outage: 'waits', seconds: 120, what: 'event waits answered 503, the fallback long poll held' },
  { outage: 'none', seconds: 30, what: 'service back' },
];
const k_call_ms = 120_000;

const counted = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

// The program's state letter in /proc (R, S, D, Z…), or null once it is gone.
function processState(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return text.slice(text.lastIndexOf(')') + 2).split(' ')[0];
  } catch {
    return null;
  }
}

const system = await startSystem({ name: 'bench-realtime-outages' });
stopOnSignal(system);
const { service } = system;
const { world } = service;
let failed = false;
try {
  const classroom = await system.computer('classroom');
  const klass = await setUpClassroom(system, classroom);
  const account = await teacherOf(world, klass.number);
  await ask(world, 'PUT', `/teacher/classes/${klass.id}/roster`, {
    token: account.token,
    json: { expectedRevision: klass.roster.revision, students: [{ name: '李明' }, { name: '张华' }, { name: '王芳' }] },
  });

  // What the service does now; the event wait and the sync ask it before the world answers.
  let outage = 'none';
  const counts = { waits503: 0, syncs503: 0, heldPolls: 0, waitsAnswered: 0 };
  const unavailable = () => serviceError(503, 'SERVICE_UNAVAILABLE', '服务暂时不可用。');
  service.on('GET', k_wait_path, (request) => {
    if (outage === 'waits' || outage === 'waits-and-sync') {
      counts.waits503 += 1;
      return unavailable();
    }
    counts.waitsAnswered += 1;
    return world.answer(request);
  });
  service.on('GET', k_sync_path, (request) => {
    if (outage === 'waits-and-sync') {
      counts.syncs503 += 1;
      return unavailable();
    }
    if (outage === 'waits' && /[?&]wait=[1-9]/.test(request.path)) counts.heldPolls += 1;
    return world.answer(request);
  });

  // The realtime session connects once before the first outage.
  await classroom.waitForText('已连接，同步正常', { timeoutMs: 60_000 });
  const pid = await classroom.hostPid();
  const ended = classroom.ended();
  let end = null;
  ended.then((status) => { end = status; });
  const started = performance.now();
  const deadline = started + minutes * 60_000;
  const elapsedMinutes = () => (performance.now() - started) / 60_000;
  console.log(`classroom computer ${pid} connected; outages for ${minutes} minutes`);

  // Waits `ms` watching the program; answers false as soon as it is gone.
  const watch = async (ms) => {
    for (const until = performance.now() + ms; performance.now() < until;) {
      const state = processState(pid);
      if (end != null || state == null || state === 'Z') return false;
      await Promise.race([delay(Math.min(1000, until - performance.now())), ended]);
    }
    return end == null && processState(pid) != null;
  };

  let rounds = 0;
  let whole = 0;
  let alive = true;
  let lost = null;
  rounds: while (performance.now() < deadline) {
    rounds += 1;
    let full = true;
    for (const phase of k_round) {
      const left = deadline - performance.now();
      if (left <= 0) break rounds;
      if (left < phase.seconds * 1000) full = false;
      outage = phase.outage;
      service.unreachable(phase.outage === 'unreachable');
      alive = await watch(Math.min(phase.seconds * 1000, left));
      if (!alive) {
        lost = phase;
        break rounds;
      }
    }
    if (full) whole += 1;
    console.log(`round ${rounds}: ${elapsedMinutes().toFixed(1)} minutes, program alive, ` +
      `${mib(statusKib(pid, 'VmRSS'))} MiB resident`);
  }
  const ran = elapsedMinutes();
  outage = 'none';
  service.unreachable(false);
  console.log(`event waits answered 503: ${counts.waits503}; syncs answered 503: ${counts.syncs503}; ` +
    `fallback long polls held: ${counts.heldPolls}; event waits answered: ${counts.waitsAnswered}`);

  if (!alive) {
    // The wait status comes a moment after /proc loses the process.
    const status = await Promise.race([ended, delay(5000).then(() => null)]);
    const how = status == null ? 'with no wait status seen' : status.signal ?? `with exit status ${status.code}`;
    failed = true;
    console.log(`realtime outages: the program ended (${how}) after ${ran.toFixed(1)} minutes, in round ${rounds} ` +
      `(${lost.what}); ${counted(whole, 'whole round')} before it`);
    console.log(`the program's last output:\n${classroom.output().split('\n').slice(-15).join('\n')}`);
  } else {
    // The service is back: a teacher calls the first student; the classroom shows the call.
    const [student] = world.state.classes.get(klass.id).roster.students;
    const content = `请${student.name}到办公室（停机后的呼叫）`;
    const sentAt = performance.now();
    const reply = await ask(world, 'POST', `/teacher/classes/${klass.id}/calls`, {
      token: account.token,
      headers: { 'idempotency-key': world.id() },
      json: { studentIds: [student.id], content, location: '', speechRequested: false, expiresMinutes: 10 },
    });
    const call = world.state.calls.get(reply.call.id);
    let shown = null;
    try {
      await classroom.waitForText(content, { timeoutMs: k_call_ms });
      if (!new RegExp(`学生呼叫[\\s\\S]*${student.name}`).test(await classroom.text())) throw new Error('the call shows no student');
      await classroom.waitFor(() => call.deliveries[0]?.displayedAt != null,
        { timeoutMs: 30_000, what: 'the classroom\'s receipt of the call displayed' });
      shown = (performance.now() - sentAt) / 1000;
      await classroom.screenshot('bench-realtime-outages-call');
    } catch (error) {
      console.log(`the call was not shown: ${error.message}`);
    }
    const stillAlive = end == null && processState(pid) != null;
    failed = shown == null || !stillAlive;
    console.log(`realtime outages: ${ran.toFixed(1)} minutes, ${counted(rounds, 'round')} (${whole} whole), ` +
      `program ${stillAlive ? 'alive at the end, no crash' : `gone at the end (${end?.signal ?? end?.code})`}; ` +
      `call sent afterwards ${shown == null ? 'NOT shown' : `shown ${shown.toFixed(1)} s after it was sent`}`);
  }
  if (counts.heldPolls === 0 && !failed) {
    failed = true;
    console.log('no fallback long poll ran during the outages: the run did not exercise what it is for');
  }
  const log = join(system.artifacts, `${system.name}-classroom.log`);
  if (existsSync(log)) console.log(`program output: ${log}`);
} catch (error) {
  failed = true;
  console.log(`realtime outages: ${error.stack ?? error}`);
} finally {
  await system.stop();
}
process.exit(failed ? 1 : 0);
