import { describe, expect, it } from 'vitest';
import { frameFor, frameHoldsFor, petOffset, timelineFor, timelineLength, type FrameQuery } from './timelines';

const base = { petId: '', kind: 'creature', action: 'idle', elapsed: 0 } as const;

describe('frames of an action', () => {
  it('offsets each pet by its id', () => {
    expect(petOffset('')).toBe(0);
    expect(petOffset('a')).toBe((97 * 37) % 3200);
    expect(petOffset('pet-42')).toBe(([...'pet-42'].reduce((s, c) => s + c.charCodeAt(0), 0) * 37) % 3200);
  });

  it.each<[string, FrameQuery, number]>([
    ['idle starts on 0', base, 0],
    ['idle blinks at 3100', { ...base, elapsed: 3100 }, 1],
    ['idle blinks at 3240', { ...base, elapsed: 3240 }, 2],
    ['idle loops after 4140', { ...base, elapsed: 4140 + 3100 }, 1],
    ['the id shifts the loop', { ...base, petId: 'a', elapsed: 3100 - ((97 * 37) % 3200) }, 1],
    ['wave plays once and holds', { ...base, action: 'wave', elapsed: 100_000 }, 0],
    ['feed on frame 8 at 100', { ...base, action: 'feed', elapsed: 100 }, 8],
    ['creature without walk plays pet', { ...base, action: 'walk', elapsed: 100 }, 15],
    ['egg hatch ends on 15', { ...base, kind: 'egg', action: 'hatch', elapsed: 10_000 }, 15],
    ['egg drag loops', { ...base, kind: 'egg', action: 'drag', elapsed: 1040 + 180 }, 5],
    ['enhanced walk frame 3 at 300', { ...base, kind: 'enhanced', action: 'walk', elapsed: 300 }, 3],
    ['enhanced walk wraps to 0 at 800', { ...base, kind: 'enhanced', action: 'walk', elapsed: 800 }, 0],
    ['enhanced wave falls back to idle', { ...base, kind: 'enhanced', action: 'wave', elapsed: 0 }, 16],
    ['enhanced pet holds 420 on frame 20', { ...base, kind: 'enhanced', action: 'pet', elapsed: 680 + 400 }, 20],
    ['look to the left', { ...base, kind: 'enhanced', action: 'look', direction: 'left', elapsed: 200 }, 17],
    ['look to the right', { ...base, kind: 'enhanced', action: 'look', direction: 'right', elapsed: 200 }, 22],
    ['reduced: enhanced walking stays on 16', { ...base, kind: 'enhanced', action: 'walk', elapsed: 300, reduced: true }, 16],
    ['reduced: enhanced drag', { ...base, kind: 'enhanced', action: 'drag', reduced: true }, 25],
    ['reduced: enhanced land', { ...base, kind: 'enhanced', action: 'land', reduced: true }, 31],
    ['reduced: creature', { ...base, action: 'happy', elapsed: 300, reduced: true }, 0],
    ['reduced: egg dragged', { ...base, kind: 'egg', action: 'drag', reduced: true }, 4],
    ['reduced: egg otherwise', { ...base, kind: 'egg', action: 'pet', elapsed: 200, reduced: true }, 0],
  ])('%s', (_, query, frame) => {
    expect(frameFor(query)).toBe(frame);
  });

  it('knows the lengths of its timelines', () => {
    expect(timelineLength(timelineFor('enhanced', 'walk'))).toBe(2400);
    expect(timelineLength(timelineFor('creature', 'idle'))).toBe(4140);
    expect(timelineLength(timelineFor('enhanced', 'pet'))).toBe(7 * 170 + 420);
  });
});

describe('how long a frame stays', () => {
  it.each<[string, FrameQuery, number]>([
    ['idle holds its first frame 3100 ms', base, 3100],
    ['idle blink frame 1 holds to 3200', { ...base, elapsed: 3150 }, 50],
    ['idle loops: the last step ends at the loop end', { ...base, elapsed: 4140 - 10 }, 10],
    ['the id shifts the loop', { ...base, petId: 'a', elapsed: 0 }, 3100 - ((97 * 37) % 3200)],
    ['walk changes every 100 ms', { ...base, kind: 'enhanced', action: 'walk', elapsed: 230 }, 70],
    ['a played action holds its last frame for good', { ...base, action: 'wave', elapsed: 100_000 }, Infinity],
    ['drag loops', { ...base, kind: 'egg', action: 'drag', elapsed: 1040 + 170 }, 10],
    ['reduced motion never changes', { ...base, kind: 'enhanced', action: 'walk', reduced: true }, Infinity],
  ])('%s', (_, query, ms) => {
    expect(frameHoldsFor(query)).toBe(ms);
  });

  it('never sleeps past a frame change', () => {
    for (const [kind, action] of [
      ['enhanced', 'idle'],
      ['enhanced', 'rest'],
      ['creature', 'level'],
      ['egg', 'hatch'],
    ] as const) {
      const wrong: number[] = [];
      for (let t = 0; t < 6000; t += 13) {
        const query = { petId: 'pet-7', kind, action, elapsed: t };
        const hold = Math.min(frameHoldsFor(query), 6000);
        for (let s = 0; s < hold; s += 10) {
          if (frameFor({ ...query, elapsed: t + s }) !== frameFor(query)) wrong.push(t);
        }
      }
      expect(wrong, `${kind} ${action}`).toEqual([]);
    }
  });
});
