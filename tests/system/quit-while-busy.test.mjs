// The classroom computer quit from its tray while its work still runs: its realtime session's
// event wait held open by the service and a courseware download trickling in. A teacher's lesson
// is published once; round after round the program is started, the lesson's download and an
// event wait are seen running, "退出软件" is chosen in the tray menu, and the program must end by
// itself with code 0, by no signal, within the bound; before the next start its data folder must
// hold no temporary file that a finished write would have renamed or removed. The only files
// left by design are the partial downloads, kept for resuming: each must be a prefix of its
// version's bytes.
//
// One lesson for all rounds: the download cut by a quit must start again by itself at the next
// start, although the service still shows it running, and continue from where its partial file
// ends (a range request from the file's size), so each later round quits under the same
// download resumed.
//
// ORVANE_QUIT_ROUNDS sets the number of rounds (5 in the suite); ORVANE_QUIT_HANG_MS the time
// after which a program that has not ended counts as hung (20 s). Each round's outcome and quit
// time go to build/test-artifacts/system/quit-while-busy.json.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { after, before, test } from 'node:test';
import { startSystem } from './harness/system.mjs';
import { createClass } from './journeys/create-class.mjs';

const k_rounds = Number(process.env.ORVANE_QUIT_ROUNDS ?? 5);
const k_hang_ms = Number(process.env.ORVANE_QUIT_HANG_MS ?? 20_000);
const k_class_name = '初二（5）班';
const k_quit_item = '退出软件';
const k_wait_path = '/classroom/events/wait';
// Large enough that the trickle never brings a whole version within a round; the service keeps
// the last byte back in any case, so no download can finish.
const k_version_bytes = 1024 * 1024;
const k_first_piece = 32 * 1024;
const k_trickle_piece = 256;
const k_trickle_every_ms = 200;

// A new lesson for the class, as a teacher's upload leaves it in the service, with the
// version's bytes kept for the checks: {publication, version, partial (its partial file's path
// inside the application-data folder)}.
function publishLesson(world, klass, teacher, round) {
  const { state } = world;
  const data = randomBytes(k_version_bytes);
  const version = {
    id: world.id(),
    number: 1,
    originalName: `第${round}课时.pptx`,
    sizeBytes: data.length,
    sha256: createHash('sha256').update(data).digest('hex'),
    mediaType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
    uploadedAt: world.isoNow(),
    transferAvailable: true,
    transferExpiresAt: null,
    data,
  };
  const courseware = { id: world.id(), ownerId: teacher.id, title: `一次函数 第${round}课时`, subject: '数学', versions: [version] };
  state.courseware.set(courseware.id, courseware);
  const publication = {
    id: world.id(),
    coursewareId: courseware.id,
    classId: klass.id,
    versionId: version.id,
    lessonDate: new Date().toISOString().slice(0, 10),
    updatedAt: world.isoNow(),
    withdrawnAt: null,
    attempts: [],
    classroom: { status: 'queued', progress: 0, attemptId: null, attemptNumber: 0, errorCode: null },
  };
  state.publications.set(publication.id, publication);
  world.emit(klass.id, 'courseware.published', { publicationId: publication.id, versionId: version.id }, { changes: ['courseware'] });
  return { publication, version, partial: join('courseware', publication.id, `${version.id}.pptx.part`) };
}

// Downloads answered as the service answers them (a range from where the partial file ends
// included) but trickled: a first piece, then a little every 200 ms, never the last byte.
// `open` holds the transfers still connected, `all` every one, each with the version it serves,
// the byte it started from and when its connection closed.
function trickledDownloads() {
  const open = new Set();
  const all = [];
  let started = 0;
  const reply = (version) => (recorded) => ({
    stream: {
      open(_, request, response) {
        started += 1;
        const range = /^bytes=(\d+)-$/.exec(String(recorded.headers.range ?? ''));
        const from = range && recorded.headers['if-range'] === `"${version.sha256}"` ? Number(range[1]) : 0;
        const headers = {
          'content-type': version.mediaType,
          'content-length': String(version.data.length - from),
          'x-courseware-version': version.id,
          'x-courseware-sha256': version.sha256,
          'accept-ranges': 'bytes',
        };
        if (from > 0) headers['content-range'] = `bytes ${from}-${version.data.length - 1}/${version.data.length}`;
        response.writeHead(from > 0 ? 206 : 200, headers);
        const transfer = { version, from, sent: 0, closedAt: null };
        all.push(transfer);
        open.add(transfer);
        let at = from;
        const send = (count) => {
          const end = Math.min(at + count, version.data.length - 1);
          if (end > at) response.write(version.data.subarray(at, end));
          transfer.sent += end - at;
          at = end;
        };
        send(k_first_piece);
        const timer = setInterval(() => send(k_trickle_piece), k_trickle_every_ms);
        const gone = () => {
          clearInterval(timer);
          open.delete(transfer);
          transfer.closedAt ??= Date.now();
        };
        request.socket.once('close', gone);
        response.once('close', gone);
      },
    },
  });
  return { reply, open, all, started: () => started };
}

// The realtime session's event waits: one with an event after its cursor is answered by the
// world as usual; one with nothing new is held open until the program drops it, where the world
// would answer "idle" after a while. `open` holds the waits still held, each with when its
// connection closed.
function heldEventWaits(world, klass) {
  const open = new Set();
  let held = 0;
  const hold = {
    open(_, request, response) {
      held += 1;
      const wait = { closedAt: null };
      open.add(wait);
      const gone = () => {
        open.delete(wait);
        wait.closedAt ??= Date.now();
      };
      request.socket.once('close', gone);
      response.once('close', gone);
    },
  };
  const reply = async (recorded) => {
    const cursor = new URL(recorded.path, 'https://service').searchParams.get('cursor') ?? '';
    if (/^\d+$/.test(cursor) && world.classEventsAfter(klass.id, cursor).length === 0) return { stream: hold };
    return world.answer(recorded);
  };
  return { reply, open, started: () => held };
}

// Every file under `folder`, as paths relative to it.
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => relative(folder, join(entry.parentPath ?? entry.path, entry.name)));
}

// What a finished write never leaves behind: the store's commit temporaries
// ("student-cache-<uuid>.tmp"), the courseware index's "index.json.tmp" and its
// "index.json.bak" (there only during a save), the identity files' "*.pending", any other
// "*.tmp" of the program's writers, an installation's ".orvane-install-*", a quarantined copy
// (no download here ever completes, so none has cause to exist), and any partial file but a
// lesson's own, which must hold its version's first bytes and no more.
function staleLeftovers(appData, lessons) {
  const partials = new Map(lessons.map((lesson) => [lesson.partial, lesson.version]));
  const found = [];
  for (const path of filesUnder(appData)) {
    const name = path.split('/').at(-1);
    const version = partials.get(path);
    if (version) {
      const bytes = readFileSync(join(appData, path));
      if (bytes.length >= version.data.length || !bytes.equals(version.data.subarray(0, bytes.length))) {
        found.push(`${path} (${bytes.length} bytes, not the first bytes of its version)`);
      }
      continue;
    }
    if (name.endsWith('.tmp') || name.endsWith('.pending') || name === 'index.json.bak' ||
        name.startsWith('.orvane-install-') || name.endsWith('.part') || name.startsWith('quarantine-')) {
      found.push(`${path} (${statSync(join(appData, path)).size} bytes)`);
    }
  }
  return found;
}

let system;
let classroom;
let appData;
let klass;
let teacher;
let downloads;
let waits;
const lessons = [];

// Publishes the lesson and serves its download trickled.
function publish(round) {
  const { service } = system;
  const lesson = publishLesson(service.world, klass, teacher, round);
  service.on('GET', `/classroom/publications/${lesson.publication.id}/download`, downloads.reply(lesson.version));
  lessons.push(lesson);
  return lesson;
}

before(async () => {
  system = await startSystem({ name: 'quit-while-busy' });
  const { service } = system;
  const { world } = service;
  classroom = await system.computer('classroom');
  appData = join(classroom.folders.data, 'app.orvane.quorvel');
  await classroom.start();
  await classroom.waitForText('选择使用身份', { timeoutMs: 60000 });
  await createClass(classroom, { name: k_class_name, joinPassword: 'join2026', adminPassword: 'admin2026' });
  await classroom.waitForText(`${k_class_name}，创建成功`);
  klass = [...world.state.classes.values()].find((each) => each.name === k_class_name);
  assert.ok(klass, 'the class was created at the service');
  teacher = { id: world.id(), teacherNumber: 'li_hua', displayName: '李老师', defaultSubject: '数学' };
  world.state.teachers.set(teacher.id, teacher);
  downloads = trickledDownloads();
  waits = heldEventWaits(world, klass);
  service.on('GET', k_wait_path, waits.reply);
  await classroom.click('显示恢复码');
  await classroom.waitForText(klass.recoveryCode);
  await classroom.click('保存恢复码');
});

after(async () => {
  await system?.stop();
});

function counts() {
  return { downloads: downloads.started(), waits: waits.started() };
}

// Waits until the program started after `mark` has the lesson's download running (a transfer
// past its first piece, the partial file holding bytes) and an event wait held open.
async function busy(lesson, mark) {
  const part = join(appData, lesson.partial);
  const partSize = () => (existsSync(part) ? statSync(part).size : 0);
  const transfer = () => [...downloads.open].find((each) => each.version === lesson.version);
  await classroom.waitFor(
    () => downloads.started() > mark.downloads && transfer()?.sent > k_first_piece && partSize() > 0 &&
      waits.started() > mark.waits && waits.open.size > 0,
    {
      timeoutMs: 60000,
      what: () => `the lesson's download (${transfer()?.sent ?? 'no'} bytes sent, partial file ${partSize()} bytes) ` +
        `and a held event wait (${waits.started() - mark.waits} since the start, ${waits.open.size} open)`,
    },
  );
}

// How long before the program's end each connection closed (about 0 when the end closed it,
// more when the program let go of it first); null when it is still open.
function closedBefore(connections, endedAt) {
  return connections.map((each) => (each.closedAt === null ? null : endedAt - each.closedAt));
}

// The tasks the program said were still running when it ended without waiting longer for them
// (its own line on standard error, since its last start), else 0.
function tasksLeftAtEnd(output) {
  const since = output.slice(output.lastIndexOf(' start '));
  return Number(/(\d+) task\(s\) still running/.exec(since)?.[1] ?? 0);
}

// Chooses the tray's quit item (retried until the tray is there) and waits for the end:
// {code, signal, hung, quitMs, running, tasksLeft}, `running` saying for the downloads and
// waits held open as the quit was asked how long before the end each let go.
async function quitFromTray() {
  await classroom.waitFor(async () => (await classroom.trayMenu(k_quit_item)) === 'activated',
    { what: `the tray menu item "${k_quit_item}"` });
  const asked = Date.now();
  const transfers = [...downloads.open];
  const held = [...waits.open];
  const ended = await Promise.race([classroom.ended(), delay(k_hang_ms).then(() => null)]);
  const endedAt = Date.now();
  if (ended === null) await classroom.stop();
  // The service sees the connections of an ended program close just after its end.
  await delay(300);
  const running = { downloads: closedBefore(transfers, endedAt), waits: closedBefore(held, endedAt) };
  if (ended === null) return { code: null, signal: null, hung: true, quitMs: null, running, tasksLeft: null };
  await classroom.stop();
  const tasksLeft = tasksLeftAtEnd(classroom.output());
  return { code: ended.code, signal: ended.signal, hung: false, quitMs: endedAt - asked, running, tasksLeft };
}

test(`the classroom computer quit from its tray while a download and a realtime wait run ends cleanly, ${k_rounds} rounds`, async (t) => {
  const rounds = [];
  for (let round = 1; round <= k_rounds; round += 1) {
    const mark = counts();
    const lesson = lessons[0] ?? publish(round);
    const partial = join(appData, lesson.partial);
    const kept = existsSync(partial) ? statSync(partial).size : 0;
    const transfersBefore = downloads.all.length;
    if (round === 1) await classroom.click('进入课件库');
    else await classroom.start();
    await busy(lesson, mark);
    // The first transfer of this start: after a cut one, a range from the partial file's end.
    const resumedFrom = downloads.all[transfersBefore]?.from ?? null;
    const outcome = await quitFromTray();
    // What the next start finds.
    const leftovers = staleLeftovers(appData, lessons);
    rounds.push({ round, ...outcome, kept, resumedFrom, leftovers });
    t.diagnostic(`round ${round}: code ${outcome.code} signal ${outcome.signal}` +
      ` (download from byte ${resumedFrom}, partial file held ${kept})` +
      `${outcome.hung ? ` hung past ${k_hang_ms} ms` : ` quit in ${outcome.quitMs} ms`}` +
      ` (closed before the end, ms: downloads ${JSON.stringify(outcome.running.downloads)},` +
      ` waits ${JSON.stringify(outcome.running.waits)})` +
      `${outcome.tasksLeft ? `, ${outcome.tasksLeft} task(s) left running at the end` : ''}` +
      `${leftovers.length ? `; left: ${leftovers.join(', ')}` : ''}`);
  }

  const times = rounds.filter((r) => !r.hung).map((r) => r.quitMs).sort((a, b) => a - b);
  const failed = rounds.filter((r) => r.hung || r.code !== 0 || r.signal !== null || r.leftovers.length > 0 ||
    r.resumedFrom !== r.kept || (r.round > 1 && r.kept === 0));
  const summary = {
    rounds: rounds.length,
    failed: failed.length,
    hangBoundMs: k_hang_ms,
    quitMs: times.length ? { min: times[0], median: times[times.length >> 1], max: times.at(-1) } : null,
    each: rounds,
  };
  writeFileSync(join(system.artifacts, 'quit-while-busy.json'), `${JSON.stringify(summary, null, 2)}\n`);
  t.diagnostic(`${failed.length} of ${rounds.length} rounds failed; quit times ${JSON.stringify(summary.quitMs)}`);
  assert.deepEqual(failed, [], `rounds that did not end cleanly:\n${JSON.stringify(failed, null, 2)}\n${classroom.output()}`);
});
