// What journeys 3 to 5 take from the state journeys 1 and 2 left in the classroom world (the
// class a classroom computer is bound to, its roster, its publication), and the small waits
// they share.
import assert from 'node:assert/strict';

// The class of the classroom computer set up in journey 2, with its roster's active students.
export function boundClass(world) {
  const device = [...world.state.devices.values()].find((item) => !item.revoked);
  assert.ok(device, 'no classroom computer is bound to a class yet (journey 2)');
  const klass = world.state.classes.get(device.classId);
  assert.ok(klass, `the bound class ${device.classId} is missing`);
  const students = (klass.roster?.students ?? []).filter((student) => student.active !== false);
  assert.ok(students.length > 0, 'the bound class has no roster yet (journey 1)');
  return { klass, students };
}

// The version of the class's publication that journey 2 downloaded.
export function publishedVersion(world, classId) {
  const publication = [...world.state.publications.values()].find((item) => item.classId === classId && item.withdrawnAt == null);
  assert.ok(publication, 'the bound class has no publication (journey 1)');
  const courseware = world.state.courseware.get(publication.coursewareId);
  const version = courseware?.versions.find((item) => item.id === publication.versionId);
  assert.ok(version, 'the published version is missing');
  return { publication, version };
}

// Polls `check` until it answers something truthy, which it returns; fails with `what` (and
// the last answer) after `timeoutMs`.
export async function until(check, what, { timeoutMs = 30_000, everyMs = 200 } = {}) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await check();
    if (last) return last;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

// Clicks the one enabled button inside `scope` (a selector) whose trimmed text is `text` (any
// text when null), as a pointer click does, where that text alone is not unique on the page
// (one "打开工具" per tool card, one pet card per student).
export async function clickIn(computer, scope, text = null) {
  const expression = `(() => {
    const buttons = [...document.querySelectorAll(${JSON.stringify(scope)})].flatMap((node) => [
      ...(node.matches('button') ? [node] : []),
      ...node.querySelectorAll('button'),
    ]);
    const named = buttons.filter((button) => !button.disabled && (${JSON.stringify(text)} === null || button.textContent.trim() === ${JSON.stringify(text)}));
    if (named.length !== 1) return named.length;
    named[0].scrollIntoView({ block: 'center' });
    named[0].click();
    return 'clicked';
  })()`;
  await computer.waitFor(async () => (await computer.evaluate(expression)) === 'clicked', { what: `one enabled button ${text ?? ''} in ${scope}` });
}

// The requests the service received after the `from`-th one, by method and path (without its
// query).
export function requestsSince(service, from, method, path) {
  return service.requests.slice(from).filter((request) => request.method === method && request.path.split('?')[0] === path);
}
