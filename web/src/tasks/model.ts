// A learning task as the service sends it, read leniently: the store keeps the service's own
// objects (so an unchanged reply compares equal by its JSON text) and these helpers read their
// fields. Every decision uses the effective state on the service's clock, so a task leaves the
// board at its deadline without waiting for the next refresh.
import { beijingFormatter, beijingInputValue } from '../lib/beijing-time';

export type TaskState = 'scheduled' | 'published' | 'ended' | 'withdrawn';

export interface TaskReceipt {
  readonly state?: string;
  readonly received?: unknown;
  readonly displayed?: unknown;
}

export interface LearningTask {
  readonly id: string;
  readonly revision: number;
  readonly state: TaskState;
  readonly title: string;
  readonly content: string;
  readonly subject: string;
  readonly teacherId: string;
  readonly teacherName: string;
  readonly classIds: readonly string[];
  readonly publishAt: number;
  readonly endAt: number;
  readonly duration: number;
  readonly coursewareId: string | null;
  readonly courseware?: string | null;
  readonly receipts?: Readonly<Record<string, TaskReceipt>>;
  readonly reason?: string;
}

export const k_task_history_ms = 30 * 24 * 3_600_000;

export const k_state_label: Readonly<Record<TaskState, string>> = {
  scheduled: '待发布',
  published: '展示中',
  ended: '已结束',
  withdrawn: '已撤回',
};

export const k_msg_time_incomplete = '请填写完整的北京时间。';
export const k_msg_time_invalid = '日期或时间无效，请检查后重试。';

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

// A task worth keeping for a class: an object with an id that lists the class and ended less
// than 30 days ago.
export function keepsTask(value: unknown, classId: string, now: number): value is LearningTask {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return false;
  if (!Array.isArray(value.classIds) || !value.classIds.includes(classId)) return false;
  return typeof value.endAt === 'number' && Number.isFinite(value.endAt) && value.endAt > now - k_task_history_ms;
}

export function effectiveState(task: LearningTask, serviceNow: number): TaskState {
  const stored = task.state;
  if ((stored === 'scheduled' || stored === 'published') && typeof task.endAt === 'number' && task.endAt <= serviceNow) return 'ended';
  return stored;
}

export function isCurrent(task: LearningTask, serviceNow: number): boolean {
  return effectiveState(task, serviceNow) === 'published';
}

export function stateLabel(task: LearningTask, serviceNow: number): string {
  return k_state_label[effectiveState(task, serviceNow)] ?? '';
}

export function receiptLabel(task: LearningTask, classId: string, serviceNow: number): string {
  const receipt = isRecord(task.receipts) && isRecord(task.receipts[classId]) ? (task.receipts[classId] as TaskReceipt) : null;
  if (receipt?.state === 'withdrawn') return task.reason === 'membership_removed' ? '班级成员权限已失效' : '已撤回';
  if (effectiveState(task, serviceNow) === 'scheduled') return '等待定时发布';
  if (receipt?.displayed) return '教室已显示';
  if (receipt?.received) return '教室已接收';
  return '尚无教室回执';
}

export function firstLine(text: string): string {
  return (typeof text === 'string' ? text : '').split('\n', 1)[0] ?? '';
}

// "09/05 14:30" in Beijing time; "—" for a missing or invalid time.
export function shownTime(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  try {
    const parts = beijingFormatter('en-GB', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }).formatToParts(ms);
    const part = (type: string) => parts.find((item) => item.type === type)?.value ?? '';
    return `${part('month')}/${part('day')} ${part('hour')}:${part('minute')}`;
  } catch {
    return '—';
  }
}

export type TimeInput = { readonly ok: true; readonly iso: string; readonly ms: number } | { readonly ok: false; readonly message: string };

// Typed Beijing "YYYY-MM-DDTHH:mm" → the instant as ISO 8601 UTC text. A date that the
// calendar rolls over (30 February) does not give its own text back and is refused.
export function readBeijingInput(text: string): TimeInput {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(text)) return { ok: false, message: k_msg_time_incomplete };
  const ms = Date.parse(`${text}:00+08:00`);
  if (!Number.isFinite(ms) || beijingInputValue(ms) !== text) return { ok: false, message: k_msg_time_invalid };
  return { ok: true, iso: new Date(ms).toISOString(), ms };
}

export function beijingInputText(ms: number): string {
  return beijingInputValue(ms);
}
