// A static pet picture that retries after a failed load; until it loads it shows its
// placeholder.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { createImageRetry, type ImageRetry } from './imageRetry';

export const k_placeholder_text = '素材待下载';
export const k_placeholder_hint = '首次下载需联网；恢复连接后自动重试。';

export function useImageRetry(address: string | undefined): ImageRetry | null {
  const [retry, setRetry] = useState<ImageRetry | null>(null);
  useEffect(() => {
    if (address == null) {
      setRetry(null);
      return undefined;
    }
    const made = createImageRetry(address, {
      setTimeout: (run, ms) => window.setTimeout(run, ms),
      clearTimeout: (handle) => window.clearTimeout(handle as number),
      target: window,
      document,
    });
    setRetry(made);
    return () => made.close();
  }, [address]);
  return retry;
}

const k_not_tried = { attempt: 0, failed: false } as const;
const idle = { subscribe: () => () => undefined, getSnapshot: () => k_not_tried };

export function useRetryState(retry: ImageRetry | null) {
  const source = retry ?? idle;
  return useSyncExternalStore(source.subscribe, source.getSnapshot, source.getSnapshot);
}

export function RetryImage({ address, alt }: { readonly address: string | undefined; readonly alt: string }) {
  const retry = useImageRetry(address);
  const state = useRetryState(retry);
  if (retry == null || state.failed) {
    return (
      <div className="pet-placeholder" role="img" aria-label={alt}>
        <span>{k_placeholder_text}</span>
        <small>{k_placeholder_hint}</small>
      </div>
    );
  }
  return <img className="pet-still" src={retry.address()} alt={alt} draggable={false} onError={() => retry.failed()} />;
}
