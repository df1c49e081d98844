// The pet window's page in chromium with a fake bridge: snapshot order, the hit-region report,
// the menu's rectangle, the mouse travel that makes a drag, the touch and pen drags and the
// walk. Pet images come from the test image set, routed under the petasset origin the bridge
// names.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { artifactFolder, installFakeBridge, launchBrowser, usePages, watchProblems } from './harness.mjs';

const images = fileURLToPath(new URL('../../../tests/fixtures/pet-images/', import.meta.url));

const site = usePages();
// The pages whose clock a test runs open in a browser of their own: an installed clock stays
// with every later page of its browser, and the pointer sessions need the real one.
const clocked = { browser: null };
before(async () => {
  clocked.browser = await launchBrowser();
});
after(async () => {
  await clocked.browser?.close();
});
const k_clock_start = Date.UTC(2026, 2, 2, 1, 0, 0);

const cat = { id: 'student-1', species: 'cat', name: '小明', nickname: '麻薯', hatched: true, xp: 200, peakXp: 200 };
const snapshot = (scope, pet, options = { size: 'medium', paused: false, showNames: false }) => ({
  scope,
  pet,
  event: null,
  options,
  showToken: 'token-1',
});

// With `clock`, the page's clock stands still from the page's first script on and moves only
// as the test runs it: its timers then keep their places on it however long the start takes on
// a busy machine. (The pause lies a minute past the install, as the clock may already have run a
// little on the blank page.)
async function openPetPage(answers, { clock = false } = {}) {
  const page = await (clock ? clocked.browser : site.browser).context.newPage();
  if (clock) {
    await page.clock.install({ time: k_clock_start });
    await page.clock.pauseAt(k_clock_start + 60_000);
  }
  await page.setViewportSize({ width: 270, height: 430 });
  await installFakeBridge(page, answers);
  await page.addInitScript(() => {
    window.__ORVANE_IPC__.assetOrigin = 'http://petasset.localhost';
  });
  await page.route('http://petasset.localhost/**', (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    try {
      route.fulfill({ status: 200, contentType: 'image/webp', body: readFileSync(join(images, name)) });
    } catch {
      route.fulfill({ status: 404, body: '' });
    }
  });
  const problems = watchProblems(page);
  await page.goto(`${site.server.origin}/pet-desktop.html`);
  await page.locator('.desktop-drag-handle').waitFor();
  return { page, problems };
}

const callsOf = (page, command) =>
  page.evaluate((name) => window.__orvaneCalls.filter((c) => c.command === name).map((c) => c.args), command);

const deliver = (page, payload) => page.evaluate((p) => window.__ORVANE_IPC__.deliver('pet-snapshot', p), payload);

// Resolves once the page has drawn two frames from now: whatever it waits a frame for (an answer
// of the native side taken, a pointer session settled) is done by then.
const twoFrames = (page) => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));

// Runs the page's installed clock a frame at a time until `done` holds in the page, at most
// `limit` ms of the page's time; the page renders between the frames.
async function runClockUntil(page, done, arg, limit, what) {
  for (let ran = 0; !(await page.evaluate(done, arg)); ran += 16) {
    if (ran >= limit) throw new Error(`${what}: not after ${limit} ms of the page's clock; calls ${JSON.stringify(await page.evaluate(() => window.__orvaneCalls.map((c) => c.command)))}`);
    await page.clock.runFor(16);
  }
}

test('snapshots out of order: the lower sequence is dropped', async () => {
  const { page, problems } = await openPetPage({ pet_read: { sequence: 5, snapshot: snapshot('s1', cat) } });
  const surface = page.locator('.desktop-surface');
  await page.locator('.desktop-surface[data-student="student-1"]').waitFor();
  await deliver(page, { sequence: 4, snapshot: snapshot('s2', { ...cat, id: 'student-2' }) });
  assert.equal(await surface.getAttribute('data-student'), 'student-1');
  await deliver(page, { sequence: 5, snapshot: snapshot('s2', { ...cat, id: 'student-2' }) });
  await page.waitForFunction(() => document.querySelector('.desktop-surface')?.dataset.student === 'student-2');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the region report grows the handle and clips it to the page, and the menu joins it', async () => {
  const { page, problems } = await openPetPage({ pet_read: { sequence: 1, snapshot: snapshot('s1', cat) } }, { clock: true });
  await page.waitForFunction(() => window.__orvaneCalls.some((c) => c.command === 'pet_set_regions'));
  const [first] = await callsOf(page, 'pet_set_regions');
  const handle = await page.locator('.desktop-drag-handle').evaluate((e) => e.getBoundingClientRect().toJSON());
  assert.equal(first.scope, 's1');
  assert.equal(first.regions.width, 270);
  assert.equal(first.regions.height, 430);
  const grown = first.regions.rects[0];
  assert.equal(grown.x, Math.max(0, handle.x - 16));
  assert.equal(grown.y, Math.max(0, handle.y - 16));
  assert.equal(grown.x + grown.width, Math.min(270, handle.right + 16));
  assert.equal(grown.x + grown.width, 270, 'clipped at the right edge');
  assert.equal(grown.y + grown.height, Math.min(430, handle.bottom + 16));
  const before = first.regions.rects.length;

  await page.getByRole('button', { name: '打开宠物菜单' }).click();
  await page.locator('.desktop-menu').waitFor();
  // The menu reaches the report within one check (500 ms) of the page's clock, which stands
  // still otherwise: a report that needed longer would never come.
  await page.clock.runFor(500);
  const joined = await page
    .waitForFunction(
      (count) => {
        const sent = window.__orvaneCalls.filter((c) => c.command === 'pet_set_regions');
        return sent[sent.length - 1].args.regions.rects.length > count;
      },
      before,
    )
    .then(
      () => true,
      () => false,
    );
  assert.ok(joined, `the menu reached no report within a check: ${JSON.stringify(await callsOf(page, 'pet_set_regions'))}`);
  await page.screenshot({ path: `${artifactFolder}/pet-window-menu-270x430.png`, omitBackground: true });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a 5 px mouse wiggle is a tap, 6 px starts the native drag', async () => {
  const { page } = await openPetPage({ pet_read: { sequence: 1, snapshot: snapshot('s1', cat) } }, { clock: true });
  const box = await page.locator('.desktop-drag-handle').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 5, y);
  await page.mouse.up();
  assert.equal((await callsOf(page, 'pet_drag')).length, 0);
  await page.clock.runFor(400); // past the quiet time after a session
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 6, y);
  await page.waitForFunction(() => window.__orvaneCalls.some((c) => c.command === 'pet_drag'));
  await page.mouse.up();
  await page.close();
});

test('a touch tap begins and ends a native session, and a right-click right after it opens no menu', async () => {
  // On the page's clock: "right after" the tap stays right after however slowly the test goes.
  const { page } = await openPetPage(
    {
      pet_read: { sequence: 1, snapshot: snapshot('s1', cat) },
      pet_pointer_begin: { frame: 7, rebased: false },
      pet_pointer_move: { frame: 8, rebased: false },
    },
    { clock: true },
  );
  const box = await page.locator('.desktop-drag-handle').boundingBox();
  const x = Math.round(box.x + box.width / 2);
  const y = Math.round(box.y + box.height / 2);
  const cdp = await page.context().newCDPSession(page);
  const point = [{ x, y, id: 1 }];
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
  await page.waitForFunction(() => window.__orvaneCalls.some((c) => c.command === 'pet_pointer_begin'));
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  // The end waits for the frame after the begin's answer.
  await runClockUntil(page, () => window.__orvaneCalls.some((c) => c.command === 'pet_pointer_end'), null, 100, 'the end of the session');
  const [begin] = await callsOf(page, 'pet_pointer_begin');
  const [end] = await callsOf(page, 'pet_pointer_end');
  assert.equal(begin.request.scope, 's1');
  assert.equal(begin.request.viewportWidth, 270);
  assert.equal(end.request.sessionId, begin.request.sessionId);
  assert.equal(end.request.sequence, 1);
  assert.equal((await callsOf(page, 'pet_pointer_move')).length, 0);

  await page.mouse.click(x, y, { button: 'right' });
  assert.equal(await page.locator('.desktop-menu').count(), 0);
  await page.clock.runFor(1300);
  await page.mouse.click(x, y, { button: 'right' });
  await page.locator('.desktop-menu').waitFor();
  await page.close();
});

const commandOrder = (page) =>
  page.evaluate(() => window.__orvaneCalls.map((c) => c.command).filter((name) => name.startsWith('pet_pointer') || name === 'pet_drag'));

// A touch finger and a pen take the pointer-session road, never the mouse's native drag: moves
// numbered from 1, each quoting the frame the previous answer gave, the end after the last move.
for (const [name, press, moveTo, release] of [
  [
    'a touch drag',
    (cdp, x, y) => cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 3 }] }),
    (cdp, x, y) => cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x, y, id: 3 }] }),
    (cdp) => cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] }),
  ],
  [
    'a pen drag',
    (cdp, x, y) => cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1, pointerType: 'pen' }),
    (cdp, x, y) => cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y, button: 'left', buttons: 1, pointerType: 'pen' }),
    (cdp, x, y) => cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1, pointerType: 'pen' }),
  ],
]) {
  test(`${name} moves the window through a pointer session`, async () => {
    const { page, problems } = await openPetPage({
      pet_read: { sequence: 1, snapshot: snapshot('s1', cat) },
      pet_pointer_begin: { frame: 7, rebased: false },
      pet_pointer_move: { frame: 8, rebased: false },
    });
    const box = await page.locator('.desktop-drag-handle').boundingBox();
    const x = Math.round(box.x + box.width / 2);
    const y = Math.round(box.y + box.height / 2);
    const cdp = await page.context().newCDPSession(page);
    const moves = (count) => page.waitForFunction((n) => window.__orvaneCalls.filter((c) => c.command === 'pet_pointer_move').length >= n, count);
    await press(cdp, x, y);
    await page.waitForFunction(() => window.__orvaneCalls.some((c) => c.command === 'pet_pointer_begin'));
    // The page drops moves while a call is in flight and until the frame after its answer: each
    // move and the release go once that frame has passed, so the page takes every one.
    await twoFrames(page);
    await moveTo(cdp, x + 20, y + 3);
    await moves(1);
    await twoFrames(page);
    await moveTo(cdp, x + 40, y + 8);
    await moves(2);
    await twoFrames(page);
    await release(cdp, x + 40, y + 8);
    await page.waitForFunction(() => window.__orvaneCalls.some((c) => c.command === 'pet_pointer_end'));

    const [begin] = await callsOf(page, 'pet_pointer_begin');
    const sent = (await callsOf(page, 'pet_pointer_move')).map((args) => args.request);
    const [end] = await callsOf(page, 'pet_pointer_end');
    // The release point goes as one more move before the end.
    assert.deepEqual(sent.map((move) => move.sequence), [1, 2, 3], JSON.stringify(sent));
    assert.deepEqual(sent.map((move) => move.frame), [7, 8, 8]);
    assert.ok(sent.every((move) => move.sessionId === begin.request.sessionId && move.scope === 's1'));
    assert.deepEqual(sent.map((move) => [move.clientX, move.clientY]), [[x + 20, y + 3], [x + 40, y + 8], [x + 40, y + 8]]);
    assert.equal(end.request.sessionId, begin.request.sessionId);
    assert.ok(end.request.sequence > sent.at(-1).sequence, JSON.stringify(end.request));
    assert.deepEqual(await commandOrder(page), ['pet_pointer_begin', ...sent.map(() => 'pet_pointer_move'), 'pet_pointer_end']);
    assert.deepEqual(problems, []);
    await page.close();
  });
}

test('a walk steps 3 px each 100 ms and turns when the window cannot go on', async () => {
  const { page, problems } = await openPetPage(
    { pet_read: { sequence: 1, snapshot: snapshot('s1', cat) }, pet_step: false },
    { clock: true },
  );
  const started = await page.evaluate(() => performance.now());
  // The sprite's idle life runs from the moment it is on screen: that moment too must lie at the
  // start of the page's clock, so the clock waits for it, and for the sheets that let it walk.
  await page.locator('.pet-sprite[data-visible="true"][data-ready="true"]').waitFor();
  assert.equal((await callsOf(page, 'pet_step')).length, 0);
  // Every 24 s an idle pet that can walk sets off. The clock runs through every timer on the way,
  // so the sprite's idle life changes its action meanwhile, as it does on a desktop; in steps,
  // so that the page renders each change before the next timers run. Its second look has ended
  // before the 24th second: the pet is idle then.
  for (let ms = 0; ms < 23_900; ms += 100) await page.clock.runFor(100);
  await page.locator('.desktop-surface[data-action="idle"]').waitFor();
  // On, a frame at a time, until four steps are sent; the walk lasts 2.4 s.
  const steps = () =>
    page.evaluate(() => window.__orvaneCalls.filter((c) => c.command === 'pet_step').map((c) => ({ dx: c.args.dx, at: c.at })));
  const seen = async () =>
    `steps ${JSON.stringify(await steps())} from ${started}, now ${await page.evaluate(() => performance.now())}, ` +
    `action ${await page.locator('.desktop-surface').getAttribute('data-action')}`;
  await runClockUntil(page, () => window.__orvaneCalls.filter((c) => c.command === 'pet_step').length >= 4, null, 2_500, 'four steps').catch(
    async (error) => assert.fail(`${error.message}; ${await seen()}`),
  );
  const sent = await steps();
  const detail = await seen();
  assert.ok(sent[0].at - started >= 24_000, detail);
  assert.ok(sent.every(({ dx }) => Math.abs(dx) === 3), detail);
  for (let i = 1; i < sent.length; i += 1) {
    assert.equal(Math.round(sent[i].at - sent[i - 1].at), 100, detail);
    // Each refused step turns the pet: the next goes the other way.
    assert.equal(sent[i].dx, -sent[i - 1].dx, detail);
  }
  assert.deepEqual(problems, []);
  await page.close();
});

// At each size the sprite's box, anchored 9 px from the window's right and bottom edges; the pet,
// its menu and its card kept as screenshots on a transparent background.
for (const [size, side] of [
  ['small', 150],
  ['medium', 200],
  ['large', 240],
]) {
  test(`at size ${size} the sprite is ${side} px, anchored 9 px from the edges`, async () => {
    const options = { size, paused: false, showNames: false };
    const { page, problems } = await openPetPage({ pet_read: { sequence: 1, snapshot: snapshot('s1', cat, options) } });
    await page.locator(`.desktop-surface[data-size="${size}"]`).waitFor();
    const handle = await page.locator('.desktop-drag-handle').boundingBox();
    const companion = await page.locator('.desktop-companion').boundingBox();
    assert.deepEqual([handle.width, handle.height], [side, side]);
    assert.equal(Math.round(companion.x + companion.width), 270 - 9);
    assert.equal(Math.round(companion.y + companion.height), 430 - 9);
    await page.screenshot({ path: `${artifactFolder}/pet-window-pet-${size}.png`, omitBackground: true });
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    await page.mouse.click(x, y, { button: 'right' });
    await page.locator('.desktop-menu').waitFor();
    await page.screenshot({ path: `${artifactFolder}/pet-window-menu-${size}.png`, omitBackground: true });
    // The badge swaps the menu for the card, 218 px wide in the top-right corner.
    await page.getByRole('button', { name: '查看成长之星' }).click();
    await page.locator('.desktop-popover').waitFor();
    assert.equal(await page.locator('.desktop-menu').count(), 0);
    const card = await page.locator('.desktop-popover').boundingBox();
    assert.equal(card.width, 218);
    assert.ok(card.x + card.width <= 270 && card.y < handle.y, JSON.stringify(card));
    assert.match(await page.locator('.desktop-popover').innerText(), /麻薯[\s\S]*Lv\.[\s\S]*饱食度/);
    await page.screenshot({ path: `${artifactFolder}/pet-window-card-${size}.png`, omitBackground: true });
    assert.deepEqual(problems, []);
    await page.close();
  });
}
