// Beijing calendar dates "YYYY-MM-DD" and their day arithmetic. Days are counted as whole day
// numbers of the date text itself, never through a local-time Date, so a system zone with
// daylight saving cannot shift a day.
const k_day_ms = 86_400_000;
const k_date_pattern = /^(\d{4})-(\d{2})-(\d{2})$/;

export function dayNumber(date: string): number | null {
  const match = k_date_pattern.exec(date);
  if (match == null) return null;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const ms = Date.UTC(year, month - 1, day);
  const check = new Date(ms);
  if (check.getUTCFullYear() !== year || check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day) return null;
  return Math.round(ms / k_day_ms);
}

export function isValidDate(value: unknown): value is string {
  return typeof value === 'string' && dayNumber(value) != null;
}

export function dateOfDay(day: number): string {
  return new Date(day * k_day_ms).toISOString().slice(0, 10);
}

export function addDays(date: string, days: number): string {
  return dateOfDay(dayNumber(date)! + days);
}

// Monday 1 … Sunday 7. Day 0 (1970-01-01) was a Thursday.
export function isoWeekday(date: string): number {
  return ((((dayNumber(date)! + 3) % 7) + 7) % 7) + 1;
}

export function mondayOf(date: string): string {
  return addDays(date, 1 - isoWeekday(date));
}

export function isValidMonday(value: unknown): value is string {
  return isValidDate(value) && isoWeekday(value) === 1;
}

export function daysBetween(from: string, to: string): number {
  return dayNumber(to)! - dayNumber(from)!;
}
