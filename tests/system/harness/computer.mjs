// One computer of the whole-system tests: its own display, its own home with data, config,
// cache and runtime folders, the desktop's recording default program, and the real program
// (the system build with its probe) driven through its page the way a user drives it.
//
// The programs run in the computer's own namespaces (machine.mjs): its process table, the
// certificate bundle with the test CA, an ordinary user.
import { spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, extname, join } from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { installRecordingOpener } from './opener.mjs';
import { clickExpression, chooseExpression, fillExpression, setFilesExpression, textExpression } from './page.mjs';
import { ProbeClient } from './probe-client.mjs';
import { startMachine } from './machine.mjs';

const k_wait_ms = 20000;
const k_poll_ms = 100;

const k_types = {
  '.xlsx': 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  '.csv': 'text/csv',
  '.pptx': 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  '.ppt': 'application/vnd.ms-powerpoint',
  '.docx': 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  '.doc': 'application/msword',
  '.png': 'image/png',
  '.txt': 'text/plain',
};

export class Computer {
  #system;
  #client;
  #child = null;
  #ended = null;
  #pid = null;
  #log;
  #tail = '';
  #opener;
  #machine = null;

  constructor(system, name, { display }) {
    this.#system = system;
    this.name = name;
    this.display = display;
    const home = join(system.root, name);
    this.folders = {
      home,
      data: join(home, 'data'),
      config: join(home, 'config'),
      cache: join(home, 'cache'),
      runtime: join(home, 'run'),
      downloads: join(home, '下载'),
    };
    for (const folder of Object.values(this.folders)) mkdirSync(folder, { recursive: true, mode: 0o700 });
    writeFileSync(join(this.folders.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/下载"\n');
    this.#opener = installRecordingOpener(this.folders);
    this.#client = new ProbeClient(join(this.folders.runtime, 'orvane-probe.sock'));
    this.#log = join(system.artifacts, `${system.name}-${name}.log`);
    writeFileSync(this.#log, '');
  }

  async boot() {
    this.#machine = await startMachine(this.#system.ca.bundleFile);
  }

  // The environment of this computer's programs.
  environment(extra = {}) {
    const { home, data, config, cache, runtime } = this.folders;
    return {
      PATH: process.env.PATH,
      DISPLAY: this.display,
      HOME: home,
      USER: process.env.USER ?? 'root',
      LANG: 'C.UTF-8',
      XDG_RUNTIME_DIR: runtime,
      XDG_DATA_HOME: data,
      XDG_CONFIG_HOME: config,
      XDG_CACHE_HOME: cache,
      XDG_DATA_DIRS: '/usr/local/share:/usr/share',
      XDG_CONFIG_DIRS: '/etc/xdg',
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      ...extra,
    };
  }

  #record(chunk) {
    appendFileSync(this.#log, chunk);
    this.#tail = (this.#tail + chunk).slice(-6000);
  }

  // What the program wrote last, for failure messages.
  output() {
    return this.#tail;
  }

  // Starts the program (the probe build unless `program` is given) and waits until its probe
  // answers. The same folders carry over from the last start.
  async start({ program = this.#system.programs.current, args = [], env = {} } = {}) {
    if (this.#child) throw new Error(`${this.name} is running already`);
    this.#record(`\n== ${new Date().toISOString()} start ${basename(program)} ${args.join(' ')}\n`);
    const [command, argv] = this.#machine.command(program, args);
    const child = spawn(command, argv, { env: this.environment(env), stdio: ['ignore', 'pipe', 'pipe'] });
    this.#child = child;
    child.stdout.on('data', (chunk) => this.#record(chunk));
    child.stderr.on('data', (chunk) => this.#record(chunk));
    child.once('exit', (code, signal) => {
      this.#record(`== ${new Date().toISOString()} ${basename(program)} ended (${code ?? signal})\n`);
      if (this.#child === child) this.#child = null;
    });
    this.#ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    const ended = new Promise((_, reject) => child.once('exit', (code) =>
      reject(new Error(`${this.name}: the program ended (${code}) before its probe answered:\n${this.#tail}`))));
    ended.catch(() => {});
    const hello = await Promise.race([this.#client.request({ op: 'hello' }), ended]);
    this.#pid = hello.pid;
    return hello;
  }

  // How the program started last ended: {code, signal}, once it has (null before any start).
  // Its wait status comes through nsenter, which ends itself by the program's own signal.
  ended() {
    return this.#ended;
  }

  // Runs the program once in a command-line mode on this computer: {code, stdout, stderr}.
  async run(args, { program = this.#system.programs.current, env = {}, timeoutMs = 120000 } = {}) {
    this.#record(`\n== ${new Date().toISOString()} run ${basename(program)} ${args.join(' ')}\n`);
    const [command, argv] = this.#machine.command(program, args);
    const child = spawn(command, argv, { env: this.environment(env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; this.#record(chunk); });
    child.stderr.on('data', (chunk) => { stderr += chunk; this.#record(chunk); });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    const code = await new Promise((resolve) => child.once('exit', (c, s) => resolve(c ?? s)));
    clearTimeout(timer);
    return { code, stdout, stderr };
  }

  // The process id of the program its probe answers for now (a relaunched one included).
  async pid({ connectMs = k_wait_ms } = {}) {
    const hello = await this.#client.request({ op: 'hello' }, { connectMs });
    this.#pid = hello.pid;
    return hello.pid;
  }

  // The host's id of the program the probe answers for (its own process table has its own ids).
  async hostPid() {
    return this.#machine.hostPid(await this.pid());
  }

  // Waits until a program other than the one seen last answers (after a relaunch).
  async waitForRelaunch({ timeoutMs = 60000 } = {}) {
    const before = this.#pid;
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      try {
        const pid = await this.pid({ connectMs: Math.max(0, deadline - Date.now()) });
        if (pid !== before) return pid;
      } catch (error) {
        if (Date.now() >= deadline) throw new Error(`${this.name} was not relaunched: ${error.message}\n${this.#tail}`);
      }
      if (Date.now() >= deadline) throw new Error(`${this.name} was not relaunched (still ${before})`);
      await delay(200);
    }
  }

  // Ends the program the probe answers for (this driver's child or a relaunched one) and waits
  // until it is gone; the computer's folders stay for the next start.
  async stop() {
    const pid = this.#pid;
    const child = this.#child;
    this.#client.close();
    this.#pid = null;
    const host = pid === null ? null : this.#machine.hostPid(pid);
    if (host !== null) {
      try { process.kill(host, 'SIGTERM'); } catch { /* gone */ }
      for (let i = 0; i < 100 && this.#machine.hostPid(pid) !== null; i += 1) await delay(100);
      try { process.kill(host, 'SIGKILL'); } catch { /* gone */ }
    }
    if (child && child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once('exit', resolve));
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await ended;
      clearTimeout(timer);
    }
  }

  // Ends every process of the computer (at the end of the suite).
  async shutdown() {
    await this.stop().catch(() => {});
    await this.#machine?.stop();
  }

  // --- the page ---

  async evaluate(expression, { window = 'main' } = {}) {
    return this.#client.request({ op: 'eval', window, expr: expression });
  }

  async text() {
    return this.evaluate(textExpression());
  }

  // Polls `look` (an async function) until it answers something truthy; throws with the page's
  // last text when the limit passes.
  async waitFor(look, { timeoutMs = k_wait_ms, what = 'the condition' } = {}) {
    const deadline = Date.now() + timeoutMs;
    let failure = null;
    for (;;) {
      try {
        const value = await look();
        if (value) return value;
      } catch (error) {
        failure = error;
      }
      if (Date.now() >= deadline) break;
      await delay(k_poll_ms);
    }
    let shown = '';
    try { shown = await this.text(); } catch (error) { shown = `(no page: ${error.message})`; }
    const described = typeof what === 'function' ? what() : what;
    throw new Error(`${this.name}: ${described} did not come within ${timeoutMs} ms` +
      `${failure ? ` (${failure.message})` : ''}; the page showed:\n${shown}`);
  }

  async waitForText(text, { timeoutMs = k_wait_ms } = {}) {
    await this.waitFor(async () => (await this.text()).includes(text), { timeoutMs, what: `"${text}"` });
  }

  async waitForNoText(text, { timeoutMs = k_wait_ms } = {}) {
    await this.waitFor(async () => !(await this.text()).includes(text), { timeoutMs, what: `"${text}" gone` });
  }

  // Each action waits until its target is there and enabled.
  async #act(expression, done, what, timeoutMs) {
    let last = null;
    await this.waitFor(async () => {
      last = await this.evaluate(expression);
      return done.includes(last);
    }, { timeoutMs, what: () => `${what} (last: ${last})` });
    return last;
  }

  // `nth` picks among several with the same text (a tab and a button both called "登录").
  async click(text, { nth = 0, timeoutMs = k_wait_ms } = {}) {
    await this.#act(clickExpression(text, nth), ['clicked'], `a click on "${text}"`, timeoutMs);
  }

  async fill(label, value, { timeoutMs = k_wait_ms } = {}) {
    await this.#act(fillExpression(label, value), ['filled'], `filling "${label}"`, timeoutMs);
  }

  async choose(label, option, { timeoutMs = k_wait_ms } = {}) {
    await this.#act(chooseExpression(label, option), ['chosen'], `choosing "${option}" in "${label}"`, timeoutMs);
  }

  async setFiles(label, paths, { timeoutMs = k_wait_ms } = {}) {
    const files = paths.map((path) => ({
      name: basename(path),
      type: k_types[extname(path).toLowerCase()] ?? 'application/octet-stream',
      base64: readFileSync(path).toString('base64'),
    }));
    await this.#act(setFilesExpression(label, files), ['set'], `choosing files for "${label}"`, timeoutMs);
  }

  // --- the windows ---

  // Chooses the item reading `text` in the tray icon's menu: "activated", or fails when the
  // program has no such item (no tray yet).
  async trayMenu(text) {
    return this.#client.request({ op: 'tray-menu', text });
  }

  // The window's pixels once the page has drawn two frames since it was asked: what the
  // screen shows, not what the page held before its last change was painted.
  async #shoot(window, name) {
    const token = `${Date.now()}-${Math.random()}`;
    await this.evaluate(`(() => { const token = ${JSON.stringify(token)};
      requestAnimationFrame(() => requestAnimationFrame(() => { globalThis.orvaneDrawn = token; }));
      return true; })()`, { window });
    await this.waitFor(async () => (await this.evaluate('globalThis.orvaneDrawn ?? null', { window })) === token,
      { what: `a frame of the ${window} window` });
    const path = join(this.#system.artifacts, `${name}.png`);
    await this.#client.request({ op: 'screenshot', window, path });
    return path;
  }

  async screenshot(name) {
    return this.#shoot('main', name);
  }

  async screenshotPet(name) {
    return this.#shoot('pet', name);
  }

  // {exists, visible, mapped, focused, above, x, y, width, height} of the main window.
  async windowState() {
    return this.#client.request({ op: 'window', window: 'main' });
  }

  async petWindow() {
    return this.#client.request({ op: 'window', window: 'pet' });
  }

  // Files the desktop's default program was asked to open, in order.
  opened() {
    return this.#opener.opened();
  }
}
