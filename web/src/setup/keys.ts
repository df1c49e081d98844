// The idempotency keys of the set-up forms. A key names one attempt: a retry with unchanged
// values reuses it, so the service answers a repeated submit with the first result instead of
// creating a second account or class; any change that makes it a different request renews it.
import type { TeacherTab } from './rules';

export type NewKey = () => string;

export const newUuid: NewKey = () => crypto.randomUUID();

export interface TeacherKeys {
  readonly register: string;
  readonly recovery: string;
}

export function firstTeacherKeys(newKey: NewKey): TeacherKeys {
  return { register: newKey(), recovery: newKey() };
}

// Only the key of the open tab is renewed: an edit on one tab does not change the other request.
export function teacherKeysAfterEdit(keys: TeacherKeys, tab: TeacherTab, newKey: NewKey): TeacherKeys {
  if (tab === 'register') return { ...keys, register: newKey() };
  if (tab === 'recovery') return { ...keys, recovery: newKey() };
  return keys;
}

export type CreationField = 'className' | 'joinPassword' | 'joinConfirm' | 'adminPassword' | 'adminConfirm' | 'confirmed';

const k_creation_request_fields: ReadonlySet<CreationField> = new Set(['className', 'joinPassword', 'adminPassword']);

// The confirmations and the box are not sent, so changing them keeps the same request.
export function creationKeyAfterEdit(key: string, field: CreationField, newKey: NewKey): string {
  return k_creation_request_fields.has(field) ? newKey() : key;
}

// A key bound to the class-release generation: after a change of class the same values are a
// request about another binding and must not reuse the old answer.
export interface GenerationKey {
  readonly key: string;
  readonly generation: number;
}

export function keyForGeneration(current: GenerationKey, generation: number, newKey: NewKey): GenerationKey {
  return current.generation === generation ? current : { key: newKey(), generation };
}

export interface ReleaseKey {
  readonly key: string;
  readonly classId: string;
  readonly password: string;
}

// The key of a release the native side still holds as pending comes first, so a retry after a
// restart repeats the unconfirmed request; otherwise kept while the class and password stay.
export function releaseKeyFor(
  previous: ReleaseKey | null,
  classId: string,
  password: string,
  pendingKey: string,
  newKey: NewKey,
): ReleaseKey {
  if (pendingKey !== '') return { key: pendingKey, classId, password };
  if (previous != null && previous.classId === classId && previous.password === password) return previous;
  return { key: newKey(), classId, password };
}
