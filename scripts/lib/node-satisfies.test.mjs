// The engines ranges bootstrap reads, as npm reads them: a node it takes for new enough must be,
// and a range it cannot read is said, never taken for met.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { satisfies } from './node-satisfies.mjs';

test('versions against the range forms of engines', () => {
  for (const [version, range, met] of [
    ['18.20.4', '>=20.19', false],
    ['20.18.3', '>=20.19', false],
    ['20.19.0', '>=20.19', true],
    ['v24.24.0', '>=20.19', true],
    ['20.19.0', '^20.19.0 || >=22.12.0', true],
    ['21.0.0', '^20.19.0 || >=22.12.0', false],
    ['22.11.9', '^20.19.0 || >=22.12.0', false],
    ['22.12.0', '^20.19.0 || >=22.12.0', true],
    ['0.2.5', '^0.2.3', true],
    ['0.3.0', '^0.2.3', false],
    ['20.20.0', '~20.19', false],
    ['20.19.7', '~20.19.2', true],
    ['20.5.0', '20', true],
    ['20.5.0', '20.x', true],
    ['21.0.0', '20.x', false],
    ['20.19.0', '>= 20.19 <21', true],
    ['21.0.0', '>=20.19 <21', false],
    ['20.19.1', '>20.19.0', true],
    ['20.19.0', '<=20.18.9', false],
  ]) {
    assert.equal(satisfies(version, range), met, `${version} against "${range}"`);
  }
});

test('a range or version it cannot read answers null', () => {
  for (const [version, range] of [
    ['20.19.0', '>=20.19 - 22'],
    ['20.19.0', 'latest'],
    ['20.19.0', '>20.19'],
    ['20.19.0', '1.x.3'],
    ['20.19.0', ''],
    ['twenty', '>=20.19'],
  ]) {
    assert.equal(satisfies(version, range), null, `${version} against "${range}"`);
  }
});
