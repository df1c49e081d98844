// Journey 3: the teacher calls a student and the classroom computer, started by its autostart
// entry and waiting in the tray, receives the call through its realtime session, comes to the
// front and shows the call; its receipts reach the teacher's call history. Hostile step: the
// service's stream answers with a replay of the session's own position carrying a
// "call.created" event for a call that does not exist; the session drops it (its cursor is
// not newer) and nothing changes: the window stays in the tray, no call is shown or reported.
// Then the service is unreachable for a while: once it is back the classroom page reads
// connected again within seconds, not after a whole long poll; and it answers every wait at
// once with nothing new: the session asks about once a second, not in a loop.
import assert from 'node:assert/strict';
import { boundClass, requestsSince, until } from './classroom-world.mjs';
import { running } from './1-teacher-publishes.mjs';

const k_wait_path = '/classroom/events/wait';

export default async function callJourney(system) {
  const { service } = system;
  const { world } = service;
  const { klass } = boundClass(world);
  const teacher = await running(await system.computer('teacher'));
  const classroom = await running(await system.computer('classroom'));

  // The computer starts as its autostart entry starts it: in the tray, with no call waiting.
  await classroom.stop();
  const forgedCall = world.id();
  let replayedCursor = null;
  service.once('GET', k_wait_path, (request) => {
    replayedCursor = new URL(request.path, 'https://service').searchParams.get('cursor');
    const event = { classId: klass.id, eventId: world.id(), type: 'call.created', payload: { callId: forgedCall } };
    return { json: { status: 'changed', cursor: replayedCursor, event } };
  });
  const mark = service.requests.length;
  await classroom.start({ args: ['--classroom-background'] });
  await until(() => replayedCursor !== null && requestsSince(service, mark, 'GET', k_wait_path).length >= 2, 'the realtime session to wait again after the replayed event');
  await until(() => requestsSince(service, mark, 'GET', '/classroom/sync').length > 0, 'the classroom computer to sync');
  const tray = await classroom.windowState();
  assert.equal(tray.mapped, false, 'a replayed event must not bring the classroom window forward');
  assert.deepEqual(
    service.requests.slice(mark).filter((request) => request.path.startsWith(`/classroom/calls/${forgedCall}`)),
    [],
    'the forged call must not be received or shown',
  );

  // The teacher calls the first student of the roster from the students page.
  const calls = world.state.calls.size;
  await teacher.click('学生名单');
  await teacher.click('呼叫');
  await teacher.waitForText('呼叫学生');
  await teacher.click('发送呼叫');
  const call = await until(() => world.state.calls.size > calls && [...world.state.calls.values()].at(-1), 'the service to keep the call');
  assert.equal(call.classId, klass.id);
  const [student] = call.students;

  // The realtime session receives the call's event and, once the page applied it, waits on
  // from its cursor; it brings the window forward and the page shows the call.
  const created = world.state.events.find((event) => event.type === 'call.created' && event.payload.callId === call.id);
  assert.ok(created, 'the service logged the call for the class');
  await until(() => requestsSince(service, mark, 'GET', k_wait_path).some((request) => BigInt(new URL(request.path, 'https://service').searchParams.get('cursor')) >= BigInt(created.cursor)), 'the realtime session to go on after the call\'s event');
  const forward = await until(async () => {
    const state = await classroom.windowState();
    return state.mapped && (state.focused || state.above) ? state : null;
  }, 'the classroom window to come forward');
  assert.ok(forward.mapped);
  await classroom.waitForText(call.content);
  assert.match(await classroom.text(), new RegExp(`学生呼叫[\\s\\S]*${student.name}`));
  await until(() => call.deliveries[0]?.displayedAt, 'the classroom to report the call displayed');
  await classroom.screenshot('3-classroom-call');

  // The receipts reach the teacher's call history; "知道了" on the classroom acknowledges it.
  await teacher.click('呼叫记录');
  await teacher.waitForText('教室已显示');
  await classroom.click('知道了');
  await until(() => call.deliveries[0]?.acknowledgedAt, 'the classroom to acknowledge the call');
  await teacher.waitForText('教室已确认');
  await teacher.screenshot('3-teacher-call-acknowledged');
  assert.ok(!service.requests.slice(mark).some((request) => request.path.includes(forgedCall)));

  // The service goes away long enough for the session to notice, then comes back.
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  await classroom.waitForText('已连接，同步正常');
  service.unreachable(true);
  await classroom.waitForText('正在重新连接', { timeoutMs: 70_000 });
  await sleep(3_000);
  const back = Date.now();
  service.unreachable(false);
  // Connected, the sync perhaps still marked delayed by the failures of the outage.
  await classroom.waitForText('已连接，', { timeoutMs: 25_000 });
  console.log(`classroom connected again ${Date.now() - back} ms after the service came back`);

  // Then every wait is answered at once with nothing new; a cut ends the wait held now.
  let quiet = true;
  service.on('GET', k_wait_path, (request) => {
    if (!quiet) return world.answer(request);
    return { json: { status: 'idle', cursor: new URL(request.path, 'https://service').searchParams.get('cursor') } };
  });
  service.unreachable(true);
  service.unreachable(false);
  const quietFrom = service.requests.length;
  await sleep(4_000);
  quiet = false;
  const quietWaits = requestsSince(service, quietFrom, 'GET', k_wait_path).length;
  console.log(`${quietWaits} event waits in four seconds of instant answers`);
  assert.ok(quietWaits <= 8, `${quietWaits} event waits in four seconds of instant answers`);
}
