// The school state (rosters and calls of the classes in view) and the rules the caches apply
// to it: retention (30 days), at most 20 history entries per roster, the privacy deletions.
import { applyPrivacyDeletions } from './privacy';
import type { CallRecord, ClassRecord, RosterRecord } from './service-records';
import type { SentText } from '../ui/shown-text';

export const k_retention_ms = 2_592_000_000;
export const k_history_limit = 20;
export const k_msg_class_left = '你已退出该班级，请重新加入后再操作。';

export interface SchoolState {
  readonly schema: 1;
  readonly rosters: Readonly<Record<string, RosterRecord>>;
  readonly calls: readonly CallRecord[];
}

export function emptySchoolState(): SchoolState {
  return { schema: 1, rosters: {}, calls: [] };
}

export function isSchoolState(value: unknown): value is SchoolState {
  if (value === null || typeof value !== 'object') return false;
  const state = value as Record<string, unknown>;
  return (
    state.schema === 1 &&
    state.rosters !== null &&
    typeof state.rosters === 'object' &&
    !Array.isArray(state.rosters) &&
    Array.isArray(state.calls)
  );
}

// A time as epoch milliseconds or date text is retained when finite and not older than 30 days.
export function isRetained(time: unknown, now: number): boolean {
  let ms: number;
  if (typeof time === 'number') ms = time;
  else if (typeof time === 'string' && time.trim() !== '') ms = Date.parse(time);
  else return false;
  return Number.isFinite(ms) && ms >= now - k_retention_ms;
}

export function pruneSchoolState(state: SchoolState, now: number): SchoolState {
  const calls = state.calls.filter((call) => isRetained(call?.createdAt, now));
  const rosters: Record<string, RosterRecord> = {};
  for (const [classId, roster] of Object.entries(state.rosters)) {
    if (roster === null || typeof roster !== 'object') continue;
    const history = Array.isArray(roster.history) ? roster.history : [];
    rosters[classId] = {
      ...roster,
      history: history
        .filter((entry) => isRetained(entry?.at ?? (entry as { createdAt?: unknown })?.createdAt, now))
        .slice(0, k_history_limit),
    };
  }
  return applyPrivacyDeletions({ ...state, schema: 1, rosters, calls });
}

export function emptyRoster(): RosterRecord {
  return {
    revision: 0,
    students: [],
    privacyDeletions: { studentIds: [], callIds: [] },
    updatedAt: null,
    updatedBy: '',
    history: [],
  };
}

export function rosterOf(state: SchoolState, classId: string): RosterRecord {
  return state.rosters[classId] ?? emptyRoster();
}

export function rosterStudents(state: SchoolState, classId: string): readonly unknown[] {
  return rosterOf(state, classId).students;
}

export function replaceClassCalls(state: SchoolState, classId: string, calls: readonly CallRecord[]): SchoolState {
  return { ...state, calls: [...state.calls.filter((call) => call.classId !== classId), ...calls] };
}

export function replaceCall(state: SchoolState, call: CallRecord): SchoolState {
  return { ...state, calls: state.calls.map((current) => (current.id === call.id ? call : current)) };
}

export function replaceRoster(state: SchoolState, classId: string, roster: RosterRecord): SchoolState {
  return { ...state, rosters: { ...state.rosters, [classId]: roster } };
}

export interface ClassLookup {
  readonly id: string;
  readonly name: SentText;
  readonly number: SentText;
}

export function findClass(
  classId: string,
  classes: readonly ClassRecord[],
  classroom: ClassRecord | null | undefined,
): ClassLookup {
  const joined = classes.find((item) => item.id === classId);
  if (joined != null) return joined;
  if (classroom != null && classroom.id === classId) return classroom;
  return { id: classId, name: '', number: '' };
}

// Operations on a teacher's class fail once the teacher has left it.
export function assertClassJoined(mode: string, classId: string, classes: readonly ClassRecord[]): void {
  if (mode !== 'teacher' || !classes.some((item) => item.id === classId)) throw new Error(k_msg_class_left);
}
