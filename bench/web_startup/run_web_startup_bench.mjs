#!/usr/bin/env node
// Cold start of the main page to its first screen in chromium: from navigation to the mode
// choice of a new installation with the boot-ready marker on #root, the native side answering
// at once in the page. Floor, in the same run: a page that loads the same shared module and
// style sheet and renders one heading. Each run starts a browser with a fresh profile; the two
// pages alternate. Medians of the runs (7 by default); goal: at most 1.3x the floor.
// Usage: node bench/web_startup/run_web_startup_bench.mjs [runs]
// Builds the pages unless ORVANE_WEB_DIST names a build.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const top = fileURLToPath(new URL('../..', import.meta.url));
const runs = Math.max(1, Number(process.argv[2] ?? 7));

let built = null;
if (!process.env.ORVANE_WEB_DIST) {
  built = mkdtempSync(join(tmpdir(), 'orvane-bench-dist-'));
  const result = spawnSync('npm', ['run', '--silent', 'build'], {
    cwd: join(top, 'web'),
    env: { ...process.env, ORVANE_WEB_OUT: built },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (result.status !== 0) throw new Error('web build failed');
  process.env.ORVANE_WEB_DIST = built;
}
const dist = process.env.ORVANE_WEB_DIST;

// The floor page beside the built ones: the shared module and the main style sheet, then one
// heading. Its script is a file of its own, as the content policy wants.
const assets = readdirSync(join(dist, 'assets'));
const shared = assets.find((name) => /^pet-rules-.*\.js$/.test(name));
const style = assets.find((name) => /^main-.*\.css$/.test(name)) ?? assets.find((name) => name.endsWith('.css'));
if (!shared || !style) throw new Error('the build has no shared module or style sheet');
writeFileSync(
  join(dist, 'bench-floor.js'),
  `import '/assets/${shared}';\n` +
    "const heading = document.createElement('h1');\nheading.textContent = '选择使用身份';\n" +
    "document.getElementById('root').append(heading);\nwindow.__firstScreenAt = performance.now();\n",
);
writeFileSync(
  join(dist, 'bench-floor.html'),
  `<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><link rel="stylesheet" href="/assets/${style}">` +
    '<script type="module" src="/bench-floor.js"></script></head><body><div id="root"></div></body></html>',
);

const { installFakeBridge, launchBrowser, startServer } = await import('../../web/tests/browser/harness.mjs');
const server = await startServer(dist);

const freshInstall = {
  is_background_launch: false,
  read_student_cache: null,
  list_courseware_cache: [],
  load_device_identity: {
    deviceId: 'd1',
    classroomDeviceId: 'd1',
    deviceName: '新电脑',
    hasLegacyTeacherToken: false,
    hasTeacherSession: false,
    teacherSessionCorrupted: false,
    teacherCacheOwner: null,
    hasClassroomIdentity: false,
    classroomReleasePending: false,
    classroomReleaseKey: null,
    classroomClassId: null,
    classroomBindingId: null,
  },
};

// One cold run: a new browser with a fresh profile, one navigation, the time of the first
// screen from the navigation's start.
async function coldRun(kind) {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    if (kind === 'orvane') {
      await installFakeBridge(page, freshInstall);
      await page.addInitScript(() => {
        const seen = () => {
          const root = document.getElementById('root');
          if (window.__firstScreenAt === undefined && root?.getAttribute('data-orvane-boot-ready') === 'true' && document.body.innerText.includes('选择使用身份')) {
            window.__firstScreenAt = performance.now();
          }
        };
        new MutationObserver(seen).observe(document, { subtree: true, childList: true, attributes: true });
      });
      await page.goto(`${server.origin}/`);
    } else {
      await page.goto(`${server.origin}/bench-floor.html`);
    }
    await page.waitForFunction(() => window.__firstScreenAt !== undefined, null, { timeout: 60_000 });
    return await page.evaluate(() => window.__firstScreenAt);
  } finally {
    await browser.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

try {
  await coldRun('floor'); // the file cache of the browser and the pages, for both
  await coldRun('orvane');
  const times = { orvane: [], floor: [] };
  for (let i = 0; i < runs; i += 1) {
    times.orvane.push(await coldRun('orvane'));
    times.floor.push(await coldRun('floor'));
  }
  console.log(`first screen ${median(times.orvane).toFixed(1)} ms, floor (shared module, style sheet, one heading) ${median(times.floor).toFixed(1)} ms, ${runs} cold runs each`);
  console.log(`first-screen ratio ${(median(times.orvane) / median(times.floor)).toFixed(2)} (goal <= 1.3)`);
} finally {
  await server.close();
  rmSync(join(dist, 'bench-floor.js'), { force: true });
  rmSync(join(dist, 'bench-floor.html'), { force: true });
  if (built) rmSync(built, { recursive: true, force: true });
}
