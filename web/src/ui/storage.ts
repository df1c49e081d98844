// JSON values in the web view's storages. Reading never throws: an absent storage, a missing
// key or text that does not parse gives the fallback. Writing failures (storage full, access
// refused) are ignored; callers that must know use their own write path.

function storageOf(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStoredJson<T>(key: string, fallback: T, kind: 'local' | 'session' = 'local'): T {
  const storage = storageOf(kind);
  if (storage == null) return fallback;
  try {
    const text = storage.getItem(key);
    if (text == null) return fallback;
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeStoredJson(key: string, value: unknown, kind: 'local' | 'session' = 'local'): void {
  try {
    storageOf(kind)?.setItem(key, JSON.stringify(value));
  } catch {
    // Storage full or refused: the value simply is not kept.
  }
}
