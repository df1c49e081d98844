// The whole system end to end: a teacher workstation and a classroom computer, each the real
// program on a display and folders of its own, against one fake classroom service over HTTPS.
// The journeys run in order and share the service and the two computers, so each continues
// from the state the one before left. Each journey lives in tests/system/journeys/.
import { after, before, test } from 'node:test';
import { startSystem } from './harness/system.mjs';
import start from './journeys/0-start.mjs';
import teacherPublishes from './journeys/1-teacher-publishes.mjs';
import classroomDownloads from './journeys/2-classroom-downloads.mjs';
import call from './journeys/3-call.mjs';
import taskAndPet from './journeys/4-task-and-pet.mjs';
import emergency from './journeys/5-emergency.mjs';
import update from './journeys/6-update.mjs';
import classChange from './journeys/7-class-change.mjs';

let system;

before(async () => {
  system = await startSystem({ name: 'journeys' });
});

after(async () => {
  await system?.stop();
});

test('the teacher computer starts on the mode choice, its page trusting the service through the test CA', (t) => start(system, t));
test('a teacher registers, joins the class the classroom computer created, imports the roster and publishes courseware', (t) => teacherPublishes(system, t));
test('the classroom computer finishes its set-up, downloads the publication by itself, verifies and opens it', (t) => classroomDownloads(system, t));
test('the teacher calls a student; the classroom computer in the tray comes forward and shows the call; a replayed event changes nothing', (t) => call(system, t));
test('the teacher publishes a learning task and feeds the adopted pet; the classroom shows the task and its honour pet on the desktop; replies for another class are refused', (t) => taskAndPet(system, t));
test('with the service unreachable and the protected store damaged, the classroom computer opens granted courseware from its emergency list', (t) => emergency(system, t));
test('a classroom computer installs a newer signed release through its background run and is relaunched into it; a replayed older feed is refused', (t) => update(system, t));
test('the classroom computer changes class: two refusals leave it working and calls still arrive, then the release goes through and the class is recovered; a binding lost behind its back is said on its first screen', (t) => classChange(system, t));
