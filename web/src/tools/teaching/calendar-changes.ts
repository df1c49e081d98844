// The settings the page computes for its "calendar" changes: the week pattern choices and the
// batch confirmation of taught lessons.
import type { WeekLesson } from './cells';
import type { Confirmation, TimetableSettings } from './normalise';

export type WeekChoice = 'week-odd' | 'week-even' | 'cycle-odd' | 'cycle-even' | 'auto' | 'confirm-return';

export function weekChoice(settings: TimetableSettings, monday: string, choice: WeekChoice): TimetableSettings {
  const overrides = settings.weekOverrides.filter((mark) => mark.monday !== monday);
  const resets = settings.cycleResets.filter((mark) => mark.monday !== monday);
  switch (choice) {
    case 'week-odd':
    case 'week-even':
      return { ...settings, weekOverrides: [...overrides, { monday, pattern: choice === 'week-odd' ? 'odd' : 'even' }] };
    case 'cycle-odd':
    case 'cycle-even':
      return { ...settings, weekOverrides: overrides, cycleResets: [...resets, { monday, pattern: choice === 'cycle-odd' ? 'odd' : 'even' }] };
    case 'auto':
      return { ...settings, weekOverrides: overrides, cycleResets: resets };
    case 'confirm-return':
      return settings.confirmedWeeks.includes(monday) ? settings : { ...settings, confirmedWeeks: [...settings.confirmedWeeks, monday] };
  }
}

// Lessons the teacher may confirm at once: up to today, not yet confirmed, taught by the teacher.
export function confirmable(lesson: WeekLesson, today: string): boolean {
  return lesson.date <= today && lesson.status === 'pending' && lesson.taughtBySelf && lesson.lesson != null;
}

// One settings change adding the missing confirmations; returns how many were added.
export function confirmLessons(
  settings: TimetableSettings,
  lessons: readonly WeekLesson[],
  today: string,
  teacherName: string,
  className: (classId: string, stored: string) => string,
): { settings: TimetableSettings; added: number } {
  const have = new Set(settings.confirmations.map((record) => `${record.date} ${record.slotId}`));
  const added: Confirmation[] = [];
  for (const entry of lessons) {
    const key = `${entry.date} ${entry.slotId}`;
    if (!confirmable(entry, today) || have.has(key)) continue;
    have.add(key);
    const lesson = entry.lesson!;
    added.push({
      date: entry.date,
      slotId: entry.slotId,
      classId: lesson.classId,
      className: className(lesson.classId, lesson.className),
      subject: lesson.subject,
      kind: entry.kind,
      teacherName: teacherName || '本人',
      taughtBySelf: true,
    });
  }
  return { settings: { ...settings, confirmations: [...settings.confirmations, ...added] }, added: added.length };
}
