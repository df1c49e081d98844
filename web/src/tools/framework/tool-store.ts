// The tool store: the last read tool document as a snapshot for every view, and the one way
// to change it. A change runs alone under the named lock "quorvel-plugins" (which spans the
// program's windows) and re-reads the document inside it, so two changes never overwrite each
// other's result; a change that returns the same document writes nothing.
//
// Failures: a failed read of the snapshot keeps the previous one; a change whose function
// throws rejects with that message and writes nothing; a refused write rejects with
// `k_msg_store_not_saved` and leaves the snapshot as it was.
import { emptyToolDocument, k_tools_document_key, readToolDocument, type ReadStorage, type ToolDocument } from './document';

export const k_tools_lock = 'quorvel-plugins';
export const k_msg_store_not_saved = '本机存储空间不足，本次操作未保存。';

export interface NamedLocks {
  request<T>(name: string, work: () => Promise<T>): Promise<T>;
}

export const webLocks: NamedLocks = {
  request: async <T,>(name: string, work: () => Promise<T>): Promise<T> => (await navigator.locks.request(name, { mode: 'exclusive' }, work)) as T,
};

export type ToolChange = (document: ToolDocument) => ToolDocument;

export interface ToolStoreDeps {
  readonly storage: ReadStorage;
  readonly locks?: NamedLocks;
  // Where storage events arrive; the window by default.
  readonly events?: EventTarget;
}

export class ToolStore {
  readonly #storage: ReadStorage;
  readonly #locks: NamedLocks;
  readonly #events: EventTarget | null;
  readonly #listeners = new Set<() => void>();
  #snapshot: ToolDocument | null = null;
  #detach: (() => void) | null = null;

  constructor(deps: ToolStoreDeps) {
    this.#storage = deps.storage;
    this.#locks = deps.locks ?? webLocks;
    this.#events = deps.events ?? (typeof window !== 'undefined' ? window : null);
  }

  getSnapshot = (): ToolDocument => {
    if (this.#snapshot == null) {
      try {
        this.#snapshot = readToolDocument(this.#storage);
      } catch {
        this.#snapshot = emptyToolDocument();
      }
    }
    return this.#snapshot;
  };

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    if (this.#detach == null && this.#events != null) {
      const events = this.#events;
      const onStorage = (event: Event) => {
        const key = (event as StorageEvent).key;
        if (key === k_tools_document_key || key === null) this.reload();
      };
      events.addEventListener('storage', onStorage);
      this.#detach = () => events.removeEventListener('storage', onStorage);
    }
    return () => {
      this.#listeners.delete(listener);
      if (this.#listeners.size === 0) {
        this.#detach?.();
        this.#detach = null;
      }
    };
  };

  // A fresh read for a decision taken outside the lock (it is checked again inside one); a
  // failed read answers the snapshot.
  read(): ToolDocument {
    try {
      return readToolDocument(this.#storage);
    } catch {
      return this.getSnapshot();
    }
  }

  // Re-reads after a change elsewhere; a failed read keeps what the views show.
  reload(): void {
    try {
      this.#snapshot = readToolDocument(this.#storage);
    } catch {
      return;
    }
    this.#notify();
  }

  update(change: ToolChange): Promise<ToolDocument> {
    return this.#locks.request(k_tools_lock, async () => {
      const current = readToolDocument(this.#storage);
      const next = change(current);
      if (next === current) return current;
      try {
        this.#storage.setItem(k_tools_document_key, JSON.stringify(next));
      } catch {
        throw new Error(k_msg_store_not_saved);
      }
      this.#snapshot = next;
      this.#notify();
      return next;
    });
  }

  #notify(): void {
    for (const listener of [...this.#listeners]) listener();
  }
}
