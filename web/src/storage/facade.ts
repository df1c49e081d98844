// The storage facade: protected keys go through the protected store, every other key straight
// to the web view's local storage. The JSON helpers never throw: a missing or unreadable value
// reads as the default and a refused write is dropped (the protected store reports its own
// write failures through its failure notice).
//
// "qv-remote-school-cache" passes through the retention and privacy rule on every read and
// write, and every write of it also cleans the tools' activity records of that school state,
// so no path can keep a pupil's data longer than the caches may.
import { pruneSchoolState, isSchoolState, type SchoolState } from '../data/school-state';
import { cleanToolsForSchool } from '../data/tool-activity';
import { isProtectedKey, type ProtectedStore } from './protected-store';

export const k_remote_school_cache_key = 'qv-remote-school-cache';

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface StorageFacade extends KeyValueStorage {
  flush(): Promise<void>;
  readonly now: () => number;
  // The plain local storage behind the non-protected keys.
  readonly local: KeyValueStorage;
}

export interface FacadeDeps {
  readonly store: ProtectedStore;
  readonly local: KeyValueStorage;
  readonly now?: () => number;
}

export function createStorageFacade(deps: FacadeDeps): StorageFacade {
  const { store, local } = deps;
  return {
    now: deps.now ?? (() => Date.now()),
    local,
    getItem: (key) => (isProtectedKey(key) ? store.getItem(key) : local.getItem(key)),
    setItem: (key, value) => (isProtectedKey(key) ? store.setItem(key, value) : local.setItem(key, value)),
    removeItem: (key) => (isProtectedKey(key) ? store.removeItem(key) : local.removeItem(key)),
    flush: () => store.flush(),
  };
}

export function readJson<T>(storage: StorageFacade, key: string, fallback: T): T {
  let value: unknown;
  try {
    const text = storage.getItem(key);
    if (text == null) return fallback;
    value = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (key === k_remote_school_cache_key) {
    return (isSchoolState(value) ? pruneSchoolState(value, storage.now()) : fallback) as T;
  }
  return value as T;
}

export function writeJson(storage: StorageFacade, key: string, value: unknown): void {
  let written = value;
  if (key === k_remote_school_cache_key && isSchoolState(value)) written = pruneSchoolState(value, storage.now());
  try {
    storage.setItem(key, JSON.stringify(written));
  } catch {
    return;
  }
  if (key === k_remote_school_cache_key && isSchoolState(written)) {
    cleanToolsForSchool(storage, written as SchoolState, { clear: false });
  }
}

export function removeQuietly(storage: StorageFacade, key: string): void {
  try {
    storage.removeItem(key);
  } catch {
    // A refused removal leaves a value the next reader prunes or replaces.
  }
}

// Removes a key from its store and its old "-corrupt" companion from local storage.
export function removeWithCompanion(storage: StorageFacade, key: string): void {
  removeQuietly(storage, key);
  try {
    storage.local.removeItem(`${key}-corrupt`);
  } catch {
    // As above.
  }
}
