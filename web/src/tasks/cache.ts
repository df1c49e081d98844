// The task cache in the protected store: the last tasks of each scope, so a classroom board
// starts (and keeps working) offline. At most 20 scopes of at most 30 days; a write of the same
// tasks less than an hour after the last one only asks the store to flush.
import type { StorageFacade } from '../storage/facade';
import { k_task_history_ms, type LearningTask } from './model';

export const k_task_cache_key = 'qv-learning-tasks-v1';
export const k_task_cache_scopes = 20;
const k_unchanged_rewrite_ms = 3_600_000;

interface CachedScope {
  readonly at: number;
  readonly tasks: unknown;
}

type CacheStorage = Pick<StorageFacade, 'getItem' | 'setItem' | 'flush'>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export function readTaskCache(storage: CacheStorage): Record<string, unknown> {
  try {
    const text = storage.getItem(k_task_cache_key);
    const value: unknown = text == null ? null : JSON.parse(text);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

export function cachedTasks(storage: CacheStorage, scope: string): readonly unknown[] {
  const entry = readTaskCache(storage)[scope];
  return isRecord(entry) && Array.isArray(entry.tasks) ? entry.tasks : [];
}

function freshScope(value: unknown, now: number): value is CachedScope {
  return isRecord(value) && typeof value.at === 'number' && Number.isFinite(value.at) && value.at > now - k_task_history_ms;
}

export function writeTaskCache(storage: CacheStorage, scope: string, tasks: readonly LearningTask[], now: number): void {
  try {
    const cache = readTaskCache(storage);
    const entries = Object.entries(cache);
    const kept = entries.filter(([, value]) => freshScope(value, now));
    const mine = cache[scope];
    if (
      kept.length === entries.length &&
      freshScope(mine, now) &&
      mine.at <= now &&
      now - mine.at < k_unchanged_rewrite_ms &&
      JSON.stringify(mine.tasks) === JSON.stringify(tasks)
    ) {
      void storage.flush().catch(() => {});
      return;
    }
    const others = kept.filter(([key]) => key !== scope).slice(-(k_task_cache_scopes - 1));
    const next = Object.fromEntries([...others, [scope, { at: now, tasks }]]);
    storage.setItem(k_task_cache_key, JSON.stringify(next));
  } catch {
    // The cache only speeds up an offline start; the tasks on screen are unaffected.
  }
}
