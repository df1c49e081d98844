// Builds a review page of the component kit in the application frame and keeps screenshots
// of it (closed and with a dialog open) as test artifacts for a look at the product's style.
import react from '@vitejs/plugin-react';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build, loadConfigFromFile } from 'vite';
import { artifactFolder, launchBrowser, startServer, watchProblems } from './harness.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
let out;
let server;
let browser;

before(async () => {
  out = mkdtempSync(join(tmpdir(), 'orvane-showcase-'));
  // The kit's icons come from the drawings the interface names, which the application's own
  // build gathers into a module of its own; the review page needs the same module.
  const app = await loadConfigFromFile({ command: 'build', mode: 'production' }, join(here, '..', '..', 'vite.config.ts'));
  const ownIcons = app.config.plugins.flat().find((plugin) => plugin?.name === 'orvane-own-icons');
  assert.ok(ownIcons, 'the application build gathers its own icons');
  await build({
    root: join(here, 'showcase'),
    configFile: false,
    logLevel: 'warn',
    publicDir: join(here, '..', '..', 'public'),
    plugins: [react(), ownIcons],
    build: { outDir: out, emptyOutDir: true },
  });
  server = await startServer(out);
  browser = await launchBrowser();
  mkdirSync(artifactFolder, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

test('the component kit renders in the frame and its screenshots are kept', async () => {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1366, height: 850 });
  const problems = watchProblems(page);
  await page.goto(`${server.origin}/`);
  await page.getByRole('button', { name: '上传课件' }).waitFor();
  await page.locator('.companion-card').waitFor();
  await page.evaluate(() => document.fonts.ready);
  assert.equal(await page.locator('.badge').count(), 11);
  assert.equal(await page.locator('.thumb').count(), 6);
  const primary = await page.getByRole('button', { name: '上传课件' }).evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.equal(primary, 'rgb(36, 91, 72)');
  await page.screenshot({ path: join(artifactFolder, 'kit.png'), fullPage: true });

  await page.getByRole('button', { name: '编辑课件信息' }).click();
  const dialog = page.getByRole('dialog', { name: '编辑课件信息' });
  await dialog.waitFor();
  await page.getByLabel('课件标题 *').fill('函数的单调性');
  await page.keyboard.press('Escape');
  await page.getByText('还有未保存的内容，确定放弃修改？').waitFor();
  await page.screenshot({ path: join(artifactFolder, 'kit-dialog.png') });
  await page.getByRole('button', { name: '放弃修改' }).click();
  assert.equal(await dialog.count(), 0);

  await page.setViewportSize({ width: 900, height: 850 });
  await page.screenshot({ path: join(artifactFolder, 'kit-narrow.png') });
  assert.deepEqual(problems, []);
  await page.close();
});
