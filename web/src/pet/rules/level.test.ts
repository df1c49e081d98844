import { describe, expect, it } from 'vitest';
import { petProgress } from './level';

describe('level arithmetic', () => {
  it.each([
    [0, 1, 0, 10],
    [9, 1, 9, 10],
    [10, 2, 0, 15],
    [44, 3, 19, 20],
    [45, 4, 0, 25],
    [150, 7, 15, 40],
    [-5, 1, 0, 10],
    [Number.NaN, 1, 0, 10],
    [Number.POSITIVE_INFINITY, 1, 0, 10],
    [1_000_000, 631, 3025, 3160],
  ])('%d xp is level %d (%d/%d)', (xp, level, current, required) => {
    const progress = petProgress(xp);
    expect(progress.level).toBe(level);
    expect(progress.current).toBe(current);
    expect(progress.required).toBe(required);
  });
});
