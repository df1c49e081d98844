// The timer record shared by the classroom countdown and the learning-task timer: its default,
// the check every stored record must pass (a record that breaks any rule is replaced by the
// default, silently) and the reset that returns it to its full duration.

export type TimerPhase = 'idle' | 'running' | 'paused' | 'finished';

export interface TimerRecord {
  readonly revision: number;
  readonly durationSeconds: number;
  readonly remainingMs: number;
  readonly phase: TimerPhase;
  readonly deadline: number | null;
  readonly sound: boolean;
  readonly taskId?: string;
}

export const k_timer_max_seconds = 86_399;

export function defaultTimerRecord(): TimerRecord {
  return { revision: 0, durationSeconds: 300, remainingMs: 300_000, phase: 'idle', deadline: null, sound: true };
}

const k_phases: readonly string[] = ['idle', 'running', 'paused', 'finished'];

function isSafeCount(value: unknown): value is number {
  return Number.isSafeInteger(value) && (value as number) >= 0;
}

export function isTimerRecord(value: unknown): value is TimerRecord {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const record = value as Record<string, unknown>;
  if (!isSafeCount(record.revision)) return false;
  const duration = record.durationSeconds;
  if (!Number.isInteger(duration) || (duration as number) < 1 || (duration as number) > k_timer_max_seconds) return false;
  const remaining = record.remainingMs;
  if (typeof remaining !== 'number' || !Number.isFinite(remaining) || remaining < 0 || remaining > (duration as number) * 1000) return false;
  if (typeof record.phase !== 'string' || !k_phases.includes(record.phase)) return false;
  if (record.phase === 'running') {
    if (!Number.isSafeInteger(record.deadline) || (record.deadline as number) <= 0) return false;
  } else if (record.deadline !== null) return false;
  if (typeof record.sound !== 'boolean') return false;
  return record.taskId === undefined || typeof record.taskId === 'string';
}

export function normaliseTimerRecord(value: unknown): TimerRecord {
  return isTimerRecord(value) ? value : defaultTimerRecord();
}

// Back to the full duration, not running; the revision moves on so a window acting on the old
// record is refused.
export function resetTimerRecord(record: TimerRecord): TimerRecord {
  return { ...record, revision: record.revision + 1, phase: 'idle', remainingMs: record.durationSeconds * 1000, deadline: null };
}
