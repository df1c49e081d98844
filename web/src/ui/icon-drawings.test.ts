import { describe, expect, it } from 'vitest';
import { allDrawings } from './icon-catalog';
import { k_named_drawings } from './icon-drawings';

describe("the interface's own drawings", () => {
  it('are the names the source writes, under the names the whole set has them, and the circle', () => {
    // Names screens write, an earlier spelling among them; "rocket" only a test writes.
    for (const name of ['Bell', 'Trash2', 'Clock3', 'CircleAlert', 'PawPrint', 'Circle']) {
      expect(k_named_drawings[name], name).toBeDefined();
    }
    expect(Object.hasOwn(k_named_drawings, 'Rocket')).toBe(false);
    expect(Object.keys(k_named_drawings).length).toBeLessThan(Object.keys(allDrawings).length / 4);
  });

  it('are the same drawings the whole set has under those names', () => {
    for (const [name, drawing] of Object.entries(k_named_drawings)) expect(allDrawings[name], name).toBe(drawing);
  });
});
