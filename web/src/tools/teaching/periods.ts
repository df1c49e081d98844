// The 21 fixed periods of a school day, in the order every range and sort uses.
export type SlotKind = 'early' | 'regular' | 'evening';
export type Section = 'am' | 'pm' | 'night';

export interface Period {
  readonly id: string;
  readonly label: string;
  readonly startTime: string;
  readonly endTime: string;
  readonly kind: SlotKind;
  readonly section: Section | null;
  readonly number: number;
}

const k_am_times = ['08:00-08:45', '08:55-09:40', '10:05-10:50', '11:00-11:45', '11:55-12:40', '12:50-13:35', '13:45-14:30', '14:40-15:25'];
const k_pm_times = ['14:00-14:45', '14:55-15:40', '16:05-16:50', '17:00-17:45', '17:55-18:40', '18:50-19:35', '19:45-20:30', '20:40-21:25'];
const k_night_times = ['19:00-19:50', '20:00-20:50', '21:00-21:50', '22:00-22:50'];

function sectionPeriods(section: Section, label: string, kind: SlotKind, times: readonly string[]): Period[] {
  return times.map((range, index) => {
    const [startTime, endTime] = range.split('-') as [string, string];
    return { id: `${section}${index + 1}`, label: `${label} ${index + 1}`, startTime, endTime, kind, section, number: index + 1 };
  });
}

export const k_periods: readonly Period[] = [
  { id: 'early', label: '早读', startTime: '07:10', endTime: '07:40', kind: 'early', section: null, number: 1 },
  ...sectionPeriods('am', '上午', 'regular', k_am_times),
  ...sectionPeriods('pm', '下午', 'regular', k_pm_times),
  ...sectionPeriods('night', '晚自习', 'evening', k_night_times),
];

export const k_kind_labels: Readonly<Record<SlotKind, string>> = { early: '早读', regular: '正课', evening: '晚自习' };
export const k_section_limits: Readonly<Record<Section, number>> = { am: 8, pm: 8, night: 4 };

const k_index = new Map(k_periods.map((period, index) => [period.id, index]));

export function periodIndex(slotId: string): number {
  return k_index.get(slotId) ?? -1;
}

export function isPeriodId(value: unknown): value is string {
  return typeof value === 'string' && k_index.has(value);
}

export function periodOf(slotId: string): Period | undefined {
  const index = k_index.get(slotId);
  return index === undefined ? undefined : k_periods[index];
}

export interface SlotCounts {
  readonly am: number;
  readonly pm: number;
  readonly night: number;
}

export interface SlotDetail {
  readonly label: string;
  readonly startTime: string;
  readonly endTime: string;
}

export interface PeriodSettings {
  readonly slotCounts: SlotCounts;
  readonly showMorning: boolean;
  readonly slotDetails: Readonly<Record<string, SlotDetail>>;
}

// The periods in use, carrying the teacher's own names and times. "early" is forced for the
// week's lessons, "batch-save" and the period editor, so a lesson there never goes missing.
export function visiblePeriods(settings: PeriodSettings, forceEarly: boolean): Period[] {
  const shown = k_periods.filter((period) =>
    period.section == null ? forceEarly || settings.showMorning : period.number <= settings.slotCounts[period.section],
  );
  return shown.map((period) => {
    const detail = settings.slotDetails[period.id];
    return detail == null ? period : { ...period, label: detail.label, startTime: detail.startTime, endTime: detail.endTime };
  });
}

// Visible periods (early not forced) from start to end inclusive; empty when either is hidden
// or the end comes first.
export function periodRange(settings: PeriodSettings, startId: string, endId: string): Period[] {
  const shown = visiblePeriods(settings, false);
  const start = shown.findIndex((period) => period.id === startId);
  const end = shown.findIndex((period) => period.id === endId);
  if (start < 0 || end < 0 || end < start) return [];
  return shown.slice(start, end + 1);
}
