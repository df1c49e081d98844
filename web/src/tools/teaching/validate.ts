// The check of a whole settings object, in a fixed order; the first failure's text is thrown.
// The page runs it before sending, and the "calendar" operation runs it again under the lock.
import { isPlainObject } from '../framework/document';
import { isValidDate, isValidMonday, dayNumber } from './dates';
import { normaliseSettings, type TimetableSettings } from './normalise';
import { isPeriodId, periodIndex } from './periods';

export const k_msg_settings_shape = '课表设置格式不正确。';
export const k_msg_anchor = '请选择有效的单双周起点。';
export const k_msg_count_range = '节次数量超出范围。';
export const k_msg_no_regular = '每天至少保留一节正课。';
export const k_msg_slot_detail = '时段名称或起止时间不正确。';
export const k_msg_too_many_records = '课表记录过多，请先整理旧记录。';
export const k_msg_pattern_mark = '单双周调整记录不正确。';
export const k_msg_confirmed_week = '返校周次记录不正确。';
export const k_msg_holiday = '停课范围不正确。';
export const k_msg_makeup = '补课范围不正确。';
export const k_msg_makeup_slot = '补课时段重复或不正确。';
export const k_msg_makeup_lesson = '补课课程不正确。';
export const k_msg_confirmation = '已上课记录不正确。';
export const k_msg_date_override = '仅本次课程记录不正确。';

const k_list_limits = {
  cycleResets: 120,
  weekOverrides: 120,
  confirmedWeeks: 120,
  holidays: 200,
  makeups: 200,
  confirmations: 1000,
  dateOverrides: 1000,
} as const;

const k_time = /^([01]\d|2[0-3]):[0-5]\d$/;

function isText(value: unknown): value is string {
  return typeof value === 'string';
}
function filled(value: unknown, limit: number): boolean {
  return isText(value) && value.trim() !== '' && value.length <= limit;
}
function within(value: unknown, limit: number): boolean {
  return isText(value) && value.length <= limit;
}
function fail(message: string): never {
  throw new Error(message);
}
function isPattern(value: unknown): boolean {
  return value === 'odd' || value === 'even';
}
function isCount(value: unknown, max: number): boolean {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= max;
}

function checkIds(records: readonly Record<string, unknown>[], message: string): void {
  const seen = new Set<string>();
  for (const record of records) {
    if (!filled(record.id, 100) || seen.has(record.id as string)) fail(message);
    seen.add(record.id as string);
  }
}

function isOneOff(item: unknown): boolean {
  if (item === null) return true;
  if (!isPlainObject(item)) return false;
  return (
    filled(item.classId, 100) &&
    filled(item.className, 60) &&
    filled(item.subject, 30) &&
    within(item.location, 60) &&
    filled(item.teacherName, 60) &&
    typeof item.taughtBySelf === 'boolean'
  );
}

export function validateSettings(value: unknown, now: number): TimetableSettings {
  if (!isPlainObject(value)) fail(k_msg_settings_shape);
  const settings = normaliseSettings(value, now);
  const s = settings as unknown as Record<string, unknown>;
  if (!isValidMonday(settings.anchorMonday) || !isPattern(settings.anchorPattern)) fail(k_msg_anchor);

  const counts = settings.slotCounts;
  if (!isCount(counts.am, 8) || !isCount(counts.pm, 8) || !isCount(counts.night, 4)) fail(k_msg_count_range);
  if (counts.am + counts.pm === 0) fail(k_msg_no_regular);

  if (!isPlainObject(settings.slotDetails)) fail(k_msg_slot_detail);
  for (const [id, detail] of Object.entries(settings.slotDetails as Record<string, unknown>)) {
    if (!isPeriodId(id) || !isPlainObject(detail) || !filled(detail.label, 16)) fail(k_msg_slot_detail);
    if (!isText(detail.startTime) || !isText(detail.endTime) || !k_time.test(detail.startTime) || !k_time.test(detail.endTime)) fail(k_msg_slot_detail);
    if (detail.endTime <= detail.startTime) fail(k_msg_slot_detail);
  }

  for (const [list, limit] of Object.entries(k_list_limits)) {
    const records = s[list];
    if (!Array.isArray(records) || records.length > limit) fail(k_msg_too_many_records);
  }

  for (const mark of [...(s.cycleResets as unknown[]), ...(s.weekOverrides as unknown[])]) {
    if (!isPlainObject(mark) || !isValidMonday(mark.monday) || !isPattern(mark.pattern)) fail(k_msg_pattern_mark);
  }
  for (const monday of s.confirmedWeeks as unknown[]) if (!isValidMonday(monday)) fail(k_msg_confirmed_week);

  const holidays = s.holidays as unknown[];
  if (!holidays.every(isPlainObject)) fail(k_msg_holiday);
  checkIds(holidays as Record<string, unknown>[], k_msg_holiday);
  for (const holiday of holidays as Record<string, unknown>[]) {
    if (!isValidDate(holiday.startDate) || !isValidDate(holiday.endDate)) fail(k_msg_holiday);
    if (dayNumber(holiday.endDate)! < dayNumber(holiday.startDate)!) fail(k_msg_holiday);
    if (!isPeriodId(holiday.startSlotId) || !isPeriodId(holiday.endSlotId)) fail(k_msg_holiday);
    if (holiday.startDate === holiday.endDate && periodIndex(holiday.endSlotId) < periodIndex(holiday.startSlotId)) fail(k_msg_holiday);
  }

  const makeups = s.makeups as unknown[];
  if (!makeups.every(isPlainObject)) fail(k_msg_makeup);
  checkIds(makeups as Record<string, unknown>[], k_msg_makeup);
  const targets = new Set<string>();
  for (const makeup of makeups as Record<string, unknown>[]) {
    if (!isValidDate(makeup.sourceDate) || !isValidDate(makeup.targetDate)) fail(k_msg_makeup);
    if (!Array.isArray(makeup.pairs) || makeup.pairs.length < 1 || makeup.pairs.length > 21) fail(k_msg_makeup);
    for (const pair of makeup.pairs as unknown[]) {
      if (!isPlainObject(pair) || !isPeriodId(pair.sourceSlotId) || !isPeriodId(pair.targetSlotId)) fail(k_msg_makeup_slot);
      const target = `${makeup.targetDate} ${pair.targetSlotId}`;
      if (targets.has(target)) fail(k_msg_makeup_slot);
      targets.add(target);
      if (pair.override !== undefined) {
        const o = pair.override;
        if (!isPlainObject(o) || !isText(o.classId) || !filled(o.className, 60) || !filled(o.subject, 30) || !within(o.location ?? '', 60)) {
          fail(k_msg_makeup_lesson);
        }
      }
    }
  }

  const confirmed = new Set<string>();
  for (const record of s.confirmations as unknown[]) {
    if (!isPlainObject(record) || !isValidDate(record.date) || !isPeriodId(record.slotId)) fail(k_msg_confirmation);
    const key = `${record.date} ${record.slotId}`;
    if (confirmed.has(key)) fail(k_msg_confirmation);
    confirmed.add(key);
    if (!isText(record.classId) || !filled(record.className, Infinity) || !filled(record.subject, Infinity)) fail(k_msg_confirmation);
    if (record.kind !== 'early' && record.kind !== 'regular' && record.kind !== 'evening') fail(k_msg_confirmation);
    if ((record.teacherName === undefined) !== (record.taughtBySelf === undefined)) fail(k_msg_confirmation);
    if (record.teacherName !== undefined && (!filled(record.teacherName, 60) || typeof record.taughtBySelf !== 'boolean')) fail(k_msg_confirmation);
  }

  const overridden = new Set<string>();
  for (const record of s.dateOverrides as unknown[]) {
    if (!isPlainObject(record) || !isValidDate(record.date) || !isPeriodId(record.slotId)) fail(k_msg_date_override);
    const key = `${record.date} ${record.slotId}`;
    if (overridden.has(key) || targets.has(key)) fail(k_msg_date_override);
    overridden.add(key);
    if (!isOneOff(record.item)) fail(k_msg_date_override);
  }
  return settings;
}
