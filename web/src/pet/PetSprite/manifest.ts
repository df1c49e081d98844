// The web pet manifest "/pets/manifest.json": for each species and stage its static picture and
// animation sheets, every image addressed by its hash. A manifest with one malformed image path
// is refused whole (the images are fetched by hash from the update host, so a wrong path is a
// wrong build, not something to guess around); the last good one stays in use and the file is
// asked for again every 12 s.
import { petAssetOrigin } from '../../native/ipc';
import type { PetSheet } from './sheetGeometry';

export const k_manifest_path = '/pets/manifest.json';
export const k_manifest_retry_ms = 12_000;
export const k_asset_address_invalid = '宠物素材地址无效。';

const k_image_path = /^pets\/v1\/([0-9a-f]{64})\.webp$/;

export interface PetAssetSet {
  readonly assets: Readonly<Record<string, string>>;
  readonly motions: Readonly<Record<string, PetSheet>>;
  readonly enhanced: Readonly<Record<string, PetSheet>>;
  readonly count: number;
  readonly error: boolean;
}

export const k_empty_asset_set: PetAssetSet = { assets: {}, motions: {}, enhanced: {}, count: 0, error: false };

// "pets/v1/<hash>.webp" → the shell's address of that file, or an error.
export function petImageAddress(path: unknown, origin: string = petAssetOrigin()): string {
  if (typeof path !== 'string') throw new Error(k_asset_address_invalid);
  const match = k_image_path.exec(path);
  if (match == null) throw new Error(k_asset_address_invalid);
  return `${origin}/${match[1]}.webp`;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value != null && !Array.isArray(value);
}

function members(document: Record<string, unknown>, key: string): Record<string, unknown> {
  const value = document[key];
  if (!isObject(value)) throw new Error(`宠物素材清单缺少 ${key}。`);
  return value;
}

function sheetOf(value: unknown, origin: string, version?: number): PetSheet {
  if (!isObject(value)) throw new Error(k_asset_address_invalid);
  const numbers = ['width', 'height', 'columns', 'rows'] as const;
  for (const key of numbers) {
    const n = value[key];
    if (typeof n !== 'number' || !(n > 0)) throw new Error(`宠物动画表缺少 ${key}。`);
  }
  const sheet = { ...(value as unknown as PetSheet), url: petImageAddress(value.url, origin) };
  return version == null ? sheet : { ...sheet, version };
}

// The checked manifest with its addresses converted; throws on the first malformed part.
export function readPetManifest(document: unknown, origin: string = petAssetOrigin()): PetAssetSet {
  if (!isObject(document)) throw new Error('宠物素材清单无效。');
  const assets: Record<string, string> = {};
  for (const [key, path] of Object.entries(members(document, 'assets'))) {
    assets[key] = petImageAddress(path, origin);
  }
  const motions: Record<string, PetSheet> = {};
  for (const [key, sheet] of Object.entries(members(document, 'motions'))) {
    motions[key] = sheetOf(sheet, origin);
  }
  const enhanced: Record<string, PetSheet> = {};
  for (const [key, sheet] of Object.entries(members(document, 'enhanced'))) {
    enhanced[key] = sheetOf(sheet, origin, 2);
  }
  return { assets, motions, enhanced, count: Object.keys(assets).length, error: false };
}

export interface ManifestStoreDeps {
  readonly fetch: (path: string, init: { signal: AbortSignal }) => Promise<Response>;
  readonly setTimeout: (run: () => void, ms: number) => unknown;
  readonly clearTimeout: (handle: unknown) => void;
}

export interface PetManifestStore {
  subscribe(listener: () => void): () => void;
  getSnapshot(): PetAssetSet;
  // Stops the retries and aborts a fetch in flight (the page is going away).
  close(): void;
}

// Loads the manifest once, and again every 12 s while it fails, keeping the last good one.
export function createPetManifestStore(deps: ManifestStoreDeps): PetManifestStore {
  let snapshot: PetAssetSet = k_empty_asset_set;
  const listeners = new Set<() => void>();
  let controller: AbortController | null = null;
  let retry: unknown = null;
  let closed = false;

  const publish = (next: PetAssetSet) => {
    snapshot = next;
    for (const listener of [...listeners]) listener();
  };

  const load = async () => {
    retry = null;
    controller = new AbortController();
    const signal = controller.signal;
    try {
      const response = await deps.fetch(k_manifest_path, { signal });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      const read = readPetManifest(await response.json());
      if (!closed) publish(read);
    } catch {
      if (closed || signal.aborted) return;
      publish({ ...snapshot, error: true });
      retry = deps.setTimeout(() => void load(), k_manifest_retry_ms);
    }
  };
  void load();

  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,
    close() {
      closed = true;
      controller?.abort();
      if (retry != null) deps.clearTimeout(retry);
    },
  };
}
