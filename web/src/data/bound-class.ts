// The bound class record as it may be kept in plain local storage: never with its passwords,
// recovery code or their digests.
import type { StorageFacade } from '../storage/facade';

export const k_classroom_key = 'qv-classroom';
export const k_secret_fields = [
  'joinPassword',
  'adminPassword',
  'recoveryCode',
  'joinPasswordHash',
  'adminPasswordHash',
  'recoveryCodeHash',
] as const;

export function withoutSecrets<T>(record: T): T {
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return record;
  const copy = { ...(record as Record<string, unknown>) };
  for (const field of k_secret_fields) delete copy[field];
  return copy as T;
}

function writeLocal(storage: StorageFacade, value: unknown): void {
  try {
    storage.local.setItem(k_classroom_key, JSON.stringify(value));
  } catch {
    // The shown record is kept again on its next change.
  }
}

export interface BoundClassPersistence {
  // Whether the identity revision and the shown record are still those of the request.
  readonly stillCurrent: () => boolean;
}

// First cleans what an older version may have stored, then stores the shown record, both
// without secrets, unless the identity or the shown record moved on meanwhile.
export function persistBoundClass(storage: StorageFacade, shown: unknown, guard: BoundClassPersistence): void {
  if (!guard.stillCurrent()) return;
  try {
    const stored = storage.local.getItem(k_classroom_key);
    if (stored != null) writeLocal(storage, withoutSecrets(JSON.parse(stored)));
  } catch {
    // An unreadable stored record is replaced below.
  }
  if (!guard.stillCurrent()) return;
  writeLocal(storage, withoutSecrets(shown));
}
