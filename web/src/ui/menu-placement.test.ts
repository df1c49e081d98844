import { describe, expect, it } from 'vitest';
import { placeMenu } from './menu-placement';

const viewport = { viewportWidth: 1000, viewportHeight: 800, topBarBottom: 56 };

describe('menu placement', () => {
  it.each([
    {
      name: 'below the anchor when it fits',
      anchor: { top: 100, bottom: 136, right: 500 },
      menu: [200, 240],
      expected: { left: 300, top: 142, maxHeight: 728 },
    },
    {
      name: 'above the anchor near the bottom edge',
      anchor: { top: 700, bottom: 736, right: 500 },
      menu: [200, 240],
      expected: { left: 300, top: 454, maxHeight: 728 },
    },
    {
      name: 'below when neither side holds it but below has more room',
      anchor: { top: 200, bottom: 236, right: 500 },
      menu: [200, 700],
      expected: { left: 300, top: 92, maxHeight: 728 },
    },
    {
      name: 'clipped to the available height when taller than the viewport',
      anchor: { top: 400, bottom: 436, right: 500 },
      menu: [200, 2000],
      expected: { left: 300, top: 64, maxHeight: 728 },
    },
    {
      name: 'kept 8 px inside the left edge',
      anchor: { top: 100, bottom: 136, right: 50 },
      menu: [200, 100],
      expected: { left: 8, top: 142, maxHeight: 728 },
    },
    {
      name: 'kept 8 px inside the right edge',
      anchor: { top: 100, bottom: 136, right: 1200 },
      menu: [200, 100],
      expected: { left: 792, top: 142, maxHeight: 728 },
    },
  ])('$name', ({ anchor, menu, expected }) => {
    expect(placeMenu({ anchor, menuWidth: menu[0]!, menuHeight: menu[1]!, ...viewport })).toEqual(expected);
  });

  it('never goes above 8 px without a top bar and never offers a negative height', () => {
    const placed = placeMenu({
      anchor: { top: 0, bottom: 2, right: 100 },
      menuWidth: 50,
      menuHeight: 50,
      viewportWidth: 100,
      viewportHeight: 10,
      topBarBottom: -100,
    });
    expect(placed.maxHeight).toBe(0);
    expect(placed.top).toBe(8);
  });
});
