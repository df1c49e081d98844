// Forgetting an identity and the teacher's sign-out. Both remove every cache that could show
// the old identity's data and flush the protected store, and both stop as soon as another
// identity took over meanwhile, so nothing of a new sign-in is removed.
import { k_code_local_sign_out_failed } from '../api/errors';
import { removeQuietly, removeWithCompanion } from '../storage/facade';
import { clearAllToolActivity } from '../data/tool-activity';
import { removeTeacherSnapshot } from '../data/teacher-snapshot';
import type { DeviceTokenKind } from '../native/records';
import { k_profile_key, type IdentityCore } from './identity-core';
import { teacherIdentityChanged } from './texts';

export interface LogoutOptions {
  readonly purgeAccountData?: boolean;
  readonly expectedTeacherId?: string;
  readonly expectedIdentityRevision?: number;
}

export async function clearIdentity(runtime: IdentityCore, kind: string): Promise<void> {
  let revision: number;
  if (kind === 'teacher') {
    runtime.teacherReset();
    revision = runtime.identityRevision;
    removeTeacherSnapshot(runtime.storage);
    removeQuietly(runtime.storage, 'qv-remote-school-cache');
    removeQuietly(runtime.storage, 'qv-school-v1');
    clearAllToolActivity(runtime.storage);
    await Promise.allSettled([runtime.deleteToken('teacher-refresh'), runtime.deleteToken('teacher')]);
  } else {
    runtime.invalidateIdentity();
    revision = runtime.identityRevision;
    runtime.hasClassroomIdentity = false;
    runtime.classroomClassId = '';
    runtime.classroomBindingId = '';
    if (runtime.mode === kind) {
      runtime.api.setCredentialKind('');
      runtime.api.setToken('');
      runtime.authenticated = false;
    }
    await runtime.deleteToken(kind as DeviceTokenKind);
  }
  if (revision !== runtime.identityRevision) throw teacherIdentityChanged();
  removeQuietly(runtime.storage, 'qv-remote-school-cache');
  removeQuietly(runtime.storage, 'qv-school-v1');
  clearAllToolActivity(runtime.storage);
  await runtime.storage.flush();
  if (revision !== runtime.identityRevision) throw teacherIdentityChanged();
}

function storedProfileId(runtime: IdentityCore): string {
  const id = runtime.storedProfile()?.id;
  return typeof id === 'string' ? id : '';
}

export async function logoutTeacher(runtime: IdentityCore, options: LogoutOptions = {}): Promise<void> {
  const { inner, storage } = runtime;
  const teacherId = inner.owner?.teacherId || storedProfileId(runtime);
  if (options.expectedTeacherId !== undefined && options.expectedTeacherId !== teacherId) throw teacherIdentityChanged();
  if (options.expectedIdentityRevision !== undefined && options.expectedIdentityRevision !== runtime.identityRevision) {
    throw teacherIdentityChanged();
  }
  const kept = {
    hasSession: runtime.hasTeacherSession,
    session: runtime.teacherSession,
    owner: inner.owner,
    profile: inner.teacherProfile,
    ready: runtime.teacherWorkspaceReady,
  };
  const wasTeacherMode = runtime.mode === 'teacher';
  const generation = runtime.teacherReset();
  try {
    await runtime.api.logoutTeacher();
  } catch (error) {
    if ((error as { code?: unknown })?.code === k_code_local_sign_out_failed && generation === inner.teacherGeneration) {
      // The credentials are still on this computer: the teacher stays signed in, and the next
      // request fetches a new access token through the refresher.
      runtime.hasTeacherSession = kept.hasSession;
      runtime.teacherSession = kept.session;
      inner.owner = kept.owner;
      inner.teacherProfile = kept.profile;
      runtime.teacherWorkspaceReady = kept.ready;
      if (wasTeacherMode) {
        runtime.installTeacherCredentials();
        runtime.authenticated = kept.hasSession;
      }
    }
    throw error;
  }
  if (generation !== inner.teacherGeneration) throw teacherIdentityChanged();
  if (options.purgeAccountData === true && teacherId !== '') {
    await runtime.purgeAccountData(teacherId);
    if (generation !== inner.teacherGeneration) throw teacherIdentityChanged();
  }
  removeTeacherSnapshot(storage);
  const keys = ['qv-classes', 'qv-files', 'qv-remote-school-cache', 'qv-school-v1', 'qv-learning-tasks-v1', 'qv-mode'];
  if (teacherId !== '') keys.push(`qv-subjects-v1:${encodeURIComponent(teacherId)}`);
  for (const key of keys) removeWithCompanion(storage, key);
  clearAllToolActivity(storage);
  try {
    storage.local.removeItem('qv-plugins-v1-corrupt');
  } catch {
    // Nothing kept there.
  }
  await storage.flush();
  if (generation !== inner.teacherGeneration) throw teacherIdentityChanged();
  removeWithCompanion(storage, k_profile_key);
}
