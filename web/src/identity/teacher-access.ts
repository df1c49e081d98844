// The teacher's access refresh, installed as the API client's refresher while the teacher mode
// is active: a token due within five minutes is renewed once for every request that finds it
// due, and a refused refresh signs the teacher out and records why.
import { isObject } from '../api/errors';
import { k_refresh_margin_ms, type IdentityCore } from './identity-core';
import { k_auth_teacher_expired, k_msg_sign_in_incomplete, signInFirst, teacherIdentityChanged } from './texts';
import { ApiError } from '../api/errors';

function expiresAt(session: Record<string, unknown> | null): number {
  const text = session?.accessExpiresAt;
  return typeof text === 'string' ? Date.parse(text) : Number.NaN;
}

export function refreshTeacherAccess(runtime: IdentityCore, options: { force: boolean }): Promise<unknown> {
  const { inner } = runtime;
  if (!runtime.hasTeacherSession) return Promise.reject(signInFirst());
  if (!options.force && inner.teacherToken !== '' && expiresAt(runtime.teacherSession) - runtime.now() > k_refresh_margin_ms) {
    return Promise.resolve(runtime.teacherSession);
  }
  if (inner.refreshInFlight != null) return inner.refreshInFlight;

  const generation = inner.teacherGeneration;
  const running = (async () => {
    let reply: unknown;
    try {
      reply = await runtime.api.refreshTeacherSession();
    } catch (error) {
      if (generation !== inner.teacherGeneration) throw teacherIdentityChanged();
      if ((error as { status?: unknown })?.status === 401) await signOutExpired(runtime);
      throw error;
    }
    if (generation !== inner.teacherGeneration || !runtime.hasTeacherSession) throw teacherIdentityChanged();
    const record = isObject(reply) ? reply : {};
    const session = isObject(record.session) ? record.session : null;
    if (session == null || typeof session.accessToken !== 'string' || session.accessToken === '') {
      throw new ApiError(k_msg_sign_in_incomplete);
    }
    runtime.acceptSessionReply(record, session);
    if (runtime.mode === 'teacher') {
      runtime.authenticated = true;
      runtime.api.setToken(inner.teacherToken);
    }
    return runtime.teacherSession;
  })();
  inner.refreshInFlight = running;
  const forget = () => {
    if (inner.refreshInFlight === running) inner.refreshInFlight = null;
  };
  running.then(forget, forget);
  return running;
}

// Records the expiry only when the sign-out itself was the one change of identity, so a
// sign-in that raced it is not reported as an expired session.
async function signOutExpired(runtime: IdentityCore): Promise<void> {
  const { inner } = runtime;
  const teacherId = inner.owner?.teacherId ?? '';
  const generation = inner.teacherGeneration;
  const revision = runtime.identityRevision;
  await runtime.clear('teacher').catch(() => {});
  if (inner.teacherGeneration !== generation + 1 || runtime.identityRevision !== revision + 1) throw teacherIdentityChanged();
  if (teacherId !== '') inner.sessionExpiry = { teacherId, previousRevision: revision, revision: runtime.identityRevision };
  runtime.authenticationError = k_auth_teacher_expired;
}
