import { describe, expect, it } from 'vitest';
import {
  backoffMs,
  k_msg_catalog_empty,
  k_msg_manifest_address,
  k_msg_manifest_invalid,
  k_msg_manifest_version,
  k_msg_too_many,
  k_prefetch_step_ms,
  prefetchGroups,
  PrefetchRunner,
} from './prefetch';

const hash = (n: number) => n.toString(16).padStart(64, '0');
const path = (n: number) => `pets/v1/${hash(n)}.webp`;
const sheet = (n: number) => ({ url: path(n), width: 1, height: 1, columns: 1, rows: 1 });

function manifest(extra: Record<string, unknown> = {}) {
  return {
    version: 2,
    assets: { 'rabbit-baby': path(2), 'cat-baby': path(1) },
    motions: { 'cat-baby': sheet(3), egg: sheet(4) },
    enhanced: { 'cat-baby': sheet(3), 'bear-baby': sheet(1) },
    ...extra,
  };
}

describe('prefetch groups', () => {
  it('orders by key, puts the egg apart and keeps each hash in its first group only', () => {
    expect(prefetchGroups(manifest())).toEqual([
      { name: 'catalog', hashes: [hash(1), hash(2)] },
      { name: 'egg', hashes: [hash(4)] },
      { name: 'animations', hashes: [hash(3)] },
    ]);
  });

  it.each([
    ['version 1', { version: 1 }, k_msg_manifest_version],
    ['motions as a list', { motions: [] }, k_msg_manifest_invalid],
    ['an upper-case hash', { assets: { a: `pets/v1/${'A'.repeat(64)}.webp` } }, k_msg_manifest_address],
    ['a sheet outside pets/v1', { motions: { egg: { url: `pets/v2/${hash(4)}.webp` } } }, k_msg_manifest_address],
    ['an empty catalog', { assets: {} }, k_msg_catalog_empty],
  ])('refuses %s', (_name, extra, text) => {
    expect(() => prefetchGroups(manifest(extra))).toThrow(text);
  });

  it('counts repeats against the limit of 4096', () => {
    const assets = Object.fromEntries(Array.from({ length: 4094 }, (_, i) => [`k${i}`, path(1)]));
    expect(prefetchGroups(manifest({ assets, enhanced: {} }))[0]?.hashes).toEqual([hash(1)]);
    expect(() => prefetchGroups(manifest({ assets: { ...assets, more: path(1) } }))).toThrow(k_msg_too_many);
  });
});

describe('back-off', () => {
  it.each([
    [1, 5_000],
    [2, 10_000],
    [3, 20_000],
    [4, 40_000],
    [6, 160_000],
    [7, 300_000],
    [20, 300_000],
  ])('failure %d waits %d ms', (failures, ms) => {
    expect(backoffMs(failures)).toBe(ms);
  });
});

// A runner on a hand-driven clock: timers run only when the test advances time.
function harness(options: { manifests?: (() => Promise<unknown>)[]; prefetch?: (hash: string) => Promise<unknown> } = {}) {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let ids = 0;
  const fetched: string[] = [];
  const manifests = options.manifests ?? [];
  const runner = new PrefetchRunner({
    readManifest: () => (manifests.shift() ?? (() => Promise.resolve(manifest())))(),
    prefetch: (item) => {
      fetched.push(item);
      return options.prefetch?.(item) ?? Promise.resolve(null);
    },
    now: () => now,
    setTimeout: (run, ms) => {
      const id = ++ids;
      timers.push({ at: now + ms, run, id });
      return id;
    },
    clearTimeout: (id) => {
      timers = timers.filter((timer) => timer.id !== id);
    },
  });
  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));
  // Moves the clock to `to`, running every timer due on the way.
  const advance = async (to: number) => {
    for (;;) {
      await flush();
      const due = timers.filter((timer) => timer.at <= to).sort((a, b) => a.at - b.at)[0];
      if (due == null) break;
      timers = timers.filter((timer) => timer !== due);
      now = due.at;
      due.run();
    }
    now = to;
    await flush();
  };
  return { runner, fetched, advance, pending: () => timers.map((timer) => timer.at - now) };
}

describe('prefetch runner', () => {
  it('fetches group by group, one hash each 75 ms, and completes', async () => {
    const { runner, fetched, advance } = harness();
    runner.start();
    await advance(0);
    expect(fetched).toEqual([hash(1)]);
    await advance(k_prefetch_step_ms);
    expect(fetched).toEqual([hash(1), hash(2)]);
    await advance(10 * k_prefetch_step_ms);
    expect(fetched).toEqual([hash(1), hash(2), hash(4), hash(3)]);
    expect(runner.getSnapshot()).toMatchObject({ status: 'complete', done: 4, total: 4 });
  });

  it('waits 5, 10 and 20 s after the first manifest failures', async () => {
    const failing = () => Promise.reject(new Error('宠物素材清单暂时不可用。'));
    const { runner, advance, pending } = harness({ manifests: [failing, failing, failing] });
    runner.start();
    const waits: number[] = [];
    for (const at of [0, 5_000, 15_000]) {
      await advance(at);
      waits.push(pending()[0]!);
    }
    expect(waits).toEqual([5_000, 10_000, 20_000]);
    expect(runner.getSnapshot()).toMatchObject({ status: 'waiting', error: '宠物素材清单暂时不可用。' });
  });

  it('lets a failing hash wait while the others of its group go on, then sleeps until it is due', async () => {
    let failOnce = true;
    const { runner, fetched, advance } = harness({
      prefetch: (item) => {
        if (item === hash(1) && failOnce) {
          failOnce = false;
          return Promise.reject(new Error('no'));
        }
        return Promise.resolve(null);
      },
    });
    runner.start();
    await advance(2 * k_prefetch_step_ms);
    expect(fetched).toEqual([hash(1), hash(2)]);
    expect(runner.getSnapshot()).toMatchObject({ status: 'waiting', group: 'catalog' });
    await advance(5_000);
    expect(fetched).toEqual([hash(1), hash(2), hash(1)]);
  });

  it('pauses and resumes where it stopped, never fetching a done hash again', async () => {
    const { runner, fetched, advance } = harness();
    runner.start();
    await advance(0);
    runner.pause();
    await advance(1_000);
    expect(fetched).toEqual([hash(1)]);
    expect(runner.getSnapshot().status).toBe('paused');
    runner.start();
    await advance(1_000 + 5 * k_prefetch_step_ms);
    expect(fetched).toEqual([hash(1), hash(2), hash(4), hash(3)]);
  });
});
