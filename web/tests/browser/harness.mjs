// Shared parts of the page tests: a static server for the built pages (with the program's
// content policy header on pages, as the desktop program sends it), Debian's chromium through
// playwright-core, and a scripted fake of the window shell's script interface.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { after, before, beforeEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startClassroomService } from '../fakes/classroom-service.mjs';

const web = fileURLToPath(new URL('../..', import.meta.url));
export const distFolder = process.env.ORVANE_WEB_DIST ?? join(web, 'dist');
export const artifactFolder = process.env.ORVANE_TEST_ARTIFACTS ?? join(web, '..', 'build', 'test-artifacts');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
};

function listScripts(folder) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) out.push(...listScripts(path));
    else if (name.endsWith('.js')) out.push(path);
  }
  return out.sort();
}

// The classroom service the pages were built for (`scripts/test.d/30-web-browser` builds them
// for a free port on 127.0.0.1): the journeys' fake service listens there, so the page's own
// requests reach it. Without it the service takes any free port and only the fake native
// side's requests reach it.
export const classroomOrigin = process.env.ORVANE_CLASSROOM_ORIGIN || null;
export const classroomPort = classroomOrigin ? Number(new URL(classroomOrigin).port) : 0;

// The configured policy (from the configuration the native build wrote, else the template with
// the origin the pages were built for) with one digest per script module, as the program's
// asset table serves it.
export function contentPolicy() {
  const built = classroomOrigin ? undefined : process.env.ORVANE_CONFIG_FILE;
  const text = built ? readFileSync(built, 'utf8') : readFileSync(join(web, '..', 'config', 'orvane.conf.json.in'), 'utf8');
  const origins = classroomOrigin ? text.replaceAll('@ORVANE_CLASSROOM_ORIGIN@', classroomOrigin) : text;
  const policy = JSON.parse(origins.replace(/@[A-Z_]+@/g, 'https://example.invalid')).app.security.csp;
  const digests = listScripts(distFolder)
    .map((path) => `'sha256-${createHash('sha256').update(readFileSync(path)).digest('base64')}'`)
    .join(' ');
  return policy
    .split('; ')
    .map((directive) => (directive.startsWith('script-src') ? `${directive} ${digests}` : directive))
    .join('; ');
}

export async function startServer(root = distFolder) {
  const policy = contentPolicy();
  const server = createServer((request, response) => {
    let path = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    if (path === '/') path = '/index.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(root + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      response.writeHead(404).end();
      return;
    }
    const headers = { 'content-type': types[extname(file)] ?? 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'orvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Sends the page's own requests to the classroom origin the pages were built for (as
// vite.config.ts chooses it) on to the given fake service wherever it listens, and lets them
// through the served page's policy, as the program's configured policy does.
export async function routeClassroomRequests(page, server, service) {
  const defaults = JSON.parse(readFileSync(join(web, '..', 'config', 'build-defaults.json'), 'utf8'));
  const origin = classroomOrigin || defaults.classroomOrigin;
  await page.route(`${origin}/**`, async (route) => {
    const url = new URL(route.request().url());
    await route.fulfill({ response: await route.fetch({ url: `${service.origin}${url.pathname}${url.search}` }) });
  });
  await page.route(`${server.origin}/`, async (route) => {
    const response = await route.fetch();
    const headers = response.headers();
    const policy = headers['content-security-policy'] ?? '';
    if (!policy.includes(origin)) headers['content-security-policy'] = policy.replace('connect-src', `connect-src ${origin}`);
    await route.fulfill({ response, headers });
  });
}

// Checks `check` (plain or async) until it holds, for at most `seconds`: long enough for a machine
// shared with other work. A wait that runs out names what it waited for, and what `seen` reports.
export async function until(check, what, { seconds = 30, seen = null } = {}) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) assert.fail(`timed out after ${seconds} s waiting for ${what}${seen ? `; saw ${await seen()}` : ''}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Installs a fake `window.__ORVANE_IPC__` before any page script runs. `answers` maps command
// names to the JSON answer; a value {reject: text} rejects. Every call is kept in
// `window.__orvaneCalls` for the test to read, with the page's clock reading when it was made
// (`at`, from performance.now(): the test's own clock where a test installs one).
export async function installFakeBridge(page, answers = {}) {
  await page.addInitScript((scripted) => {
    const calls = [];
    let listenerId = 1;
    window.__orvaneCalls = calls;
    window.__ORVANE_IPC__ = {
      invoke(command, args) {
        calls.push({ command, args, at: performance.now() });
        if (command === 'plugin:event|listen') return Promise.resolve(listenerId++);
        const answer = Object.prototype.hasOwnProperty.call(scripted, command) ? scripted[command] : null;
        if (answer != null && typeof answer === 'object' && 'reject' in answer) return Promise.reject(answer.reject);
        return Promise.resolve(answer);
      },
    };
  }, answers);
}

// Collects page errors and policy refusals, which every page test expects to stay empty.
export function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // Failed loads are judged by their address below (the browser's own icon probe may 404).
    if (message.type() === 'error' && !message.text().startsWith('Failed to load resource'))
      problems.push(`console: ${message.text()}`);
  });
  page.on('response', (response) => {
    const path = new URL(response.url()).pathname;
    if (response.status() >= 400 && path !== '/favicon.ico') problems.push(`${response.status()} ${path}`);
  });
  page.on('requestfailed', (request) => problems.push(`failed ${request.url()}`));
  return problems;
}

// Installs a page bridge whose commands the given fake native side (tests/fakes/fake-native.mjs)
// answers in Node: the page shim resolves with the answer or rejects with the bare text, as the
// program's bridge does. The window shell's own "plugin:…" operations are recorded with the
// commands and answered in Node too (listen ids, show, hide); the fake's events reach the page
// as the shell delivers them.
export async function installNodeNative(page, native) {
  let listenerId = 1;
  native.emit = (event, payload) =>
    page.evaluate(([name, body]) => window.__ORVANE_IPC__.deliver(name, body), [event, payload]).catch(() => {});
  native.onEmit?.(native.emit);
  await page.exposeBinding('__orvaneNative', async (_source, command, args) => {
    // The shell's operations the fake answers itself (the updater check, the window's
    // visibility) go through it like commands.
    if (command.startsWith('plugin:') && !Object.hasOwn(native.commands, command)) {
      native.calls.push({ command, args });
      return { ok: true, value: command === 'plugin:event|listen' ? listenerId++ : null };
    }
    try {
      return { ok: true, value: (await native.invoke(command, args)) ?? null };
    } catch (error) {
      return { ok: false, error: typeof error === 'string' ? error : String(error?.message ?? error) };
    }
  });
  await page.addInitScript(() => {
    window.__ORVANE_IPC__ = {
      async invoke(command, args) {
        const answer = await window.__orvaneNative(command, args ?? {});
        if (!answer.ok) throw answer.error;
        return answer.value;
      },
    };
  });
}

// The built pages served and one chromium, for the page tests that need no fake service. The
// fields are filled once the suite's `before` has run.
export function usePages() {
  const pages = { server: null, browser: null };
  before(async () => {
    pages.server = await startServer();
    pages.browser = await launchBrowser();
  });
  after(async () => {
    await pages.browser?.close();
    await pages.server?.close();
  });
  // A new page whose origin's local storage is emptied first: the pages share one profile.
  pages.freshPage = async () => {
    const page = await pages.browser.context.newPage();
    await page.goto(`${pages.server.origin}/version.json`);
    await page.evaluate(() => localStorage.clear());
    return page;
  };
  return pages;
}

// The set-up most journeys share: the pages and chromium of `usePages`, and the fake classroom
// service on the port the pages were built for, forgetting its scripts before each test.
export function useJourney() {
  const journey = Object.assign(usePages(), { service: null });
  before(async () => {
    journey.service = await startClassroomService({ port: classroomPort });
  });
  after(async () => {
    await journey.service?.close();
  });
  beforeEach(() => journey.service.reset());
  return journey;
}

// Pet images in the page: the bridge names an origin the browser can reach and the test image
// set answers it (the program serves the same files through its petasset scheme). Call after
// installing the bridge.
export async function routePetImages(page) {
  const images = fileURLToPath(new URL('../../../tests/fixtures/pet-images/', import.meta.url));
  await page.addInitScript(() => {
    window.__ORVANE_IPC__.assetOrigin = 'http://petasset.localhost';
  });
  await page.route('http://petasset.localhost/**', (route) => {
    const name = new URL(route.request().url()).pathname.slice(1);
    if (!/^[0-9a-f]{64}\.webp$/.test(name)) return route.fulfill({ status: 404, body: '' });
    try {
      return route.fulfill({ status: 200, contentType: 'image/webp', body: readFileSync(join(images, name)) });
    } catch {
      return route.fulfill({ status: 404, body: '' });
    }
  });
}

// The window's audio output rendered offline, and a scripted speech engine that starts each
// utterance at once and ends it when the test says so.
export function installOfflineAudioAndSpeech(page) {
  return page.addInitScript(() => {
    window.__audio = { contexts: [], oscillators: 0 };
    class OfflineOutput extends OfflineAudioContext {
      constructor() {
        super(1, 48_000, 48_000);
        window.__audio.contexts.push(this);
      }
      get state() {
        return 'running';
      }
      resume() {
        return Promise.resolve();
      }
      createOscillator() {
        window.__audio.oscillators += 1;
        return super.createOscillator();
      }
    }
    window.AudioContext = OfflineOutput;
    const voices = [{ voiceURI: 'zh-a', name: '晓晓', lang: 'zh-CN', localService: true, default: true }];
    const spoken = [];
    window.__spoken = spoken;
    const engine = {
      getVoices: () => voices,
      speak(utterance) {
        spoken.push(utterance);
        queueMicrotask(() => utterance.onstart?.({}));
      },
      cancel() {
        const last = spoken.at(-1);
        if (last && !last.done) last.onerror?.({ error: 'interrupted' });
      },
      addEventListener() {},
      removeEventListener() {},
    };
    window.__endSpeech = () => {
      const last = spoken.at(-1);
      last.done = true;
      last.onend?.({});
    };
    Object.defineProperty(window, 'speechSynthesis', { value: engine, configurable: true });
    // The engine's own utterances take only its own voice objects.
    window.SpeechSynthesisUtterance = class {
      constructor(text) {
        Object.assign(this, { text, lang: '', rate: 1, voice: null, onstart: null, onend: null, onerror: null });
      }
    };
  });
}
