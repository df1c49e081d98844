// The teacher's workspace snapshot in the protected store: what a teacher sees offline. It
// belongs to exactly one owner triple (account, session, teacher); a teacher who signed in
// again has a new session id and does not get the older snapshot.
import { readJson, removeQuietly, type StorageFacade } from '../storage/facade';
import { emptySchoolState, isSchoolState, pruneSchoolState, type SchoolState } from './school-state';
import type { ClassRecord, CoursewareFile, TeacherProfile } from './service-records';

export const k_teacher_workspace_key = 'qv-teacher-workspace-v1';
export const k_msg_teacher_offline_unconfirmed = '当前教师的离线资料尚未确认，请联网后重试。原账号资料已保留。';
export const k_msg_teacher_owner_unknown =
  '本机教师凭据和原账号资料已保留。请联网后重新启动软件，确认当前账号的离线资料。';

export interface TeacherOwner {
  readonly accountId: string;
  readonly sessionId: string;
  readonly teacherId: string;
}

export interface TeacherWorkspace {
  readonly profile: TeacherProfile;
  readonly classes: readonly ClassRecord[];
  readonly files: readonly CoursewareFile[];
  readonly school: SchoolState;
}

export function blankProfile(): TeacherProfile {
  return { id: '', teacherNumber: '', name: '', subject: '数学' };
}

function isText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export function isValidOwner(owner: unknown): owner is TeacherOwner {
  if (owner === null || typeof owner !== 'object') return false;
  const { accountId, sessionId, teacherId } = owner as Record<string, unknown>;
  return isText(accountId) && isText(sessionId) && isText(teacherId);
}

export function sameOwner(a: unknown, b: unknown): boolean {
  return (
    isValidOwner(a) && isValidOwner(b) && a.accountId === b.accountId && a.sessionId === b.sessionId && a.teacherId === b.teacherId
  );
}

function isValidWorkspace(value: unknown, owner: TeacherOwner): value is TeacherWorkspace {
  if (value === null || typeof value !== 'object') return false;
  const workspace = value as Record<string, unknown>;
  const profile = workspace.profile as Record<string, unknown> | null | undefined;
  return (
    profile != null &&
    typeof profile === 'object' &&
    profile.id === owner.teacherId &&
    Array.isArray(workspace.classes) &&
    Array.isArray(workspace.files) &&
    workspace.school !== null &&
    typeof workspace.school === 'object'
  );
}

export function writeTeacherSnapshot(storage: StorageFacade, owner: unknown, workspace: unknown): boolean {
  if (!isValidOwner(owner) || !isValidWorkspace(workspace, owner)) return false;
  const school = isSchoolState(workspace.school) ? pruneSchoolState(workspace.school, storage.now()) : emptySchoolState();
  const { accountId, sessionId, teacherId } = owner;
  const document = {
    schema: 1,
    owner: { accountId, sessionId, teacherId },
    snapshot: { profile: workspace.profile, classes: workspace.classes, files: workspace.files, school },
  };
  try {
    storage.setItem(k_teacher_workspace_key, JSON.stringify(document));
    return true;
  } catch {
    return false;
  }
}

export interface TeacherOfflineStart extends TeacherWorkspace {
  readonly mode: 'teacher';
  readonly authenticated: boolean;
  readonly teacherWorkspaceReady: boolean;
  readonly startupError: Error;
  readonly authenticationError?: string;
}

export function readTeacherSnapshot(
  storage: StorageFacade,
  owner: unknown,
  error: unknown,
  prior: TeacherProfile | null | undefined,
): TeacherOfflineStart {
  const stored = readJson<Record<string, unknown> | null>(storage, k_teacher_workspace_key, null);
  if (
    isValidOwner(owner) &&
    stored != null &&
    stored.schema === 1 &&
    sameOwner(stored.owner, owner) &&
    isValidWorkspace(stored.snapshot, owner)
  ) {
    const { profile, classes, files, school } = stored.snapshot;
    return {
      mode: 'teacher',
      profile,
      classes,
      files,
      school: isSchoolState(school) ? pruneSchoolState(school, storage.now()) : emptySchoolState(),
      authenticated: true,
      teacherWorkspaceReady: true,
      startupError: error as Error,
    };
  }
  const startupError = new Error(k_msg_teacher_offline_unconfirmed, { cause: error });
  const fallback = { mode: 'teacher' as const, classes: [], files: [], school: emptySchoolState(), teacherWorkspaceReady: false, startupError };
  if (isValidOwner(owner) && prior != null && prior.id === owner.teacherId) {
    return { ...fallback, profile: prior, authenticated: true };
  }
  return { ...fallback, profile: blankProfile(), authenticated: false, authenticationError: k_msg_teacher_owner_unknown };
}

// Without a teacher id always; with one only when the stored snapshot is that teacher's.
export function removeTeacherSnapshot(storage: StorageFacade, teacherId?: string): void {
  if (teacherId !== undefined) {
    const stored = readJson<{ owner?: { teacherId?: unknown } } | null>(storage, k_teacher_workspace_key, null);
    if (stored?.owner?.teacherId !== teacherId) return;
  }
  removeQuietly(storage, k_teacher_workspace_key);
}

