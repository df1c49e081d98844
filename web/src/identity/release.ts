// The release of the class binding. It is kept pending until the service confirms it: a
// failure never forgets the binding, and the stored key is reused so a retry is the same
// request at the service.
import { isObject } from '../api/errors';
import { removeWithCompanion } from '../storage/facade';
import { emptySchoolState } from '../data/school-state';
import { clearAllToolActivity } from '../data/tool-activity';
import type { IdentityCore } from './identity-core';
import * as texts from './texts';

export interface ReleaseBody {
  readonly adminPassword: string;
  readonly confirmation: string;
}

export const k_release_removed_keys = [
  'qv-mode',
  'qv-classroom',
  'qv-bound-classroom',
  'qv-classes',
  'qv-files',
  'qv-school-v1',
  'qv-remote-school-cache',
  'qv-learning-tasks-v1',
] as const;

export function releaseClassroomBinding(runtime: IdentityCore, body: ReleaseBody, idempotencyKey: string): Promise<unknown> {
  const { inner } = runtime;
  if (inner.releaseInFlight != null) return inner.releaseInFlight;
  const running = runRelease(runtime, body, idempotencyKey);
  inner.releaseInFlight = running;
  const forget = () => {
    if (inner.releaseInFlight === running) inner.releaseInFlight = null;
  };
  running.then(forget, forget);
  return running;
}

async function runRelease(runtime: IdentityCore, body: ReleaseBody, givenKey: string): Promise<unknown> {
  if (!runtime.hasClassroomIdentity && !runtime.classroomReleasePending) throw new Error(texts.k_msg_nothing_to_release);
  if (!body?.adminPassword || body.confirmation !== 'RELEASE') throw new Error(texts.k_msg_release_form_incomplete);
  const key = runtime.classroomReleaseKey || givenKey;
  if (!key) throw new Error(texts.k_msg_release_key_missing);

  runtime.invalidateIdentity();
  runtime.authenticated = false;
  runtime.api.setCredentialKind('classroom');
  runtime.api.setAuthRefresher(null);
  runtime.api.setToken('');
  const revision = runtime.identityRevision;
  let reply: unknown;
  try {
    reply = await runtime.api.releaseClassroomBinding(body.adminPassword, { idempotencyKey: key });
    if (revision !== runtime.identityRevision) throw texts.teacherIdentityChanged();
    const record = isObject(reply) ? reply : {};
    if (record.status !== 'released' || !record.classId || !record.bindingId) throw new Error(texts.k_msg_release_reply_incomplete);
  } catch (error) {
    if (revision !== runtime.identityRevision) throw error;
    await rereadAfterFailure(runtime, key);
    const status = (error as { status?: unknown })?.status;
    if (status === 404 || status === 405) throw new Error(texts.k_msg_release_unsupported, { cause: error });
    throw error;
  }
  confirmRelease(runtime);
  for (const name of k_release_removed_keys) removeWithCompanion(runtime.storage, name);
  clearAllToolActivity(runtime.storage);
  await runtime.storage.flush().catch(() => {});
  return reply;
}

function confirmRelease(runtime: IdentityCore): void {
  runtime.invalidateIdentity();
  runtime.hasClassroomIdentity = false;
  runtime.classroomReleasePending = false;
  runtime.classroomReleaseKey = '';
  runtime.classroomReleaseGeneration += 1;
  runtime.classroomClassId = '';
  runtime.classroomBindingId = '';
  runtime.authenticated = false;
  runtime.classroom = null;
  runtime.classes = [];
  runtime.files = [];
  runtime.school = emptySchoolState();
  runtime.cursor = '';
  runtime.eventCursor = '';
  runtime.eventCursors = undefined;
  runtime.api.setCredentialKind('');
}

// After a failure the native side knows whether the release is still pending; when it cannot
// be asked, the release is assumed pending under the key that was sent.
async function rereadAfterFailure(runtime: IdentityCore, key: string): Promise<void> {
  try {
    const status = runtime.readStatus(await runtime.native.loadDeviceIdentity());
    runtime.takeClassroomStatus(status);
    runtime.authenticated = status.hasClassroomIdentity && !status.classroomReleasePending;
  } catch {
    runtime.classroomReleasePending = true;
    runtime.classroomReleaseKey = key;
    runtime.authenticated = false;
  }
}
