// The built pages load under the program's content policy with a fake native bridge.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { installFakeBridge, launchBrowser, startServer, watchProblems } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.close();
});

async function calls(page) {
  return page.evaluate(() => window.__orvaneCalls.map((call) => call.command));
}

test('the main page asks whether this is a background launch and shows its window', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await installFakeBridge(page, { is_background_launch: false });
  await page.goto(`${server.origin}/`);
  await page.waitForFunction(() => window.__orvaneCalls.some((call) => call.command === 'plugin:window|show'));
  const seen = await calls(page);
  assert.deepEqual(seen.slice(0, 2), ['is_background_launch', 'plugin:window|show']);
  await page.locator('#root[data-app="quorvel-preview"] .app-root').waitFor();
  assert.deepEqual(problems, []);
  await page.close();
});

test('a background launch leaves the window hidden at the first step', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await installFakeBridge(page, { is_background_launch: true });
  await page.goto(`${server.origin}/index.html`);
  await page.locator('.app-root').waitFor();
  assert.deepEqual(await calls(page), ['is_background_launch']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('the pet page loads its modules under the policy', async () => {
  const page = await browser.context.newPage();
  const problems = watchProblems(page);
  await installFakeBridge(page);
  const response = await page.goto(`${server.origin}/pet-desktop.html`);
  assert.match(response.headers()['content-security-policy'], /script-src 'self' 'sha256-/);
  await page.waitForLoadState('networkidle');
  assert.equal(await page.title(), 'Orvane · 桌面荣誉宠物');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the policy refuses scripts and connections to other origins', async () => {
  const page = await browser.context.newPage();
  const refusals = [];
  page.on('console', (message) => {
    if (/Content Security Policy/.test(message.text())) refusals.push(message.text());
  });
  await installFakeBridge(page, { is_background_launch: true });
  await page.goto(`${server.origin}/`);
  const violated = await page.evaluate(async () => {
    const directives = [];
    document.addEventListener('securitypolicyviolation', (event) => directives.push(event.violatedDirective));
    const script = document.createElement('script');
    script.src = 'https://example.invalid/x.js';
    document.head.append(script);
    await fetch('https://elsewhere.invalid/').catch(() => {});
    await new Promise((resolve) => setTimeout(resolve, 100));
    return directives;
  });
  assert.ok(violated.some((directive) => directive.startsWith('script-src')), violated.join());
  assert.ok(violated.some((directive) => directive.startsWith('connect-src')), violated.join());
  assert.ok(refusals.length >= 1);
  await page.close();
});
