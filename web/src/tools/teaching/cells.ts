// What a cell of the grid holds on one date and period: a make-up first (never cancelled), then
// a cancellation, then a one-off change, then the recurring lesson; and the lessons of a week.
import { addDays, isoWeekday } from './dates';
import type { Confirmation, LessonRecord, OneOffLesson, TimetableSettings, Timetable, Lesson } from './normalise';
import { periodIndex, periodOf, visiblePeriods, type SlotKind } from './periods';
import { weekPattern } from './weeks';

export type CellLesson = Lesson | LessonRecord | OneOffLesson;

export interface Cell {
  readonly lesson: CellLesson | null;
  readonly cancelled: boolean;
  readonly makeup: boolean;
  readonly oneOff: boolean;
  readonly kind: SlotKind;
}

export function recurringLesson(document: Timetable, date: string, slotId: string): Lesson | null {
  const day = isoWeekday(date);
  const pattern = weekPattern(document.settings, date);
  return document.items.find((item) => item.day === day && item.slotId === slotId && (item.weekPattern === 'all' || item.weekPattern === pattern)) ?? null;
}

export function isCancelled(settings: TimetableSettings, date: string, slotId: string): boolean {
  const index = periodIndex(slotId);
  return settings.holidays.some(
    (holiday) =>
      holiday.startDate <= date &&
      date <= holiday.endDate &&
      (date !== holiday.startDate || index >= periodIndex(holiday.startSlotId)) &&
      (date !== holiday.endDate || index <= periodIndex(holiday.endSlotId)),
  );
}

export function cellAt(document: Timetable, date: string, slotId: string): Cell {
  const settings = document.settings;
  for (const makeup of settings.makeups) {
    if (makeup.targetDate !== date) continue;
    const pair = makeup.pairs.find((candidate) => candidate.targetSlotId === slotId);
    if (pair == null) continue;
    const lesson = pair.override ?? recurringLesson(document, makeup.sourceDate, pair.sourceSlotId);
    return { lesson, cancelled: false, makeup: true, oneOff: false, kind: periodOf(pair.sourceSlotId)!.kind };
  }
  const kind = periodOf(slotId)!.kind;
  const cancelled = isCancelled(settings, date, slotId);
  const override = settings.dateOverrides.find((record) => record.date === date && record.slotId === slotId);
  if (override != null) return { lesson: override.item, cancelled, makeup: false, oneOff: true, kind };
  return { lesson: recurringLesson(document, date, slotId), cancelled, makeup: false, oneOff: false, kind };
}

export interface WeekLesson {
  readonly date: string;
  readonly slotId: string;
  readonly lesson: CellLesson | Confirmation | null;
  readonly kind: string;
  readonly status: 'done' | 'pending';
  readonly planned: boolean;
  readonly makeup: boolean;
  readonly oneOff: boolean;
  readonly teacherName: string | null;
  readonly taughtBySelf: boolean;
}

function teacherOf(record: unknown): { name?: string; self?: boolean } {
  const value = record as { teacherName?: string; taughtBySelf?: boolean } | null;
  return { name: value?.teacherName, self: value?.taughtBySelf };
}

export function weekLessons(document: Timetable, monday: string): WeekLesson[] {
  const out: WeekLesson[] = [];
  const listed = new Set<string>();
  const periods = visiblePeriods(document.settings, true);
  const confirmationAt = (date: string, slotId: string) =>
    document.settings.confirmations.find((record) => record.date === date && record.slotId === slotId) ?? null;
  for (let offset = 0; offset < 7; offset += 1) {
    const date = addDays(monday, offset);
    for (const period of periods) {
      const cell = cellAt(document, date, period.id);
      const confirmation = confirmationAt(date, period.id);
      if (cell.cancelled || (cell.lesson == null && confirmation == null)) continue;
      listed.add(`${date} ${period.id}`);
      const fromConfirmation = teacherOf(confirmation);
      const fromLesson = teacherOf(cell.lesson);
      out.push({
        date,
        slotId: period.id,
        lesson: confirmation ?? cell.lesson,
        kind: confirmation?.kind ?? cell.kind,
        status: confirmation != null ? 'done' : 'pending',
        planned: cell.lesson != null,
        makeup: cell.makeup,
        oneOff: cell.oneOff,
        teacherName: (confirmation != null ? fromConfirmation.name : fromLesson.name) ?? fromLesson.name ?? null,
        taughtBySelf: (confirmation != null ? fromConfirmation.self : fromLesson.self) ?? fromLesson.self ?? true,
      });
    }
  }
  const sunday = addDays(monday, 6);
  for (const confirmation of document.settings.confirmations) {
    if (confirmation.date < monday || confirmation.date > sunday || periodIndex(confirmation.slotId) < 0) continue;
    if (listed.has(`${confirmation.date} ${confirmation.slotId}`)) continue;
    out.push({
      date: confirmation.date,
      slotId: confirmation.slotId,
      lesson: confirmation,
      kind: confirmation.kind,
      status: 'done',
      planned: false,
      makeup: false,
      oneOff: false,
      teacherName: confirmation.teacherName ?? null,
      taughtBySelf: confirmation.taughtBySelf ?? true,
    });
  }
  return out;
}

// The week's compact counts; a substitute's lesson never counts as the teacher's.
export function weekCounts(lessons: readonly WeekLesson[]) {
  const own = lessons.filter((lesson) => lesson.taughtBySelf);
  const planned = (kind: string) => own.filter((lesson) => lesson.planned && lesson.kind === kind).length;
  return {
    plannedRegular: planned('regular'),
    doneRegular: own.filter((lesson) => lesson.status === 'done' && lesson.kind === 'regular').length,
    plannedEarly: planned('early'),
    plannedEvening: planned('evening'),
  };
}
