import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useCompletionWatcher } from './watcher';

describe('completion watcher', () => {
  beforeEach(() => vi.useFakeTimers({ now: Date.parse('2026-03-02T08:00:00Z') }));
  afterEach(() => vi.useRealTimers());

  it('finishes on the next focus after the clock jumped past the deadline with no timer run', () => {
    const complete = vi.fn();
    const deadline = Date.now() + 60_000;
    renderHook(() => useCompletionWatcher(deadline, 7, complete));
    expect(complete).not.toHaveBeenCalled();
    // A throttled or frozen window: ten minutes pass and its timers never ran.
    vi.setSystemTime(Date.now() + 10 * 60_000);
    expect(complete).not.toHaveBeenCalled();
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(complete).toHaveBeenCalledWith(7);
  });

  it('re-arms a timer that fired early and fires at the deadline', () => {
    const complete = vi.fn();
    const deadline = Date.now() + 60_000;
    renderHook(() => useCompletionWatcher(deadline, 1, complete));
    // The computer's clock was set back half a minute while the timer waited.
    vi.setSystemTime(Date.now() - 30_000);
    act(() => void vi.advanceTimersByTime(60_000));
    expect(complete).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(30_000));
    expect(complete).toHaveBeenCalledTimes(1);
  });

  it('watches nothing without a deadline and stops when unmounted', () => {
    const complete = vi.fn();
    const { rerender, unmount } = renderHook(({ deadline }) => useCompletionWatcher(deadline, 1, complete), { initialProps: { deadline: null as number | null } });
    vi.setSystemTime(Date.now() + 60_000);
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(complete).not.toHaveBeenCalled();
    rerender({ deadline: Date.now() + 1000 });
    unmount();
    act(() => void vi.advanceTimersByTime(5000));
    act(() => void window.dispatchEvent(new Event('focus')));
    expect(complete).not.toHaveBeenCalled();
  });
});
