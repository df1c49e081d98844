// The companion mobile client's hint: whether its code image loads, whether the user closed
// the card in this run, and the stored choice not to show it again.
import { useSyncExternalStore } from 'react';

export const k_companion_image = '/brand/orvane-miniprogram-code.jpg';
export const k_companion_dismissed_key = 'orvane.desktop.mini-guide.dismissed.v1';

export type ImageState = 'loading' | 'loaded' | 'failed';

export interface CompanionState {
  readonly image: ImageState;
  readonly closedThisRun: boolean;
  readonly dismissed: boolean;
  // The card shows automatically only when the choice was not made before this run started.
  readonly dismissedAtStart: boolean;
  readonly preferenceFailed: boolean;
}

export interface CompanionHint {
  subscribe(listener: () => void): () => void;
  getSnapshot(): CompanionState;
  closeForThisRun(): void;
  setDismissed(dismissed: boolean): void;
}

function readDismissed(storage: Storage | null): boolean {
  try {
    return storage?.getItem(k_companion_dismissed_key) === 'true';
  } catch {
    return false;
  }
}

export function createCompanionHint(
  storage: Storage | null,
  loadImage: (src: string, done: (ok: boolean) => void) => void,
): CompanionHint {
  const listeners = new Set<() => void>();
  let state: CompanionState = {
    image: 'loading',
    closedThisRun: false,
    dismissed: readDismissed(storage),
    dismissedAtStart: readDismissed(storage),
    preferenceFailed: false,
  };
  const update = (patch: Partial<CompanionState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  loadImage(k_companion_image, (ok) => update({ image: ok ? 'loaded' : 'failed' }));
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => state,
    closeForThisRun: () => update({ closedThisRun: true }),
    setDismissed(dismissed) {
      try {
        if (storage == null) throw new Error('no storage');
        if (dismissed) storage.setItem(k_companion_dismissed_key, 'true');
        else storage.removeItem(k_companion_dismissed_key);
        update({ dismissed, preferenceFailed: false });
      } catch {
        update({ dismissed, preferenceFailed: true });
      }
    },
  };
}

export function browserImageLoader(src: string, done: (ok: boolean) => void): void {
  const image = new Image();
  image.onload = () => done(true);
  image.onerror = () => done(false);
  image.src = src;
}

export function useCompanionHint(hint: CompanionHint): CompanionState {
  return useSyncExternalStore(hint.subscribe, hint.getSnapshot);
}
