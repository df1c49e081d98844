// The application runtime: the one object that knows which identity is active, holds the
// teacher's access token and session facts, owns the API client, decides the mode, performs
// the first load of the workspace and changes identity so that nothing of an old one applies.
//
// Every change of identity advances `identityRevision`; asynchronous work notes it before each
// step and drops its result when it moved. The teacher generation does the same for work that
// concerns only the teacher identity (refresh, sign-in, sign-out).
import { ApiClient } from '../api/client';
import { isObject } from '../api/errors';
import * as bridge from '../native/bridge';
import type { DeviceTokenKind, TeacherCacheOwner } from '../native/records';
import { offlineStart } from '../data/offline-start';
import { emptySchoolState, type SchoolState } from '../data/school-state';
import { mapTeacher, type BoundClassroomRecord, type ClassRecord, type CoursewareFile, type TeacherProfile } from '../data/service-records';
import { k_classroom_key } from '../data/bound-class';
import { blankProfile, isValidOwner, writeTeacherSnapshot } from '../data/teacher-snapshot';
import { readJson, writeJson, type StorageFacade } from '../storage/facade';
import type { ProtectedStore } from '../storage/protected-store';
import { createWindowProtectedStore, createWindowStorage } from '../storage/window-store';
import { loadClassroomSnapshot, loadTeacherWorkspace, k_default_cache_limit_gb, type TeacherWorkspaceLoad } from '../sync/workspace-load';
import { k_profile_key, k_refresh_margin_ms, type IdentityCore, type Mode, type RuntimeInner, type RuntimeNative, type SessionExpiry } from './identity-core';
import { readIdentityStatus, type ReadIdentityStatus } from './identity-status';
import { releaseClassroomBinding, type ReleaseBody } from './release';
import { clearIdentity, logoutTeacher, type LogoutOptions } from './sign-out';
import { refreshTeacherAccess } from './teacher-access';
import * as texts from './texts';

export { k_profile_key, k_refresh_margin_ms };
export type { Mode, RuntimeInner, RuntimeNative, SessionExpiry };
export const k_mode_key = 'qv-mode';
export const k_cache_limit_key = 'qv-cache-limit';
export const k_files_key = 'qv-files';
export const k_deletion_pending_prefix = 'qv-teacher-delete-pending:';

export const nativeRuntimeCommands: RuntimeNative = {
  loadDeviceIdentity: () => bridge.loadDeviceIdentity(),
  deleteDeviceToken: (kind) => bridge.deleteDeviceToken(kind),
  listCoursewareCache: () => bridge.listCoursewareCache(),
};

export interface RuntimeDeps {
  readonly store?: ProtectedStore;
  readonly storage?: StorageFacade;
  readonly api?: ApiClient;
  readonly native?: RuntimeNative;
  // The teacher account views supply these; until then recovery has nothing to do and the
  // purge removes nothing beyond what sign-out removes itself.
  readonly recoverAccountDeletions?: (runtime: Runtime) => Promise<void>;
  readonly purgeAccountData?: (runtime: Runtime, teacherId: string) => Promise<void>;
  readonly now?: () => number;
}

export interface LoadedWorkspace {
  readonly profile?: TeacherProfile;
  readonly classes?: readonly ClassRecord[];
  readonly files?: readonly CoursewareFile[];
  readonly school?: SchoolState;
  readonly classroom?: BoundClassroomRecord | null;
}

export class Runtime implements IdentityCore {
  remote = true;
  readonly api: ApiClient;
  readonly storage: StorageFacade;
  readonly native: RuntimeNative;
  readonly now: () => number;
  deviceId = '';
  classroomDeviceId = '';
  deviceName = '';
  hasTeacherSession = false;
  hasClassroomIdentity = false;
  classroomReleasePending = false;
  classroomReleaseKey = '';
  classroomReleaseGeneration = 0;
  classroomClassId = '';
  classroomBindingId = '';
  teacherSession: Record<string, unknown> | null = null;
  teacherWorkspaceReady = false;
  identityRevision = 0;
  mode: Mode | '' = '';
  authenticated = false;
  authenticationError?: string | undefined;
  startupError?: Error | undefined;
  fatalError?: string | undefined;
  cursor = '';
  eventCursor = '';
  eventCursors: { teacher?: string } | undefined = {};
  cacheRetentionSnapshot: { identityRevision: number; classroomId: string } | null = null;
  accountDeletionRecovery: Promise<void> = Promise.resolve();
  profile: TeacherProfile | null = null;
  classes: readonly ClassRecord[] = [];
  files: readonly CoursewareFile[] = [];
  school: SchoolState = emptySchoolState();
  classroom: BoundClassroomRecord | null = null;

  readonly inner: RuntimeInner = {
    teacherToken: '',
    teacherGeneration: 0,
    owner: null,
    teacherProfile: null,
    refreshInFlight: null,
    sessionExpiry: null,
    releaseInFlight: null,
    recoveryInFlight: null,
  };
  readonly #deps: RuntimeDeps;
  readonly #refresher = (options: { force: boolean }) => refreshTeacherAccess(this, options);

  constructor(api: ApiClient, storage: StorageFacade, deps: RuntimeDeps = {}) {
    this.api = api;
    this.storage = storage;
    this.native = deps.native ?? nativeRuntimeCommands;
    this.now = deps.now ?? (() => Date.now());
    this.#deps = deps;
  }

  get owner(): TeacherCacheOwner | null {
    return this.inner.owner;
  }

  // --- shared steps ---

  invalidateIdentity(): void {
    this.inner.sessionExpiry = null;
    this.identityRevision += 1;
    this.cacheRetentionSnapshot = null;
    this.api.invalidateIdentity();
  }

  teacherReset(): number {
    this.inner.teacherGeneration += 1;
    this.invalidateIdentity();
    this.inner.refreshInFlight = null;
    this.hasTeacherSession = false;
    this.teacherSession = null;
    this.inner.owner = null;
    this.inner.teacherProfile = null;
    this.inner.teacherToken = '';
    this.teacherWorkspaceReady = false;
    this.api.setAuthRefresher(null);
    if (this.mode === 'teacher') {
      this.api.setCredentialKind('');
      this.api.setToken('');
      this.authenticated = false;
    }
    return this.inner.teacherGeneration;
  }

  // Takes the session, owner, profile and token of a sign-in or refresh reply.
  acceptSessionReply(reply: Record<string, unknown>, session: Record<string, unknown>): void {
    const { accessToken, ...rest } = session;
    this.teacherSession = rest;
    this.inner.teacherToken = typeof accessToken === 'string' ? accessToken : '';
    const teacher = isObject(reply.teacher) ? reply.teacher : null;
    const owner = { accountId: session.accountId, sessionId: session.id, teacherId: teacher?.id };
    if (isValidOwner(owner)) this.inner.owner = owner;
    if (teacher != null && typeof teacher.id === 'string' && teacher.id !== '') {
      this.inner.teacherProfile = mapTeacher(teacher as never);
    }
  }

  installTeacherCredentials(): void {
    this.api.setCredentialKind('teacher');
    this.api.setToken(this.inner.teacherToken);
    this.api.setAuthRefresher(this.#refresher);
  }

  async deleteToken(kind: DeviceTokenKind): Promise<void> {
    await this.native.deleteDeviceToken(kind);
  }

  readStatus(value: unknown): ReadIdentityStatus {
    return readIdentityStatus(value);
  }

  takeClassroomStatus(status: ReadIdentityStatus): void {
    this.classroomReleasePending = status.classroomReleasePending;
    this.classroomReleaseKey = status.classroomReleaseKey;
    this.hasClassroomIdentity = status.hasClassroomIdentity;
  }

  storedProfile(): TeacherProfile | null {
    const stored = readJson<unknown>(this.storage, k_profile_key, null);
    return isObject(stored) ? (stored as TeacherProfile) : null;
  }

  // Whether a load or the offline start gave the workspace (else the root shows the caches).
  workspaceCopied = false;

  copyWorkspace(workspace: LoadedWorkspace): void {
    this.workspaceCopied = true;
    if (workspace.profile !== undefined) this.profile = workspace.profile;
    if (workspace.classes !== undefined) this.classes = workspace.classes;
    if (workspace.files !== undefined) this.files = workspace.files;
    if (workspace.school !== undefined) this.school = workspace.school;
    if (workspace.classroom !== undefined) this.classroom = workspace.classroom;
  }

  // --- operations ---

  use(mode: Mode): void {
    if (this.classroomReleasePending) throw new Error(texts.k_msg_release_pending);
    if (mode !== this.mode) this.invalidateIdentity();
    this.mode = mode;
    if (mode === 'teacher') {
      this.installTeacherCredentials();
      this.authenticated = this.hasTeacherSession;
      return;
    }
    this.api.setCredentialKind('classroom');
    this.api.setToken('');
    this.api.setAuthRefresher(null);
    this.authenticated = this.hasClassroomIdentity;
  }

  async activate(mode: string): Promise<void> {
    if (mode !== 'classroom') throw new Error(texts.k_msg_teacher_needs_account);
    this.invalidateIdentity();
    this.authenticated = false;
    const revision = this.identityRevision;
    const status = this.readStatus(await this.native.loadDeviceIdentity());
    if (revision !== this.identityRevision) throw texts.teacherIdentityChanged();
    this.takeClassroomStatus(status);
    if (status.classroomReleasePending) throw new Error(texts.k_msg_release_pending);
    if (!status.hasClassroomIdentity) throw new Error(texts.k_msg_classroom_not_stored);
    this.classroomClassId = status.classroomClassId;
    this.classroomBindingId = status.classroomBindingId;
    this.mode = 'classroom';
    this.authenticated = true;
    this.api.setCredentialKind('classroom');
    this.api.setAuthRefresher(null);
    this.api.setToken('');
  }

  async activateTeacher<T>(reply: T): Promise<T> {
    const record: Record<string, unknown> = isObject(reply) ? reply : {};
    const session = isObject(record.session) ? record.session : null;
    if (session == null || typeof session.accessToken !== 'string' || session.accessToken === '') {
      throw new Error(texts.k_msg_sign_in_incomplete);
    }
    const generation = this.teacherReset();
    await this.deleteToken('teacher').catch(() => {});
    if (generation !== this.inner.teacherGeneration) throw texts.teacherIdentityChanged();
    this.acceptSessionReply(record, session);
    this.profile = this.inner.teacherProfile ?? blankProfile();
    this.hasTeacherSession = true;
    this.mode = 'teacher';
    this.authenticated = true;
    this.installTeacherCredentials();
    return reply;
  }

  async loadTeacherWorkspace(prior: TeacherProfile | null = this.storedProfile()): Promise<TeacherWorkspaceLoad> {
    const revision = this.identityRevision;
    const workspace = await loadTeacherWorkspace(this.api, prior);
    if (revision !== this.identityRevision || !this.hasTeacherSession) throw texts.teacherIdentityChanged();
    this.copyWorkspace(workspace);
    if (workspace.eventCursor) this.eventCursor = workspace.eventCursor;
    this.teacherWorkspaceReady = true;
    writeTeacherSnapshot(this.storage, this.inner.owner, workspace);
    writeJson(this.storage, 'qv-remote-school-cache', workspace.school);
    return workspace;
  }

  persistTeacherWorkspace(workspace: LoadedWorkspace, options: { verifiedIdentityRevision?: number } = {}): boolean {
    if (!this.authenticated || !this.hasTeacherSession || this.mode !== 'teacher') return false;
    const verified = options.verifiedIdentityRevision;
    if (verified !== undefined ? verified !== this.identityRevision : !this.teacherWorkspaceReady) return false;
    const written = writeTeacherSnapshot(this.storage, this.inner.owner, workspace);
    if (written && verified !== undefined) this.teacherWorkspaceReady = true;
    return written;
  }

  isTeacherSessionExpiry(teacherId: string, revision: number): boolean {
    const expiry = this.inner.sessionExpiry;
    return expiry != null && expiry.teacherId === teacherId && expiry.previousRevision === revision && expiry.revision === this.identityRevision;
  }

  recoverAccountDeletions(): Promise<void> {
    if (this.inner.recoveryInFlight != null) return this.inner.recoveryInFlight;
    const worker = this.#deps.recoverAccountDeletions;
    const running = (worker == null ? Promise.resolve() : worker(this)).finally(() => {
      if (this.inner.recoveryInFlight === running) this.inner.recoveryInFlight = null;
      if (!deletionPending(this.storage, null)) this.#forgetDeletionNotice();
    });
    this.inner.recoveryInFlight = running;
    this.accountDeletionRecovery = running;
    return running;
  }

  async purgeAccountData(teacherId: string): Promise<void> {
    await this.#deps.purgeAccountData?.(this, teacherId);
  }

  releaseClassroomBinding(body: ReleaseBody, idempotencyKey: string): Promise<unknown> {
    return releaseClassroomBinding(this, body, idempotencyKey);
  }

  clear(kind: string): Promise<void> {
    return clearIdentity(this, kind);
  }

  async logoutTeacher(options: LogoutOptions = {}): Promise<void> {
    await logoutTeacher(this, options);
    // A sign-out with the purge is the end of a deletion: its notice from the start is done.
    if (options.purgeAccountData === true) this.#forgetDeletionNotice();
  }

  #forgetDeletionNotice(): void {
    if (this.authenticationError === texts.k_auth_deletion_pending) this.authenticationError = undefined;
  }

  refreshTeacherAccess(options: { force: boolean }): Promise<unknown> {
    return this.#refresher(options);
  }
}

// A pending account deletion of `teacherId` (or of anyone without one); unreadable storage
// counts as pending, so a half-finished deletion is never skipped.
export function deletionPending(storage: StorageFacade, teacherId: string | null): boolean {
  try {
    const local = storage.local as Storage;
    if (teacherId != null) return local.getItem(k_deletion_pending_prefix + teacherId) != null;
    for (let i = 0; i < local.length; i += 1) {
      if (local.key(i)?.startsWith(k_deletion_pending_prefix)) return true;
    }
    return false;
  } catch {
    return true;
  }
}

function keepsBoundClassroom(storage: StorageFacade): boolean {
  return isObject(readJson<unknown>(storage, k_classroom_key, null));
}

function storedMode(storage: StorageFacade): Mode | '' {
  const mode = readJson<unknown>(storage, k_mode_key, '');
  return mode === 'teacher' || mode === 'classroom' ? mode : '';
}

export function storedCacheLimit(storage: StorageFacade): number {
  const limit = readJson<unknown>(storage, k_cache_limit_key, k_default_cache_limit_gb);
  return typeof limit === 'number' && Number.isFinite(limit) && limit > 0 ? limit : k_default_cache_limit_gb;
}

export async function buildRuntime(deps: RuntimeDeps = {}): Promise<Runtime> {
  const now = deps.now ?? (() => Date.now());
  const store = deps.store ?? createWindowProtectedStore(now);
  try {
    await store.open();
  } catch (cause) {
    throw new texts.StartupError('private-cache', cause);
  }
  const storage = deps.storage ?? createWindowStorage(store, now);
  const api = deps.api ?? new ApiClient();
  const runtime = new Runtime(api, storage, { ...deps, now });

  let status: ReadIdentityStatus;
  try {
    status = readIdentityStatus(await runtime.native.loadDeviceIdentity());
  } catch (error) {
    runtime.fatalError = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
    runtime.deviceId = '';
    runtime.authenticated = false;
    return runtime;
  }
  await startFromStatus(runtime, status);
  return runtime;
}

async function startFromStatus(runtime: Runtime, status: ReadIdentityStatus): Promise<void> {
  const { storage } = runtime;
  runtime.deviceId = status.deviceId;
  runtime.classroomDeviceId = status.classroomDeviceId;
  runtime.deviceName = status.deviceName;
  runtime.hasTeacherSession = status.hasTeacherSession;
  runtime.inner.owner = status.teacherCacheOwner;
  runtime.takeClassroomStatus(status);
  runtime.classroomClassId = status.classroomClassId;
  runtime.classroomBindingId = status.classroomBindingId;

  let mode: Mode | '' = storedMode(storage);
  if (status.hasClassroomIdentity) mode = 'classroom';
  else if (status.hasTeacherSession || status.hasLegacyTeacherToken) mode = 'teacher';
  runtime.mode = mode;
  runtime.authenticated = status.classroomReleasePending
    ? false
    : mode === 'classroom'
      ? status.hasClassroomIdentity
      : mode === 'teacher' && status.hasTeacherSession;

  if (status.teacherSessionCorrupted) {
    runtime.teacherReset();
    await Promise.allSettled([runtime.deleteToken('teacher-refresh'), runtime.deleteToken('teacher')]);
    runtime.authenticationError = texts.k_auth_teacher_corrupted;
  }
  if (status.hasLegacyTeacherToken && !runtime.hasTeacherSession) {
    await runtime.deleteToken('teacher').catch(() => {});
    runtime.authenticationError = texts.k_auth_legacy_teacher;
  }
  const pending =
    mode === 'teacher' && runtime.hasTeacherSession && deletionPending(storage, runtime.inner.owner?.teacherId ?? null);
  void runtime.recoverAccountDeletions().catch(() => {});
  if (pending) {
    runtime.authenticated = false;
    runtime.authenticationError = texts.k_auth_deletion_pending;
    return;
  }
  if (status.classroomReleasePending) {
    runtime.mode = 'classroom';
    return;
  }
  if (mode === 'classroom' && !status.hasClassroomIdentity && keepsBoundClassroom(storage)) {
    // The class this computer showed is still on record but its credentials are gone: the
    // service refused them (another computer recovered the class) and they were dropped.
    // Neither a confirmed release nor a destroyed class leaves the record behind.
    runtime.authenticationError = texts.k_auth_classroom_recover;
  }
  if (mode === '' || (mode === 'classroom' && !status.hasClassroomIdentity) || (mode === 'teacher' && !runtime.hasTeacherSession)) {
    return;
  }
  // `use` notices no change of mode here; the client still needs its credentials.
  runtime.mode = '';
  runtime.use(mode);
  await firstLoad(runtime, mode);
}

async function firstLoad(runtime: Runtime, mode: Mode): Promise<void> {
  const { storage } = runtime;
  try {
    if (mode === 'teacher') {
      await runtime.refreshTeacherAccess({ force: true });
      await runtime.loadTeacherWorkspace(runtime.storedProfile());
      return;
    }
    const snapshot = await loadClassroomSnapshot(runtime.api, {
      previousFiles: readJson<CoursewareFile[]>(storage, k_files_key, []),
      cacheLimit: storedCacheLimit(storage),
      listCache: () => runtime.native.listCoursewareCache(),
    });
    const status = readIdentityStatus(await runtime.native.loadDeviceIdentity());
    runtime.takeClassroomStatus(status);
    if (status.classroomReleasePending || !status.hasClassroomIdentity) {
      runtime.invalidateIdentity();
      runtime.authenticated = false;
      runtime.authenticationError = status.classroomReleasePending ? texts.k_msg_release_pending : texts.k_auth_classroom_invalid;
      return;
    }
    runtime.classroomClassId = status.classroomClassId;
    runtime.classroomBindingId = status.classroomBindingId;
    if (status.classroomClassId !== '' && status.classroomClassId !== snapshot.classroom.id) {
      throw new Error(texts.k_msg_class_changed);
    }
    runtime.copyWorkspace(snapshot);
    runtime.cursor = snapshot.cursor;
    runtime.cacheRetentionSnapshot = { identityRevision: runtime.identityRevision, classroomId: snapshot.classroom.id };
    writeJson(storage, 'qv-remote-school-cache', snapshot.school);
  } catch (error) {
    if ((error as { status?: unknown })?.status === 401) {
      await runtime.clear(mode).catch(() => {});
      runtime.mode = mode;
      runtime.authenticationError = mode === 'teacher' ? texts.k_auth_teacher_expired : texts.k_auth_classroom_recover;
      return;
    }
    const offline = offlineStart(storage, {
      mode,
      error,
      classroomClassId: runtime.classroomClassId,
      owner: runtime.inner.owner,
      priorProfile: runtime.storedProfile(),
    });
    runtime.copyWorkspace(offline);
    runtime.startupError = offline.startupError;
    if (offline.authenticationError !== undefined) runtime.authenticationError = offline.authenticationError;
    if (offline.teacherWorkspaceReady !== undefined) runtime.teacherWorkspaceReady = offline.teacherWorkspaceReady;
    runtime.authenticated = mode === 'teacher' ? offline.authenticated && runtime.hasTeacherSession : offline.authenticated;
    runtime.api.setToken(mode === 'teacher' ? runtime.inner.teacherToken : '');
  }
}
