// Journey 7: the classroom computer's change of class. The service refuses the release twice
// (a wrong administration password, then an older service that does not know the request);
// each time the teacher backs out with "暂不更换", and the class keeps working: a teacher's
// call still reaches the classroom through sync and the realtime session. Then the release
// goes through, the computer is back on its first screen, and the class is recovered onto it
// with its recovery code. Last, the class is recovered elsewhere behind the computer's back:
// the service refuses its credentials, and the first screen says that the class must be
// recovered, at that start and at the next.
import assert from 'node:assert/strict';
import { serviceError } from '../../../web/tests/fakes/classroom-service.mjs';
import { until } from './classroom-world.mjs';
import { k_admin_password, k_class_name, running } from './1-teacher-publishes.mjs';

const k_release_path = '/classroom/me/release-binding';
const k_release_done = '已解除本机绑定，旧班级全部资料保留。现在可以创建或恢复另一个班级。';
const k_unsupported = '当前服务器尚不支持更换班级，请联系管理员升级服务端；本机不会跳过解绑。';
const k_binding_lost = '本机教室身份已失效，请使用恢复码恢复教室。';

// The change-of-class form, from the management view (unlocked with the password if locked).
async function openRelease(classroom) {
  await classroom.click('教室管理');
  await classroom.waitFor(async () => /请输入教室管理密码|锁定管理页面/.test(await classroom.text()), { what: 'the management view' });
  if ((await classroom.text()).includes('请输入教室管理密码')) {
    await classroom.fill('管理密码', k_admin_password);
    await classroom.click('验证并进入');
    await classroom.waitForText('锁定管理页面');
  }
  await classroom.click('安全与恢复');
  await classroom.click('更换班级');
  await classroom.waitForText(`即将解除本机与${k_class_name}的连接，再选择创建或恢复另一个班级。`);
}

async function submitRelease(classroom, password) {
  await classroom.fill('原班教室管理密码', password);
  await classroom.click('我确认更换本机班级，并保留旧班全部资料。');
  await classroom.click('确认解除本机绑定');
}

// The teacher calls the first student; answers once the classroom reported the call shown.
async function callReaches(system, teacher, classroom, what) {
  const { world } = system.service;
  const before = world.state.calls.size;
  await teacher.click('学生名单');
  await teacher.click('呼叫');
  await teacher.waitForText('呼叫学生');
  await teacher.click('发送呼叫');
  const call = await until(() => world.state.calls.size > before && [...world.state.calls.values()].at(-1), 'the service to keep the call');
  await until(() => call.deliveries[0]?.displayedAt, `the classroom to show the call ${what}`, { timeoutMs: 60_000 });
  await classroom.waitForText(call.content);
  await classroom.click('知道了');
  await until(() => call.deliveries[0]?.acknowledgedAt, 'the classroom to acknowledge the call');
}

async function recoverClass(classroom, klass) {
  await classroom.click('更换或重装了教室电脑？恢复已有班级');
  await classroom.fill('班级号', klass.number);
  await classroom.fill('班级恢复码', klass.recoveryCode);
  await classroom.fill('教室管理密码', k_admin_password);
  await classroom.click('验证并恢复');
  await classroom.waitForText('班级已恢复到本机');
  await classroom.click('进入课件库');
  await classroom.waitForText(klass.name);
}

const liveDevice = (world, klass) => [...world.state.devices.values()].find((device) => device.classId === klass.id && !device.revoked) ?? null;

export default async function classChangeJourney(system) {
  const { service } = system;
  const { world } = service;
  const klass = [...world.state.classes.values()].find((each) => each.name === k_class_name);
  assert.ok(klass, 'journey 1 created the class');
  const teacher = await running(await system.computer('teacher'));
  const classroom = await running(await system.computer('classroom'));
  await classroom.waitForText(klass.name);
  const device = liveDevice(world, klass);
  assert.ok(device, 'the classroom computer is bound to the class');

  // --- refused: a wrong administration password; backing out keeps the class working ---
  await openRelease(classroom);
  const mark = service.requests.length;
  await submitRelease(classroom, 'not-the-admin-pass');
  await classroom.waitForText('教室管理密码不正确。');
  assert.equal(service.requests.slice(mark).filter((request) => request.path === k_release_path).length, 1);
  assert.equal(liveDevice(world, klass), device, 'a refused release keeps the binding');
  await classroom.screenshot('7-classroom-release-refused');
  await classroom.click('暂不更换');
  await classroom.waitFor(async () => /请输入教室管理密码|锁定管理页面/.test(await classroom.text()), { what: 'the management view again' });
  await callReaches(system, teacher, classroom, 'after a refused release');

  // --- refused: a service that does not know the request ---
  await openRelease(classroom);
  service.once('POST', k_release_path, serviceError(404, 'NOT_FOUND', '接口不存在。'));
  await submitRelease(classroom, k_admin_password);
  await classroom.waitForText(k_unsupported);
  assert.equal(liveDevice(world, klass), device);
  await classroom.click('暂不更换');
  await callReaches(system, teacher, classroom, 'after a release the service did not know');

  // --- confirmed: the computer is back on its first screen; the class is recovered ---
  await openRelease(classroom);
  await submitRelease(classroom, k_admin_password);
  await classroom.waitForText(k_release_done);
  await classroom.waitForText('选择使用身份');
  assert.equal(liveDevice(world, klass), null, 'the service released the binding');
  assert.equal(klass.device, null);
  await classroom.screenshot('7-classroom-released');
  await recoverClass(classroom, klass);
  const recovered = liveDevice(world, klass);
  assert.ok(recovered && recovered !== device, 'the recovery bound this computer again');
  await callReaches(system, teacher, classroom, 'after the class was recovered');

  // --- lost: the class is recovered on another computer; this one's credentials are refused ---
  await classroom.stop();
  recovered.revoked = true;
  await classroom.start();
  await classroom.waitForText(k_binding_lost);
  await classroom.waitForText('更换或重装了教室电脑？恢复已有班级');
  await classroom.screenshot('7-classroom-binding-lost');
  // The credentials are gone now; the next start still says why.
  await classroom.stop();
  await classroom.start();
  await classroom.waitForText(k_binding_lost);
  await recoverClass(classroom, klass);
}
