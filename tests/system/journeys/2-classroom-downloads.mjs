// Journey 2: the classroom computer that created the class finishes its own set-up (it keeps its
// recovery code and enters the library), then fetches the teacher's publication by itself,
// verifies it, shows it in the library and opens it with the desktop's default program; a new
// version the teacher publishes meanwhile arrives by itself through the realtime session.
// Hostile step: the first download brings bytes that do not match the published hash; the
// download ends in the download task's verification text, nothing of it is kept in the cache,
// the class's download state says so at the service, and the good bytes then succeed.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { k_class_name, k_courseware_file, presentation, running } from './1-teacher-publishes.mjs';

const k_verification_failed = '课件校验失败，已删除不完整下载，请重新下载。';

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Every file under `folder`, as paths relative to it.
function filesUnder(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name).slice(folder.length + 1));
}

export default async function classroomDownloadsJourney(system) {
  const { service } = system;
  const { world } = service;
  const klass = [...world.state.classes.values()].find((each) => each.name === k_class_name);
  assert.ok(klass, 'journey 1 created the class');
  const publication = [...world.state.publications.values()].find((each) => each.classId === klass.id && each.withdrawnAt == null);
  assert.ok(publication, 'journey 1 published to the class');
  const version = world.state.courseware.get(publication.coursewareId).versions.find((each) => each.id === publication.versionId);
  const classroom = await running(await system.computer('classroom'));
  const cache = join(classroom.folders.data, 'app.orvane.quorvel', 'courseware', publication.id);

  // The first download of the publication brings other bytes of the same size.
  let tampered = 0;
  publication.serve = (served) => {
    if (tampered > 0) return served.data;
    tampered += 1;
    const bytes = Buffer.from(served.data);
    bytes[bytes.length >> 1] ^= 0x5a;
    return bytes;
  };

  // --- the classroom computer finishes its set-up ---
  await classroom.waitForText(`${k_class_name}，创建成功`);
  await classroom.waitForText('请保存以下信息，再邀请任课教师');
  await classroom.click('显示恢复码');
  await classroom.waitForText(klass.recoveryCode);
  await classroom.click('保存恢复码');
  const recoveryFile = join(classroom.folders.downloads, `${k_class_name}-恢复信息.txt`);
  await classroom.waitFor(async () => existsSync(recoveryFile) && readFileSync(recoveryFile, 'utf8').includes(klass.recoveryCode), { what: 'the saved class recovery code' });
  const entered = service.requests.length;
  await classroom.click('进入课件库');

  // --- it fetches the publication by itself; the tampered bytes end in the task's text ---
  await classroom.waitForText(k_verification_failed, { timeoutMs: 60000 });
  await classroom.waitFor(() => publication.classroom.status === 'failed', { what: 'the failed download reported to the service' });
  assert.equal(publication.classroom.errorMessage, k_verification_failed);
  assert.equal(tampered, 1);
  const fetched = service.requests
    .slice(entered)
    .filter((request) => request.path.startsWith(`/classroom/publications/${publication.id}/`) && !request.path.endsWith('/receipt'));
  assert.deepEqual(
    fetched.map((request) => `${request.method} ${request.path.split('/').at(-1)}`),
    ['POST download-attempts', 'GET download'],
    'the classroom computer fetched the publication by itself, without anybody asking',
  );
  assert.deepEqual(filesUnder(cache), [], 'nothing of the tampered download stays in the cache');

  // --- today's lesson is listed under today; its card offers the download again ---
  await classroom.waitFor(async () => /今日课件\s*1/.test(await classroom.text()), { what: 'today\'s lesson counted under 今日课件' });
  await classroom.click('重新下载');
  await classroom.waitForText('打开课件', { timeoutMs: 60000 });
  await classroom.waitFor(() => publication.classroom.status === 'downloaded', { what: 'the download reported done to the service' });
  const cached = filesUnder(cache);
  assert.deepEqual(cached, [`${version.id}.pptx`], 'the verified version is the one file of its publication');
  assert.equal(sha256(readFileSync(join(cache, cached[0]))), version.sha256);

  // --- the library shows it and the desktop's default program opens it ---
  await classroom.waitForText('函数的单调性');
  await classroom.click('打开课件');
  const opened = await classroom.waitFor(() => classroom.opened().at(-1), { what: 'the default program asked to open the courseware' });
  assert.equal(sha256(readFileSync(opened)), version.sha256, 'the opened file is the verified version');
  assert.match(opened, /\.pptx$/);

  // The teacher sees it arrive through the event stream.
  const teacher = await system.computer('teacher');
  await teacher.waitForText('教室已下载 1');

  // --- a new version, published while the classroom runs, arrives by itself through its
  // realtime session and replaces the one the default program opens ---
  const folder = join(system.root, 'journey-2');
  mkdirSync(folder, { recursive: true });
  const secondPath = join(folder, k_courseware_file);
  await presentation(secondPath, '第二课时');
  const published = service.requests.length;
  await teacher.click('更多操作');
  await teacher.click('更新课件');
  await teacher.setFiles('选择 PPT 或 Word 文件', [secondPath]);
  await teacher.click('上传并发布');
  await teacher.waitForText('课件已发布');
  await teacher.click('完成');
  const courseware = world.state.courseware.get(publication.coursewareId);
  const second = courseware.versions[0];
  assert.equal(second.number, 2);
  assert.equal(second.sha256, sha256(readFileSync(secondPath)));
  assert.equal(publication.versionId, second.id, 'the class holds the new version');
  await classroom.waitFor(() => publication.classroom.status === 'downloaded', { timeoutMs: 60000, what: 'the new version downloaded by itself' });
  assert.ok(
    service.requests.slice(published).some((request) => request.method === 'GET' && /^\/classroom\/sync\?cursor=\d+/.test(request.path)),
    'the classroom computer synced after the cursor its realtime session was given',
  );
  assert.ok(filesUnder(cache).includes(`${second.id}.pptx`));
  assert.equal(sha256(readFileSync(join(cache, `${second.id}.pptx`))), second.sha256);
  await classroom.waitForText('V2');
  const openedBefore = classroom.opened().length;
  await classroom.click('打开课件');
  const openedSecond = await classroom.waitFor(() => classroom.opened().length > openedBefore && classroom.opened().at(-1), { what: 'the default program asked to open the new version' });
  assert.equal(sha256(readFileSync(openedSecond)), second.sha256, 'the opened file is the new verified version');
  await classroom.screenshot('2-classroom-opened');
  await teacher.waitForText('教室已下载 1');
}
