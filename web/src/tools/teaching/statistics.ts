// The statistics view's rules: the lessons of the shown week or of its month, the class filter
// and the counts. A substitute's lesson is listed but never counted as the teacher's.
import { weekLessons, type WeekLesson } from './cells';
import { addDays, mondayOf } from './dates';
import type { JoinedClass } from './operations';
import type { Timetable } from './normalise';
import { periodIndex } from './periods';

export type StatsRange = 'week' | 'month';
export const k_all_classes = '';

function daysInMonth(month: string): number {
  const [year, number] = [Number(month.slice(0, 4)), Number(month.slice(5, 7))];
  return new Date(Date.UTC(year, number, 0)).getUTCDate();
}

// The week's lessons, or every week meeting the month of the shown Monday with only that
// month's dates kept; sorted by date and period.
export function rangeLessons(document: Timetable, monday: string, range: StatsRange): WeekLesson[] {
  let lessons: WeekLesson[];
  if (range === 'week') lessons = weekLessons(document, monday);
  else {
    const month = monday.slice(0, 7);
    const last = `${month}-${String(daysInMonth(month)).padStart(2, '0')}`;
    lessons = [];
    for (let week = mondayOf(`${month}-01`); week <= last; week = addDays(week, 7)) {
      lessons.push(...weekLessons(document, week).filter((entry) => entry.date.startsWith(month)));
    }
  }
  return lessons.sort((a, b) => (a.date === b.date ? periodIndex(a.slotId) - periodIndex(b.slotId) : a.date < b.date ? -1 : 1));
}

export function rangeLabel(monday: string, range: StatsRange): string {
  return range === 'week' ? `${monday} — ${addDays(monday, 6)}` : monday.slice(0, 7);
}

// Every class met in the joined classes, lessons, confirmations and one-off changes; a class
// no longer joined carries its stored name.
export function classChoices(document: Timetable, classes: readonly JoinedClass[]): JoinedClass[] {
  const out = new Map<string, string>(classes.map((item) => [item.id, item.name]));
  const meet = (record: { classId: string; className: string } | null) => {
    if (record != null && !out.has(record.classId)) out.set(record.classId, record.className);
  };
  document.items.forEach(meet);
  document.settings.confirmations.forEach(meet);
  document.settings.dateOverrides.forEach((record) => meet(record.item));
  return [...out].map(([id, name]) => ({ id, name }));
}

export function filterByClass(lessons: readonly WeekLesson[], classId: string): WeekLesson[] {
  return classId === k_all_classes ? [...lessons] : lessons.filter((entry) => entry.lesson?.classId === classId);
}

export function statsCounts(lessons: readonly WeekLesson[]) {
  const own = lessons.filter((entry) => entry.taughtBySelf);
  const done = (kind: string) => own.filter((entry) => entry.status === 'done' && entry.kind === kind).length;
  return {
    plannedRegular: own.filter((entry) => entry.planned && entry.kind === 'regular').length,
    doneRegular: done('regular'),
    early: done('early'),
    evening: done('evening'),
  };
}

export type StatsStatus = '他人代课' | '已上' | '未开始' | '待确认';

export function lessonStatus(entry: WeekLesson, today: string): StatsStatus {
  if (!entry.taughtBySelf) return '他人代课';
  if (entry.status === 'done') return '已上';
  return entry.date > today ? '未开始' : '待确认';
}

// Why a lesson's batch box is disabled, or null when it can be chosen.
export function batchBlock(entry: WeekLesson, today: string): string | null {
  if (!entry.taughtBySelf) return '由他人代课，不计入本人课时';
  if (entry.status === 'done') return '已确认，无需重复选择';
  return entry.date > today ? '课程尚未开始' : null;
}

// Whether anything at all is arranged: lessons, one-off lessons, make-ups or confirmations.
export function anythingArranged(document: Timetable): boolean {
  const s = document.settings;
  return document.items.length > 0 || s.makeups.length > 0 || s.confirmations.length > 0 || s.dateOverrides.some((record) => record.item != null);
}
