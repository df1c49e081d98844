// The class store: rosters and calls of the classes in view, as the service last reported
// them. Views change a roster or a call only through it: the change goes to the service first
// and the store is then reloaded from the service, so several teachers and windows converge on
// the service's state. Every state it takes has the privacy deletions applied before it becomes
// current, and every state is handed to the data layer for its protected copy.
import type { ApiClient, StudentErasure } from '../api/client';
import { cancelledSyncError } from '../api/bounded';
import { isObject } from '../api/errors';
import { readStudents, type Student } from '../roster/rules';
import { rosterChangeRefusal, rosterPayload } from '../roster/saving';
import type { StorageFacade } from '../storage/facade';
import { applyPrivacyDeletions } from './privacy';
import { cleanToolActivity, k_tools_document_key } from './tool-activity';
import {
  assertClassJoined,
  emptyRoster,
  emptySchoolState,
  findClass,
  replaceClassCalls,
  replaceRoster,
  type SchoolState,
} from './school-state';
import {
  applyDelivery,
  mapCall,
  mapCalls,
  mapPublications,
  mapRoster,
  replaceClassFiles,
  type CallRecord,
  type ClassRecord,
  type CoursewareFile,
  type RosterRecord,
  type ServiceCall,
  type ServiceDelivery,
  type ServicePublication,
  type ServiceRoster,
  type ServiceRosterHistoryEntry,
} from './service-records';

export const k_msg_receipt_unsupported = '不支持的教室回执状态。';
export const k_msg_call_offline = '当前网络不可用，请联网后发送呼叫。';
export const k_msg_call_reply_invalid = '服务器没有返回呼叫记录，请刷新呼叫记录后查看。';
export const k_msg_roster_teacher_only = '只有已加入班级的教师可以修改学生名单。';
export const k_msg_roster_stale = '名单已由其他教师更新，请重新载入后核对。';
export const k_code_roster_conflict = 'ROSTER_CONFLICT';
export const k_teacher_call_page = 100;

const k_receipt_stages: Readonly<Record<string, string>> = {
  receive: 'received',
  display: 'displayed',
  ack: 'acknowledged',
  dismiss: 'dismissed',
};

export interface ReloadOptions {
  readonly signal?: AbortSignal | undefined;
  readonly shouldApply?: (() => boolean) | undefined;
}

export interface ClassStoreDeps {
  readonly api: ApiClient;
  readonly getMode: () => string;
  readonly getClasses: () => readonly ClassRecord[];
  readonly getClassroom: () => ClassRecord | null;
  readonly setFiles: (update: (files: readonly CoursewareFile[]) => readonly CoursewareFile[]) => void;
  readonly persist: (state: SchoolState) => void;
  // The application's and the web view's network flags together; absent means online.
  readonly isOnline?: () => boolean;
  // The runtime's identity revision; absent means it never changes.
  readonly identityRevision?: () => number;
  // The tools' document the erasure cleans, and the protected store it flushes afterwards.
  readonly storage?: StorageFacade | undefined;
}

// What the compose dialog hands to `send`. `id` is drawn once per dialog and sent as the
// idempotency key, so a retry is the same request at the service.
export interface CallRequest {
  readonly id: string;
  readonly classInfo: ClassRecord;
  readonly studentIds: readonly string[];
  readonly content: string;
  readonly location?: string | undefined;
  readonly speechRequested: boolean;
  readonly minutes: number;
  // ISO 8601 in UTC, for a scheduled call.
  readonly scheduledAt?: string | undefined;
  // An existing schedule being edited, with the revision it was based on.
  readonly scheduleId?: string | undefined;
  readonly revision?: number | undefined;
}

export type RosterChange = (students: readonly Student[]) => readonly Student[];

export type Erasure = { readonly studentIds: readonly string[] } | { readonly all: true };

function isRosterConflict(error: unknown): boolean {
  return isObject(error) && error.code === k_code_roster_conflict;
}

type StateUpdate = SchoolState | ((state: SchoolState) => SchoolState);

function record(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

export class ClassStore {
  readonly #deps: ClassStoreDeps;
  readonly #listeners = new Set<() => void>();
  #state: SchoolState;

  constructor(deps: ClassStoreDeps, initial: SchoolState = emptySchoolState()) {
    this.#deps = deps;
    this.#state = applyPrivacyDeletions(initial);
  }

  get state(): SchoolState {
    return this.#state;
  }

  getState = (): SchoolState => this.#state;
  getSnapshot = (): SchoolState => this.#state;

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  // The new state is current at once: a second operation in the same tick already sees it.
  setState(update: StateUpdate): SchoolState {
    const next = applyPrivacyDeletions(typeof update === 'function' ? update(this.#state) : update);
    this.#state = next;
    this.#deps.persist(next);
    for (const listener of [...this.#listeners]) listener();
    return next;
  }

  rosterOf(classId: string): RosterRecord {
    return this.#state.rosters[classId] ?? emptyRoster();
  }

  replaceState(state?: SchoolState | null): SchoolState {
    return this.setState(state ?? emptySchoolState());
  }

  removeClass(classId: string): SchoolState {
    return this.setState((state) => {
      const rosters = { ...state.rosters };
      delete rosters[classId];
      return { ...state, rosters, calls: state.calls.filter((call) => call.classId !== classId) };
    });
  }

  #teacher(): boolean {
    return this.#deps.getMode() === 'teacher';
  }

  #classInfo(classId: string): ClassRecord[] {
    const found = findClass(classId, this.#deps.getClasses(), this.#deps.getClassroom());
    return [{ subject: '', joinedAt: null, ...found }];
  }

  async refreshClass(classId: string): Promise<SchoolState> {
    const { api } = this.#deps;
    if (this.#teacher()) {
      const classes = this.#classInfo(classId);
      const [roster, history, calls, courseware] = await Promise.all([
        api.getRoster(classId),
        api.rosterHistory(classId),
        api.listCalls(classId, k_teacher_call_page),
        api.listClassCourseware(classId),
      ]);
      const files = mapPublications(list<ServicePublication>(record(courseware).courseware));
      this.#deps.setFiles((current) => replaceClassFiles(current, classId, files));
      return this.setState((state) =>
        replaceClassCalls(
          replaceRoster(state, classId, this.#mapRoster(roster, history)),
          classId,
          mapCalls(list<ServiceCall>(record(calls).calls), classes),
        ),
      );
    }
    const [roster, calls] = await Promise.all([api.classroomRoster(), api.classroomCalls()]);
    const classes = this.#classInfo(classId);
    return this.setState((state) =>
      replaceClassCalls(
        replaceRoster(state, classId, this.#mapRoster(roster, null)),
        classId,
        mapCalls(list<ServiceCall>(record(calls).calls), classes),
      ),
    );
  }

  async refreshRoster(classId: string, options: ReloadOptions = {}): Promise<SchoolState> {
    const { api } = this.#deps;
    const { signal } = options;
    let roster: RosterRecord;
    if (this.#teacher()) {
      const [reply, history] = await Promise.all([api.getRoster(classId, { signal }), api.rosterHistory(classId, { signal })]);
      roster = this.#mapRoster(reply, history);
    } else {
      roster = this.#mapRoster(await api.classroomRoster({ signal }), null);
    }
    if (!this.#applies(options)) return this.#state;
    return this.setState((state) => replaceRoster(state, classId, roster));
  }

  async refreshCalls(classId: string, options: ReloadOptions = {}): Promise<SchoolState> {
    const { api } = this.#deps;
    const { signal } = options;
    const reply = this.#teacher()
      ? await api.listCalls(classId, k_teacher_call_page, { signal })
      : await api.classroomCalls({ signal });
    if (!this.#applies(options)) return this.#state;
    const calls = mapCalls(list<ServiceCall>(record(reply).calls), this.#classInfo(classId));
    return this.setState((state) => replaceClassCalls(state, classId, calls));
  }

  async action(callId: string, kind: string, classId: string, receiverId: string): Promise<SchoolState> {
    if (this.#teacher()) {
      await this.#deps.api.callAction(callId, kind as 'cancel' | 'arrive');
      return this.refreshClass(classId);
    }
    const stage = k_receipt_stages[kind];
    if (stage === undefined) throw new Error(k_msg_receipt_unsupported);
    const reply = await this.#deps.api.callReceipt(callId, { stage, receiverInstanceId: receiverId });
    return this.#applyReceipt(callId, reply);
  }

  async audio(callId: string, _classId: string, fields: { audioStatus: string; audioError?: string }): Promise<SchoolState> {
    const reply = await this.#deps.api.callReceipt(callId, { audioStatus: fields.audioStatus, audioError: fields.audioError ?? '' });
    return this.#applyReceipt(callId, reply);
  }

  async send(request: CallRequest): Promise<CallRecord> {
    const { api } = this.#deps;
    if (this.#deps.isOnline?.() === false) throw new Error(k_msg_call_offline);
    const classId = request.classInfo.id;
    const content = {
      studentIds: request.studentIds,
      content: request.content,
      location: request.location ?? '',
      speechRequested: request.speechRequested,
      expiresMinutes: request.minutes,
    };
    if (request.scheduledAt == null) {
      const reply = await api.createCall(classId, content, { idempotencyKey: request.id });
      const call = this.#replyCall(reply, request.classInfo);
      this.setState((state) => ({ ...state, calls: [call, ...state.calls.filter((item) => item.id !== call.id)] }));
      return call;
    }
    const revision = this.#identityRevision();
    const reply = await api.saveScheduledCall(
      classId,
      request.scheduleId ?? null,
      { ...content, scheduledAt: request.scheduledAt, revision: request.revision },
      { idempotencyKey: request.id },
    );
    if (this.#identityRevision() !== revision) throw cancelledSyncError();
    const call = this.#replyCall(reply, request.classInfo);
    this.setState((state) => mergeScheduled(state, call));
    void this.refreshCalls(classId, { shouldApply: () => this.#identityRevision() === revision }).catch(() => {});
    return call;
  }

  async cancelSchedule(call: CallRecord): Promise<SchoolState> {
    const { api } = this.#deps;
    await api.cancelScheduledCall(call.classId, call.id, call.revision ?? 0, { idempotencyKey: api.newKey() });
    return this.refreshCalls(call.classId);
  }

  patchCallDelivery(callId: string, delivery: ServiceDelivery): SchoolState {
    return this.#patchCall(callId, (call) => applyDelivery(call, delivery));
  }

  setLocalAudio(callId: string, fields: Partial<CallRecord>): SchoolState {
    return this.#patchCall(callId, (call) => ({ ...call, ...fields }));
  }

  // The change is checked against the roster as stored here before anything is sent, so a
  // teacher working on an old copy learns it without a request; the service checks again.
  async saveRoster(classId: string, expectedRevision: number, change: RosterChange, label: string): Promise<SchoolState> {
    if (!this.#teacher()) throw new Error(k_msg_roster_teacher_only);
    const roster = this.rosterOf(classId);
    if (roster.revision !== expectedRevision) throw new Error(k_msg_roster_stale);
    const stored = readStudents(roster.students);
    const result = change(stored);
    const refusal = rosterChangeRefusal(stored, result);
    if (refusal != null) throw refusal;
    const students = rosterPayload(stored, result);
    await this.#reloadingOnConflict(classId, () => this.#deps.api.saveRoster(classId, expectedRevision, students, label));
    return this.refreshClass(classId);
  }

  async restoreRoster(classId: string, entryId: string, expectedRevision: number): Promise<SchoolState> {
    await this.#reloadingOnConflict(classId, () => this.#deps.api.restoreRoster(classId, entryId, expectedRevision));
    return this.refreshClass(classId);
  }

  async eraseStudents(classId: string, expectedRevision: number, erasure: Erasure): Promise<SchoolState> {
    assertClassJoined(this.#deps.getMode(), classId, this.#deps.getClasses());
    const body: StudentErasure =
      'all' in erasure ? { expectedRevision, all: true } : { expectedRevision, studentIds: [...erasure.studentIds] };
    const requested = 'all' in erasure ? readStudents(this.rosterOf(classId).students).map((student) => student.id) : erasure.studentIds;
    await this.#deps.api.eraseStudents(classId, body);
    const state = await this.refreshClass(classId);
    const deleted = state.rosters[classId]?.privacyDeletions?.studentIds ?? [];
    const erased = deleted.length > 0 ? deleted : requested;
    this.#cleanTools(classId, erased);
    this.#deps.persist(this.#state);
    await this.#deps.storage?.flush().catch(() => {});
    return this.#state;
  }

  async #reloadingOnConflict(classId: string, send: () => Promise<unknown>): Promise<void> {
    try {
      await send();
    } catch (error) {
      // The view then shows the current roster next to the service's message.
      if (isRosterConflict(error)) await this.refreshClass(classId).catch(() => {});
      throw error;
    }
  }

  // The erased students leave the class's tool records (picker draws and lists); other windows
  // hear of it through the storage event of the write. A failure only leaves records the next
  // cleaning of the caches removes.
  #cleanTools(classId: string, studentIds: readonly string[]): void {
    const storage = this.#deps.storage;
    if (storage == null || studentIds.length === 0) return;
    try {
      const text = storage.getItem(k_tools_document_key);
      if (text == null) return;
      const cleaned = JSON.stringify(cleanToolActivity(JSON.parse(text), { now: storage.now(), classId, studentIds }));
      if (cleaned !== text) storage.setItem(k_tools_document_key, cleaned);
    } catch {
      // See above.
    }
  }

  #applyReceipt(callId: string, reply: unknown): SchoolState {
    const answer = record(reply);
    if (answer.status === 'ignored' || !isObject(answer.delivery)) return this.#state;
    return this.patchCallDelivery(callId, answer.delivery as ServiceDelivery);
  }

  #patchCall(callId: string, change: (call: CallRecord) => CallRecord): SchoolState {
    if (!this.#state.calls.some((call) => call.id === callId)) return this.#state;
    return this.setState((state) => ({ ...state, calls: state.calls.map((call) => (call.id === callId ? change(call) : call)) }));
  }

  #identityRevision(): number {
    return this.#deps.identityRevision?.() ?? 0;
  }

  #replyCall(reply: unknown, classInfo: ClassRecord): CallRecord {
    const call = record(reply).call;
    if (!isObject(call) || typeof call.id !== 'string') throw new Error(k_msg_call_reply_invalid);
    return mapCall({ ...call, classId: typeof call.classId === 'string' ? call.classId : classInfo.id } as unknown as ServiceCall, [classInfo]);
  }

  #mapRoster(reply: unknown, history: unknown): RosterRecord {
    return mapRoster(record(record(reply).roster) as ServiceRoster, list<ServiceRosterHistoryEntry>(record(history).history));
  }

  #applies(options: ReloadOptions): boolean {
    if (options.signal?.aborted) return false;
    return options.shouldApply == null || options.shouldApply();
  }
}

// A saved schedule joins the calls unless the store already holds that id as a sent call (the
// service sent it meanwhile) or as a schedule of a higher revision (a reload came first).
export function mergeScheduled(state: SchoolState, call: CallRecord): SchoolState {
  const existing = state.calls.find((item) => item.id === call.id);
  if (existing != null && (existing.scheduleState == null || (existing.revision ?? -1) > (call.revision ?? -1))) return state;
  return { ...state, calls: [call, ...state.calls.filter((item) => item.id !== call.id)] };
}
