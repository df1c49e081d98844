// The "停课与补课" dialog's rules: its starting values, adding and removing a cancellation
// range or a make-up, and how each make-up is summarised. A make-up target never lands on a
// cell that already holds another make-up, a one-off change or a confirmation, so the moved
// lesson cannot silently hide a record the teacher made.
import { recurringLesson } from './cells';
import { addDays, isoWeekday, isValidDate, dayNumber } from './dates';
import type { Holiday, Makeup, Timetable, TimetableSettings } from './normalise';
import { periodIndex, periodRange, visiblePeriods } from './periods';

export const k_msg_holiday_range = '请选择有效的停课起止日期和节次。';
export const k_msg_makeup_range = '请选择有效的原课程与补课日期、节次。';
export const k_msg_makeup_length = '原课程和补课时段的节数必须相同。';
export const k_msg_target_makeup = '目标时段已有补课安排，请先移除原安排。';
export const k_msg_target_one_off = '目标时段已有仅本次调整，请先恢复原安排。';
export const k_msg_target_confirmed = '目标时段已有已上记录，请先撤销确认或改选时段。';

export interface HolidayDraft {
  readonly startDate: string;
  readonly startSlotId: string;
  readonly endDate: string;
  readonly endSlotId: string;
}

export interface MakeupDraft {
  readonly sourceDate: string;
  readonly sourceFrom: string;
  readonly sourceTo: string;
  readonly targetDate: string;
  readonly targetFrom: string;
  readonly targetTo: string;
}

export function dialogDefaults(settings: TimetableSettings, monday: string): { holiday: HolidayDraft; makeup: MakeupDraft } {
  const shown = visiblePeriods(settings, false);
  const first = shown[0]?.id ?? 'am1';
  const last = shown[shown.length - 1]?.id ?? first;
  const regular = shown.find((period) => period.kind === 'regular')?.id ?? first;
  return {
    holiday: { startDate: monday, startSlotId: first, endDate: monday, endSlotId: last },
    makeup: { sourceDate: monday, sourceFrom: regular, sourceTo: regular, targetDate: addDays(monday, 5), targetFrom: regular, targetTo: regular },
  };
}

export function addHoliday(settings: TimetableSettings, draft: HolidayDraft, newId: () => string): TimetableSettings {
  const valid =
    isValidDate(draft.startDate) &&
    isValidDate(draft.endDate) &&
    periodIndex(draft.startSlotId) >= 0 &&
    periodIndex(draft.endSlotId) >= 0 &&
    dayNumber(draft.endDate)! >= dayNumber(draft.startDate)! &&
    (draft.startDate !== draft.endDate || periodIndex(draft.endSlotId) >= periodIndex(draft.startSlotId));
  if (!valid) throw new Error(k_msg_holiday_range);
  const holiday: Holiday = { id: newId(), ...draft };
  return { ...settings, holidays: [...settings.holidays, holiday] };
}

export function addMakeup(settings: TimetableSettings, draft: MakeupDraft, newId: () => string): TimetableSettings {
  const sources = periodRange(settings, draft.sourceFrom, draft.sourceTo);
  const targets = periodRange(settings, draft.targetFrom, draft.targetTo);
  if (!isValidDate(draft.sourceDate) || !isValidDate(draft.targetDate) || sources.length === 0 || targets.length === 0) throw new Error(k_msg_makeup_range);
  if (sources.length !== targets.length) throw new Error(k_msg_makeup_length);
  const at = (record: { date: string; slotId: string }, slotId: string) => record.date === draft.targetDate && record.slotId === slotId;
  for (const target of targets) {
    if (settings.makeups.some((makeup) => makeup.targetDate === draft.targetDate && makeup.pairs.some((pair) => pair.targetSlotId === target.id))) {
      throw new Error(k_msg_target_makeup);
    }
    if (settings.dateOverrides.some((record) => at(record, target.id))) throw new Error(k_msg_target_one_off);
    if (settings.confirmations.some((record) => at(record, target.id))) throw new Error(k_msg_target_confirmed);
  }
  const makeup: Makeup = {
    id: newId(),
    sourceDate: draft.sourceDate,
    targetDate: draft.targetDate,
    pairs: sources.map((source, index) => ({ sourceSlotId: source.id, targetSlotId: targets[index]!.id })),
  };
  // A make-up onto a weekend day would otherwise sit in a column nobody sees.
  const weekend = isoWeekday(draft.targetDate) >= 6;
  return { ...settings, makeups: [...settings.makeups, makeup], showWeekend: settings.showWeekend || weekend };
}

export function removeHoliday(settings: TimetableSettings, id: string): TimetableSettings {
  return { ...settings, holidays: settings.holidays.filter((holiday) => holiday.id !== id) };
}

export function removeMakeup(settings: TimetableSettings, id: string): TimetableSettings {
  return { ...settings, makeups: settings.makeups.filter((makeup) => makeup.id !== id) };
}

// Pairs whose source period has no lesson and no lesson given for it: the teacher still has
// to fill them in.
export function pendingPairs(document: Timetable, makeup: Makeup): number {
  return makeup.pairs.filter((pair) => pair.override == null && recurringLesson(document, makeup.sourceDate, pair.sourceSlotId) == null).length;
}
