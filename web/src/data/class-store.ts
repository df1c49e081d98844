// The class store: rosters and calls of the classes in view, as the service last reported
// them. Views change a roster or a call only through it: the change goes to the service first
// and the store is then reloaded from the service, so several teachers and windows converge on
// the service's state. Every state it takes has the privacy deletions applied before it becomes
// current, and every state is handed to the data layer for its protected copy.
import type { ApiClient } from '../api/client';
import { isObject } from '../api/errors';
import { applyPrivacyDeletions } from './privacy';
import {
  emptyRoster,
  emptySchoolState,
  findClass,
  replaceClassCalls,
  replaceRoster,
  type SchoolState,
} from './school-state';
import {
  applyDelivery,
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

  patchCallDelivery(callId: string, delivery: ServiceDelivery): SchoolState {
    return this.#patchCall(callId, (call) => applyDelivery(call, delivery));
  }

  setLocalAudio(callId: string, fields: Partial<CallRecord>): SchoolState {
    return this.#patchCall(callId, (call) => ({ ...call, ...fields }));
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

  #mapRoster(reply: unknown, history: unknown): RosterRecord {
    return mapRoster(record(record(reply).roster) as ServiceRoster, list<ServiceRosterHistoryEntry>(record(history).history));
  }

  #applies(options: ReloadOptions): boolean {
    if (options.signal?.aborted) return false;
    return options.shouldApply == null || options.shouldApply();
  }
}
