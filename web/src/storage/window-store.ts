// The protected store of this window, wired to the native commands, the web view's local
// storage and the window's events.
import { readStudentCache, writeStudentCache } from '../native/bridge';
import { createStorageFacade, type StorageFacade } from './facade';
import { ProtectedStore, k_event_write_failed } from './protected-store';

export function createWindowProtectedStore(now: () => number = () => Date.now()): ProtectedStore {
  return new ProtectedStore({
    legacy: window.localStorage,
    read: () => readStudentCache(),
    write: (data) => writeStudentCache(data),
    // Listeners written for local storage (the school store, the tools' store) see changes of
    // protected keys too; the browser raises no such event in the writing window itself.
    notifyChange: (key, value) =>
      queueMicrotask(() => window.dispatchEvent(new StorageEvent('storage', { key, newValue: value }))),
    notifyFailure: () => window.dispatchEvent(new Event(k_event_write_failed)),
    now,
  });
}

export function createWindowStorage(store: ProtectedStore, now: () => number = () => Date.now()): StorageFacade {
  return createStorageFacade({ store, local: window.localStorage, now });
}
