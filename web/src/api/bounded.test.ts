import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { k_msg_missing_runner, runBounded } from './bounded';
import { SyncRequestError } from './errors';

// Work that never finishes on its own and tells what happened to its signal.
function hangingWork() {
  const seen: { signal?: AbortSignal } = {};
  const work = (signal: AbortSignal) => {
    seen.signal = signal;
    return new Promise<string>(() => {});
  };
  return { seen, work };
}

describe('runBounded', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('resolves with the work result and leaves no timer behind', async () => {
    await expect(runBounded(async () => 7, { timeoutMs: 1_000 })).resolves.toBe(7);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('passes the work failure through unchanged', async () => {
    const failure = new Error('boom');
    await expect(runBounded(() => Promise.reject(failure))).rejects.toBe(failure);
    await expect(
      runBounded(() => {
        throw failure;
      }),
    ).rejects.toBe(failure);
  });

  it.each([
    ['the default 15 s', undefined, 15_000],
    ['a 5 s bound', 5_000, 5_000],
  ])('gives up after %s and cancels the work', async (_name, timeoutMs, limit) => {
    const { seen, work } = hangingWork();
    const running = runBounded(work, { timeoutMs });
    const outcome = running.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(seen.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect(error).toBeInstanceOf(SyncRequestError);
    expect(error).toMatchObject({ name: 'SyncRequestError', code: 'SYNC_TIMEOUT', message: '同步请求超时，软件将自动重新连接。' });
    expect(seen.signal?.aborted).toBe(true);
  });

  it('waits without bound when the bound is not above 0', async () => {
    const { seen, work } = hangingWork();
    void runBounded(work, { timeoutMs: 0 });
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(seen.signal?.aborted).toBe(false);
  });

  it('rejects at once as cancelled when the caller cancels, and cancels the work', async () => {
    const { seen, work } = hangingWork();
    const caller = new AbortController();
    const outcome = runBounded(work, { signal: caller.signal }).catch((error: unknown) => error);
    caller.abort();
    const error = await outcome;
    expect(error).toBeInstanceOf(SyncRequestError);
    expect(error).toMatchObject({ name: 'AbortError', code: 'REQUEST_CANCELLED', message: '操作已取消。' });
    expect(seen.signal?.aborted).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('does not start work for a signal that is already cancelled', async () => {
    const work = vi.fn(async () => 1);
    await expect(runBounded(work, { signal: AbortSignal.abort() })).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(work).not.toHaveBeenCalled();
  });

  it('ignores a late result after giving up', async () => {
    let finish: (value: string) => void = () => {};
    const running = runBounded(() => new Promise<string>((resolve) => (finish = resolve)), { timeoutMs: 10 });
    const outcome = running.catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(10);
    finish('late');
    expect(await outcome).toMatchObject({ code: 'SYNC_TIMEOUT' });
  });

  it('refuses a missing function', () => {
    expect(() => runBounded(undefined as unknown as () => Promise<void>)).toThrow(new TypeError(k_msg_missing_runner));
  });
});
