// The tool store document "qv-plugins-v1" in the protected store: its shape, the empty
// document and the read that discards what cannot be trusted. A document that is not exactly
// of the known schema is dropped whole, never repaired: half a document would mix one
// computer's installations with another's pins.
import { cleanToolActivity, k_tools_document_key } from '../../data/tool-activity';
import type { KeyValueStorage } from '../../storage/facade';

export { k_tools_document_key };
export const k_tools_corrupt_key = `${k_tools_document_key}-corrupt`;

export type DeviceKind = 'teacher-device' | 'classroom-device';

export interface InstallRecord {
  readonly version?: string;
  readonly enabled?: boolean;
  readonly installedAt?: number;
}

export type JsonObject = Readonly<Record<string, unknown>>;

export interface ToolDocument {
  readonly schema: 1;
  readonly devices: Readonly<Record<string, Readonly<Record<string, InstallRecord>>>>;
  readonly preferences: Readonly<Record<string, { readonly favorites?: readonly unknown[] }>>;
  readonly activities: Readonly<Record<string, Readonly<Record<string, unknown>>>>;
  readonly teachingSync: Readonly<Record<string, Readonly<Record<string, unknown>>>>;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function emptyToolDocument(): ToolDocument {
  return { schema: 1, devices: {}, preferences: {}, activities: {}, teachingSync: {} };
}

// The document a parsed value stands for, or null when it must be discarded.
export function acceptToolDocument(value: unknown): ToolDocument | null {
  if (!isPlainObject(value) || value.schema !== 1) return null;
  if (!isPlainObject(value.devices) || !isPlainObject(value.preferences) || !isPlainObject(value.activities)) return null;
  // `teachingSync` came later: a document without one (or with a damaged one) keeps everything else.
  const teachingSync = isPlainObject(value.teachingSync) ? value.teachingSync : {};
  return { ...(value as object), teachingSync } as ToolDocument;
}

export interface ReadStorage extends KeyValueStorage {
  readonly now: () => number;
  // Old companions live only in plain local storage.
  readonly local: KeyValueStorage;
}

// Reads the document afresh. Throws only when the storage itself throws; the caller decides
// what a failed read means (the snapshot keeps its last value, a change is refused).
export function readToolDocument(storage: ReadStorage): ToolDocument {
  storage.local.removeItem(k_tools_corrupt_key);
  const text = storage.getItem(k_tools_document_key);
  if (text == null) return emptyToolDocument();
  let document: ToolDocument | null = null;
  try {
    document = acceptToolDocument(JSON.parse(text));
  } catch {
    document = null;
  }
  if (document == null) {
    storage.removeItem(k_tools_document_key);
    return emptyToolDocument();
  }
  return cleanToolActivity(document, { now: storage.now() }) as ToolDocument;
}

// Objects of the document (devices of a kind, activities of a tool, …): a stored value that is
// not an object reads as empty.
export function objectAt(value: unknown): Readonly<Record<string, unknown>> {
  return isPlainObject(value) ? value : {};
}
