import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSharedClock, k_sprite_tick_ms } from './sharedClock';

describe('shared sprite clock', () => {
  let hidden = false;
  let wakeAll: () => void = () => undefined;
  const make = () =>
    createSharedClock({
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (h) => clearTimeout(h as number),
      now: () => Date.now(),
      isHidden: () => hidden,
      watch: (run) => {
        wakeAll = run;
      },
    });
  beforeEach(() => {
    vi.useFakeTimers();
    hidden = false;
  });
  afterEach(() => vi.useRealTimers());

  it('runs only while sprites are registered and sleeps while the page is hidden', () => {
    const clock = make();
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
    expect(clock.running).toBe(false); // no timer at all while nobody can see the pets
    hidden = false;
    wakeAll();
    offA();
    vi.advanceTimersByTime(k_sprite_tick_ms);
    expect(a).toHaveBeenCalledTimes(2);
    expect(b).toHaveBeenCalledTimes(3);
    offB();
    expect(clock.running).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('sleeps until the first beat of its grid at which a sprite asked to tick again', () => {
    const clock = make();
    const start = Date.now();
    const beats: number[] = [];
    // Asks for 1000 ms after its first beat, then for nothing more.
    clock.register((now) => {
      beats.push(now - start);
      return beats.length === 1 ? now + 1000 : Infinity;
    });
    vi.advanceTimersByTime(5000);
    // 1120 is the first beat of the grid at or after 80 + 1000.
    expect(beats).toEqual([80, 1120]);
    expect(clock.running).toBe(false);
    // A new request for any sprite brings the next beat of the grid.
    vi.advanceTimersByTime(30);
    clock.wake();
    vi.advanceTimersByTime(k_sprite_tick_ms);
    expect(beats).toEqual([80, 1120, 5040]);
  });

  it('beats for the earliest of its sprites and each sprite only when it is due', () => {
    const clock = make();
    const start = Date.now();
    const slow: number[] = [];
    const quick: number[] = [];
    clock.register((now) => {
      slow.push(now - start);
      return now + 500;
    });
    clock.register((now) => {
      quick.push(now - start);
      return now + 150;
    });
    vi.advanceTimersByTime(700);
    expect(quick).toEqual([80, 240, 400, 560]);
    expect(slow).toEqual([80, 640]);
  });
});
