// Journey 6: a classroom computer installed by the setup program, bound to its class, finds a
// newer release in the signed update feed, installs it through its background run and is
// relaunched into it; a replayed older feed is refused afterwards with nothing lost.
//
// The releases are packed at test time: the tree's program as 1.11.8 and the same program
// stamped 1.12.0. There is no service manager on the test machine: the background task's
// file-backed runner starts the run when the page asks for a check, and the step that stands
// for the task's timer runs the command its unit names.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { k_build } from '../harness/paths.mjs';
import { createClass } from './create-class.mjs';

const k_key_file = join(k_build, 'update-key');
const k_feed_path = '/windows/v2/latest.json';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

function pack(system, program, version, folder) {
  const setup = join(folder, `Orvane-Setup-${version}-x64.exe`);
  execFileSync(system.programs.packSetup, [system.programs.setupStub, program, version, setup]);
  return setup;
}

// A feed as the update service signs it: `package` offered as `version`, times in seconds.
function signFeed(system, { version, packageFile, release, sequence, issuedAt, publishedAt, expiresAt }) {
  const host = new URL(system.service.origin).host;
  return execFileSync(system.programs.feed, [k_key_file, host, version, packageFile, String(release),
    String(sequence), String(issuedAt), String(publishedAt), String(expiresAt)]);
}

// The command the background task's unit runs, as its timer starts it.
function taskCommand(computer) {
  const unit = readFileSync(join(computer.folders.config, 'systemd/user/orvane-background-updater.service'), 'utf8');
  const line = unit.split('\n').find((l) => l.startsWith('ExecStart='));
  const match = /^ExecStart="((?:[^"\\]|\\.)*)" (.*)$/.exec(line ?? '');
  assert.ok(match, `the task's unit names no command: ${line}`);
  return { program: match[1].replace(/\\(.)/g, '$1'), args: match[2].split(' ') };
}

function readStatus(updater) {
  try {
    return readFileSync(join(updater, 'status.json'), 'utf8');
  } catch (error) {
    return `(none: ${error.code})`;
  }
}

export default async function update(system) {
  const work = join(system.root, 'update');
  mkdirSync(work, { recursive: true });
  const current = pack(system, system.programs.current, '1.11.8', work);
  const next = pack(system, system.programs.next, '1.12.0', work);
  const now = Math.floor(Date.now() / 1000);
  // An earlier authorization of the same release, published an hour ago and still unexpired:
  // what a replay sends once the computer has seen the later one.
  const older = signFeed(system, {
    version: '1.12.0', packageFile: next, release: 9, sequence: 4,
    issuedAt: now - 7200, publishedAt: now - 3600, expiresAt: now + 3600,
  });
  const newer = signFeed(system, {
    version: '1.12.0', packageFile: next, release: 10, sequence: 5,
    issuedAt: now - 120, publishedAt: now - 60, expiresAt: now + 3600,
  });
  let feed = newer;
  system.service.on('GET', k_feed_path, () => ({ text: feed, headers: { 'content-type': 'application/json' } }));
  // The window shell's own release notice, which tells the page what to ask the task for.
  system.service.on('GET', '/windows/latest.json',
    { json: { version: '1.12.0', notes: '新版课件库', pub_date: new Date((now - 60) * 1000).toISOString() } });
  system.service.on('GET', '/windows/Orvane-Setup-1.12.0-x64.exe',
    { body: readFileSync(next), headers: { 'content-type': 'application/octet-stream' } });

  // Installed for the computer's user by the setup program, then started from its folder.
  const classroom = await system.computer('classroom-update');
  const installed = await classroom.run(['/S'], { program: current });
  assert.equal(installed.code, 0, installed.stderr);
  const folder = join(classroom.folders.home, '.local/opt/orvane');
  const updater = join(folder, 'updater');
  await classroom.start({ program: join(folder, 'Orvane') });

  // Bound to a class of its own through the set-up pages.
  await classroom.click('我是教室电脑');
  await createClass(classroom, { name: '四年级一班', joinPassword: 'join-4-1-pass', adminPassword: 'admin-4-1-pass' });
  await classroom.click('进入课件库', { timeoutMs: 30000 });

  // The update dialog's check runs the background task: the run finds 1.12.0, downloads and
  // verifies it, and holds the install back while the program runs.
  await classroom.click('检查更新');
  await classroom.click('检查更新');
  await classroom.waitFor(async () => readStatus(updater).includes('"phase":"deferred"'),
    { timeoutMs: 60000, what: () => `the deferred install (status: ${readStatus(updater)})` });
  assert.equal(JSON.parse(readStatus(updater)).version, '1.12.0');
  // The run gives the program half a minute to go, then ends and leaves the package waiting;
  // the user comes back to the dialog after that.
  const lastResult = join(classroom.folders.data, 'app.orvane.quorvel/task/orvane-background-updater.service.last-result');
  await classroom.waitFor(async () => existsSync(lastResult) && readFileSync(lastResult, 'utf8').trim() === '0',
    { timeoutMs: 60000, what: 'the end of the background run' });

  // Exit for the update: the run installs once the program is gone, and the watcher armed by
  // the page starts the new program.
  await classroom.click('退出并更新');
  const pid = await classroom.waitForRelaunch({ timeoutMs: 180000 });
  assert.equal(readlinkSync(`/proc/${await classroom.hostPid()}/exe`), join(folder, 'Orvane'));
  assert.equal(sha256(readFileSync(join(folder, 'Orvane'))), sha256(readFileSync(system.programs.next)));
  const receipt = JSON.parse(readFileSync(join(updater, 'installation.json'), 'utf8'));
  assert.equal(receipt.version, '1.12.0');
  // "installed", or "latest" once the new program's own first check has run.
  const after = JSON.parse(readStatus(updater));
  assert.ok(['installed', 'latest'].includes(after.phase), readStatus(updater));
  assert.equal(after.version, '1.12.0');
  // The class, its binding and its pages came through the update.
  await classroom.waitForText('四年级一班', { timeoutMs: 60000 });
  await classroom.screenshot('6-classroom-updated');

  // Hostile: the update service (or someone in its place) replays the older signed feed. The
  // next run refuses it and keeps what it has: the installation, its receipt and the watermark.
  feed = older;
  const watermark = readFileSync(join(updater, 'freshness-watermark.json'));
  const program = readFileSync(join(folder, 'Orvane'));
  const asked = system.service.requests.length;
  // The task's timer fires: the run its unit names.
  const task = taskCommand(classroom);
  const replayed = await classroom.run(task.args, { program: task.program });
  assert.equal(replayed.code, 1, replayed.stderr);
  assert.match(replayed.stderr, /NSIS_FEED_AUTHORIZATION_REPLAY/);
  assert.ok(system.service.requests.slice(asked).some((r) => r.path === k_feed_path));
  const refused = JSON.parse(readStatus(updater));
  assert.equal(refused.phase, 'error');
  assert.equal(refused.message, 'NSIS_FEED_AUTHORIZATION_REPLAY');
  assert.deepEqual(readFileSync(join(updater, 'freshness-watermark.json')), watermark);
  assert.deepEqual(readFileSync(join(folder, 'Orvane')), program);
  assert.equal(JSON.parse(readFileSync(join(updater, 'installation.json'), 'utf8')).version, '1.12.0');
  assert.equal(await classroom.pid(), pid);
  assert.ok((await classroom.text()).includes('四年级一班'));
  await classroom.screenshot('6-classroom-replay-refused');
}
