#!/usr/bin/env node
// Cold start of the main page to its first screen in chromium: from navigation to the mode
// choice of a new installation with the boot-ready marker on #root, the native side answering
// at once in the page. Floor, in the same run: a page that loads the same shared module and
// style sheet and renders one heading. Each run starts a browser with a fresh profile; the two
// pages alternate. Medians of the runs (7 by default); goal: at most 1.3x the floor.
// Both times are taken when the content is in the document, before the browser lays it out;
// the check for the mode choice reads textContent, which forces no layout the floor does not
// do. For reference the runs also time the first forced layout after that on both pages
// ("laid out"), which adds the cost of laying out the whole mode choice against one heading.
// Usage: node bench/web_startup/run_web_startup_bench.mjs [runs]
// Builds the pages unless ORVANE_WEB_DIST names a build.
import { readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { builtPages, median } from '../web/pages.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 7));

const removeBuild = await builtPages();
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
    "document.getElementById('root').append(heading);\nwindow.__firstScreenAt = performance.now();\n" +
    'void document.body.offsetHeight;\nwindow.__laidOutAt = performance.now();\n',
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

// One cold run: a new browser with a fresh profile, one navigation, the times of the first
// screen and of its layout from the navigation's start.
async function coldRun(kind) {
  const browser = await launchBrowser();
  try {
    const page = await browser.context.newPage();
    if (kind === 'orvane') {
      await installFakeBridge(page, freshInstall);
      await page.addInitScript(() => {
        const seen = () => {
          const root = document.getElementById('root');
          if (window.__firstScreenAt === undefined && root?.getAttribute('data-orvane-boot-ready') === 'true' && document.body.textContent.includes('选择使用身份')) {
            window.__firstScreenAt = performance.now();
            void document.body.offsetHeight;
            window.__laidOutAt = performance.now();
          }
        };
        new MutationObserver(seen).observe(document, { subtree: true, childList: true, attributes: true });
      });
      await page.goto(`${server.origin}/`);
    } else {
      await page.goto(`${server.origin}/bench-floor.html`);
    }
    await page.waitForFunction(() => window.__laidOutAt !== undefined, null, { timeout: 60_000 });
    return await page.evaluate(() => ({ shown: window.__firstScreenAt, laidOut: window.__laidOutAt }));
  } finally {
    await browser.close();
  }
}

try {
  await coldRun('floor'); // the file cache of the browser and the pages, for both
  await coldRun('orvane');
  const runsOf = { orvane: [], floor: [] };
  for (let i = 0; i < runs; i += 1) {
    runsOf.orvane.push(await coldRun('orvane'));
    runsOf.floor.push(await coldRun('floor'));
  }
  const at = (kind, moment) => median(runsOf[kind].map((run) => run[moment]));
  console.log(`first screen ${at('orvane', 'shown').toFixed(1)} ms, floor (shared module, style sheet, one heading) ${at('floor', 'shown').toFixed(1)} ms, ${runs} cold runs each`);
  console.log(`first-screen ratio ${(at('orvane', 'shown') / at('floor', 'shown')).toFixed(2)} (goal <= 1.3)`);
  console.log(`laid out ${at('orvane', 'laidOut').toFixed(1)} ms, floor ${at('floor', 'laidOut').toFixed(1)} ms`);
  console.log(`laid-out first-screen ratio ${(at('orvane', 'laidOut') / at('floor', 'laidOut')).toFixed(2)} (for reference)`);
} finally {
  await server.close();
  rmSync(join(dist, 'bench-floor.js'), { force: true });
  rmSync(join(dist, 'bench-floor.html'), { force: true });
  removeBuild();
}
