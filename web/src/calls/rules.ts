// The call rules both sides share: the live and open tests, the state of a call and its label,
// the audio label, the default text, the merge of two call lists, the privacy filter, the
// re-call check and the scheduled-time reading. Pure: the time is always passed in.
import { beijingInputValue, formatBeijing, parseBeijing } from '../lib/beijing-time';
import type { CallRecord, RosterRecord } from '../data/service-records';

export type Tone = 'waiting' | 'good' | 'muted';

export interface Look {
  readonly icon: string;
  readonly text: string;
  readonly tone: Tone;
}

export const k_state_looks: Readonly<Record<string, Look>> = {
  scheduled: { icon: 'clock-3', text: '待呼叫', tone: 'waiting' },
  blocked: { icon: 'circle-slash', text: '未发出', tone: 'muted' },
  pending: { icon: 'clock-3', text: '等待送达', tone: 'waiting' },
  received: { icon: 'inbox', text: '教室已接收', tone: 'waiting' },
  displayed: { icon: 'monitor-check', text: '教室已显示', tone: 'good' },
  spoken: { icon: 'volume-2', text: '语音已播报', tone: 'good' },
  acknowledged: { icon: 'circle-check', text: '教室已确认', tone: 'good' },
  arrived: { icon: 'user-round-check', text: '学生已到达', tone: 'good' },
  cancelled: { icon: 'circle-slash', text: '已撤销', tone: 'muted' },
  dismissed: { icon: 'circle-slash', text: '已关闭', tone: 'muted' },
  expired: { icon: 'timer-off', text: '已过期', tone: 'muted' },
};

const k_audio_texts: Readonly<Record<string, string>> = {
  pending: '等待播报',
  starting: '准备播报',
  speaking: '正在播报',
  spoken: '播报完成',
  muted: '教室已静音',
  failed: '语音未完成，可手动重播',
};
const k_unfinished_audio = new Set(['pending', 'starting', 'speaking', 'failed']);

export const k_schedule_reasons: Readonly<Record<string, string>> = {
  ROSTER_CHANGED: '学生名单已变化',
  FORBIDDEN: '账号或班级权限已变化',
  CLASS_NOT_JOINED: '教师已退出班级',
  TEMPORARY_FAILURE: '服务暂时繁忙，正在重试',
};
export const k_schedule_reason_other = '发送条件已变化，请核对账号、班级和呼叫权限后重新预约。';

export const k_max_students = 50;
export const k_max_content = 240;
export const k_max_location = 60;
export const k_validity_minutes = [1, 5, 10, 30] as const;
export const k_schedule_window_ms = 2_592_000_000;

export const k_msg_time_incomplete = '请填写完整的北京时间。';
export const k_msg_time_invalid = '日期或时间无效，请检查后重试。';
export const k_msg_time_out_of_range = '请选择未来 30 天内的北京时间。';
export const k_msg_recall_roster_changed = '名单已有变化，请到学生名单重新选择呼叫对象';

export function isLive(call: CallRecord, now: number): boolean {
  return call.scheduleState == null && call.cancelledAt == null && call.arrivedAt == null && call.expiresAt != null && call.expiresAt > now;
}

export function isOpen(call: CallRecord, now: number): boolean {
  return isLive(call, now) && call.ackAt == null && call.dismissedAt == null;
}

export function callState(call: CallRecord, now: number): string {
  if (call.scheduleState != null) return call.scheduleState;
  if (call.cancelledAt != null) return 'cancelled';
  if (call.arrivedAt != null) return 'arrived';
  if (call.ackAt != null) return 'acknowledged';
  if (call.dismissedAt != null) return 'dismissed';
  if (call.expiresAt == null || call.expiresAt <= now) return 'expired';
  if (call.spokenAt != null) return 'spoken';
  if (call.displayedAt != null) return 'displayed';
  if (call.deliveredAt != null) return 'received';
  return 'pending';
}

// A schedule state the interface has no label for shows as waiting to be called.
export function stateLook(state: string): Look {
  return Object.hasOwn(k_state_looks, state) ? k_state_looks[state]! : k_state_looks.scheduled!;
}

export function audioLook(call: CallRecord, now: number): Look {
  const status = call.audioStatus;
  const text = !isOpen(call, now) && k_unfinished_audio.has(status) ? '未完成播报' : (Object.hasOwn(k_audio_texts, status) ? k_audio_texts[status]! : '仅文字通告');
  const icon = status === 'spoken' ? 'volume-2' : status === 'muted' ? 'volume-x' : 'message-square';
  return { icon, text, tone: status === 'spoken' ? 'good' : status === 'failed' ? 'waiting' : 'muted' };
}

export function scheduleReasonText(reason: string | null): string | null {
  if (reason == null || reason === '') return null;
  return Object.hasOwn(k_schedule_reasons, reason) ? k_schedule_reasons[reason]! : k_schedule_reason_other;
}

// --- students ---

export interface CallStudent {
  readonly id: string;
  readonly name: string;
  readonly number: string;
}

export interface RosterStudent extends CallStudent {
  readonly active: boolean;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
}

export function callStudents(call: Pick<CallRecord, 'students'>): CallStudent[] {
  return call.students
    .filter((student): student is Record<string, unknown> => student !== null && typeof student === 'object')
    .map((student) => ({ id: text(student.id), name: text(student.name), number: text(student.number) }));
}

export function rosterStudents(roster: RosterRecord): RosterStudent[] {
  return roster.students
    .filter((student): student is Record<string, unknown> => student !== null && typeof student === 'object')
    .map((student) => ({ id: text(student.id), name: text(student.name), number: text(student.number), active: student.active !== false }));
}

export function studentLabel(student: CallStudent): string {
  return student.number !== '' ? `${student.name}（${student.number}号）` : student.name;
}

export function defaultCallText(students: readonly CallStudent[], teacher: string, location: string): string {
  const names = students.map(studentLabel).join('、');
  const place = location.trim();
  return place !== '' ? `请${names}同学到${place}找${teacher}。` : `请${names}同学到${teacher}处报到。`;
}

// --- lists ---

function newestFirst(a: CallRecord, b: CallRecord): number {
  const byTime = (b.createdAt ?? 0) - (a.createdAt ?? 0);
  if (byTime !== 0) return byTime;
  return a.id < b.id ? 1 : a.id > b.id ? -1 : 0;
}

// The newer list's record wins, except that a call already over is not reopened by an older
// open copy (a store that has not yet seen the acknowledgement the history already holds).
export function mergeCalls(base: readonly CallRecord[], newer: readonly CallRecord[], now: number): CallRecord[] {
  const merged = new Map<string, CallRecord>();
  for (const call of base) merged.set(call.id, call);
  for (const call of newer) {
    const before = merged.get(call.id);
    if (before != null && !isOpen(before, now) && isOpen(call, now)) continue;
    merged.set(call.id, call);
  }
  return [...merged.values()].sort(newestFirst);
}

export function withoutErased(calls: readonly CallRecord[], roster: RosterRecord): CallRecord[] {
  const callIds = new Set(roster.privacyDeletions.callIds);
  const studentIds = new Set(roster.privacyDeletions.studentIds);
  if (callIds.size === 0 && studentIds.size === 0) return [...calls];
  return calls.filter((call) => !callIds.has(call.id) && !callStudents(call).some((student) => studentIds.has(student.id)));
}

// The call's students as the reloaded roster still holds them, or the roster-changed text.
export function recallStudents(call: CallRecord, classId: string, roster: RosterRecord): { ids: string[] } | { error: string } {
  const refused = { error: k_msg_recall_roster_changed };
  if (call.classId !== classId || roster.privacyDeletions.callIds.includes(call.id)) return refused;
  const raw = call.students;
  if (raw.length < 1 || raw.length > k_max_students) return refused;
  const erased = new Set(roster.privacyDeletions.studentIds);
  const active = new Set(rosterStudents(roster).filter((student) => student.active).map((student) => student.id));
  const ids: string[] = [];
  for (const student of raw) {
    const id = student !== null && typeof student === 'object' ? (student as { id?: unknown }).id : undefined;
    if (typeof id !== 'string' || id === '' || erased.has(id) || !active.has(id) || ids.includes(id)) return refused;
    ids.push(id);
  }
  return { ids };
}

// --- times ---

export function shortTime(ms: number | null): string {
  if (ms == null) return '';
  return formatBeijing(ms, { month: 'numeric', day: 'numeric', hour: '2-digit', minute: '2-digit' });
}

export function clockTime(ms: number | null): string {
  if (ms == null) return '';
  return formatBeijing(ms, { hour: '2-digit', minute: '2-digit' });
}

// A typed Beijing time within the next 30 days, as epoch milliseconds, or the text to show.
export function readScheduledTime(value: string, now: number): { at: number } | { error: string } {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(value)) return { error: k_msg_time_incomplete };
  const at = parseBeijing(value);
  // The date parser rolls 02-30 over to March and takes 24:00; only a text that reads back
  // unchanged names a real time.
  if (at == null || beijingInputValue(at) !== value) return { error: k_msg_time_invalid };
  if (at <= now || at > now + k_schedule_window_ms) return { error: k_msg_time_out_of_range };
  return { at };
}
