// The service's privacy deletions applied to a school state: the class's roster loses the
// erased students, its history entries lose their labels (a label may name a pupil), and the
// class's calls that were erased or name an erased student go. Pure; shared by the caches and
// the class store so both apply exactly one rule.
import type { CallRecord, RosterRecord } from './service-records';

export const k_privacy_history_label = '更新学生名单';

export interface PrivacyState {
  readonly rosters: Readonly<Record<string, RosterRecord>>;
  readonly calls: readonly CallRecord[];
}

export function recordId(value: unknown): string | null {
  if (value === null || typeof value !== 'object') return null;
  const id = (value as { id?: unknown }).id;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item) => typeof item === 'string' || typeof item === 'number').map(String) : [];
}

export function applyPrivacyDeletions<S extends PrivacyState>(state: S): S {
  let rosters = state.rosters;
  let calls = state.calls;
  for (const [classId, roster] of Object.entries(state.rosters)) {
    const studentIds = new Set(listOf(roster?.privacyDeletions?.studentIds));
    const callIds = new Set(listOf(roster?.privacyDeletions?.callIds));
    if (studentIds.size === 0 && callIds.size === 0) continue;
    const students = Array.isArray(roster.students) ? roster.students : [];
    const history = Array.isArray(roster.history) ? roster.history : [];
    rosters = {
      ...rosters,
      [classId]: {
        ...roster,
        students: students.filter((student) => !studentIds.has(recordId(student) ?? '')),
        history: history.map((entry) => ({ ...entry, label: k_privacy_history_label })),
      },
    };
    calls = calls.filter((call) => {
      if (call.classId !== classId) return true;
      if (callIds.has(String(call.id))) return false;
      const named = Array.isArray(call.students) ? call.students : [];
      return !named.some((student) => studentIds.has(recordId(student) ?? ''));
    });
  }
  if (rosters === state.rosters && calls === state.calls) return state;
  return { ...state, rosters, calls };
}
