// The built pages the chromium benchmarks serve, and the median they report. The page-test
// harness and the fake classroom service read the build's names from the environment when they
// are loaded, so a benchmark imports them only after `builtPages` has run.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('../../web', import.meta.url));

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// Uses the build ORVANE_WEB_DIST names, else builds the pages once into a temporary folder.
// `forLocalService`: the pages' own requests must reach the benchmark's fake service, so the
// build must also be named as made for ORVANE_CLASSROOM_ORIGIN; otherwise they are built for a
// free port of 127.0.0.1, where the service is then started. Returns what removes a build made
// here.
export async function builtPages({ forLocalService = false } = {}) {
  if (process.env.ORVANE_WEB_DIST && (!forLocalService || process.env.ORVANE_CLASSROOM_ORIGIN)) return () => {};
  if (forLocalService) process.env.ORVANE_CLASSROOM_ORIGIN = `http://127.0.0.1:${await freePort()}`;
  const built = mkdtempSync(join(tmpdir(), 'orvane-bench-dist-'));
  const result = spawnSync('npm', ['run', '--silent', 'build'], {
    cwd: web,
    env: { ...process.env, ORVANE_WEB_OUT: built },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  if (result.status !== 0) {
    rmSync(built, { recursive: true, force: true });
    throw new Error('web build failed');
  }
  process.env.ORVANE_WEB_DIST = built;
  return () => rmSync(built, { recursive: true, force: true });
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
