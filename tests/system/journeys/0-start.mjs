// The teacher computer's first start: the mode choice, in a page whose requests reach the
// classroom service over HTTPS, trusted through the test CA alone.
import assert from 'node:assert/strict';

export default async function start(system) {
  const teacher = await system.computer('teacher');
  await teacher.start();
  await teacher.waitForText('选择使用身份', { timeoutMs: 60000 });
  // The web view's own TLS: a request of its page arrives only if the certificate was trusted.
  const path = `/system-check-${Date.now()}`;
  await teacher.evaluate(`(fetch(${JSON.stringify(`${system.service.baseUrl}${path}`)}).catch(() => {}), true)`);
  await teacher.waitFor(async () => system.service.requests.some((r) => r.path === path),
    { what: 'the page\'s request over HTTPS' });
  const window = await teacher.windowState();
  assert.equal(window.mapped, true);
  assert.equal(window.above, true);
  await teacher.screenshot('0-teacher-mode-choice');
}
