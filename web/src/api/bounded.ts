// The bounded runner: a request has no time-out of its own, so callers that must not wait for
// ever (the sync engine, the account-deletion confirmation, the learning tasks) run it here.
// When the runner gives up it cancels the work's own signal, so a fetch behind it stops too.
import { k_max_timer_ms } from '../lib/timer-limit';
import { SyncRequestError, k_code_request_cancelled, k_code_sync_timeout, k_msg_cancelled, k_msg_sync_timeout } from './errors';

export const k_default_bounded_timeout_ms = 15_000;
export const k_msg_missing_runner = '同步请求缺少执行函数。';

export interface BoundedOptions {
  readonly signal?: AbortSignal | undefined;
  readonly timeoutMs?: number | undefined;
}

export function cancelledSyncError(): SyncRequestError {
  return new SyncRequestError(k_msg_cancelled, k_code_request_cancelled);
}

export function runBounded<T>(work: (signal: AbortSignal) => Promise<T> | T, options: BoundedOptions = {}): Promise<T> {
  if (typeof work !== 'function') throw new TypeError(k_msg_missing_runner);
  const { signal } = options;
  if (signal?.aborted) return Promise.reject(cancelledSyncError());
  // A bound past the timer's limit would fire at once; such a bound means "no bound" here.
  const timeoutMs = options.timeoutMs ?? k_default_bounded_timeout_ms;
  const inner = new AbortController();

  return new Promise<T>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let settled = false;
    const settle = () => {
      if (settled) return false;
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
      return true;
    };
    const giveUp = (error: SyncRequestError) => {
      if (!settle()) return;
      inner.abort(error);
      reject(error);
    };
    function onAbort() {
      giveUp(cancelledSyncError());
    }

    signal?.addEventListener('abort', onAbort, { once: true });
    if (Number.isFinite(timeoutMs) && timeoutMs > 0 && timeoutMs <= k_max_timer_ms) {
      timer = setTimeout(() => giveUp(new SyncRequestError(k_msg_sync_timeout, k_code_sync_timeout)), timeoutMs);
    }

    let running: Promise<T>;
    try {
      running = Promise.resolve(work(inner.signal));
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      (value) => {
        if (settle()) resolve(value);
      },
      (error: unknown) => {
        if (settle()) reject(error);
      },
    );
  });
}
