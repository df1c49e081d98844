// The start from the local caches when the first load fails: a teacher gets the snapshot of
// the same owner, a classroom the cached data of its bound class only. Nothing of another
// identity or class is ever shown, and an offline start never changes a stored value.
import { readJson, type StorageFacade } from '../storage/facade';
import { k_classroom_key } from './bound-class';
import { emptySchoolState, isSchoolState, type SchoolState } from './school-state';
import type { BoundClassroomRecord, ClassRecord, CoursewareFile, TeacherProfile } from './service-records';
import { blankProfile, readTeacherSnapshot } from './teacher-snapshot';

export const k_msg_classroom_offline_unconfirmed =
  '联网确认当前班级后可继续离线使用。本机凭据和旧班资料均已保留，请联网后重试。';
export const k_classes_key = 'qv-classes';
export const k_files_key = 'qv-files';
export const k_profile_key = 'qv-profile';

export interface OfflineWorkspace {
  readonly mode: 'teacher' | 'classroom';
  readonly authenticated: boolean;
  readonly profile: TeacherProfile;
  readonly classroom: BoundClassroomRecord | null;
  readonly classes: readonly ClassRecord[];
  readonly files: readonly CoursewareFile[];
  readonly school: SchoolState;
  readonly startupError: Error;
  readonly teacherWorkspaceReady?: boolean;
  readonly authenticationError?: string;
}

export interface OfflineStartInput {
  readonly mode: 'teacher' | 'classroom';
  readonly error: unknown;
  readonly classroomClassId: string;
  readonly owner: unknown;
  readonly priorProfile: TeacherProfile | null;
}

function localJson<T>(storage: StorageFacade, key: string, fallback: T): T {
  try {
    const text = storage.local.getItem(key);
    return text == null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

function arrayOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export function offlineStart(storage: StorageFacade, input: OfflineStartInput): OfflineWorkspace {
  if (input.mode === 'teacher') {
    return { ...readTeacherSnapshot(storage, input.owner, input.error, input.priorProfile), classroom: null };
  }
  const classroom = localJson<BoundClassroomRecord | null>(storage, k_classroom_key, null);
  const classId = input.classroomClassId;
  if (classId === '' || classroom == null || typeof classroom !== 'object' || classroom.id !== classId) {
    return {
      mode: 'classroom',
      authenticated: false,
      profile: blankProfile(),
      classroom: null,
      classes: [],
      files: [],
      school: emptySchoolState(),
      startupError: new Error(k_msg_classroom_offline_unconfirmed, { cause: input.error }),
    };
  }
  const cached = readJson<SchoolState | null>(storage, 'qv-remote-school-cache', null);
  const school = isSchoolState(cached) ? cached : emptySchoolState();
  const roster = school.rosters[classId];
  const storedProfile = localJson<TeacherProfile | null>(storage, k_profile_key, null);
  return {
    mode: 'classroom',
    authenticated: true,
    profile: storedProfile != null && typeof storedProfile === 'object' ? storedProfile : blankProfile(),
    classroom,
    classes: arrayOf<ClassRecord>(localJson(storage, k_classes_key, [])).filter((item) => item?.id === classId),
    files: arrayOf<CoursewareFile>(localJson(storage, k_files_key, [])).filter(
      (file) => Array.isArray(file?.classIds) && file.classIds.includes(classId),
    ),
    school: {
      schema: 1,
      rosters: roster != null ? { [classId]: roster } : {},
      calls: school.calls.filter((call) => call.classId === classId),
    },
    startupError: input.error as Error,
  };
}
