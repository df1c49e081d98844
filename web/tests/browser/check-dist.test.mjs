// The build's file check fails on any drift from the embedded asset list.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { distFolder } from './harness.mjs';

const script = fileURLToPath(new URL('../../scripts/check-dist.mjs', import.meta.url));

function check(folder, env = {}) {
  return spawnSync(process.execPath, [script, folder], { encoding: 'utf8', env: { ...process.env, ...env } });
}

function copyOfBuild() {
  const folder = mkdtempSync(join(tmpdir(), 'orvane-dist-'));
  cpSync(distFolder, folder, { recursive: true });
  return folder;
}

test('the built folder passes and every kind of drift fails', (t) => {
  const folder = copyOfBuild();
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  assert.equal(check(folder).status, 0);
  assert.notEqual(check(folder, { ORVANE_PROGRAM_VERSION: '9.9.9' }).status, 0);

  writeFileSync(join(folder, 'assets', 'extra-AbCdEf12.js'), '');
  const extra = check(folder);
  assert.notEqual(extra.status, 0);
  assert.match(extra.stderr, /unexpected \/assets\/extra-AbCdEf12\.js/);
  rmSync(join(folder, 'assets', 'extra-AbCdEf12.js'));

  const sprite = readdirSync(join(folder, 'assets')).find((name) => /^PetSprite-.*\.css$/.test(name));
  rmSync(join(folder, 'assets', sprite));
  const missing = check(folder);
  assert.notEqual(missing.status, 0);
  assert.match(missing.stderr, /expected one PetSprite\.css module, found 0/);
});
