// Calls answered long after they were made, in the window shell as the program ships. WebKit
// drops the script context of its messages after some 10 s without one and makes a fresh one
// at the next message; each round holds a call through 15 s of quiet, sends another, and only
// then has the first answered. The sanitizer build runs the same rounds (tests/e2e) but cannot
// show a fault here: JavaScriptCore takes malloc there, and the freed memory a wrong release
// leaves behind is never handed out again in time to crash.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { track, untrack } from './harness/leftovers.mjs';
import { k_build } from './harness/paths.mjs';
import { startXvfb } from './harness/xvfb.mjs';

// Before the mend the program fell in the 6th to 15th round (four runs).
const k_rounds = 24;

test('calls answered after WebKit replaced their script context reach the page round after round, and the program lives', async () => {
  const display = await startXvfb({ size: '1280x800x24' });
  const home = mkdtempSync(join(tmpdir(), 'orvane-late-'));
  mkdirSync(join(home, 'run'), { mode: 0o700 });
  let output = '';
  try {
    const child = spawn(join(k_build, 'tests/system/orvane_system_shell_harness'), ['late', String(k_rounds)], {
      cwd: home,
      env: {
        ...process.env,
        DISPLAY: display.display,
        HOME: home,
        XDG_RUNTIME_DIR: join(home, 'run'),
        XDG_DATA_HOME: join(home, 'data'),
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
        GDK_BACKEND: 'x11',
        NO_AT_BRIDGE: '1',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    track(child.pid);
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output = (output + chunk).slice(-200_000); });
    const [code, signal] = await once(child, 'exit');
    untrack(child.pid);
    const rounds = output.match(/^CHECK late-answer-\d+ ok/gm)?.length ?? 0;
    assert.equal(signal, null, `the harness ended by ${signal} after ${rounds} rounds:\n${output.slice(-4000)}`);
    assert.equal(code, 0, `the harness ended with ${code} after ${rounds} rounds:\n${output.slice(-4000)}`);
    assert.doesNotMatch(output, /^CHECK \S+ FAIL/m, output.slice(-4000));
    assert.equal(rounds, k_rounds, output.slice(-4000));
    assert.match(output, /^EXIT 0$/m);
  } finally {
    await display.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
