import { describe, expect, it, vi } from 'vitest';
import { RegionReporter, regionReport, type SolidBox } from './regions';

const box = (x: number, y: number, width: number, height: number, handle = false): SolidBox => ({
  rect: { x, y, width, height },
  handle,
});

describe('region report', () => {
  it('grows the handle by 16 and clips it to a 270 x 430 page', () => {
    // The sprite sits 9 px from the right and bottom edges.
    const report = regionReport([box(61, 221, 200, 200, true), box(100, 100, 40, 40)], 270, 430);
    expect(report).toEqual({
      width: 270,
      height: 430,
      rects: [
        { x: 45, y: 205, width: 225, height: 225 },
        { x: 98, y: 98, width: 44, height: 44 },
      ],
    });
  });

  it.each([
    ['non-finite', box(Number.NaN, 0, 10, 10)],
    ['empty', box(0, 0, 0, 10)],
    ['negative', box(0, 0, 10, -1)],
    ['outside the page', box(400, 0, 10, 10)],
  ])('skips a %s rectangle', (_, skipped) => {
    expect(regionReport([skipped], 270, 430).rects).toEqual([]);
  });

  it('keeps the first 16', () => {
    const many = Array.from({ length: 20 }, (_, i) => box(i * 10, 0, 5, 5));
    const rects = regionReport(many, 1000, 100).rects;
    expect(rects).toHaveLength(16);
    expect(rects[15]!.x).toBe(148);
  });
});

describe('region reporter', () => {
  it('sends changes once, one at a time, and again after a failure or a reset', async () => {
    let answer: (ok: boolean) => void = () => undefined;
    const send = vi.fn(() => new Promise<void>((resolve, reject) => (answer = (ok) => (ok ? resolve() : reject('E')))));
    const errors: unknown[] = [];
    const reporter = new RegionReporter(send, (e) => errors.push(e));
    const a = regionReport([box(0, 0, 5, 5)], 10, 10);
    reporter.check(a);
    reporter.check(a); // one in flight
    expect(send).toHaveBeenCalledTimes(1);
    answer(false);
    await Promise.resolve();
    await Promise.resolve();
    expect(errors).toEqual(['E']);
    reporter.check(a);
    expect(send).toHaveBeenCalledTimes(2);
    answer(true);
    await Promise.resolve();
    await Promise.resolve();
    reporter.check(a);
    expect(send).toHaveBeenCalledTimes(2); // unchanged
    reporter.reset();
    reporter.check(a);
    expect(send).toHaveBeenCalledTimes(3);
  });
});
