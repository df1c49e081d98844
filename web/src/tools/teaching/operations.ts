// The timetable's data operations, run by the tool framework inside its lock.
import type { PersonalDocument, TeachingRules } from '../framework/operations';
import { k_msg_unknown_teaching_operation } from '../framework/operations';
import { isPlainObject } from '../framework/document';
import { normaliseTimetable, type Lesson, type Timetable, type TimetableSettings, type WeekPattern } from './normalise';
import { visiblePeriods, type PeriodSettings } from './periods';
import { textField } from './text-rule';
import { validateSettings } from './validate';

export const k_msg_choose_cells = '请选择需要排课的时段。';
export const k_msg_bad_cells = '选中的时段无效或重复。';
export const k_msg_joined_class = '请选择已加入的任教班级。';
export const k_msg_week_pattern = '请选择有效的上课周次。';
export const k_msg_lesson_limit = '本工具最多保存 500 条课程，请先整理旧课程。';
export const k_msg_lesson_gone = '要删除的课程已不存在。';
export const k_msg_reduce_blocked = '这些时段已有课程或停补课记录，请先调整安排再减少节数。';

export const k_max_cells = 147;
export const k_max_lessons = 500;

export interface JoinedClass {
  readonly id: string;
  readonly name: string;
}

function joined(classes: readonly unknown[], classId: unknown): JoinedClass | null {
  const found = classes.find((item) => isPlainObject(item) && item.id === classId);
  return (found as JoinedClass | undefined) ?? null;
}

function overlaps(a: WeekPattern, b: WeekPattern): boolean {
  return a === b || a === 'all' || b === 'all';
}

function batchSave(document: Timetable, payload: unknown, classes: readonly unknown[], now: number, newId: () => string): Timetable {
  const request = isPlainObject(payload) ? payload : {};
  const cells = request.cells;
  if (!Array.isArray(cells) || cells.length === 0 || cells.length > k_max_cells) throw new Error(k_msg_choose_cells);
  const slots = new Set(visiblePeriods(document.settings, true).map((period) => period.id));
  const chosen = new Set<string>();
  for (const cell of cells as unknown[]) {
    if (!isPlainObject(cell) || !Number.isInteger(cell.day) || (cell.day as number) < 1 || (cell.day as number) > 7) throw new Error(k_msg_bad_cells);
    if (typeof cell.slotId !== 'string' || !slots.has(cell.slotId)) throw new Error(k_msg_bad_cells);
    const key = `${cell.day} ${cell.slotId}`;
    if (chosen.has(key)) throw new Error(k_msg_bad_cells);
    chosen.add(key);
  }
  const found = joined(classes, request.classId);
  if (found == null) throw new Error(k_msg_joined_class);
  const subject = textField(request.subject, '学科', 30, true);
  const location = textField(request.location, '上课地点', 60, false);
  const pattern = (request.weekPattern ?? 'all') as WeekPattern;
  if (pattern !== 'all' && pattern !== 'odd' && pattern !== 'even') throw new Error(k_msg_week_pattern);

  const lent = new Map<string, Lesson>();
  const remaining = document.items.filter((item) => {
    const key = `${item.day} ${item.slotId}`;
    if (!chosen.has(key) || !overlaps(item.weekPattern, pattern)) return true;
    if (!lent.has(key)) lent.set(key, item);
    return false;
  });
  if (remaining.length + cells.length > k_max_lessons) throw new Error(k_msg_lesson_limit);
  const fresh: Lesson[] = (cells as { day: number; slotId: string }[]).map((cell) => {
    const previous = lent.get(`${cell.day} ${cell.slotId}`);
    return {
      id: previous?.id ?? newId(),
      createdAt: previous?.createdAt ?? now,
      updatedAt: now,
      classId: found.id,
      className: found.name,
      subject,
      day: cell.day,
      slotId: cell.slotId,
      weekPattern: pattern,
      location,
    };
  });
  return { ...document, items: [...fresh, ...remaining] };
}

function batchDelete(document: Timetable, payload: unknown): Timetable {
  const ids = isPlainObject(payload) ? payload.ids : undefined;
  if (!Array.isArray(ids) || ids.length === 0) throw new Error(k_msg_lesson_gone);
  const existing = new Set(document.items.map((item) => item.id));
  if (!ids.every((id) => existing.has(id))) throw new Error(k_msg_lesson_gone);
  const removed = new Set(ids);
  return { ...document, items: document.items.filter((item) => !removed.has(item.id)) };
}

// Periods hidden by new settings must hold nothing: no lesson, no cancellation or make-up end,
// no one-off lesson and no confirmation.
export function reductionBlocked(document: Timetable, next: PeriodSettings): boolean {
  const kept = new Set(visiblePeriods(next, false).map((period) => period.id));
  const used = (slotId: string) => !kept.has(slotId);
  const s: TimetableSettings = document.settings;
  return (
    document.items.some((item) => used(item.slotId)) ||
    s.holidays.some((holiday) => used(holiday.startSlotId) || used(holiday.endSlotId)) ||
    s.makeups.some((makeup) => makeup.pairs.some((pair) => used(pair.sourceSlotId) || used(pair.targetSlotId))) ||
    s.dateOverrides.some((record) => used(record.slotId)) ||
    s.confirmations.some((record) => used(record.slotId))
  );
}

export function timetableRules(newId: () => string = () => crypto.randomUUID()): TeachingRules {
  return {
    normalise: (document: PersonalDocument) => normaliseTimetable(document, Date.now()),
    apply(document, operation, payload, classes, now) {
      const current = normaliseTimetable(document, now);
      let next: Timetable;
      if (operation === 'calendar') next = { ...current, settings: validateSettings(payload, now) };
      else if (operation === 'batch-save') next = batchSave(current, payload, classes, now, newId);
      else if (operation === 'batch-delete') next = batchDelete(current, payload);
      else throw new Error(k_msg_unknown_teaching_operation);
      return next;
    },
  };
}
