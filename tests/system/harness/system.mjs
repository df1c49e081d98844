// The whole system of one test file: the test CA, the fake classroom service over HTTPS on the
// port the system build was configured for (its stateful classroom world on), and computers, each with its own display and
// folders, running the real program.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startClassroomService } from '../../../web/tests/fakes/classroom-service.mjs';
import { Computer } from './computer.mjs';
import { buildSetting, k_artifacts, programs } from './paths.mjs';
import { makeTestCa } from './tls.mjs';
import { startXvfb } from './xvfb.mjs';

// `displaySize` is each computer's screen (Xvfb's "WxHxD"), the main window fitting into it.
export async function startSystem({ name = 'system', serviceOptions = {}, displaySize = undefined } = {}) {
  for (const program of [programs.current]) {
    if (!existsSync(program)) throw new Error(`${program} is not built; run scripts/test.d/40-system`);
  }
  const origin = new URL(buildSetting('ORVANE_CLASSROOM_ORIGIN'));
  if (origin.protocol !== 'https:' || origin.hostname !== '127.0.0.1') {
    throw new Error(`the system build points at ${origin.href}, not at a fake service on 127.0.0.1`);
  }
  mkdirSync(k_artifacts, { recursive: true });
  const root = mkdtempSync(join(tmpdir(), `orvane-${name}-`));
  const ca = makeTestCa(root);
  const service = await startClassroomService({
    world: true,
    ...serviceOptions,
    port: Number(origin.port),
    tls: { cert: ca.cert, key: ca.key },
  });
  const displays = [];
  const computers = [];

  const system = {
    name,
    root,
    ca,
    service,
    artifacts: k_artifacts,
    programs,
    // A computer with its own display and folders; the same name answers the same computer.
    async computer(computerName) {
      const known = computers.find((c) => c.name === computerName);
      if (known) return known;
      const xvfb = await startXvfb(displaySize ? { size: displaySize } : {});
      displays.push(xvfb);
      const computer = new Computer(system, computerName, { display: xvfb.display });
      computers.push(computer);
      await computer.boot();
      return computer;
    },
    async stop() {
      for (const computer of computers) await computer.shutdown().catch(() => {});
      for (const display of displays) await display.stop().catch(() => {});
      await service.close();
      // A web view's helper processes may still be writing their caches as the program ends.
      rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    },
  };
  return system;
}
