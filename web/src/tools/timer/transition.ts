// The timer's transitions, the duration fields and the clock text. Shared by the classroom
// countdown and the learning-task timer; both count against an absolute deadline, so the time
// left is always worked out from the clock, never from counted ticks.
import { k_timer_max_seconds, type TimerRecord } from './record';

export const k_msg_timer_revision = '计时器已在其他窗口更新，请按最新状态重试。';
export const k_msg_timer_started = '计时器已开始，请暂停或重置后再设置。';
export const k_msg_timer_bad_duration = '计时时长不正确。';
export const k_msg_timer_not_running = '当前没有正在运行的倒计时。';
export const k_msg_timer_not_paused = '当前没有可继续的倒计时。';
export const k_msg_timer_bad_sound = '提醒设置不正确。';
export const k_msg_timer_unknown = '不支持的计时操作。';
export const k_msg_duration_digits = '请输入整数时长。';
export const k_msg_duration_range = '小时可填 0–23，分钟和秒可填 0–59。';
export const k_msg_duration_too_short = '请设置至少 1 秒的倒计时。';

export function remainingAt(record: TimerRecord, now: number): number {
  if (record.phase === 'finished') return 0;
  if (record.phase === 'running' && record.deadline != null) {
    return Math.min(record.durationSeconds * 1000, Math.max(0, record.deadline - now));
  }
  return record.remainingMs;
}

function validDuration(value: unknown): value is number {
  return Number.isInteger(value) && (value as number) >= 1 && (value as number) <= k_timer_max_seconds;
}

function option(options: unknown, name: string): unknown {
  return options !== null && typeof options === 'object' ? (options as Record<string, unknown>)[name] : undefined;
}

// The same record back means nothing changed; a refusal throws its text.
export function transition(record: TimerRecord, revision: number, action: string, options: unknown, now: number): TimerRecord {
  if (action === 'complete') {
    if (revision !== record.revision || record.phase !== 'running' || record.deadline == null || now < record.deadline) return record;
    return { ...record, revision: record.revision + 1, phase: 'finished', remainingMs: 0, deadline: null };
  }
  if (revision !== record.revision) throw new Error(k_msg_timer_revision);
  const next = { revision: revision + 1 };
  switch (action) {
    case 'start': {
      if (record.phase !== 'idle' && record.phase !== 'finished') throw new Error(k_msg_timer_started);
      const seconds = option(options, 'durationSeconds');
      if (!validDuration(seconds)) throw new Error(k_msg_timer_bad_duration);
      return { ...record, ...next, durationSeconds: seconds, remainingMs: seconds * 1000, phase: 'running', deadline: now + seconds * 1000 };
    }
    case 'pause': {
      if (record.phase !== 'running') throw new Error(k_msg_timer_not_running);
      const left = remainingAt(record, now);
      return { ...record, ...next, remainingMs: left, phase: left > 0 ? 'paused' : 'finished', deadline: null };
    }
    case 'resume':
      if (record.phase !== 'paused' || record.remainingMs <= 0) throw new Error(k_msg_timer_not_paused);
      return { ...record, ...next, phase: 'running', deadline: now + record.remainingMs };
    case 'reset':
      return { ...record, ...next, phase: 'idle', remainingMs: record.durationSeconds * 1000, deadline: null };
    case 'sound': {
      const sound = option(options, 'sound');
      if (typeof sound !== 'boolean') throw new Error(k_msg_timer_bad_sound);
      return { ...record, ...next, sound };
    }
    default:
      throw new Error(k_msg_timer_unknown);
  }
}

export interface DurationFields {
  readonly hours: string;
  readonly minutes: string;
  readonly seconds: string;
}

export type DurationResult = { readonly ok: true; readonly seconds: number } | { readonly ok: false; readonly message: string };

export function parseDuration(fields: DurationFields): DurationResult {
  const parts = [fields.hours, fields.minutes, fields.seconds];
  if (parts.some((part) => !/^\d{0,2}$/.test(part))) return { ok: false, message: k_msg_duration_digits };
  const [hours, minutes, seconds] = parts.map((part) => (part === '' ? 0 : Number(part))) as [number, number, number];
  if (hours > 23 || minutes > 59 || seconds > 59) return { ok: false, message: k_msg_duration_range };
  const total = hours * 3600 + minutes * 60 + seconds;
  if (total < 1 || total > k_timer_max_seconds) return { ok: false, message: k_msg_duration_too_short };
  return { ok: true, seconds: total };
}

export function durationFields(totalSeconds: number): DurationFields {
  const total = Math.max(0, Math.floor(totalSeconds));
  return {
    hours: String(Math.floor(total / 3600)),
    minutes: String(Math.floor((total % 3600) / 60)),
    seconds: String(total % 60),
  };
}

export function clockText(remainingMs: number): string {
  const total = Math.max(0, Math.ceil(remainingMs / 1000));
  const two = (value: number) => String(value).padStart(2, '0');
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${two(hours)}:${two(minutes)}:${two(seconds)}` : `${two(minutes)}:${two(seconds)}`;
}
