// The practice timer of a class's learning tasks: one countdown record per class in local
// storage, shared by every window of the program. It is changed only under the named lock of its
// key and re-read inside it; other windows follow through the storage event of that key.
import type { NamedLocks } from '../tools/framework/tool-store';
import { webLocks } from '../tools/framework/tool-store';
import { normaliseTimerRecord, resetTimerRecord, type TimerRecord } from '../tools/timer/record';
import { transition } from '../tools/timer/transition';
import type { KeyValueStorage } from '../storage/facade';

export const k_task_timer_prefix = 'qv-learning-task-timer:';
export const k_msg_timer_not_saved = '计时设置未保存，请重试。';

export function taskTimerKey(classId: string | null): string {
  return `${k_task_timer_prefix}${classId == null || classId === '' ? 'none' : classId}`;
}

function option(payload: unknown, name: string): unknown {
  return payload !== null && typeof payload === 'object' ? (payload as Record<string, unknown>)[name] : undefined;
}

// One change of the record: "task-start" resets and starts the task's minutes (revision plus
// two) and remembers the task; every other operation is the countdown's own transition.
export function applyTaskTimer(record: TimerRecord, revision: number, operation: string, payload: unknown, now: number): TimerRecord {
  if (operation !== 'task-start') return transition(record, revision, operation, payload, now);
  const id = option(payload, 'id');
  const minutes = option(payload, 'duration');
  const reset = transition(record, revision, 'reset', undefined, now);
  const started = transition(reset, reset.revision, 'start', { durationSeconds: typeof minutes === 'number' ? minutes * 60 : NaN }, now);
  return { ...started, taskId: typeof id === 'string' ? id : '' };
}

export interface TaskTimerChange {
  readonly record: TimerRecord;
  // True when this change took a running timer to `finished`: this window beeps.
  readonly finished: boolean;
}

export class TaskTimer {
  readonly #key: string;
  readonly #storage: KeyValueStorage;
  readonly #locks: NamedLocks;
  readonly #events: EventTarget | null;
  readonly #listeners = new Set<() => void>();
  #snapshot: TimerRecord | null = null;
  #detach: (() => void) | null = null;

  constructor(deps: { readonly classId: string | null; readonly storage: KeyValueStorage; readonly locks?: NamedLocks; readonly events?: EventTarget | null }) {
    this.#key = taskTimerKey(deps.classId);
    this.#storage = deps.storage;
    this.#locks = deps.locks ?? webLocks;
    this.#events = deps.events !== undefined ? deps.events : typeof window !== 'undefined' ? window : null;
  }

  get key(): string {
    return this.#key;
  }

  #read(): TimerRecord {
    try {
      const text = this.#storage.getItem(this.#key);
      return normaliseTimerRecord(text == null ? null : JSON.parse(text));
    } catch {
      return normaliseTimerRecord(null);
    }
  }

  getSnapshot = (): TimerRecord => {
    this.#snapshot ??= this.#read();
    return this.#snapshot;
  };

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    if (this.#detach == null && this.#events != null) {
      const events = this.#events;
      const onStorage = (event: Event) => {
        const key = (event as StorageEvent).key;
        if (key === this.#key || key === null) this.#reload();
      };
      events.addEventListener('storage', onStorage);
      this.#detach = () => events.removeEventListener('storage', onStorage);
    }
    return () => {
      this.#listeners.delete(listener);
      if (this.#listeners.size === 0) {
        this.#detach?.();
        this.#detach = null;
      }
    };
  };

  #reload(): void {
    const next = this.#read();
    if (this.#snapshot != null && JSON.stringify(next) === JSON.stringify(this.#snapshot)) return;
    this.#snapshot = next;
    for (const listener of [...this.#listeners]) listener();
  }

  change(revision: number, operation: string, payload: unknown, now: () => number = Date.now): Promise<TaskTimerChange> {
    return this.#locks.request(this.#key, async () => {
      const current = this.#read();
      const next = applyTaskTimer(current, revision, operation, payload, now());
      if (next !== current) {
        try {
          this.#storage.setItem(this.#key, JSON.stringify(next));
        } catch {
          throw new Error(k_msg_timer_not_saved);
        }
      }
      this.#snapshot = null;
      this.#reload();
      return { record: next, finished: current.phase === 'running' && next.phase === 'finished' };
    });
  }

  // Back to idle when the task it times is gone; a no-op unless it still times that task.
  resetFor(taskId: string): Promise<unknown> {
    return this.#locks.request(this.#key, async () => {
      const current = this.#read();
      if (current.taskId !== taskId || current.phase === 'idle') return current;
      const next = resetTimerRecord(current);
      try {
        this.#storage.setItem(this.#key, JSON.stringify(next));
      } catch {
        return current;
      }
      this.#snapshot = null;
      this.#reload();
      return next;
    });
  }
}
