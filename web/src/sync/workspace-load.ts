// The two full loads of the workspace: the teacher's (one bootstrap request, or the older
// per-class requests where the service has no bootstrap) and the classroom's snapshot, whose
// courseware list is reconciled with what the native cache really holds.
import type { ApiClient } from '../api/client';
import { isObject } from '../api/errors';
import { applyLoadRules } from '../courseware/reconcile';
import type { SchoolState } from '../data/school-state';
import {
  mapBoundClassroom,
  mapCalls,
  mapClass,
  mapPublications,
  mapRoster,
  mapTeacher,
  type BoundClassroomRecord,
  type ClassRecord,
  type CoursewareFile,
  type RosterRecord,
  type ServiceCall,
  type ServiceClass,
  type ServicePublication,
  type ServiceRoster,
  type ServiceRosterHistoryEntry,
  type ServiceTeacher,
  type TeacherProfile,
} from '../data/service-records';
import type { CacheEntry } from '../native/records';

export const k_default_cache_limit_gb = 20;

export interface LoadOptions {
  readonly signal?: AbortSignal | undefined;
}

export interface TeacherWorkspaceLoad {
  readonly profile: TeacherProfile;
  readonly classes: ClassRecord[];
  readonly files: CoursewareFile[];
  readonly school: SchoolState;
  readonly eventCursor?: string;
}

function record(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function teacherOf(reply: unknown, prior: TeacherProfile | null): TeacherProfile {
  const teacher = record(reply).teacher;
  if (!isObject(teacher) || typeof teacher.id !== 'string') return prior ?? { id: '', teacherNumber: '', name: '', subject: '数学' };
  return mapTeacher(teacher as unknown as ServiceTeacher, prior);
}

export function rosterOf(roster: unknown, history: unknown): RosterRecord {
  return mapRoster(record(roster) as ServiceRoster, list<ServiceRosterHistoryEntry>(history));
}

export async function loadTeacherWorkspace(
  api: ApiClient,
  prior: TeacherProfile | null,
  options: LoadOptions = {},
): Promise<TeacherWorkspaceLoad> {
  const { signal } = options;
  let bootstrap: Record<string, unknown>;
  try {
    bootstrap = record(await api.teacherBootstrap({ signal }));
  } catch (error) {
    if ((error as { status?: unknown })?.status === 404) return loadTeacherWorkspaceByClass(api, prior, options);
    throw error;
  }
  const classes = list<ServiceClass>(bootstrap.classes).map(mapClass);
  const rosters: Record<string, RosterRecord> = {};
  const calls = [];
  const files: CoursewareFile[] = [];
  for (const rawGroup of list<unknown>(bootstrap.groups)) {
    const group = record(rawGroup);
    const classId = typeof group.classId === 'string' ? group.classId : '';
    if (classId === '') continue;
    rosters[classId] = rosterOf(group.roster, group.history);
    let groupCalls = list<ServiceCall>(group.calls);
    if (group.scheduledNextCursor != null && group.scheduledNextCursor !== '') {
      // The bootstrap holds only the first page of scheduled calls.
      groupCalls = list<ServiceCall>(record(await api.listCalls(classId, undefined, { signal })).calls);
    }
    calls.push(...mapCalls(groupCalls, classes));
    files.push(...mapPublications(list<ServicePublication>(group.courseware)));
  }
  const cursor = bootstrap.cursor;
  return {
    profile: teacherOf(bootstrap, prior),
    classes,
    files,
    school: { schema: 1, rosters, calls },
    eventCursor: typeof cursor === 'string' ? cursor : typeof cursor === 'number' ? String(cursor) : '',
  };
}

async function loadTeacherWorkspaceByClass(
  api: ApiClient,
  prior: TeacherProfile | null,
  options: LoadOptions,
): Promise<TeacherWorkspaceLoad> {
  const { signal } = options;
  const [me, classReply] = await Promise.all([api.getTeacher({ signal }), api.listTeacherClasses({ signal })]);
  const classes = list<ServiceClass>(record(classReply).classes).map(mapClass);
  const groups = await Promise.all(
    classes.map(async (item) => {
      const [courseware, roster, history, calls] = await Promise.all([
        api.listClassCourseware(item.id, { signal }),
        api.getRoster(item.id, { signal }),
        api.rosterHistory(item.id, { signal }),
        api.listCalls(item.id, undefined, { signal }),
      ]);
      return { classId: item.id, courseware, roster, history, calls };
    }),
  );
  const rosters: Record<string, RosterRecord> = {};
  const calls = [];
  const files: CoursewareFile[] = [];
  for (const group of groups) {
    rosters[group.classId] = rosterOf(record(group.roster).roster, record(group.history).history);
    calls.push(...mapCalls(list<ServiceCall>(record(group.calls).calls), classes));
    files.push(...mapPublications(list<ServicePublication>(record(group.courseware).courseware)));
  }
  return { profile: teacherOf(me, prior), classes, files, school: { schema: 1, rosters, calls } };
}

export interface ClassroomSnapshotLoad {
  readonly cursor: string;
  readonly classroom: BoundClassroomRecord;
  readonly classes: ClassRecord[];
  readonly files: CoursewareFile[];
  readonly school: SchoolState;
}

export interface ClassroomSnapshotOptions extends LoadOptions {
  readonly previousFiles: readonly CoursewareFile[];
  readonly cacheLimit: number;
  // Answers the cache listing; anything but an array (or a failure) means not checked.
  readonly listCache: () => Promise<unknown>;
}

// The cache listing, or null when it could not be checked.
export async function listedEntries(listCache: () => Promise<unknown>): Promise<CacheEntry[] | null> {
  try {
    const listed = await listCache();
    return Array.isArray(listed) ? (listed as CacheEntry[]) : null;
  } catch {
    return null;
  }
}

export async function loadClassroomSnapshot(api: ApiClient, options: ClassroomSnapshotOptions): Promise<ClassroomSnapshotLoad> {
  const reply = record(await api.classroomSync(null, { signal: options.signal }));
  return classroomFromSnapshot(reply, await listedEntries(options.listCache), options);
}

// Builds the classroom workspace from a full sync reply.
export function classroomFromSnapshot(
  reply: Record<string, unknown>,
  entries: CacheEntry[] | null,
  options: Pick<ClassroomSnapshotOptions, 'previousFiles' | 'cacheLimit'>,
): ClassroomSnapshotLoad {
  const snapshot = record(reply.snapshot);
  const classroom = mapBoundClassroom(record(snapshot.class) as unknown as ServiceClass, options.cacheLimit);
  const classes: ClassRecord[] = [classroom];
  const mapped = mapPublications(list<ServicePublication>(snapshot.courseware), { cacheEntries: entries ?? [], localCache: true });
  const files = applyLoadRules(mapped, entries != null, options.previousFiles);
  const cursor = reply.cursor;
  return {
    cursor: typeof cursor === 'string' ? cursor : typeof cursor === 'number' ? String(cursor) : '',
    classroom,
    classes,
    files,
    school: {
      schema: 1,
      rosters: classroom.id ? { [classroom.id]: rosterOf(snapshot.roster, []) } : {},
      calls: mapCalls(list<ServiceCall>(snapshot.calls), classes),
    },
  };
}
