#!/usr/bin/env node
// A classroom computer picks up a 256 MiB publication by itself: from the moment the
// publication appears in the service (its event in the class's log) to the library showing the
// item downloaded ("已下载"), with the program doing the whole classroom side through its normal
// paths (event wait, sync, download, verification, store, library). The class is made through
// the classroom computer's own set-up pages; the teacher's upload and publication are scripted
// in the world (journey 1 covers the teacher's path).
// Floor, in the same run, from the same fake service: `curl -o` of the same download address
// with the classroom's token, then `sync`, then `openssl dgst -sha256` of the file. Goal: at
// most 1.3x.
// Usage: scripts/bench system   (or node bench/system/journey2-download.bench.mjs [rounds]
// [--size MiB] with ORVANE_SYSTEM_BUILD naming a system build)
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { startSystem } from '../../tests/system/harness/system.mjs';
import {
  ask, beijingToday, stopOnSignal, classroomToken, courseBytes, median, setUpClassroom, teacherOf, timed, uploadBody,
} from './fixture.mjs';
import { benchOptions } from './options.mjs';

const options = benchOptions('journey2-download.bench.mjs [rounds] [--size MiB]', { size: { type: 'number' } }, { positionals: 1 });
const sizeMiB = options.values.size ?? 256;
const rounds = options.positionals[0] ?? 1;
const size = sizeMiB * 1024 * 1024;

// The library's card or row of the title: "ready" once it shows the item downloaded, "failed"
// when the download failed, else null.
const libraryExpression = (title) => `(() => {
  for (const item of document.querySelectorAll('article.courseware-card, tr')) {
    const text = item.textContent ?? '';
    if (!text.includes(${JSON.stringify(title)})) continue;
    if (text.includes('已下载')) return 'ready';
    if (text.includes('下载失败')) return 'failed';
  }
  return null;
})()`;

const system = await startSystem({ name: 'bench-journey2' });
stopOnSignal(system);
const { world } = system.service;
const scratch = mkdtempSync(join(system.root, 'floor-'));
try {
  const classroom = await system.computer('classroom');
  const klass = await setUpClassroom(system, classroom);
  const { token } = await teacherOf(world, klass.number);
  const lessonDate = beijingToday();

  const journeys = [];
  let lastPublication = null;
  for (let round = 1; round <= rounds; round += 1) {
    const title = `二次函数复习 ${round}`;
    const data = courseBytes(size, round);
    const upload = { data, ...uploadBody({ title, subject: '数学', lessonDate, classIds: [klass.id], fileName: `二次函数复习${round}.pptx`, data }) };
    // The clock starts as the publication's event enters the class's log.
    let appeared = 0;
    const published = world.nextEvent((event) => event.type === 'courseware.published' && event.classId === klass.id, 600000)
      .then((event) => { appeared = performance.now(); return event; });
    await ask(world, 'POST', '/teacher/courseware', { token, body: upload.body, headers: upload.headers });
    const event = await published;
    lastPublication = event.payload.publicationId;
    const shown = await classroom.waitFor(async () => classroom.evaluate(libraryExpression(title)),
      { timeoutMs: 600000, what: `"${title}" downloaded in the library` });
    if (shown !== 'ready') {
      const receipt = world.state.publications.get(event.payload.publicationId).classroom;
      const asked = system.service.requests.slice(-40).map((r) => `${r.method} ${r.path} ${JSON.stringify(r.json ?? '')}`.slice(0, 300));
      throw new Error(`the classroom's download failed: ${JSON.stringify(receipt)}\n${asked.join('\n')}\n${classroom.output()}`);
    }
    const ms = performance.now() - appeared;
    journeys.push(ms);
    // What the library shows must be the stored file, whole and the same bytes.
    const { publicationId, versionId } = event.payload;
    const stored = join(classroom.folders.data, 'app.orvane.quorvel', 'courseware', publicationId, `${versionId}.pptx`);
    const digest = createHash('sha256').update(readFileSync(stored)).digest('hex');
    if (digest !== createHash('sha256').update(upload.data).digest('hex')) throw new Error(`${stored} is not the publication`);
    const fetched = system.service.requests.filter((r) => r.method === 'GET' && r.path.includes(`/publications/${publicationId}/download`)).length;
    console.log(`journey 2 round ${round}: ${(ms / 1000).toFixed(2)} s (${fetched} download request(s))`);
    await delay(2000); // the receipts and the library's last updates before the next round
  }
  await classroom.screenshot('bench-journey2-library');
  await classroom.stop();

  // The floor: the same bytes from the same address of the same service.
  const address = `${system.service.baseUrl}/classroom/publications/${lastPublication}/download`;
  const classroomBearer = classroomToken(world, klass.id);
  const floors = [];
  for (let round = 1; round <= 3; round += 1) {
    const file = join(scratch, `floor-${round}.pptx`);
    const start = performance.now();
    await timed('curl', ['--silent', '--fail', '--cacert', system.ca.caFile, '-H', `Authorization: Bearer ${classroomBearer}`, '-o', file, address]);
    await timed('sync', []);
    await timed('openssl', ['dgst', '-sha256', file]);
    floors.push(performance.now() - start);
    rmSync(file);
  }

  const journey = median(journeys);
  const floor = median(floors);
  console.log(`publication ${sizeMiB} MiB: journey 2 ${(journey / 1000).toFixed(2)} s (median of ${journeys.length}), ` +
    `curl + sync + openssl dgst ${(floor / 1000).toFixed(2)} s (median of ${floors.length})`);
  console.log(`journey-2 download ratio ${(journey / floor).toFixed(2)} (goal <= 1.3)`);
} finally {
  await system.stop();
}
