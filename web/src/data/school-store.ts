// The school store over "qv-school-v1": keeps that key present and valid and answers its state
// pruned. While the interface works against the service the views show the state the root
// keeps in memory, not this one.
import { removeWithCompanion, type StorageFacade } from '../storage/facade';
import { emptySchoolState, isSchoolState, pruneSchoolState, type SchoolState } from './school-state';

export const k_school_key = 'qv-school-v1';

export class SchoolStore {
  readonly #storage: StorageFacade;
  readonly #listeners = new Set<() => void>();
  #state: SchoolState | null = null;

  constructor(storage: StorageFacade) {
    this.#storage = storage;
  }

  snapshot(): SchoolState {
    if (this.#state != null) return this.#state;
    const { state, present } = this.#read();
    this.#state = state;
    if (!present) {
      try {
        this.#storage.setItem(k_school_key, JSON.stringify(state));
      } catch {
        // Before the protected store opened nothing is kept; the next read tries again.
      }
    }
    return state;
  }

  reload(): SchoolState {
    this.#state = null;
    const state = this.snapshot();
    for (const listener of [...this.#listeners]) listener();
    return state;
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  // Follows the protected store's change notices (and other windows' storage events).
  listen(target: Pick<Window, 'addEventListener' | 'removeEventListener'>): () => void {
    const onStorage = (event: Event) => {
      if ((event as StorageEvent).key === k_school_key) this.reload();
    };
    target.addEventListener('storage', onStorage);
    return () => target.removeEventListener('storage', onStorage);
  }

  #read(): { state: SchoolState; present: boolean } {
    try {
      this.#storage.local.removeItem(`${k_school_key}-corrupt`);
    } catch {
      // Nothing to clean.
    }
    let text: string | null;
    try {
      text = this.#storage.getItem(k_school_key);
    } catch {
      return { state: emptySchoolState(), present: true };
    }
    if (text == null || text === '') return { state: emptySchoolState(), present: false };
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = undefined;
    }
    if (!isSchoolState(value)) {
      // Invalid documents are removed rather than repaired.
      removeWithCompanion(this.#storage, k_school_key);
      return { state: emptySchoolState(), present: false };
    }
    return { state: pruneSchoolState(value, this.#storage.now()), present: true };
  }
}
