// The one 80 ms clock that drives every sprite on a page. Its beats fall on one 80 ms grid, but
// it sleeps through the beats at which no sprite's drawing can change: each sprite answers, when
// it ticks, the moment it next needs a beat, and the clock sets one timer for the earliest of
// them. A pet holding an idle frame for three seconds thus costs no wake-up in between. It runs
// only while at least one sprite (one on screen) is registered, and not at all while the
// document is hidden, so a page full of pets costs nothing when nobody can see them.

export const k_sprite_tick_ms = 80;

// A sprite's tick: given the beat's time, it answers when it next needs a beat (same time
// scale); nothing means at the next beat.
export type SpriteTick = (now: number) => number | void;

export interface ClockDeps {
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
  readonly now: () => number;
  readonly isHidden: () => boolean;
  // Calls `run` whenever every sprite may have to be drawn anew at once: the document became
  // visible again, or the reduced-motion setting changed.
  readonly watch?: (run: () => void) => void;
}

export interface SharedClock {
  register(tick: SpriteTick): () => void;
  // Something changed a sprite's queue: every sprite ticks at the next beat.
  wake(): void;
  readonly size: number;
  readonly running: boolean;
}

export function createSharedClock(deps: ClockDeps): SharedClock {
  const due = new Map<SpriteTick, number>();
  const origin = deps.now();
  let handle: unknown = null;
  let beatAt = Infinity;

  // The first beat of the grid at or after `at`, never the one running now.
  const gridAfter = (at: number, now: number): number => {
    const from = Math.max(at, now + 1);
    return origin + Math.ceil((from - origin) / k_sprite_tick_ms) * k_sprite_tick_ms;
  };

  const stop = () => {
    if (handle != null) deps.clearTimeout(handle);
    handle = null;
    beatAt = Infinity;
  };

  const schedule = () => {
    let earliest = Infinity;
    for (const at of due.values()) earliest = Math.min(earliest, at);
    if (earliest === Infinity) {
      stop();
      return;
    }
    const now = deps.now();
    const next = gridAfter(earliest, now);
    if (handle != null && next === beatAt) return;
    stop();
    beatAt = next;
    handle = deps.setTimeout(beat, next - now);
  };

  function beat() {
    handle = null;
    beatAt = Infinity;
    if (deps.isHidden()) return; // asleep until `watch` reports the page visible again
    const now = deps.now();
    for (const [tick, at] of [...due]) {
      // A timer may fire a fraction early on another clock: a millisecond counts as due.
      if (at > now + 1 || !due.has(tick)) continue;
      const wanted = tick(now);
      if (due.has(tick)) due.set(tick, typeof wanted === 'number' && wanted > now ? wanted : now);
    }
    schedule();
  }

  const wake = () => {
    for (const tick of due.keys()) due.set(tick, -Infinity);
    schedule();
  };
  deps.watch?.(wake);

  return {
    register(tick) {
      due.set(tick, -Infinity);
      schedule();
      return () => {
        due.delete(tick);
        schedule();
      };
    },
    wake,
    get size() {
      return due.size;
    },
    get running() {
      return handle != null;
    },
  };
}

let pageClock: SharedClock | null = null;

// The page's clock, made on first use.
export function spriteClock(): SharedClock {
  pageClock ??= createSharedClock({
    setTimeout: (run, ms) => window.setTimeout(run, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    now: () => performance.now(),
    isHidden: () => document.visibilityState === 'hidden',
    watch: (run) => {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState !== 'hidden') run();
      });
      if (typeof MutationObserver === 'function') {
        new MutationObserver(run).observe(document.documentElement, { attributeFilter: ['data-pet-reduced'] });
      }
      if (typeof window.matchMedia === 'function') {
        window.matchMedia('(prefers-reduced-motion: reduce)').addEventListener?.('change', run);
      }
    },
  });
  return pageClock;
}
