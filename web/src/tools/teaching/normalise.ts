// Reads a stored timetable in the current form, so documents of earlier versions keep working:
// lessons stored with a period number keep their place and raise the period counts.
import { isPlainObject } from '../framework/document';
import type { PersonalDocument } from '../framework/operations';
import { beijingDate } from '../../lib/beijing-time';
import { mondayOf } from './dates';
import type { Section, SlotCounts, SlotDetail } from './periods';

export const k_schema_version = 4;

export type WeekPattern = 'all' | 'odd' | 'even';

export interface Lesson {
  readonly id: string;
  readonly createdAt: number;
  readonly updatedAt: number;
  readonly classId: string;
  readonly className: string;
  readonly subject: string;
  readonly day: number;
  readonly slotId: string;
  readonly weekPattern: WeekPattern;
  readonly location: string;
}

export interface PatternMark {
  readonly monday: string;
  readonly pattern: 'odd' | 'even';
}
export interface Holiday {
  readonly id: string;
  readonly startDate: string;
  readonly startSlotId: string;
  readonly endDate: string;
  readonly endSlotId: string;
}
export interface LessonRecord {
  readonly classId: string;
  readonly className: string;
  readonly subject: string;
  readonly location: string;
}
export interface MakeupPair {
  readonly sourceSlotId: string;
  readonly targetSlotId: string;
  readonly override?: LessonRecord;
}
export interface Makeup {
  readonly id: string;
  readonly sourceDate: string;
  readonly targetDate: string;
  readonly pairs: readonly MakeupPair[];
}
export interface Confirmation {
  readonly date: string;
  readonly slotId: string;
  readonly classId: string;
  readonly className: string;
  readonly subject: string;
  readonly kind: string;
  readonly teacherName?: string;
  readonly taughtBySelf?: boolean;
}
export interface OneOffLesson extends LessonRecord {
  readonly teacherName: string;
  readonly taughtBySelf: boolean;
}
export interface DateOverride {
  readonly date: string;
  readonly slotId: string;
  readonly item: OneOffLesson | null;
}

export interface TimetableSettings {
  readonly anchorMonday: string;
  readonly anchorPattern: 'odd' | 'even';
  readonly slotCounts: SlotCounts;
  readonly showMorning: boolean;
  readonly showWeekend: boolean;
  readonly slotDetails: Readonly<Record<string, SlotDetail>>;
  readonly cycleResets: readonly PatternMark[];
  readonly weekOverrides: readonly PatternMark[];
  readonly confirmedWeeks: readonly string[];
  readonly holidays: readonly Holiday[];
  readonly makeups: readonly Makeup[];
  readonly confirmations: readonly Confirmation[];
  readonly dateOverrides: readonly DateOverride[];
}

export interface Timetable extends PersonalDocument {
  readonly schemaVersion: 4;
  readonly items: readonly Lesson[];
  readonly settings: TimetableSettings;
}

const k_default_counts: SlotCounts = { am: 4, pm: 4, night: 3 };
const k_lists = ['cycleResets', 'weekOverrides', 'confirmedWeeks', 'holidays', 'makeups', 'confirmations', 'dateOverrides'] as const;

// The period an old lesson's number stood for: 1–4 the morning, above that the afternoon.
function slotOfNumber(period: number): { slotId: string; section: Section; number: number } {
  return period <= 4 ? { slotId: `am${period}`, section: 'am', number: period } : { slotId: `pm${period - 4}`, section: 'pm', number: period - 4 };
}

interface Converted {
  readonly items: unknown[];
  readonly raise: Partial<Record<Section, number>>;
}

function normaliseItems(items: readonly unknown[]): Converted {
  const raise: Partial<Record<Section, number>> = {};
  const out = items.map((item) => {
    if (!isPlainObject(item)) return item;
    const next: Record<string, unknown> = { ...item };
    if (next.slotId === undefined && Number.isSafeInteger(next.period) && (next.period as number) >= 1) {
      const slot = slotOfNumber(next.period as number);
      next.slotId = slot.slotId;
      raise[slot.section] = Math.max(raise[slot.section] ?? 0, slot.number);
    }
    if (next.slotId !== undefined) delete next.period;
    if (next.weekPattern === undefined) next.weekPattern = 'all';
    return next;
  });
  return { items: out, raise };
}

// Settings rebuilt field by field from the defaults; fields of no known meaning are dropped.
// Types are left as stored so validation can name what is wrong.
export function normaliseSettings(value: unknown, now: number, raise: Partial<Record<Section, number>> = {}): TimetableSettings {
  const stored = isPlainObject(value) ? value : {};
  const counts: Record<string, unknown> = { ...k_default_counts, ...(isPlainObject(stored.slotCounts) ? stored.slotCounts : {}) };
  for (const [section, number] of Object.entries(raise)) {
    const current = counts[section];
    if (typeof current === 'number') counts[section] = Math.max(current, number);
  }
  const settings: Record<string, unknown> = {
    anchorMonday: stored.anchorMonday ?? stored.firstMonday ?? mondayOf(beijingDate(now)),
    anchorPattern: stored.anchorPattern ?? 'odd',
    slotCounts: counts,
    showMorning: stored.showMorning !== false,
    showWeekend: stored.showWeekend !== false,
    slotDetails: stored.slotDetails ?? {},
  };
  for (const list of k_lists) settings[list] = stored[list] ?? [];
  return settings as unknown as TimetableSettings;
}

export function normaliseTimetable(document: PersonalDocument, now: number): Timetable {
  const converted = normaliseItems(Array.isArray(document.items) ? document.items : []);
  return {
    ...document,
    revision: document.revision,
    schemaVersion: k_schema_version,
    items: converted.items as Lesson[],
    settings: normaliseSettings(document.settings, now, converted.raise),
  };
}
