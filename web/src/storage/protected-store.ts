// The protected store: the five keys that identify pupils or belong to a signed-in teacher,
// kept in one document that the native side stores sealed for the current user. The document
// is read once when the store opens; afterwards every read is answered from memory and every
// change writes the whole document back, one write at a time.
//
// What a failure leaves behind:
// - open: a document that cannot be read or is malformed rejects before anything is written,
//   so the stored file and the plain local-storage copies stay as they were; the plain copies
//   are removed only after the first write succeeded (the failure screen's rebuild refuses
//   while they remain, so nothing un-migrated is ever dropped);
// - a failed write keeps every change in memory, raises the failure notice and is repeated
//   with the latest state at the next change or flush.

export const k_protected_keys = [
  'qv-school-v1',
  'qv-remote-school-cache',
  'qv-plugins-v1',
  'qv-learning-tasks-v1',
  'qv-teacher-workspace-v1',
] as const;
export type ProtectedKey = (typeof k_protected_keys)[number];

export const k_corrupt_suffix = '-corrupt';
export const k_tools_key: ProtectedKey = 'qv-plugins-v1';
export const k_entry_lifetime_ms = 2_592_000_000;
export const k_document_schema = 1;

export const k_msg_document_invalid = '本机隐私缓存格式无效。';
export const k_msg_not_ready = '本机隐私缓存尚未准备好。';
export const k_msg_not_saved = '本机隐私缓存未能安全保存，请检查磁盘和 Windows 用户状态。';
export const k_event_write_failed = 'orvane-private-cache-error';

export function isProtectedKey(key: string): key is ProtectedKey {
  return (k_protected_keys as readonly string[]).includes(key);
}

interface Entry {
  readonly value: string;
  readonly at: unknown;
}

// Plain storage the store migrates from and cleans (the web view's local storage).
export interface LegacyStorage {
  getItem(key: string): string | null;
  removeItem(key: string): void;
}

export interface ProtectedStoreDeps {
  readonly legacy: LegacyStorage;
  // The stored document as text, or null when none exists yet; rejects with the native text.
  readonly read: () => Promise<string | null>;
  readonly write: (document: string) => Promise<unknown>;
  readonly notifyChange: (key: string, value: string | null) => void;
  readonly notifyFailure: () => void;
  readonly now: () => number;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export class ProtectedStore {
  readonly #deps: ProtectedStoreDeps;
  #entries = new Map<ProtectedKey, Entry>();
  #opened = false;
  #running: Promise<void> | null = null;
  #dirty = false;
  #lastError: unknown = null;

  constructor(deps: ProtectedStoreDeps) {
    this.#deps = deps;
  }

  get opened(): boolean {
    return this.#opened;
  }

  async open(): Promise<void> {
    if (this.#opened) return;
    const text = await this.#deps.read();
    const entries = new Map<ProtectedKey, Entry>();
    if (text != null) {
      for (const [key, entry] of this.#parse(text)) entries.set(key, entry);
    } else {
      // Only a first start moves the old plain values in; an existing (even empty) document
      // is the truth and the plain copies are stale.
      const now = this.#deps.now();
      for (const key of k_protected_keys) {
        const value = this.#legacyValue(key);
        if (value != null) entries.set(key, { value, at: now });
      }
    }
    this.#entries = entries;
    await this.#deps.write(this.#serialise());
    for (const key of k_protected_keys) {
      this.#removeLegacy(key);
      this.#removeLegacy(key + k_corrupt_suffix);
    }
    this.#opened = true;
  }

  getItem(key: string): string | null {
    if (!this.#opened || !isProtectedKey(key)) return null;
    const entry = this.#entries.get(key);
    if (entry == null) return null;
    if (this.#expired(key, entry)) {
      this.#entries.delete(key);
      this.#schedule();
      return null;
    }
    return entry.value;
  }

  setItem(key: string, value: string): void {
    if (!this.#opened || !isProtectedKey(key)) throw new Error(k_msg_not_ready);
    this.#entries.set(key, { value: String(value), at: this.#deps.now() });
    this.#schedule();
    this.#deps.notifyChange(key, String(value));
  }

  removeItem(key: string): void {
    this.#removeLegacy(key);
    if (!isProtectedKey(key) || !this.#entries.has(key)) return;
    this.#entries.delete(key);
    this.#schedule();
    this.#deps.notifyChange(key, null);
  }

  async flush(): Promise<void> {
    if (this.#running == null && this.#dirty) this.#start();
    while (this.#running != null) await this.#running;
    if (this.#lastError != null) throw new Error(k_msg_not_saved, { cause: this.#lastError });
  }

  #parse(text: string): [ProtectedKey, Entry][] {
    let document: unknown;
    try {
      document = JSON.parse(text);
    } catch {
      throw new Error(k_msg_document_invalid);
    }
    if (!isPlainObject(document) || document.schema !== k_document_schema || !isPlainObject(document.entries)) {
      throw new Error(k_msg_document_invalid);
    }
    const found: [ProtectedKey, Entry][] = [];
    for (const key of k_protected_keys) {
      const raw = document.entries[key];
      if (!isPlainObject(raw) || typeof raw.value !== 'string') continue;
      const entry: Entry = { value: raw.value, at: raw.at };
      if (key !== k_tools_key && (typeof raw.at !== 'number' || !Number.isFinite(raw.at))) continue;
      if (this.#expired(key, entry)) continue;
      found.push([key, entry]);
    }
    return found;
  }

  #expired(key: ProtectedKey, entry: Entry): boolean {
    if (key === k_tools_key) return false;
    return typeof entry.at !== 'number' || entry.at < this.#deps.now() - k_entry_lifetime_ms;
  }

  #serialise(): string {
    const entries: Record<string, Entry> = {};
    for (const key of k_protected_keys) {
      const entry = this.#entries.get(key);
      if (entry != null) entries[key] = entry;
    }
    return JSON.stringify({ schema: k_document_schema, entries });
  }

  #legacyValue(key: string): string | null {
    try {
      return this.#deps.legacy.getItem(key);
    } catch {
      return null;
    }
  }

  #removeLegacy(key: string): void {
    try {
      this.#deps.legacy.removeItem(key);
    } catch {
      // Refused storage: nothing was there to leak.
    }
  }

  #schedule(): void {
    this.#dirty = true;
    if (this.#running != null) return;
    this.#start();
  }

  #start(): void {
    this.#lastError = null;
    this.#running = this.#writeWhileDirty().finally(() => {
      this.#running = null;
    });
  }

  async #writeWhileDirty(): Promise<void> {
    // A burst of changes in one task becomes one write.
    await Promise.resolve();
    while (this.#dirty) {
      this.#dirty = false;
      try {
        await this.#deps.write(this.#serialise());
        this.#lastError = null;
      } catch (error) {
        this.#lastError = error;
        this.#dirty = true;
        this.#deps.notifyFailure();
        return;
      }
    }
  }
}
