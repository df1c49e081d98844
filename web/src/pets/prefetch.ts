// Fills the pet image cache of a teacher's computer ahead of use, one image at a time: the
// catalog pictures first (the wall needs them), then the egg, then the animation sheets. A
// failing image or manifest waits longer each time, so a host that is down is not hammered;
// what is done stays done for as long as the page lives.
import { isObject } from '../api/errors';
import { shownFailure } from '../ui/redact';

export const k_prefetch_step_ms = 75;
export const k_prefetch_max_hashes = 4096;
export const k_msg_manifest_unavailable = '宠物素材清单暂时不可用。';
export const k_msg_manifest_version = '宠物预下载清单版本无效。';
export const k_msg_manifest_invalid = '宠物预下载清单无效。';
export const k_msg_manifest_address = '宠物预下载清单地址无效。';
export const k_msg_catalog_empty = '宠物图鉴清单为空。';
export const k_msg_too_many = '宠物预下载清单数量超限。';

const k_image_path = /^pets\/v1\/([0-9a-f]{64})\.webp$/;

export type PrefetchGroupName = 'catalog' | 'egg' | 'animations';

export interface PrefetchGroup {
  readonly name: PrefetchGroupName;
  readonly hashes: readonly string[];
}

// Wait after the n-th failure (n from 1): 5 s, 10 s, 20 s … at most 300 s.
export function backoffMs(failures: number): number {
  return Math.min(300_000, 5_000 * 2 ** Math.min(Math.max(failures, 1) - 1, 6));
}

function hashOf(path: unknown): string {
  const match = typeof path === 'string' ? k_image_path.exec(path) : null;
  if (match == null) throw new Error(k_msg_manifest_address);
  return match[1]!;
}

function sheetHash(sheet: unknown): string {
  return hashOf(isObject(sheet) ? sheet.url : undefined);
}

const byKey = (a: string, b: string) => a.localeCompare(b);

// The three groups of a web pet manifest, each hash only in the first group that has it.
export function prefetchGroups(document: unknown): PrefetchGroup[] {
  if (!isObject(document) || document.version !== 2) throw new Error(k_msg_manifest_version);
  const { assets, motions, enhanced } = document;
  if (!isObject(assets) || !isObject(motions) || !isObject(enhanced)) throw new Error(k_msg_manifest_invalid);
  const catalog = Object.keys(assets).sort(byKey).map((key) => hashOf(assets[key]));
  const egg = Object.hasOwn(motions, 'egg') ? [sheetHash(motions.egg)] : [];
  const animations = [
    ...Object.keys(motions).filter((key) => key !== 'egg').sort(byKey).map((key) => sheetHash(motions[key])),
    ...Object.keys(enhanced).sort(byKey).map((key) => sheetHash(enhanced[key])),
  ];
  if (catalog.length === 0) throw new Error(k_msg_catalog_empty);
  if (catalog.length + egg.length + animations.length > k_prefetch_max_hashes) throw new Error(k_msg_too_many);
  const seen = new Set<string>();
  const unique = (hashes: string[]) =>
    hashes.filter((hash) => {
      if (seen.has(hash)) return false;
      seen.add(hash);
      return true;
    });
  return [
    { name: 'catalog', hashes: unique(catalog) },
    { name: 'egg', hashes: unique(egg) },
    { name: 'animations', hashes: unique(animations) },
  ];
}

export type PrefetchStatus = 'idle' | 'running' | 'waiting' | 'paused' | 'complete';

export interface PrefetchSnapshot {
  readonly status: PrefetchStatus;
  readonly group: PrefetchGroupName | null;
  readonly done: number;
  readonly total: number;
  readonly error: string;
}

export interface PrefetchDeps {
  // The manifest document, or a rejection with the text to keep.
  readonly readManifest: () => Promise<unknown>;
  readonly prefetch: (hash: string) => Promise<unknown>;
  readonly now: () => number;
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
}

function messageOf(error: unknown): string {
  return shownFailure(error);
}

export class PrefetchRunner {
  readonly #deps: PrefetchDeps;
  #groups: PrefetchGroup[] | null = null;
  readonly #done = new Set<string>();
  readonly #failures = new Map<string, { count: number; dueAt: number }>();
  #manifestFailures = 0;
  #active = false;
  #busy = false;
  #timer: unknown = null;
  #snapshot: PrefetchSnapshot = { status: 'idle', group: null, done: 0, total: 0, error: '' };
  readonly #listeners = new Set<() => void>();

  constructor(deps: PrefetchDeps) {
    this.#deps = deps;
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getSnapshot = (): PrefetchSnapshot => this.#snapshot;

  #report(status: PrefetchStatus, group: PrefetchGroupName | null, error = this.#snapshot.error): void {
    const total = this.#groups?.reduce((sum, item) => sum + item.hashes.length, 0) ?? 0;
    this.#snapshot = { status, group, done: this.#done.size, total, error };
    for (const listener of [...this.#listeners]) listener();
  }

  // Teacher mode and online: go on from where it stopped.
  start(): void {
    if (this.#active) return;
    this.#active = true;
    if (this.#snapshot.status === 'complete') return;
    if (!this.#busy) this.#schedule(0);
  }

  pause(): void {
    if (!this.#active) return;
    this.#active = false;
    this.#clearTimer();
    if (this.#snapshot.status !== 'complete') this.#report('paused', this.#snapshot.group);
  }

  #clearTimer(): void {
    if (this.#timer != null) this.#deps.clearTimeout(this.#timer);
    this.#timer = null;
  }

  #schedule(ms: number): void {
    this.#clearTimer();
    if (!this.#active) return;
    this.#timer = this.#deps.setTimeout(() => {
      this.#timer = null;
      void this.#step();
    }, Math.max(0, ms));
  }

  async #step(): Promise<void> {
    if (!this.#active || this.#busy) return;
    this.#busy = true;
    try {
      const delay = this.#groups == null ? await this.#loadManifest() : await this.#fetchNext();
      if (delay != null) this.#schedule(delay);
    } finally {
      this.#busy = false;
    }
  }

  async #loadManifest(): Promise<number> {
    this.#report('running', null);
    try {
      this.#groups = prefetchGroups(await this.#deps.readManifest());
      this.#report('running', null, '');
      return 0;
    } catch (error) {
      this.#manifestFailures += 1;
      this.#report('waiting', null, messageOf(error));
      return backoffMs(this.#manifestFailures);
    }
  }

  // The delay until the next step, or null when every image is done.
  async #fetchNext(): Promise<number | null> {
    const group = this.#groups!.find((item) => item.hashes.some((hash) => !this.#done.has(hash)));
    if (group == null) {
      this.#report('complete', null);
      return null;
    }
    const now = this.#deps.now();
    const pending = group.hashes.filter((hash) => !this.#done.has(hash));
    const hash = pending.find((item) => (this.#failures.get(item)?.dueAt ?? 0) <= now);
    if (hash == null) {
      const due = Math.min(...pending.map((item) => this.#failures.get(item)?.dueAt ?? now));
      this.#report('waiting', group.name);
      return due - now;
    }
    this.#report('running', group.name);
    try {
      await this.#deps.prefetch(hash);
      this.#done.add(hash);
      this.#failures.delete(hash);
    } catch {
      const count = (this.#failures.get(hash)?.count ?? 0) + 1;
      this.#failures.set(hash, { count, dueAt: this.#deps.now() + backoffMs(count) });
    }
    this.#report(this.#active ? 'running' : 'paused', group.name);
    return k_prefetch_step_ms;
  }
}
