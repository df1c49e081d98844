// The classroom's cursor-based sync: the service answers either a full snapshot (with the
// reason it chose one) or the categories that changed since the cursor.
import type { ApiClient } from '../api/client';
import { ApiError, isObject } from '../api/errors';
import { applyLoadRules } from '../courseware/reconcile';
import type { SchoolState } from '../data/school-state';
import {
  mapBoundClassroom,
  mapCalls,
  mapPublications,
  type BoundClassroomRecord,
  type ClassRecord,
  type CoursewareFile,
  type ServiceCall,
  type ServiceClass,
  type ServicePublication,
} from '../data/service-records';
import { cursorText, isDigitCursor } from './cursor';
import { classroomFromSnapshot, listedEntries, rosterOf, type ClassroomSnapshotLoad } from './workspace-load';

export const k_code_cursor_without_events = 'SYNC_CURSOR_WITHOUT_EVENTS';
export const k_msg_cursor_without_events = '服务器返回了不完整的增量同步结果，软件已拒绝推进游标并将自动重试。';

export interface ClassroomSyncResult extends Omit<ClassroomSnapshotLoad, 'classroom'> {
  readonly classroom: BoundClassroomRecord | null;
  readonly syncMode?: 'full';
  readonly syncReason?: string;
}

export interface ClassroomCurrent {
  readonly classroom: BoundClassroomRecord | null;
  readonly classes: readonly ClassRecord[];
  readonly files: readonly CoursewareFile[];
  readonly school: SchoolState;
  // The cache limit when no classroom is shown yet (the stored one).
  readonly storedCacheLimit: number;
}

export interface ClassroomSyncOptions {
  readonly waitSeconds?: number;
  readonly signal?: AbortSignal | undefined;
  readonly listCache: () => Promise<unknown>;
}

function record(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export async function classroomSyncWithCursor(
  api: ApiClient,
  current: () => ClassroomCurrent,
  cursor: string,
  options: ClassroomSyncOptions,
): Promise<ClassroomSyncResult> {
  const { signal } = options;
  if (cursor === '') {
    const state = current();
    const reply = record(await api.classroomSync(null, { signal }));
    return classroomFromSnapshot(reply, await listedEntries(options.listCache), {
      previousFiles: state.files,
      cacheLimit: state.storedCacheLimit,
    });
  }
  const reply = record(await api.classroomSync(cursor, { signal, waitSeconds: options.waitSeconds ?? 0 }));
  const next = cursorText(reply.cursor);
  const full = reply.mode === 'full';
  const events = reply.events;
  if (
    !full &&
    isDigitCursor(cursor) &&
    isDigitCursor(next) &&
    BigInt(next) > BigInt(cursor) &&
    (!Array.isArray(events) || events.length === 0)
  ) {
    throw new ApiError(k_msg_cursor_without_events, { code: k_code_cursor_without_events });
  }
  const state = current();
  const cacheLimit = state.classroom?.cacheLimit ?? state.storedCacheLimit;
  if (full) {
    const built = classroomFromSnapshot(reply, await listedEntries(options.listCache), { previousFiles: state.files, cacheLimit });
    return { ...built, syncMode: 'full', syncReason: typeof reply.reason === 'string' ? reply.reason : '' };
  }
  const changes = record(reply.changes);
  let classroom = state.classroom;
  let classes = state.classes;
  if (isObject(changes.class)) {
    classroom = mapBoundClassroom(changes.class as unknown as ServiceClass, cacheLimit);
    classes = [classroom];
  }
  const rosters = { ...state.school.rosters };
  if (changes.roster !== undefined && classroom != null && classroom.id) rosters[classroom.id] = rosterOf(changes.roster, []);
  const calls = changes.calls !== undefined ? mapCalls(list<ServiceCall>(changes.calls), classes) : state.school.calls;
  let files = state.files;
  if (changes.courseware !== undefined) {
    const entries = await listedEntries(options.listCache);
    const mapped = mapPublications(list<ServicePublication>(changes.courseware), { cacheEntries: entries ?? [], localCache: true });
    files = applyLoadRules(mapped, entries != null, state.files);
  }
  return { cursor: next, classroom, classes: [...classes], files: [...files], school: { ...state.school, rosters, calls } };
}
