// The one 80 ms clock that drives every sprite on a page. It runs only while at least one
// sprite (one on screen) is registered, and skips its ticks while the document is hidden, so a
// page full of pets costs one timer and nothing at all when nobody can see them.

export const k_sprite_tick_ms = 80;

export interface ClockDeps {
  readonly setInterval: (run: () => void, ms: number) => unknown;
  readonly clearInterval: (handle: unknown) => void;
  readonly now: () => number;
  readonly isHidden: () => boolean;
}

export interface SharedClock {
  register(tick: (now: number) => void): () => void;
  readonly size: number;
  readonly running: boolean;
}

export function createSharedClock(deps: ClockDeps): SharedClock {
  const ticks = new Set<(now: number) => void>();
  let handle: unknown = null;

  const beat = () => {
    if (deps.isHidden()) return;
    const now = deps.now();
    for (const tick of [...ticks]) tick(now);
  };

  return {
    register(tick) {
      ticks.add(tick);
      if (handle == null) handle = deps.setInterval(beat, k_sprite_tick_ms);
      return () => {
        ticks.delete(tick);
        if (ticks.size === 0 && handle != null) {
          deps.clearInterval(handle);
          handle = null;
        }
      };
    },
    get size() {
      return ticks.size;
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
    setInterval: (run, ms) => window.setInterval(run, ms),
    clearInterval: (handle) => window.clearInterval(handle as number),
    now: () => performance.now(),
    isHidden: () => document.visibilityState === 'hidden',
  });
  return pageClock;
}
