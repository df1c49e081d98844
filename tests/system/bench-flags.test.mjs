// The whole-system benchmarks read only their own flags: a flag of another benchmark, or one of
// none, ends the run before any program starts, with the usage and status 2. Each is run
// against a system build that does not exist, so one that went on past its command line fails
// in some other way than the refusal asked for here.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { readOptions, UsageError } from '../../bench/system/options.mjs';
import { k_top } from './harness/paths.mjs';

const k_bench = join(k_top, 'bench/system');

function run(script, args) {
  const nowhere = mkdtempSync(join(tmpdir(), 'orvane-bench-flags-'));
  try {
    return spawnSync(process.execPath, [join(k_bench, script), ...args], {
      encoding: 'utf8',
      timeout: 60_000,
      env: { ...process.env, ORVANE_SYSTEM_BUILD: join(nowhere, 'none'), ORVANE_SYSTEM_ARTIFACTS: nowhere },
    });
  } finally {
    rmSync(nowhere, { recursive: true, force: true });
  }
}

const scripts = readdirSync(k_bench).filter((name) => name.endsWith('.bench.mjs') || name === 'realtime-outages.mjs');

test('every whole-system benchmark refuses a flag it does not know, before it starts anything', () => {
  assert.ok(scripts.length >= 7, `found ${scripts.join(', ')}`);
  for (const script of scripts) {
    const result = run(script, ['--no-such-flag', '1']);
    assert.equal(result.status, 2, `${script}: ${result.stderr}`);
    assert.match(result.stderr, /'--no-such-flag'/, script);
    assert.match(result.stderr, new RegExp(`usage: ${script.replace('.', '\\.')}`), script);
  }
});

test('a flag of another benchmark, a bad number or one argument too many is refused', () => {
  for (const [script, args, said] of [
    ['journey2-download.bench.mjs', ['--hours', '1'], /'--hours'/],
    ['school-day.bench.mjs', ['--size', '100'], /'--size'/],
    ['upload-store.bench.mjs', ['--size', 'big'], /--size takes a positive number, not 'big'/],
    ['pet-memory.bench.mjs', ['2', '3'], /unexpected argument '3'/],
    ['memory-pressure.bench.mjs', ['5'], /unexpected argument '5'/],
    ['roster-paste.bench.mjs', ['0'], /a run count takes a positive number, not '0'/],
  ]) {
    const result = run(script, args);
    assert.equal(result.status, 2, `${script} ${args.join(' ')}: ${result.stderr}`);
    assert.match(result.stderr, said, script);
  }
});

test('the flags a benchmark names are read with their values', () => {
  const flags = { size: { type: 'number' }, cases: { type: 'string' }, unattended: { type: 'boolean' }, env: { type: 'string', multiple: true } };
  for (const [args, expected] of [
    [[], { values: {}, positionals: [] }],
    [['3', '--size', '16'], { values: { size: 16 }, positionals: [3] }],
    [['--size=0.5', '--cases', 'a,b'], { values: { size: 0.5, cases: 'a,b' }, positionals: [] }],
    [['--unattended', '--env', 'A=1', '--env', 'B=x=y'], { values: { unattended: true, env: ['A=1', 'B=x=y'] }, positionals: [] }],
  ]) {
    assert.deepEqual(readOptions(args, flags, { positionals: 1 }), expected, args.join(' '));
  }
  assert.throws(() => readOptions(['--size'], flags), UsageError);
  assert.throws(() => readOptions(['--unattended=yes'], flags), UsageError);
});
