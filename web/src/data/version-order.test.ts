import { describe, expect, it } from 'vitest';
import { compareVersions, isNewerVersion } from './version-order';

describe('version order', () => {
  it.each([
    ['1.11.8', '1.11.8', 0],
    ['1.11.9', '1.11.8', 1],
    ['1.12.0', '1.11.99', 1],
    ['2.0.0', '10.0.0', -1],
    ['1.11.8', '1.11.8-rc.1', 1],
    ['1.11.8-rc.1', '1.11.8-rc.2', -1],
    ['1.11.8-rc.10', '1.11.8-rc.9', 1],
    ['1.11.8-1', '1.11.8-alpha', -1],
    ['1.11.8-beta', '1.11.8-alpha', 1],
    ['1.11.8-Beta', '1.11.8-beta', -1],
    ['1.11.8-alpha', '1.11.8-alpha.1', -1],
    ['1.11.8+build.7', '1.11.8', 0],
    ['1.11.8-rc.1+b1', '1.11.8-rc.1+b2', 0],
    ['1.11.18446744073709551617', '1.11.18446744073709551616', 1],
  ])('%s against %s is %i', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(order === 0 ? 0 : -order);
  });

  it.each([['v1.12.0'], ['1.12'], ['1.12.0.1'], ['1.12.0-'], ['1.12.0-a..b'], [' 1.12.0'], [''], [null], [12]])(
    '%o is not comparable and never newer',
    (text) => {
      expect(compareVersions(text, '1.11.8')).toBeNull();
      expect(isNewerVersion(text, '1.11.8')).toBe(false);
    },
  );
});
