// One image that may fail to load (not yet downloaded, no network): after a failure the image
// is asked for again 15 s later, when the network comes back or when the page becomes visible,
// each time under a new "retry" number so that the web view asks the petasset scheme again
// instead of reusing the failed answer.

export const k_image_retry_ms = 15_000;

export function retryAddress(address: string, attempt: number): string {
  if (attempt <= 0) return address;
  return `${address}${address.includes('?') ? '&' : '?'}retry=${attempt}`;
}

export interface ImageRetryState {
  readonly attempt: number;
  readonly failed: boolean;
}

export interface ImageRetryDeps {
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
  readonly target: Pick<Window, 'addEventListener' | 'removeEventListener'>;
  readonly document: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'>;
}

export interface ImageRetry {
  getSnapshot(): ImageRetryState;
  subscribe(listener: () => void): () => void;
  address(): string;
  // The image failed to load.
  failed(): void;
  close(): void;
}

export function createImageRetry(base: string, deps: ImageRetryDeps): ImageRetry {
  let state: ImageRetryState = { attempt: 0, failed: false };
  const listeners = new Set<() => void>();
  let timer: unknown = null;

  const again = () => {
    if (!state.failed) return;
    if (timer != null) deps.clearTimeout(timer);
    timer = null;
    state = { attempt: state.attempt + 1, failed: false };
    for (const listener of [...listeners]) listener();
  };
  const onVisible = () => {
    if (deps.document.visibilityState === 'visible') again();
  };
  deps.target.addEventListener('online', again);
  deps.document.addEventListener('visibilitychange', onVisible);

  return {
    getSnapshot: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    address: () => retryAddress(base, state.attempt),
    failed() {
      if (state.failed) return;
      state = { ...state, failed: true };
      timer = deps.setTimeout(again, k_image_retry_ms);
      for (const listener of [...listeners]) listener();
    },
    close() {
      if (timer != null) deps.clearTimeout(timer);
      deps.target.removeEventListener('online', again);
      deps.document.removeEventListener('visibilitychange', onVisible);
    },
  };
}
