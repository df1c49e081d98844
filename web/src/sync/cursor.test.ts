import { describe, expect, it } from 'vitest';
import { cursorLower, cursorsDiffer, jitter } from './cursor';

describe('cursors', () => {
  it.each([
    ['41', '42', true],
    ['42', '42', false],
    ['9', '10', true],
    ['9999999999999999999999998', '9999999999999999999999999', true],
    ['9999999999999999999999999', '9999999999999999999999998', false],
    ['', '42', false],
    ['4a', '42', false],
    ['41', '', false],
    ['-1', '42', false],
  ])('%s lower than %s: %s', (a, b, lower) => {
    expect(cursorLower(a, b)).toBe(lower);
  });

  it.each([
    ['', '42', true, false],
    ['42', '042', true, false],
    ['42', '042', false, true],
    ['43', '42', true, true],
    ['abc', 'abd', true, true],
    ['abc', 'abc', false, false],
  ])('head %s against local %s (numeric %s) differs: %s', (head, local, numeric, differs) => {
    expect(cursorsDiffer(head, local, numeric)).toBe(differs);
  });

  it('spreads a delay around its value', () => {
    expect([0, 0.5, 1].map((r) => jitter(1_500, () => r))).toEqual([1_200, 1_500, 1_800]);
    expect(jitter(180_000, () => 0, 0.25)).toBe(135_000);
  });
});
