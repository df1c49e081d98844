// Beijing time (Asia/Shanghai, UTC+08:00) for every date and time shown or typed, whatever the
// computer's zone. China has kept no daylight saving time since 1991, so typed text converts
// with a fixed +08:00.

const k_zone = 'Asia/Shanghai';
const k_offset = '+08:00';
const k_offset_ms = 8 * 3_600_000;

// A formatter holds native locale data the script collector does not weigh: one made for each
// time shown (every clock tick, every card) piled up in the web view between its rare
// collections. The few kinds the pages use are made once each; the bound only guards a caller
// that would build options from data.
export const k_formatter_cache_limit = 16;
const formatters = new Map<string, Intl.DateTimeFormat>();

// The Beijing-time formatter for `locale` and `options` (24-hour clock), made once.
export function beijingFormatter(locale: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale} ${JSON.stringify(options)}`;
  let formatter = formatters.get(key);
  if (formatter == null) {
    formatter = new Intl.DateTimeFormat(locale, { ...options, timeZone: k_zone, hourCycle: 'h23' });
    if (formatters.size >= k_formatter_cache_limit) formatters.delete(formatters.keys().next().value!);
    formatters.set(key, formatter);
  }
  return formatter;
}

export function formatBeijingDateTime(ms: number): string {
  return beijingFormatter('zh-CN', {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
  }).format(ms);
}

export function formatBeijing(ms: number, options: Intl.DateTimeFormatOptions): string {
  return beijingFormatter('zh-CN', options).format(ms);
}

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:mm[:ss]" typed in Beijing time → epoch milliseconds, or null.
export function parseBeijing(text: string): number | null {
  const match = /^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?))?$/.exec(text.trim());
  if (match == null) return null;
  const time = match[2] ?? '00:00';
  const ms = Date.parse(`${match[1]}T${time.length === 5 ? `${time}:00` : time}${k_offset}`);
  return Number.isFinite(ms) ? ms : null;
}

// The "YYYY-MM-DD" day of `ms` in Beijing time ("" for no time). Built from the fixed offset, not
// from a locale's date format: web views differ in how they write a locale's dates (WebKitGTK
// writes en-CA as "12/14/2026"), and this text is compared with the service's dates.
export function beijingDate(ms: number): string {
  if (!Number.isFinite(ms)) return '';
  return new Date(ms + k_offset_ms).toISOString().slice(0, 10);
}

// The "YYYY-MM-DDTHH:mm" text of a date-and-time input that shows `ms` in Beijing time.
export function beijingInputValue(ms: number): string {
  return new Date(ms + k_offset_ms).toISOString().slice(0, 16);
}
