// Records whose texts the service sends as something else, in the real program: a classroom
// computer and a teacher workstation set up through their own screens, then the service sends
// numbers for the class name and number, a call's text and a courseware title, an object for the
// class name, and a roster with one name an object and one number a list. Numbers show as their
// text everywhere they are shown or copied; an unreadable class name reads neither as
// "[object Object]" nor as an unbound computer; a roster save never sends an empty text in place
// of what the page could not read.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { startSystem } from './harness/system.mjs';
import { createClass } from './journeys/create-class.mjs';

const k_admin_password = 'admin2026';
const k_join_password = 'join2026';

let system;
let klass;

before(async () => {
  system = await startSystem({ name: 'sent-as-texts' });
  const classroom = await system.computer('classroom');
  await classroom.start();
  await classroom.waitForText('选择使用身份', { timeoutMs: 60000 });
  await createClass(classroom, { name: '高一（5）班', joinPassword: k_join_password, adminPassword: k_admin_password });
  await classroom.waitForText('高一（5）班，创建成功', { timeoutMs: 60000 });
  klass = [...system.service.world.state.classes.values()].at(-1);
  await classroom.click('进入课件库');
  await classroom.waitForText('课件库');
});

after(async () => {
  await system?.stop();
});

const sidebar = (computer) => computer.evaluate(`document.querySelector('.sidebar-device')?.innerText.trim() ?? null`);

test('numbers sent for the class name and number, a call text and a courseware title show and copy as their text', async () => {
  const { world } = system.service;
  const classroom = await system.computer('classroom');
  klass.name = 302;
  klass.number = 100001;
  const at = new Date(world.now()).toISOString();
  const publication = {
    id: world.id(),
    classId: klass.id,
    coursewareId: world.id(),
    title: 4021,
    subject: '数学',
    owner: { id: world.id(), displayName: '王老师' },
    lessonDate: '2026-09-01',
    updatedAt: at,
    version: { id: world.id(), number: 1, sizeBytes: 2_400_000, originalName: '4021.pptx', sha256: 'ab'.repeat(32), uploadedAt: at, transferAvailable: true },
    classroom: { status: 'queued', progress: 0 },
  };
  world.syncPart('courseware', (each) => (each.id === klass.id ? [publication] : []));
  const call = {
    id: world.id(),
    classId: klass.id,
    revision: 1,
    content: 302,
    location: '',
    speechRequested: false,
    expiresMinutes: 10,
    students: [{ id: world.id(), name: '李明', number: 3 }],
    teacher: { id: world.id(), displayName: '王老师' },
    createdAt: at,
    expiresAt: new Date(world.now() + 600_000).toISOString(),
    scheduledAt: null,
    cancelledAt: null,
    arrivedAt: null,
    scheduleState: null,
    reason: null,
    deliveries: [],
  };
  world.state.calls.set(call.id, call);
  world.emit(klass.id, 'call.created', { callId: call.id }, { changes: ['class', 'calls', 'courseware'] });

  await classroom.waitFor(async () => (await classroom.evaluate(`document.querySelector('.call-panel')?.innerText ?? ''`)).includes('302'), {
    what: 'the call text 302 in the call panel',
  });
  assert.equal(await sidebar(classroom), '302');
  await classroom.screenshot('sent-as-texts-call');
  await classroom.click('知道了');
  await classroom.waitForText('4021');

  await classroom.click('教室管理');
  await classroom.fill('管理密码', k_admin_password);
  await classroom.click('验证并进入');
  await classroom.waitForText('锁定管理页面');
  assert.ok((await classroom.evaluate(`[...document.querySelectorAll('code')].map((each) => each.innerText)`)).includes('100001'));
  await classroom.click('复制');
  await classroom.waitForText('已复制，可粘贴发送给任课教师');
  const copied = execFileSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: classroom.display }, timeout: 5000 }).toString();
  assert.equal(copied, '班级：302\n班级号：100001');
  await classroom.screenshot('sent-as-texts-management');
});

test('a class name that is no text: a neutral sidebar and a release step without [object Object]', async () => {
  const classroom = await system.computer('classroom');
  klass.name = { zh: '高一（5）班' };
  system.service.world.emit(klass.id, 'class.updated', {}, { changes: ['class'] });
  await classroom.waitFor(async () => (await sidebar(classroom)) === '当前班级', { what: 'the neutral class name in the sidebar' });
  await classroom.click('安全与恢复');
  await classroom.click('更换班级');
  await classroom.waitForText('即将解除本机与当前班级的连接，再选择创建或恢复另一个班级。');
  assert.equal((await classroom.text()).includes('[object Object]'), false);
  await classroom.screenshot('sent-as-texts-release');
  await classroom.click('暂不更换');
  await classroom.waitForNoText('即将解除本机与');
});

test('a roster with an object for a name and a list for a number: saves send both back as they came', async () => {
  const { world } = system.service;
  // Back to texts, so the teacher can join the class by its number.
  klass.name = '高一（5）班';
  klass.number = '100001';
  const teacher = await system.computer('teacher');
  await teacher.start();
  await teacher.waitForText('选择使用身份', { timeoutMs: 60000 });
  await teacher.click('我是教师加入任教班级，一次上传，多班级同步');
  await teacher.click('继续');
  await teacher.waitForText('登录教师账号');
  await teacher.click('注册账号');
  await teacher.fill('教师号', 'wang_li');
  await teacher.fill('设置密码', 'lesson2026');
  await teacher.fill('确认密码', 'lesson2026');
  await teacher.fill('教师姓名', '王丽');
  await teacher.choose('任教学科', '数学');
  await teacher.click('注册并登录');
  await teacher.waitForText('请保存账号恢复码');
  await teacher.click('保存到文件');
  await teacher.click('进入教师工作台');
  await teacher.waitForText('加入班级');
  await teacher.click('加入班级');
  await teacher.fill('班级号', String(klass.number));
  await teacher.fill('教师加入密码', k_join_password);
  await teacher.click('确认加入');
  await teacher.waitForText('已加入班级');
  await teacher.click('进入班级');

  // The roster as the service sends it, and a service that keeps what it is sent.
  const ids = [world.id(), world.id(), world.id()];
  klass.roster = {
    ...klass.roster,
    revision: 1,
    students: [
      { id: ids[0], name: { zh: '王芳' }, number: '01', group: '', active: true },
      { id: ids[1], name: '李雷', number: ['07'], group: '', active: true },
      { id: ids[2], name: '韩梅梅', number: 302, group: 4, active: true },
    ],
  };
  const saves = [];
  system.service.on('PUT', `/teacher/classes/${klass.id}/roster`, (request) => {
    saves.push(request.json);
    klass.roster = { ...klass.roster, revision: klass.roster.revision + 1, students: request.json.students, updatedAt: world.isoNow() };
    world.emit(klass.id, 'roster.updated', { revision: klass.roster.revision }, { changes: ['roster'] });
    return { json: { roster: klass.roster } };
  });
  world.emit(klass.id, 'roster.updated', { revision: 1 }, { changes: ['roster'] });
  await teacher.click('学生名单');
  await teacher.waitForText('韩梅梅');
  const rows = () => teacher.evaluate(`[...document.querySelectorAll('.students-table tbody tr')].map((row) => [...row.cells].slice(1, 4).map((cell) => cell.innerText.trim()))`);
  await teacher.screenshot('sent-as-texts-roster');
  const edit = (index) => teacher.evaluate(`(document.querySelectorAll('.students-table tbody tr')[${index}].querySelector('button[aria-label^="编辑"]').click(), true)`);

  // Before the mend this save was refused with "学生姓名不能为空。" under 韩梅梅's name.
  await edit(2);
  await teacher.waitForText('学生信息保护提示');
  await teacher.click('我已知悉并继续');
  await teacher.waitForText('编辑学生信息');
  await teacher.fill('小组编号（选填）', '5');
  await teacher.click('保存学生');
  await teacher.waitFor(() => saves.length === 1, { what: 'the first save' });
  assert.deepEqual(saves[0].students, [
    { id: ids[0], name: { zh: '王芳' }, number: '01', group: '', active: true },
    { id: ids[1], name: '李雷', number: ['07'], group: '', active: true },
    { id: ids[2], name: '韩梅梅', number: '302', group: '5', active: true },
  ]);
  await teacher.waitForNoText('编辑学生信息');
  // What the page could not read is said so, never shown as empty; numbers show as text.
  await teacher.waitFor(async () => (await rows())[2]?.[2] === '5', { what: 'the saved group' });
  assert.deepEqual(await rows(), [['姓名无法读取', '01', '未分组'], ['李雷\n李雷', '无法读取', '未分组'], ['梅梅\n韩梅梅', '302', '5']]);

  // Before the mend, naming the first student sent "" for 李雷's number.
  await edit(0);
  await teacher.waitForText('原姓名无法读取，留空则保留原内容。');
  await teacher.fill('学生姓名', '王芳');
  await teacher.click('保存学生');
  await teacher.waitFor(() => saves.length === 2, { what: 'the second save' });
  assert.deepEqual(saves[1].students[1], { id: ids[1], name: '李雷', number: ['07'], group: '', active: true });
  assert.equal(saves[1].students[0].name, '王芳');
});
