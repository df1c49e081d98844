// The whole system end to end: a teacher workstation and a classroom computer, each the real
// program on a display and folders of its own, against one fake classroom service over HTTPS.
// The journeys run in order and share the service and the two computers, so each continues
// from the state the one before left. Each journey lives in tests/system/journeys/.
import { after, before, test } from 'node:test';
import { startSystem } from './harness/system.mjs';
import start from './journeys/0-start.mjs';

let system;

before(async () => {
  system = await startSystem({ name: 'journeys' });
});

after(async () => {
  await system?.stop();
});

test('the teacher computer starts on the mode choice, its page trusting the service through the test CA', (t) => start(system, t));
