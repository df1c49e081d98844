// The pet store of one class under one identity: its copy of the service's pet data, the
// refreshes that keep it current and the changes teachers and students send. A store never
// outlives its class or identity; a disposed store answers nothing and writes nothing.
import { runBounded } from '../api/bounded';
import { failureText, isObject } from '../api/errors';
import {
  deriveClassEvent,
  k_empty_pet_state,
  keepEqual,
  readPetReply,
  restrictReplyEvent,
  type PetState,
} from './records';
import { shownFailure } from '../ui/redact';

export const k_pet_call_timeout_ms = 10_000;
export const k_fresh_window_ms = 15_000;
export const k_msg_pets_unavailable = '当前服务器尚未启用班级宠物，请联系管理员更新服务。';
export const k_msg_pets_failed = '宠物同步失败，请重试。';
export const k_msg_store_switched = '身份或班级已切换，请重新打开。';
export const k_msg_store_busy = '正在保存，请稍候。';

export interface PetApi {
  getPets(classId: string, options: { signal?: AbortSignal; historyCursor?: string | undefined }): Promise<unknown>;
  changePets(classId: string, action: string, body: unknown, options: { signal?: AbortSignal; idempotencyKey?: string }): Promise<unknown>;
}

export interface PetStoreDeps {
  readonly api: PetApi;
  readonly mode: 'teacher' | 'classroom';
  readonly classId: string;
  readonly now?: () => number;
  readonly uuid?: () => string;
}

export interface RefreshOptions {
  readonly force?: boolean;
  readonly fresh?: boolean;
  readonly background?: boolean;
  readonly historyCursor?: string | null;
  readonly historyTrail?: readonly (string | null)[];
}

function statusOf(error: unknown): number {
  return isObject(error) && typeof error.status === 'number' ? error.status : 0;
}

export class PetStore {
  readonly mode: 'teacher' | 'classroom';
  readonly classId: string;
  #state: PetState;
  readonly #api: PetApi;
  readonly #now: () => number;
  readonly #uuid: () => string;
  readonly #listeners = new Set<() => void>();
  #disposed = false;
  #run = 0;
  #controller: AbortController | null = null;
  #running: Promise<PetState> | null = null;
  #lastSuccess = Number.NEGATIVE_INFINITY;
  #mutating = false;

  constructor(deps: PetStoreDeps) {
    this.mode = deps.mode;
    this.classId = deps.classId;
    this.#api = deps.api;
    this.#now = deps.now ?? Date.now;
    this.#uuid = deps.uuid ?? (() => crypto.randomUUID());
    this.#state = { ...k_empty_pet_state, classId: deps.classId };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  readonly getState = (): PetState => this.#state;

  get disposed(): boolean {
    return this.#disposed;
  }

  #set(next: PetState): void {
    if (next === this.#state) return;
    this.#state = next;
    for (const listener of [...this.#listeners]) listener();
  }

  refresh(options: RefreshOptions = {}): Promise<PetState> {
    if (this.#disposed || this.classId === '') return Promise.resolve(this.#state);
    if (this.#running != null && options.force !== true) return this.#running;
    if (options.fresh === true && this.#state.loaded && this.#now() - this.#lastSuccess < k_fresh_window_ms) {
      return Promise.resolve(this.#state);
    }
    this.#controller?.abort();
    const controller = new AbortController();
    this.#controller = controller;
    const run = ++this.#run;
    const keepStatus = options.background === true && this.#state.status === 'synced';
    if (!keepStatus) this.#set({ ...this.#state, status: 'refreshing' });
    const cursor = options.historyCursor !== undefined ? options.historyCursor : this.#state.historyCursor;
    const trail = options.historyTrail ?? (options.historyCursor !== undefined ? [] : this.#state.historyTrail);
    const running = this.#load(run, controller, cursor, trail).finally(() => {
      if (this.#running === running) this.#running = null;
    });
    this.#running = running;
    return running;
  }

  async #load(run: number, controller: AbortController, cursor: string | null, trail: readonly (string | null)[]): Promise<PetState> {
    const newest = () => !this.#disposed && run === this.#run;
    try {
      const reply = await runBounded(
        (signal) => this.#api.getPets(this.classId, { signal, historyCursor: cursor ?? undefined }),
        { signal: controller.signal, timeoutMs: k_pet_call_timeout_ms },
      );
      if (!newest()) return this.#state;
      const { data, serverTime } = readPetReply(reply, this.classId, this.mode);
      const now = this.#now();
      const before = this.#state;
      const event = deriveClassEvent(before.loaded ? before.students : [], data.students, before.event, this.#uuid, now);
      this.#lastSuccess = now;
      this.#set(
        keepEqual(before, {
          ...before,
          ...data,
          historyCursor: cursor,
          historyTrail: trail,
          event,
          status: 'synced',
          error: '',
          loaded: true,
          offset: serverTime == null ? 0 : serverTime - now,
        }),
      );
      return this.#state;
    } catch (error) {
      if (!newest()) return this.#state;
      const status = statusOf(error);
      const base = status === 401 || status === 403 || status === 404 ? { ...k_empty_pet_state, classId: this.classId } : this.#state;
      const message = status === 404 ? k_msg_pets_unavailable : shownFailure(error, k_msg_pets_failed);
      this.#set({ ...base, status: 'failed', error: message });
      return this.#state;
    }
  }

  // The history page after or before the shown one; nothing while a refresh runs or before the
  // first load.
  page(direction: 'next' | 'previous'): Promise<PetState> {
    const state = this.#state;
    if (this.#running != null || !state.loaded) return Promise.resolve(state);
    if (direction === 'next') {
      const next = state.activityHistory.nextCursor;
      if (next == null) return Promise.resolve(state);
      return this.refresh({ force: true, historyCursor: next, historyTrail: [...state.historyTrail, state.historyCursor] });
    }
    if (state.historyTrail.length === 0) return Promise.resolve(state);
    const trail = state.historyTrail.slice(0, -1);
    return this.refresh({ force: true, historyCursor: state.historyTrail.at(-1) ?? null, historyTrail: trail });
  }

  async mutate(action: string, body: unknown, idempotencyKey: string): Promise<unknown> {
    if (this.#disposed) throw new Error(k_msg_store_switched);
    if (this.#mutating) throw new Error(k_msg_store_busy);
    this.#mutating = true;
    try {
      const runBefore = this.#run;
      const reply = await runBounded(
        (signal) => this.#api.changePets(this.classId, action, body, { signal, idempotencyKey }),
        { timeoutMs: k_pet_call_timeout_ms },
      );
      // A store that went away, or one still loading whose load another refresh has taken
      // over, leaves the reply to its caller.
      if (this.#disposed || (!this.#state.loaded && this.#run !== runBefore)) return reply;
      await this.refresh({ force: true });
      if (isObject(reply) && reply.event != null && !this.#disposed) {
        const event = restrictReplyEvent(reply.event, this.#state.students, this.#uuid, this.#now());
        this.#set({ ...this.#state, event });
      }
      return reply;
    } finally {
      this.#mutating = false;
    }
  }

  // Forgets the data (the roster or the class changed); a refresh in flight writes nothing.
  clear(): void {
    if (this.#disposed) return;
    this.#run += 1;
    this.#controller?.abort();
    this.#controller = null;
    this.#running = null;
    this.#lastSuccess = Number.NEGATIVE_INFINITY;
    this.#set({ ...k_empty_pet_state, classId: this.classId });
  }

  dispose(): void {
    if (this.#disposed) return;
    this.#disposed = true;
    this.#controller?.abort();
    this.#listeners.clear();
  }
}
