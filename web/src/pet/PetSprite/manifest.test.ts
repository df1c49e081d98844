import { describe, expect, it, vi } from 'vitest';
import { createPetManifestStore, k_asset_address_invalid, readPetManifest } from './manifest';

const hash = 'ab'.repeat(32);
const path = `pets/v1/${hash}.webp`;
const sheet = { key: 'cat-baby', width: 400, height: 400, columns: 4, rows: 4, url: path };

function manifest(overrides: Record<string, unknown> = {}) {
  return {
    version: 2,
    catalog: [],
    assets: { 'cat-baby': path },
    motions: { 'cat-baby': sheet, egg: sheet },
    enhanced: { 'cat-baby': { ...sheet, rows: 8 } },
    delivery: 'content-addressed-on-demand-v1',
    ...overrides,
  };
}

describe('web pet manifest', () => {
  it('converts every address and marks enhanced sheets', () => {
    const read = readPetManifest(manifest(), 'http://petasset.localhost');
    expect(read.assets['cat-baby']).toBe(`http://petasset.localhost/${hash}.webp`);
    expect(read.motions.egg!.url).toBe(`http://petasset.localhost/${hash}.webp`);
    expect(read.enhanced['cat-baby']!.version).toBe(2);
    expect(read.count).toBe(1);
    expect(read.error).toBe(false);
  });

  it.each([
    ['upper-case hash', { assets: { 'cat-baby': `pets/v1/${hash.toUpperCase()}.webp` } }],
    ['another folder', { assets: { 'cat-baby': `pets/v2/${hash}.webp` } }],
    ['absolute address', { assets: { 'cat-baby': `https://x/pets/v1/${hash}.webp` } }],
    ['a sheet address', { motions: { egg: { ...sheet, url: `pets/v1/${hash}.png` } } }],
    ['an enhanced sheet address', { enhanced: { x: { ...sheet, url: 'pets/v1/a.webp' } } }],
  ])('refuses the whole manifest for %s', (_, overrides) => {
    expect(() => readPetManifest(manifest(overrides), 'o')).toThrow(k_asset_address_invalid);
  });

  it('keeps the last good manifest and asks again every 12 s', async () => {
    vi.useFakeTimers();
    const replies = [
      () => new Response(JSON.stringify(manifest())),
      () => new Response(JSON.stringify(manifest({ assets: { a: 'pets/v1/BAD.webp' } }))),
      () => new Response('', { status: 500 }),
    ];
    const fetch = vi.fn(async () => replies.shift()!());
    const store = createPetManifestStore({
      fetch,
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getSnapshot().count).toBe(1);
    expect(fetch).toHaveBeenCalledTimes(1);
    store.close();

    replies.unshift(() => new Response('', { status: 404 }));
    const failing = createPetManifestStore({
      fetch,
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as number),
    });
    await vi.advanceTimersByTimeAsync(0);
    expect(failing.getSnapshot()).toMatchObject({ error: true, count: 0 });
    await vi.advanceTimersByTimeAsync(11_999);
    expect(fetch).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetch).toHaveBeenCalledTimes(3);
    expect(failing.getSnapshot().error).toBe(true); // the bad path refused the whole document
    failing.close();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetch).toHaveBeenCalledTimes(3);
    vi.useRealTimers();
  });
});
