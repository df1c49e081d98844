import { describe, expect, it, vi } from 'vitest';
import { createImageRetry, retryAddress } from './imageRetry';

function deps() {
  const target = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: 'visible' as DocumentVisibilityState });
  return {
    target,
    doc,
    value: {
      setTimeout: (run: () => void, ms: number) => setTimeout(run, ms),
      clearTimeout: (handle: unknown) => clearTimeout(handle as number),
      target,
      document: doc,
    },
  };
}

describe('image retry', () => {
  it.each([
    ['petasset://localhost/a.webp', 0, 'petasset://localhost/a.webp'],
    ['petasset://localhost/a.webp', 5, 'petasset://localhost/a.webp?retry=5'],
  ])('%s attempt %i', (address, attempt, expected) => {
    expect(retryAddress(address, attempt)).toBe(expected);
  });

  it('asks again 15 s after each failure with the attempt number', () => {
    vi.useFakeTimers();
    const { value } = deps();
    const image = createImageRetry('petasset://localhost/a.webp', value);
    for (let i = 0; i < 5; i += 1) {
      image.failed();
      vi.advanceTimersByTime(14_999);
      expect(image.getSnapshot().failed).toBe(true);
      vi.advanceTimersByTime(1);
    }
    expect(image.address()).toBe('petasset://localhost/a.webp?retry=5');
    image.close();
    vi.useRealTimers();
  });

  it('asks again at once when the network returns or the page is shown', () => {
    vi.useFakeTimers();
    const { value, target, doc } = deps();
    const image = createImageRetry('x', value);
    image.failed();
    target.dispatchEvent(new Event('online'));
    expect(image.getSnapshot()).toEqual({ attempt: 1, failed: false });
    image.failed();
    doc.visibilityState = 'hidden';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(image.getSnapshot().failed).toBe(true);
    doc.visibilityState = 'visible';
    doc.dispatchEvent(new Event('visibilitychange'));
    expect(image.address()).toBe('x?retry=2');
    // The timer of the cleared failure does not count a third attempt.
    vi.advanceTimersByTime(20_000);
    expect(image.getSnapshot().attempt).toBe(2);
    image.close();
    vi.useRealTimers();
  });
});
