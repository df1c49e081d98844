// Where the whole-system suite finds the system build and keeps what it leaves behind.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const k_top = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
// scripts/test.d/40-system builds it there; ORVANE_SYSTEM_BUILD points elsewhere.
export const k_build = resolve(process.env.ORVANE_SYSTEM_BUILD ?? join(k_top, 'build/system'));
export const k_artifacts = resolve(process.env.ORVANE_SYSTEM_ARTIFACTS ?? join(k_top, 'build/test-artifacts/system'));

export const programs = {
  // The program with its probe, at the version of the tree, and the same stamped newer.
  current: join(k_build, 'tests/system/orvane_system_probe'),
  next: join(k_build, 'tests/system/orvane_system_probe_next'),
  setupStub: join(k_build, 'src/installer/setup/orvane_setup_stub'),
  packSetup: join(k_build, 'src/installer/setup/orvane_pack_setup'),
  // Signs update feeds with the key the build trusts.
  feed: join(k_build, 'tests/system/orvane_system_feed'),
  // Owns the system tray selection of a display, as a desktop's tray does.
  trayHost: join(k_build, 'tests/system/orvane_system_tray_host'),
};

// A cache variable of the system build (the service origins it was configured for).
export function buildSetting(name) {
  const cache = readFileSync(join(k_build, 'CMakeCache.txt'), 'utf8');
  const line = cache.split('\n').find((l) => l.startsWith(`${name}:`));
  if (!line) throw new Error(`the system build has no ${name}; run scripts/test.d/40-system`);
  return line.slice(line.indexOf('=') + 1);
}
