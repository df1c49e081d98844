// The short time label of lists: Beijing month/day hour:minute, two digits each.
import { beijingFormatter } from './beijing-time';

export const k_no_time_label = '尚未修改';

function toMillis(time: unknown): number | null {
  if (typeof time === 'number') return Number.isFinite(time) ? time : null;
  if (typeof time === 'string' && time.trim() !== '') {
    const ms = Date.parse(time);
    return Number.isFinite(ms) ? ms : null;
  }
  return null;
}

export function shortTimeLabel(time: unknown): string {
  const ms = toMillis(time);
  if (ms == null) return k_no_time_label;
  const parts = new Map(
    beijingFormatter('en-GB', { month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' })
      .formatToParts(ms)
      .map((part) => [part.type, part.value]),
  );
  return `${parts.get('month')}/${parts.get('day')} ${parts.get('hour')}:${parts.get('minute')}`;
}
