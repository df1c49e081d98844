import { describe, expect, it, vi } from 'vitest';
import { createSharedClock } from './sharedClock';

describe('shared sprite clock', () => {
  it('runs only while sprites are registered and skips hidden ticks', () => {
    vi.useFakeTimers();
    let hidden = false;
    const clock = createSharedClock({
      setInterval: (run, ms) => setInterval(run, ms),
      clearInterval: (h) => clearInterval(h as number),
      now: () => Date.now(),
      isHidden: () => hidden,
    });
    expect(clock.running).toBe(false);
    const a = vi.fn();
    const b = vi.fn();
    const offA = clock.register(a);
    const offB = clock.register(b);
    expect(clock.running).toBe(true);
    vi.advanceTimersByTime(160);
    expect(a).toHaveBeenCalledTimes(2);
    hidden = true;
    vi.advanceTimersByTime(800);
    expect(a).toHaveBeenCalledTimes(2);
    hidden = false;
    offA();
    vi.advanceTimersByTime(80);
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledTimes(3);
    offB();
    expect(clock.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });
});
