// Cleaning of the tools' activity records (draw histories of the random picker and the like,
// inside the tools' document "qv-plugins-v1"): draws older than 30 days go, at most 30 stay,
// erased students leave the records of their class, and a cleared identity leaves none.
import { recordId } from './privacy';
import { isRetained, type SchoolState } from './school-state';

export const k_tools_document_key = 'qv-plugins-v1';
export const k_draw_limit = 30;

export interface CleanOptions {
  readonly now: number;
  readonly classId?: string | undefined;
  readonly studentIds?: readonly string[] | undefined;
  readonly clear?: boolean | undefined;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A record key names its class as the third element of a JSON array, or as "<classId>:…".
export function recordBelongsTo(key: string, classId: string): boolean {
  if (classId === '') return false;
  if (key.startsWith(`${classId}:`)) return true;
  try {
    const parsed: unknown = JSON.parse(key);
    return Array.isArray(parsed) && parsed[2] === classId;
  } catch {
    return false;
  }
}

function withoutStudents(draw: Json, removed: ReadonlySet<string>): Json {
  if (removed.size === 0 || !Array.isArray(draw.students)) return draw;
  return { ...draw, students: draw.students.filter((student) => !removed.has(recordId(student) ?? '')) };
}

function hasStudents(draw: Json): boolean {
  return Array.isArray(draw.students) && draw.students.length > 0;
}

function cleanRecord(record: Json, affected: boolean, options: CleanOptions, removed: ReadonlySet<string>): Json {
  const clear = options.clear === true;
  const keep = (draw: unknown): Json | null => {
    if (!isObject(draw) || !isRetained(draw.at, options.now)) return null;
    return affected ? withoutStudents(draw, removed) : draw;
  };
  const history = clear
    ? []
    : (record.history as unknown[])
        .map(keep)
        .filter((draw): draw is Json => draw != null && hasStudents(draw))
        .slice(0, k_draw_limit);
  const kept = clear ? null : keep(record.last);
  const next: Json = { ...record, history, last: kept != null && hasStudents(kept) ? kept : null };
  for (const name of ['used', 'excluded'] as const) {
    if (clear) next[name] = [];
    else if (affected && Array.isArray(record[name])) {
      next[name] = (record[name] as unknown[]).filter((id) => !removed.has(String(id)));
    }
  }
  return next;
}

export function cleanToolActivity(document: unknown, options: CleanOptions): unknown {
  if (!isObject(document) || !isObject(document.activities)) return document;
  const removed = new Set((options.studentIds ?? []).map(String));
  const activities: Json = {};
  for (const [tool, records] of Object.entries(document.activities)) {
    if (!isObject(records)) {
      activities[tool] = records;
      continue;
    }
    const cleaned: Json = {};
    for (const [key, record] of Object.entries(records)) {
      if (!isObject(record) || !Array.isArray(record.history)) {
        cleaned[key] = record;
        continue;
      }
      const affected = options.clear === true || recordBelongsTo(key, options.classId ?? '');
      cleaned[key] = cleanRecord(record, affected, options, removed);
    }
    activities[tool] = cleaned;
  }
  return { ...document, activities };
}

// Cleans the tools' document for a school state (or wipes all records with `clear`) and
// writes it back only when its text changed. Every failure is ignored: the tools' data is a
// convenience and the next cleaning repeats the work.
// What the cleaning needs of the storage facade, which calls it on every school cache write: the
// facade passes itself, and this module stays below it.
export interface ToolsDocumentStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  readonly now: () => number;
}

export function cleanToolsForSchool(storage: ToolsDocumentStorage, state: SchoolState | null, options: { clear: boolean }): void {
  try {
    const text = storage.getItem(k_tools_document_key);
    if (text == null) return;
    const now = storage.now();
    const original: unknown = JSON.parse(text);
    let document = cleanToolActivity(original, { now, clear: options.clear });
    for (const [classId, roster] of Object.entries(state?.rosters ?? {})) {
      const studentIds = roster?.privacyDeletions?.studentIds;
      if (!Array.isArray(studentIds) || studentIds.length === 0) continue;
      document = cleanToolActivity(document, { now, classId, studentIds });
    }
    const next = JSON.stringify(document);
    if (next !== JSON.stringify(original)) storage.setItem(k_tools_document_key, next);
  } catch {
    // See above.
  }
}

export function clearAllToolActivity(storage: ToolsDocumentStorage): void {
  cleanToolsForSchool(storage, null, { clear: true });
}
