import { describe, expect, it } from 'vitest';
import { contextMenuOpens, doubleClickOpensWall, k_no_marks, travelled } from './gates';

describe('pointer gates', () => {
  it.each([
    ['a mouse right-click', { lastRightPress: 9_900 }, true],
    ['right after a touch', { lastRightPress: 9_900, lastTouch: 9_000 }, false],
    ['1200 ms after a touch', { lastRightPress: 9_900, lastTouch: 8_800 }, true],
    ['right after a drag', { lastRightPress: 9_900, lastDragEnd: 9_700 }, false],
    ['without a right press', {}, false],
    ['a stale right press', { lastRightPress: 8_400 }, false],
    ['during a session', { lastRightPress: 9_900, sessionActive: true }, false],
  ])('context menu: %s', (_, marks, opens) => {
    expect(contextMenuOpens({ ...k_no_marks, ...marks }, 10_000)).toBe(opens);
  });

  it('double click opens the wall only away from drags and touches', () => {
    expect(doubleClickOpensWall(k_no_marks, 10_000)).toBe(true);
    expect(doubleClickOpensWall({ ...k_no_marks, lastTouch: 9_000 }, 10_000)).toBe(false);
  });

  it.each([
    ['mouse', 5, false],
    ['mouse', 6, true],
    ['touch', 11, false],
    ['pen', 12, true],
  ])('%s moved %i px travels: %s', (kind, distance, expected) => {
    expect(travelled(kind, distance, 0)).toBe(expected);
  });
});
