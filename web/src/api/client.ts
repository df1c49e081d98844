// The API client as the interface uses it: one named operation per service call, each a thin
// call of `request`, of the upload or of the native identity road. Path values are encoded by
// `pathSegment`; each operation builds its body from the named keys only, so a form's other
// state never reaches the service. "given" keys are the caller's (a fresh one when absent),
// "new" keys are drawn per call, and "none" sends no key.
import { runBounded } from './bounded';
import { listAllCalls, k_call_page_limit, type CallListOptions } from './call-list';
import { ApiCore, type ApiCoreOptions } from './core';
import { k_classroom_api_base } from './base-url';
import { nativeTransports } from './native-transport';
import { pathSegment, pathSegments, queryString } from './path';
import {
  coursewareUploadForm,
  defaultXhrFactory,
  sendUpload,
  type UploadOptions,
  type XhrFactory,
} from './upload';

export { coursewareUploadForm };

export interface CallOptions {
  readonly signal?: AbortSignal | undefined;
}

export interface KeyedCallOptions extends CallOptions {
  readonly idempotencyKey?: string | undefined;
}

export const k_account_deletion_confirm_timeout_ms = 5_000;
export const k_classroom_sync_max_wait_seconds = 30;
export const k_call_history_limit = 50;

// The platform the service records for this computer's sessions; the service knows desktop
// installations of this program by this value.
const k_platform = 'windows';

export interface TeacherRegistration {
  readonly teacherNumber: string;
  readonly password: string;
  readonly displayName: string;
  readonly defaultSubject: string;
  readonly deviceId: string;
  readonly deviceName: string;
}
export interface TeacherLogin {
  readonly teacherNumber: string;
  readonly password: string;
  readonly deviceId: string;
  readonly deviceName: string;
}
export interface TeacherRecovery {
  readonly teacherNumber: string;
  readonly recoveryCode: string;
  readonly newPassword: string;
  readonly deviceId: string;
  readonly deviceName: string;
}
export interface ClassroomCreation {
  readonly deviceId: string;
  readonly className: string;
  readonly joinPassword: string;
  readonly adminPassword: string;
}
export interface ClassroomRecovery {
  readonly deviceId: string;
  readonly classNumber: string;
  readonly adminPassword: string;
  readonly recoveryCode: string;
}
export interface CallContent {
  readonly studentIds: readonly string[];
  readonly content: string;
  readonly location: string;
  readonly speechRequested: boolean;
  readonly expiresMinutes: number;
}
export interface ScheduledCallContent extends CallContent {
  readonly scheduledAt: string;
  // Sent only when an existing schedule is edited.
  readonly revision?: number | undefined;
}
export type StudentErasure =
  | { readonly expectedRevision: number; readonly studentIds: readonly string[] }
  | { readonly expectedRevision: number; readonly all: true };
export type CallReceipt =
  | { readonly stage: string; readonly receiverInstanceId: string }
  | { readonly audioStatus: string; readonly audioError: string };
export interface DownloadReceipt {
  readonly versionId: string;
  readonly attemptId?: string | undefined;
  readonly status: string;
  readonly progress: number;
  readonly errorCode?: string | undefined;
  readonly errorMessage?: string | undefined;
}
export type CallAction = 'cancel' | 'arrive';

export interface ApiClientOptions extends Partial<ApiCoreOptions> {
  readonly createXhr?: XhrFactory;
}

export class ApiClient extends ApiCore {
  readonly #createXhr: XhrFactory;

  constructor(options: ApiClientOptions = {}) {
    super({ ...options, baseUrl: options.baseUrl ?? k_classroom_api_base, transports: options.transports ?? nativeTransports });
    this.#createXhr = options.createXhr ?? defaultXhrFactory;
  }

  #get(path: string, options: CallOptions = {}): Promise<unknown> {
    return this.request(path, { signal: options.signal });
  }

  // A changing request whose key the caller may keep across repeats of one user action.
  #withCallerKey(method: string, path: string, body: unknown, options: KeyedCallOptions = {}): Promise<unknown> {
    return this.request(path, { method, body, idempotencyKey: options.idempotencyKey, signal: options.signal });
  }

  // A changing request with a fresh key per call.
  #withFreshKey(method: string, path: string, body: unknown, options: CallOptions = {}): Promise<unknown> {
    return this.request(path, { method, body, signal: options.signal });
  }

  // A changing request that carries no key.
  #withoutKey(method: string, path: string, body: unknown, options: CallOptions = {}): Promise<unknown> {
    return this.request(path, { method, body, idempotent: false, signal: options.signal });
  }

  // --- identity flows (native) ---

  async registerTeacherAccount(form: TeacherRegistration, options: KeyedCallOptions = {}): Promise<unknown> {
    const { teacherNumber, password, displayName, defaultSubject, deviceId, deviceName } = form;
    const body = { teacherNumber, password, displayName, defaultSubject, deviceId, deviceName, platform: k_platform };
    return this.establishIdentity('teacher-register', body, options.idempotencyKey);
  }

  async loginTeacher(form: TeacherLogin): Promise<unknown> {
    const { teacherNumber, password, deviceId, deviceName } = form;
    return this.establishIdentity('teacher-login', { teacherNumber, password, deviceId, deviceName, platform: k_platform });
  }

  async recoverTeacherAccount(form: TeacherRecovery, options: KeyedCallOptions = {}): Promise<unknown> {
    const { teacherNumber, recoveryCode, newPassword, deviceId, deviceName } = form;
    const body = { teacherNumber, recoveryCode, newPassword, deviceId, deviceName, platform: k_platform };
    return this.establishIdentity('teacher-recovery', body, options.idempotencyKey);
  }

  async createClassroom(form: ClassroomCreation, options: KeyedCallOptions = {}): Promise<unknown> {
    const { deviceId, className, joinPassword, adminPassword } = form;
    return this.establishIdentity('classroom-create', { deviceId, className, joinPassword, adminPassword }, options.idempotencyKey);
  }

  async recoverClassroom(form: ClassroomRecovery, options: KeyedCallOptions = {}): Promise<unknown> {
    const { deviceId, classNumber, adminPassword, recoveryCode } = form;
    return this.establishIdentity('classroom-recover', { deviceId, classNumber, adminPassword, recoveryCode }, options.idempotencyKey);
  }

  async refreshTeacherSession(): Promise<unknown> {
    return this.teacherSession('refresh');
  }

  async logoutTeacher(): Promise<unknown> {
    return this.teacherSession('logout');
  }

  // Unauthenticated, so it also works after the account's session is gone.
  async confirmAccountDeletion(teacherId: string, receiptKey: string, options: CallOptions = {}): Promise<unknown> {
    return runBounded(
      (signal) =>
        this.request('/auth/account/confirm-deletion', {
          method: 'POST',
          body: { teacherId, receiptKey },
          auth: false,
          idempotent: false,
          signal,
        }),
      { signal: options.signal, timeoutMs: k_account_deletion_confirm_timeout_ms },
    );
  }

  // --- teacher account ---

  async listAccountDevices(options?: CallOptions) {
    return this.#get('/account/devices', options);
  }
  async renameAccountDevice(deviceId: string, name: string, options?: CallOptions) {
    return this.#withFreshKey('PATCH', `/account/devices/${pathSegment(deviceId)}`, { name }, options);
  }
  async revokeAccountDevice(deviceId: string, options?: CallOptions) {
    return this.#withFreshKey('DELETE', `/account/devices/${pathSegment(deviceId)}`, undefined, options);
  }
  async getWechatBinding(options?: CallOptions) {
    return this.#get('/account/wechat', options);
  }
  async unbindWechat(currentPassword: string, options?: CallOptions) {
    return this.#withoutKey('DELETE', '/account/wechat', { currentPassword }, options);
  }
  async changeAccountPassword(currentPassword: string, newPassword: string, options?: CallOptions) {
    return this.#withoutKey('POST', '/account/password/change', { currentPassword, newPassword }, options);
  }
  async rotateAccountRecoveryCode(currentPassword: string, options?: CallOptions) {
    return this.#withoutKey('POST', '/account/recovery-code/rotate', { currentPassword }, options);
  }
  async deleteAccount(currentPassword: string, teacherNumber: string, options?: KeyedCallOptions) {
    return this.#withCallerKey('DELETE', '/account', { currentPassword, teacherNumber, confirmation: 'DELETE' }, options);
  }
  async getTeacher(options?: CallOptions) {
    return this.#get('/teacher/me', options);
  }
  async updateTeacher(displayName: string, defaultSubject: string, options?: CallOptions) {
    return this.#withFreshKey('PATCH', '/teacher/me', { displayName, defaultSubject }, options);
  }
  async teacherBootstrap(options?: CallOptions) {
    return this.#get('/teacher/bootstrap', options);
  }
  async teacherSyncHead(options?: CallOptions) {
    return this.#get('/teacher/sync/head', options);
  }
  async getTeachingTool(pluginId: string, options?: CallOptions) {
    return this.#get(`/teacher/tools/${pathSegment(pluginId)}`, options);
  }
  async saveTeachingTool(pluginId: string, cloudCopy: unknown, options?: CallOptions) {
    return this.#withFreshKey('PUT', `/teacher/tools/${pathSegment(pluginId)}`, cloudCopy, options);
  }

  // --- teacher classes, courseware and roster ---

  async listTeacherClasses(options?: CallOptions) {
    return this.#get('/teacher/classes', options);
  }
  async listClassroomPresence(options?: CallOptions) {
    return this.#get('/teacher/classes/presence', options);
  }
  async joinClass(classNumber: string, joinPassword: string, subject: string, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', '/teacher/classes/join', { classNumber, joinPassword, subject }, options);
  }
  async leaveClass(classId: string, options?: CallOptions) {
    return this.#withFreshKey('DELETE', `/teacher/classes/${pathSegment(classId)}`, undefined, options);
  }
  async listClassCourseware(classId: string, options?: CallOptions) {
    return this.#get(`/teacher/classes/${pathSegment(classId)}/courseware`, options);
  }
  async withdrawCourseware(classId: string, coursewareId: string, options?: CallOptions) {
    const path = `/teacher/classes/${pathSegment(classId)}/courseware/${pathSegment(coursewareId)}`;
    return this.#withFreshKey('DELETE', path, undefined, options);
  }
  async coursewareDetails(coursewareId: string, options?: CallOptions) {
    return this.#get(`/teacher/courseware/${pathSegment(coursewareId)}`, options);
  }
  async uploadCourseware(form: FormData, options: UploadOptions = {}) {
    return sendUpload(this, '/teacher/courseware', form, options, this.#createXhr);
  }
  async uploadCoursewareVersion(coursewareId: string, form: FormData, options: UploadOptions = {}) {
    return sendUpload(this, `/teacher/courseware/${pathSegment(coursewareId)}/versions`, form, options, this.#createXhr);
  }
  async getRoster(classId: string, options?: CallOptions) {
    return this.#get(`/teacher/classes/${pathSegment(classId)}/roster`, options);
  }
  async saveRoster(classId: string, expectedRevision: number, students: unknown, label: string, options?: CallOptions) {
    const path = `/teacher/classes/${pathSegment(classId)}/roster`;
    return this.#withFreshKey('PUT', path, { expectedRevision, students, label }, options);
  }
  async rosterHistory(classId: string, options?: CallOptions) {
    return this.#get(`/teacher/classes/${pathSegment(classId)}/roster/history`, options);
  }
  async restoreRoster(classId: string, revisionId: string, expectedRevision: number, options?: CallOptions) {
    const path = `/teacher/classes/${pathSegment(classId)}/roster/restore`;
    return this.#withFreshKey('POST', path, { revisionId, expectedRevision }, options);
  }
  async eraseStudents(classId: string, erasure: StudentErasure, options?: CallOptions) {
    const body =
      'all' in erasure
        ? { expectedRevision: erasure.expectedRevision, all: true }
        : { expectedRevision: erasure.expectedRevision, studentIds: erasure.studentIds };
    return this.#withFreshKey('POST', `/teacher/classes/${pathSegment(classId)}/roster/erase`, body, options);
  }
  async studentPrivacyNotice(options?: CallOptions) {
    return this.#get('/teacher/student-privacy', options);
  }
  async acceptStudentPrivacyNotice(version: string | number, options?: CallOptions) {
    return this.#withoutKey('POST', '/teacher/student-privacy', { version }, options);
  }

  // --- teacher calls ---

  async listCalls(classId: string, limit: number = k_call_page_limit, options: CallListOptions = {}) {
    return listAllCalls(this, classId, limit, options);
  }
  async createCall(classId: string, call: CallContent, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', `/teacher/classes/${pathSegment(classId)}/calls`, callBody(call), options);
  }
  // A new schedule without a schedule id; an edit of the named schedule with one.
  async saveScheduledCall(classId: string, scheduleId: string | null, call: ScheduledCallContent, options?: KeyedCallOptions) {
    const base = `/teacher/classes/${pathSegment(classId)}/scheduled-calls`;
    const body: Record<string, unknown> = { ...callBody(call), scheduledAt: call.scheduledAt };
    if (scheduleId == null) return this.#withCallerKey('POST', base, body, options);
    if (call.revision !== undefined) body.revision = call.revision;
    return this.#withCallerKey('PATCH', `${base}/${pathSegment(scheduleId)}`, body, options);
  }
  async cancelScheduledCall(classId: string, scheduleId: string, revision: number, options?: KeyedCallOptions) {
    const path = `/teacher/classes/${pathSegment(classId)}/scheduled-calls/${pathSegment(scheduleId)}/cancel`;
    return this.#withCallerKey('POST', path, { revision }, options);
  }
  async callAction(callId: string, action: CallAction, options?: CallOptions) {
    return this.#withFreshKey('POST', `/teacher/calls/${pathSegment(callId)}/${pathSegment(action)}`, undefined, options);
  }

  // --- learning tasks ---

  async teacherLearningTasks(classId: string, options?: CallOptions) {
    return this.#get(`/teacher/classes/${pathSegment(classId)}/learning-tasks`, options);
  }
  async createLearningTask(task: unknown, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', '/teacher/learning-tasks', task, options);
  }
  // `task` carries the revision it was based on.
  async updateLearningTask(taskId: string, task: unknown, options?: KeyedCallOptions) {
    return this.#withCallerKey('PUT', `/teacher/learning-tasks/${pathSegment(taskId)}`, task, options);
  }
  async withdrawLearningTask(taskId: string, revision: number, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', `/teacher/learning-tasks/${pathSegment(taskId)}/withdraw`, { revision }, options);
  }
  async classroomLearningTasks(options?: CallOptions) {
    return this.#get('/classroom/learning-tasks', options);
  }
  async learningTaskReceipt(taskId: string, revision: number, stage: string, options?: CallOptions) {
    return this.#withFreshKey('PUT', `/classroom/learning-tasks/${pathSegment(taskId)}/receipt`, { revision, stage }, options);
  }

  // --- class pets: the teacher's class path, or the bound class on the classroom computer ---

  #petsBase(classId: string): string {
    return this.getCredentialKind() === 'classroom' ? '/classroom/pets' : `/teacher/classes/${pathSegment(classId)}/pets`;
  }
  async getPets(classId: string, options: CallOptions & { readonly historyCursor?: string | undefined } = {}) {
    return this.#get(`${this.#petsBase(classId)}${queryString([['historyCursor', options.historyCursor]])}`, options);
  }
  // `action` may name several segments, such as "activities/{id}/contribute".
  async changePets(classId: string, action: string, body: unknown, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', `${this.#petsBase(classId)}/${pathSegments(action)}`, body, options);
  }

  // --- classroom computer ---

  async updateClassroom(className: string, adminPassword: string, options?: CallOptions) {
    return this.#withFreshKey('PATCH', '/classroom/me', { className, adminPassword }, options);
  }
  async releaseClassroomBinding(adminPassword: string, options?: KeyedCallOptions) {
    return this.#withCallerKey('POST', '/classroom/me/release-binding', { adminPassword, confirmation: 'RELEASE' }, options);
  }
  async listClassroomTeachers(options?: CallOptions) {
    return this.#get('/classroom/teachers', options);
  }
  async verifyClassroomAdmin(adminPassword: string, options?: CallOptions) {
    return this.#withoutKey('POST', '/classroom/admin/verify', { adminPassword }, options);
  }
  async removeClassroomTeacher(teacherId: string, adminPassword: string, options?: CallOptions) {
    return this.#withFreshKey('DELETE', `/classroom/teachers/${pathSegment(teacherId)}`, { adminPassword }, options);
  }
  async changeJoinPassword(adminPassword: string, newJoinPassword: string, options?: CallOptions) {
    return this.#withFreshKey('PUT', '/classroom/join-password', { adminPassword, newJoinPassword }, options);
  }
  async destroyClassroom(adminPassword: string, className: string, options?: CallOptions) {
    return this.#withoutKey('POST', '/classroom/destroy', { adminPassword, className, confirmation: 'DELETE' }, options);
  }
  async viewRecoveryCode(adminPassword: string, options?: CallOptions) {
    return this.#withoutKey('POST', '/classroom/recovery-code/view', { adminPassword }, options);
  }
  async classroomRoster(options?: CallOptions) {
    return this.#get('/classroom/roster', options);
  }
  async classroomCalls(options?: CallOptions) {
    return this.#get('/classroom/calls', options);
  }
  async classroomCallHistory(limit: number = k_call_history_limit, cursor?: string | null, options?: CallOptions) {
    const query = queryString([
      ['limit', limit],
      ['cursor', cursor],
    ]);
    return this.#get(`/classroom/calls/history${query}`, options);
  }
  async callReceipt(callId: string, receipt: CallReceipt, options?: CallOptions) {
    const body =
      'stage' in receipt
        ? { stage: receipt.stage, receiverInstanceId: receipt.receiverInstanceId }
        : { audioStatus: receipt.audioStatus, audioError: receipt.audioError };
    return this.#withFreshKey('PUT', `/classroom/calls/${pathSegment(callId)}/receipt`, body, options);
  }
  async classroomSyncHead(options?: CallOptions) {
    return this.#get('/classroom/sync/head', options);
  }
  async classroomSnapshot(options?: CallOptions) {
    return this.#get('/classroom/sync', options);
  }
  // The wait (a long poll at the service) is asked for only together with a cursor.
  async classroomSync(cursor?: string | null, options: CallOptions & { readonly waitSeconds?: number } = {}) {
    const waitSeconds = options.waitSeconds ?? 0;
    const hasCursor = cursor != null && cursor !== '';
    const wait =
      hasCursor && waitSeconds > 0 ? Math.min(k_classroom_sync_max_wait_seconds, Math.max(0, Math.round(waitSeconds))) : null;
    const query = queryString([
      ['cursor', hasCursor ? cursor : null],
      ['wait', wait],
    ]);
    return this.#get(`/classroom/sync${query}`, options);
  }
  async startDownloadAttempt(
    publicationId: string,
    attempt: { readonly versionId: string; readonly attemptId: string; readonly expectedAttemptId: string | null },
    options?: KeyedCallOptions,
  ) {
    const path = `/classroom/publications/${pathSegment(publicationId)}/download-attempts`;
    const { versionId, attemptId, expectedAttemptId } = attempt;
    return this.#withCallerKey('POST', path, { versionId, attemptId, expectedAttemptId }, options);
  }
  async downloadReceipt(publicationId: string, receipt: DownloadReceipt, options?: CallOptions) {
    const body: Record<string, unknown> = { versionId: receipt.versionId };
    if (receipt.attemptId !== undefined) body.attemptId = receipt.attemptId;
    body.status = receipt.status;
    body.progress = receipt.progress;
    if (receipt.errorCode !== undefined) body.errorCode = receipt.errorCode;
    if (receipt.errorMessage !== undefined) body.errorMessage = receipt.errorMessage;
    return this.#withFreshKey('PUT', `/classroom/publications/${pathSegment(publicationId)}/receipt`, body, options);
  }
}

function callBody(call: CallContent): Record<string, unknown> {
  const { studentIds, content, location, speechRequested, expiresMinutes } = call;
  return { studentIds, content, location, speechRequested, expiresMinutes };
}
