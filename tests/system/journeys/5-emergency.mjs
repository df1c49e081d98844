// Journey 5: the classroom service cannot be reached and the classroom computer's protected
// store is damaged on disk (bytes changed inside its files, as a failing disk changes them).
// The classroom computer starts in its failure screen, opens the emergency courseware list,
// which falls back to its offline catalog, and opens the class's granted courseware with the
// desktop's default program: the file handed over is the published version, byte for byte.
// Nothing is lost: the damaged files are left exactly as they were found, for the maintainer.
// Afterwards the service comes back and the store is restored from the copy taken before.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { boundClass, publishedVersion, until } from './classroom-world.mjs';
import { running } from './1-teacher-publishes.mjs';

const k_store_files = ['student-cache.dpapi', 'student-cache.latest.dpapi'];

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Inverts 32 bytes in the middle of the file, where the encrypted document lies.
function damage(path) {
  const bytes = readFileSync(path);
  const from = Math.floor(bytes.length / 2);
  for (let i = from; i < Math.min(bytes.length, from + 32); i += 1) bytes[i] ^= 0xff;
  writeFileSync(path, bytes);
}

const localPath = (opened) => (opened.startsWith('file://') ? fileURLToPath(opened) : opened);

export default async function emergencyJourney(system) {
  const { service } = system;
  const { world } = service;
  const { klass } = boundClass(world);
  const { version } = publishedVersion(world, klass.id);
  const classroom = await running(await system.computer('classroom'));
  const appData = join(classroom.folders.data, 'app.orvane.quorvel');
  const present = k_store_files.filter((name) => existsSync(join(appData, name)));
  assert.ok(present.includes(k_store_files[0]), 'the classroom computer has written its protected store');
  const kept = mkdtempSync(join(tmpdir(), 'orvane-store-'));

  await classroom.stop();
  for (const name of present) copyFileSync(join(appData, name), join(kept, name));
  for (const name of present) damage(join(appData, name));
  const damaged = Object.fromEntries(present.map((name) => [name, sha256(readFileSync(join(appData, name)))]));
  service.unreachable(true);
  try {
    await classroom.start();
    await classroom.waitForText('本机缓存暂时不可用');
    await classroom.waitForText('需要先上课时，可尝试只读应急课件。');
    await classroom.screenshot('5-classroom-failure-screen');
    await classroom.click('先用应急课件上课');
    await classroom.waitForText('当前使用离线应急目录。');
    await classroom.waitForText(version.originalName);
    await classroom.screenshot('5-classroom-emergency-list');

    const before = classroom.opened().length;
    await classroom.click('打开课件');
    const opened = await until(() => classroom.opened().length > before && classroom.opened().at(-1), 'the default program to be asked to open the courseware');
    const file = readFileSync(localPath(typeof opened === 'string' ? opened : opened.path));
    assert.equal(sha256(file), version.sha256.toLowerCase(), 'the opened file is the published version');
    assert.ok(!(await classroom.text()).includes('课件已变化'), 'the open is not refused');
    await classroom.screenshot('5-classroom-emergency-opened');

    for (const name of present) assert.equal(sha256(readFileSync(join(appData, name))), damaged[name], `${name} is left as it was found`);
  } finally {
    await classroom.stop();
    service.unreachable(false);
    for (const name of present) copyFileSync(join(kept, name), join(appData, name));
    rmSync(kept, { recursive: true, force: true });
  }
  // With the service back and the store restored, the computer starts as before.
  await classroom.start();
  await classroom.waitForText(klass.name);
}
