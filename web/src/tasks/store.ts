// The learning-task store of one scope (mode, owner, class, identity revision): the tasks of the
// current class, refreshed one request at a time, kept in the task cache, with the receipts a
// classroom computer reports. A disposed store changes nothing and sends nothing more, so a
// reply that arrives after an identity or class change is dropped.
import { runBounded } from '../api/bounded';
import { ApiError, k_code_request_cancelled } from '../api/errors';
import { parseServiceTime } from '../api/server-clock';
import type { StorageFacade } from '../storage/facade';
import { cachedTasks, writeTaskCache } from './cache';
import { isCurrent, keepsTask, type LearningTask } from './model';
import { shownFailure } from '../ui/redact';

export const k_msg_bad_reply = '任务响应格式不正确，请重试。';
export const k_msg_refresh_failed = '学习任务同步失败，请重试。';
export const k_msg_store_switched = '身份或班级已切换，请重新打开任务。';
export const k_task_timeout_ms = 10_000;

export type TaskStatus = 'idle' | 'refreshing' | 'synced' | 'failed';
export type ReceiptStage = 'received' | 'displayed';

export interface TaskSnapshot {
  readonly tasks: readonly LearningTask[];
  readonly status: TaskStatus;
  readonly error: string;
  readonly incoming: readonly string[];
  readonly offset: number;
}

interface SignalOptions {
  readonly signal?: AbortSignal;
}

interface KeyOptions extends SignalOptions {
  readonly idempotencyKey?: string;
}

// The part of the API client the store calls.
export interface TaskApi {
  teacherLearningTasks(classId: string, options?: SignalOptions): Promise<unknown>;
  classroomLearningTasks(options?: SignalOptions): Promise<unknown>;
  createLearningTask(task: unknown, options?: KeyOptions): Promise<unknown>;
  updateLearningTask(taskId: string, task: unknown, options?: KeyOptions): Promise<unknown>;
  withdrawLearningTask(taskId: string, revision: number, options?: KeyOptions): Promise<unknown>;
  learningTaskReceipt(taskId: string, revision: number, stage: string, options?: SignalOptions): Promise<unknown>;
}

export interface TaskBody {
  readonly title: string;
  readonly content: string;
  readonly publishAt: string | null;
  readonly endAt: string;
  readonly duration: number;
  readonly coursewareId: string | null;
  readonly classIds?: readonly string[];
}

export interface TaskStoreOptions {
  readonly api: TaskApi;
  readonly mode: 'teacher' | 'classroom';
  readonly scope: string;
  readonly classId: string;
  readonly storage: Pick<StorageFacade, 'getItem' | 'setItem' | 'flush'>;
  readonly timeoutMs?: number;
  readonly now?: () => number;
}

export interface RefreshOptions {
  readonly force?: boolean;
  readonly background?: boolean;
}

export interface LearningTaskStore {
  subscribe(listener: () => void): () => void;
  getSnapshot(): TaskSnapshot;
  refresh(options?: RefreshOptions): Promise<boolean>;
  receipt(task: LearningTask, stage: ReceiptStage): Promise<void>;
  dismiss(): void;
  save(body: TaskBody, taskId: string | null, revision: number, idempotencyKey: string): Promise<unknown>;
  withdraw(task: LearningTask, idempotencyKey: string): Promise<unknown>;
  dispose(): void;
  readonly disposed: boolean;
}

function sameValue(a: unknown, b: unknown): boolean {
  if (Object.is(a, b)) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function failureStatus(error: unknown): number {
  return error instanceof ApiError ? error.status : 0;
}

function isCancellation(error: unknown): boolean {
  return isRecord(error) && (error as { code?: unknown }).code === k_code_request_cancelled;
}

export function createLearningTaskStore(options: TaskStoreOptions): LearningTaskStore {
  const { api, mode, scope, classId, storage } = options;
  const timeoutMs = options.timeoutMs ?? k_task_timeout_ms;
  const now = options.now ?? (() => Date.now());
  const listeners = new Set<() => void>();
  const life = new AbortController();
  const reported = new Set<string>();
  const inFlight = new Map<string, Promise<void>>();
  let running: { readonly ticket: number; readonly abort: AbortController } | null = null;
  let runningPromise: Promise<boolean> = Promise.resolve(false);
  let tickets = 0;

  const startedAt = now();
  let snapshot: TaskSnapshot = {
    tasks: cachedTasks(storage, scope).filter((task): task is LearningTask => keepsTask(task, classId, startedAt)),
    status: 'idle',
    error: '',
    incoming: [],
    offset: 0,
  };

  const serviceNow = () => now() + snapshot.offset;

  // Fields equal by value keep their old object, so an unchanged reply changes no snapshot.
  const merge = (fields: Partial<TaskSnapshot>) => {
    if (life.signal.aborted) return;
    let next: TaskSnapshot | null = null;
    for (const [name, value] of Object.entries(fields) as [keyof TaskSnapshot, unknown][]) {
      if (sameValue(snapshot[name], value)) continue;
      next = { ...(next ?? snapshot), [name]: value };
    }
    if (next == null) return;
    snapshot = next;
    for (const listener of [...listeners]) listener();
  };

  const list = (signal: AbortSignal) => (mode === 'teacher' ? api.teacherLearningTasks(classId, { signal }) : api.classroomLearningTasks({ signal }));

  const nextIncoming = (previous: readonly LearningTask[], kept: readonly LearningTask[], at: number): string[] => {
    if (mode !== 'classroom') return [];
    const before = new Map(previous.map((task) => [task.id, task]));
    const ids = new Set(snapshot.incoming);
    for (const task of kept) {
      if (!isCurrent(task, at)) continue;
      const old = before.get(task.id);
      if (old == null || old.revision !== task.revision || old.state !== 'published') ids.add(task.id);
    }
    const current = new Set(kept.filter((task) => isCurrent(task, at)).map((task) => task.id));
    return [...ids].filter((id) => current.has(id));
  };

  const store: LearningTaskStore = {
    get disposed() {
      return life.signal.aborted;
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    getSnapshot: () => snapshot,

    refresh({ force = false, background = false } = {}) {
      if (life.signal.aborted) return Promise.resolve(false);
      if (running != null && !force) return runningPromise;
      running?.abort.abort();
      tickets += 1;
      const ticket = tickets;
      const abort = new AbortController();
      running = { ticket, abort };
      const stale = () => life.signal.aborted || running?.ticket !== ticket;
      const before = snapshot.status;
      if (!(background && snapshot.status === 'synced')) merge({ status: 'refreshing', error: '' });
      const work = async (): Promise<boolean> => {
        try {
          const reply = await runBounded((signal) => list(signal), { signal: abort.signal, timeoutMs });
          if (stale()) return false;
          const tasks = isRecord(reply) ? reply.tasks : undefined;
          if (!Array.isArray(tasks)) throw new Error(k_msg_bad_reply);
          const local = now();
          const serverTime = parseServiceTime(isRecord(reply) ? reply.serverTime : undefined);
          const offset = serverTime === undefined ? 0 : serverTime - local;
          const kept = tasks.filter((task): task is LearningTask => keepsTask(task, classId, local));
          const incoming = nextIncoming(snapshot.tasks, kept, local + offset);
          merge({ tasks: kept, incoming, status: 'synced', error: '', offset });
          writeTaskCache(storage, scope, snapshot.tasks, local);
          if (mode === 'classroom') for (const task of snapshot.tasks) void store.receipt(task, 'received');
          return true;
        } catch (error) {
          if (stale()) return false;
          if (isCancellation(error)) {
            merge({ status: before === 'refreshing' ? 'idle' : before });
            return false;
          }
          const status = failureStatus(error);
          const message = shownFailure(error, k_msg_refresh_failed);
          if (status === 401 || status === 403) {
            merge({ tasks: [], incoming: [], status: 'failed', error: message });
            writeTaskCache(storage, scope, [], now());
          } else {
            merge({ status: 'failed', error: message });
          }
          return false;
        } finally {
          if (running?.ticket === ticket) running = null;
        }
      };
      runningPromise = work();
      return runningPromise;
    },

    receipt(task, stage) {
      if (life.signal.aborted || mode !== 'classroom' || !isCurrent(task, serviceNow())) return Promise.resolve();
      const key = JSON.stringify([task.id, task.revision, stage]);
      if (reported.has(key)) return Promise.resolve();
      const shared = inFlight.get(key);
      if (shared != null) return shared;
      const sending = runBounded((signal) => api.learningTaskReceipt(task.id, task.revision, stage, { signal }), { signal: life.signal, timeoutMs })
        .then(
          () => {
            if (!life.signal.aborted) reported.add(key);
          },
          // The next refresh, visibility tick or projection tick reports it again.
          () => {},
        )
        .finally(() => inFlight.delete(key));
      inFlight.set(key, sending);
      return sending;
    },

    dismiss() {
      merge({ incoming: [] });
    },

    async save(body, taskId, revision, idempotencyKey) {
      if (life.signal.aborted || mode !== 'teacher') throw new Error(k_msg_store_switched);
      const reply = await runBounded(
        (signal) =>
          taskId == null
            ? api.createLearningTask(body, { signal, idempotencyKey })
            : api.updateLearningTask(taskId, { ...body, revision }, { signal, idempotencyKey }),
        { signal: life.signal, timeoutMs },
      );
      await store.refresh({ force: true });
      return reply;
    },

    async withdraw(task, idempotencyKey) {
      if (life.signal.aborted || mode !== 'teacher') throw new Error(k_msg_store_switched);
      const reply = await runBounded((signal) => api.withdrawLearningTask(task.id, task.revision, { signal, idempotencyKey }), {
        signal: life.signal,
        timeoutMs,
      });
      await store.refresh({ force: true });
      return reply;
    },

    dispose() {
      if (life.signal.aborted) return;
      life.abort();
      running?.abort.abort();
      running = null;
      listeners.clear();
    },
  };
  return store;
}
