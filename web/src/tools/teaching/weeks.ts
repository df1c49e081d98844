// Odd and even weeks, and the back-to-school weeks after a long holiday.
import { addDays, daysBetween, mondayOf } from './dates';
import type { TimetableSettings } from './normalise';

export type Parity = 'odd' | 'even';

function other(pattern: Parity): Parity {
  return pattern === 'odd' ? 'even' : 'odd';
}

export function weekPattern(settings: TimetableSettings, date: string): Parity {
  const monday = mondayOf(date);
  const override = settings.weekOverrides.find((mark) => mark.monday === monday);
  if (override != null) return override.pattern;
  let base: { monday: string; pattern: Parity } = { monday: settings.anchorMonday, pattern: settings.anchorPattern };
  let latest: string | null = null;
  for (const reset of settings.cycleResets) {
    if (reset.monday <= monday && (latest == null || reset.monday > latest)) {
      latest = reset.monday;
      base = reset;
    }
  }
  const weeks = Math.round(daysBetween(base.monday, monday) / 7);
  return Math.abs(weeks) % 2 === 0 ? base.pattern : other(base.pattern);
}

// The week of `monday` awaits confirmation when a holiday of at least a week ended just before
// or inside it, and the teacher has not confirmed it yet.
export function awaitsBackToSchool(settings: TimetableSettings, monday: string): boolean {
  if (settings.confirmedWeeks.includes(monday)) return false;
  return settings.holidays.some((holiday) => {
    if (daysBetween(holiday.startDate, holiday.endDate) < 6) return false;
    return mondayOf(addDays(holiday.endDate, 1)) === monday;
  });
}

export function weekAdjusted(settings: TimetableSettings, monday: string): boolean {
  return settings.weekOverrides.some((mark) => mark.monday === monday) || settings.cycleResets.some((mark) => mark.monday === monday);
}
