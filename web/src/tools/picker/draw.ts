// The random picker's rules, run inside the tools store's locked update: the fair index, the
// draw, the settings change and the new round. Every refusal throws its text and leaves the
// record as it was.
import { defaultPickerRecord, type PickerDraw, type PickerRecord } from './record';

export const k_msg_bad_range = '随机抽取范围不正确。';
export const k_msg_pick_failed = '随机选择失败，请重试。';
export const k_msg_settings_revision = '抽取设置已在其他窗口更新，请按最新状态重试。';
export const k_msg_patch_forbidden = '不能直接改写抽取结果或历史。';
export const k_msg_count_range = '每次可抽取 1 至 10 人。';
export const k_msg_settings_format = '抽取设置格式不正确。';
export const k_msg_draw_revision = '抽取进度已在其他窗口更新，请重新抽取。';
export const k_msg_none_eligible = '本轮已无可抽取学生，请检查临时排除或开始新一轮。';
export const k_msg_round_revision = '本轮进度已变化，请关闭确认窗口后重试。';
export const k_msg_unknown_operation = '不支持的课堂操作。';

export const k_history_limit = 30;
export const k_history_max_age_ms = 720 * 3_600_000;
const k_two_pow_32 = 4_294_967_296;

export function tooFewMessage(eligible: number): string {
  return `本轮还可抽取 ${eligible} 人，请减少抽取人数或开始新一轮。`;
}

// Fills a buffer with 32-bit values from a cryptographic source.
export type RandomSource = (values: Uint32Array) => void;

export const cryptoRandom: RandomSource = (values) => {
  crypto.getRandomValues(values);
};

// Every index below n equally likely: values at or above the largest multiple of n that fits in
// 32 bits are drawn again, so the modulo cannot favour the low indices.
export function randomIndex(n: number, random: RandomSource = cryptoRandom): number {
  if (!Number.isInteger(n) || n < 1 || n > k_two_pow_32) throw new Error(k_msg_bad_range);
  const limit = Math.floor(k_two_pow_32 / n) * n;
  const buffer = new Uint32Array(1);
  for (;;) {
    random(buffer);
    const value = buffer[0]!;
    if (value < limit) return value % n;
  }
}

export interface PickerStudent {
  readonly id: string;
  readonly name: string;
  readonly number: string;
  readonly active: boolean;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function textList(value: unknown): string[] | null {
  return Array.isArray(value) && value.every((item) => typeof item === 'string') ? [...new Set(value as string[])] : null;
}

function isDraw(value: unknown): value is PickerDraw {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.at !== 'number' || !Number.isFinite(value.at)) return false;
  if (!Number.isInteger(value.round) || !Array.isArray(value.students)) return false;
  return value.students.every((s) => isObject(s) && typeof s.id === 'string' && typeof s.name === 'string' && typeof s.number === 'string');
}

// A stored record read field by field: a field that breaks its rule takes its default.
export function readPickerRecord(value: unknown): PickerRecord {
  const base = defaultPickerRecord();
  if (!isObject(value)) return base;
  const count = value.count;
  return {
    revision: Number.isSafeInteger(value.revision) && (value.revision as number) >= 0 ? (value.revision as number) : base.revision,
    round: Number.isSafeInteger(value.round) && (value.round as number) >= 1 ? (value.round as number) : base.round,
    count: Number.isInteger(count) && (count as number) >= 1 && (count as number) <= 10 ? (count as number) : base.count,
    noRepeat: typeof value.noRepeat === 'boolean' ? value.noRepeat : base.noRepeat,
    voice: typeof value.voice === 'boolean' ? value.voice : base.voice,
    excluded: textList(value.excluded) ?? [],
    used: textList(value.used) ?? [],
    history: Array.isArray(value.history) ? value.history.filter(isDraw) : [],
    last: isDraw(value.last) ? value.last : null,
  };
}

export function inClass(roster: readonly PickerStudent[]): PickerStudent[] {
  return roster.filter((student) => student.active !== false);
}

export function eligibleStudents(record: PickerRecord, roster: readonly PickerStudent[]): PickerStudent[] {
  const excluded = new Set(record.excluded);
  const used = new Set(record.used);
  return inClass(roster).filter((student) => !excluded.has(student.id) && (!record.noRepeat || !used.has(student.id)));
}

const k_patch_fields = new Set(['count', 'noRepeat', 'voice', 'excluded']);

export function changeSettings(record: PickerRecord, revision: number, patch: unknown): PickerRecord {
  if (revision !== record.revision) throw new Error(k_msg_settings_revision);
  if (!isObject(patch)) throw new Error(k_msg_settings_format);
  if (Object.keys(patch).some((field) => !k_patch_fields.has(field))) throw new Error(k_msg_patch_forbidden);
  const merged = { ...record, ...patch } as Record<string, unknown>;
  const count = merged.count;
  if (!Number.isInteger(count) || (count as number) < 1 || (count as number) > 10) throw new Error(k_msg_count_range);
  const excluded = textList(merged.excluded);
  if (typeof merged.noRepeat !== 'boolean' || typeof merged.voice !== 'boolean' || excluded == null) throw new Error(k_msg_settings_format);
  return { ...record, count: count as number, noRepeat: merged.noRepeat, voice: merged.voice, excluded, revision: record.revision + 1 };
}

export interface DrawDeps {
  readonly random: RandomSource;
  readonly newId: () => string;
}

export function drawStudents(record: PickerRecord, revision: number, roster: readonly PickerStudent[], now: number, deps: DrawDeps): PickerRecord {
  if (revision !== record.revision) throw new Error(k_msg_draw_revision);
  const eligible = eligibleStudents(record, roster);
  if (eligible.length === 0) throw new Error(k_msg_none_eligible);
  if (eligible.length < record.count) throw new Error(tooFewMessage(eligible.length));
  const drawn: PickerStudent[] = [];
  for (let i = 0; i < record.count; i += 1) {
    const index = randomIndex(eligible.length, deps.random);
    if (!Number.isInteger(index) || index < 0 || index >= eligible.length) throw new Error(k_msg_pick_failed);
    drawn.push(eligible.splice(index, 1)[0]!);
  }
  const draw: PickerDraw = {
    id: deps.newId(),
    at: now,
    round: record.round,
    students: drawn.map((student) => ({ id: student.id, name: student.name, number: student.number ?? '' })),
  };
  const kept = record.history.filter((old) => Number.isFinite(old.at) && now - old.at <= k_history_max_age_ms);
  return {
    ...record,
    revision: record.revision + 1,
    used: [...new Set([...record.used, ...drawn.map((student) => student.id)])],
    last: draw,
    history: [draw, ...kept].slice(0, k_history_limit),
  };
}

export function newRound(record: PickerRecord, revision: number): PickerRecord {
  if (revision !== record.revision) throw new Error(k_msg_round_revision);
  return { ...record, revision: record.revision + 1, round: record.round + 1, used: [], excluded: [], last: null };
}

export function applyPickerOperation(
  stored: unknown,
  operation: string,
  revision: number,
  payload: unknown,
  roster: readonly PickerStudent[],
  now: number,
  deps: DrawDeps,
): PickerRecord {
  const record = readPickerRecord(stored);
  switch (operation) {
    case 'settings':
      return changeSettings(record, revision, payload);
    case 'draw':
      return drawStudents(record, revision, roster, now, deps);
    case 'round':
      return newRound(record, revision);
    default:
      throw new Error(k_msg_unknown_operation);
  }
}

// The spoken and listed form of a draw's students: "name（number号）", joined by "、".
export function studentsText(students: PickerDraw['students']): string {
  return students.map((student) => (student.number !== '' ? `${student.name}（${student.number}号）` : student.name)).join('、');
}

export function announcementText(students: PickerDraw['students']): string {
  return `请${studentsText(students)}同学参与本次课堂活动。`;
}
