// The cell editor's rules: what it starts with, and the settings or "batch-save" a save or a
// removal turns into. A one-off change and a confirmation of the same lesson never disagree:
// a confirmed cell refuses a one-off change until the statistics withdraw the confirmation.
import { cellAt, recurringLesson } from './cells';
import { isoWeekday } from './dates';
import type { JoinedClass } from './operations';
import type { DateOverride, Lesson, LessonRecord, OneOffLesson, Timetable, TimetableSettings, WeekPattern } from './normalise';
import { textField } from './text-rule';

export const k_msg_confirmed_change = '这节课已有已上记录。请先在课时统计中撤销确认，再修改本次安排。';
export const k_msg_confirmed_restore = '这节课已有已上记录。请先在课时统计中撤销确认，再恢复或移除本次安排。';
export const k_msg_class_and_subject = '请选择任教班级并填写学科。';
export const k_msg_class_changed = '任教班级已变更，请重新选择。';
export const k_msg_substitute_name = '请填写本次代课教师的姓名。';
export const k_default_subject = '数学';

export type EditorScope = 'once' | 'fixed';

// One cell is a date and a period; `day` is its weekday for the fixed timetable.
export interface EditorCell {
  readonly date: string;
  readonly slotId: string;
}

export interface CellForm {
  readonly classId: string;
  readonly subject: string;
  readonly location: string;
  readonly weekPattern: WeekPattern;
  readonly scope: EditorScope;
  readonly substitute: boolean;
  readonly substituteName: string;
}

export type EditorKind = 'makeup' | 'single' | 'batch';

export function editorKind(document: Timetable, cells: readonly EditorCell[]): EditorKind {
  if (cells.length !== 1) return 'batch';
  return cellAt(document, cells[0]!.date, cells[0]!.slotId).makeup ? 'makeup' : 'single';
}

function confirmed(settings: TimetableSettings, cell: EditorCell): boolean {
  return settings.confirmations.some((record) => record.date === cell.date && record.slotId === cell.slotId);
}

function overrideAt(settings: TimetableSettings, cell: EditorCell): DateOverride | undefined {
  return settings.dateOverrides.find((record) => record.date === cell.date && record.slotId === cell.slotId);
}

// The class, subject and location a scope starts from: the one-off (or make-up) lesson for
// "仅修改本次", the recurring one for "修改固定课表".
function lessonForScope(document: Timetable, cell: EditorCell, scope: EditorScope): LessonRecord | Lesson | null {
  const shown = cellAt(document, cell.date, cell.slotId);
  if (shown.makeup || scope === 'once') return shown.lesson ?? (shown.oneOff ? null : recurringLesson(document, cell.date, cell.slotId));
  return recurringLesson(document, cell.date, cell.slotId);
}

function fieldsOf(lesson: LessonRecord | Lesson | null, classes: readonly JoinedClass[], defaultSubject: string) {
  const joined = lesson != null && classes.some((item) => item.id === lesson.classId);
  return {
    classId: joined ? lesson!.classId : (classes[0]?.id ?? ''),
    subject: lesson?.subject || defaultSubject || k_default_subject,
    location: lesson?.location ?? '',
  };
}

export function editorDefaults(document: Timetable, cells: readonly EditorCell[], classes: readonly JoinedClass[], defaultSubject: string): CellForm {
  const first = cells[0];
  const single = cells.length === 1 && first != null;
  const shown = single ? cellAt(document, first.date, first.slotId) : null;
  const scope: EditorScope = single && shown!.lesson != null ? 'once' : 'fixed';
  const lesson = single ? lessonForScope(document, first, shown!.makeup ? 'once' : scope) : null;
  const recurring = single ? recurringLesson(document, first.date, first.slotId) : null;
  const oneOff = shown?.oneOff === true ? (shown.lesson as OneOffLesson | null) : null;
  return {
    ...fieldsOf(lesson, classes, defaultSubject),
    weekPattern: recurring?.weekPattern ?? 'all',
    scope,
    substitute: oneOff != null && !oneOff.taughtBySelf,
    substituteName: oneOff != null && !oneOff.taughtBySelf ? oneOff.teacherName : '',
  };
}

// Switching the scope reloads class, subject and location from that scope's lesson.
export function switchScope(document: Timetable, cell: EditorCell, form: CellForm, scope: EditorScope, classes: readonly JoinedClass[], defaultSubject: string): CellForm {
  return { ...form, ...fieldsOf(lessonForScope(document, cell, scope), classes, defaultSubject), scope };
}

function joinedClass(form: CellForm, classes: readonly JoinedClass[]): JoinedClass {
  const found = classes.find((item) => item.id === form.classId);
  if (found == null) throw new Error(k_msg_class_changed);
  return found;
}

function lessonRecord(form: CellForm, found: JoinedClass): LessonRecord {
  return {
    classId: found.id,
    className: found.name,
    subject: textField(form.subject, '学科', 30, true),
    location: textField(form.location, '上课地点', 60, false),
  };
}

export type CellSave = { readonly operation: 'calendar'; readonly payload: TimetableSettings } | { readonly operation: 'batch-save' | 'batch-delete'; readonly payload: unknown };

export function saveCells(document: Timetable, cells: readonly EditorCell[], form: CellForm, classes: readonly JoinedClass[], teacherName: string): CellSave {
  const settings = document.settings;
  const kind = editorKind(document, cells);
  const cell = cells[0]!;
  if (kind === 'single' && form.scope === 'once' && confirmed(settings, cell)) throw new Error(k_msg_confirmed_change);
  if (form.classId === '' || form.subject.trim() === '') throw new Error(k_msg_class_and_subject);
  if (kind === 'makeup') {
    const record = lessonRecord(form, joinedClass(form, classes));
    const makeups = settings.makeups.map((makeup) =>
      makeup.targetDate !== cell.date ? makeup : { ...makeup, pairs: makeup.pairs.map((pair) => (pair.targetSlotId === cell.slotId ? { ...pair, override: record } : pair)) },
    );
    return { operation: 'calendar', payload: { ...settings, makeups } };
  }
  if (kind === 'single' && form.scope === 'once') {
    const record = lessonRecord(form, joinedClass(form, classes));
    const name = form.substituteName.trim();
    if (form.substitute && name === '') throw new Error(k_msg_substitute_name);
    const teacher = form.substitute ? textField(name, '代课教师姓名', 60, true) : teacherName || '本人';
    const item: OneOffLesson = { ...record, teacherName: teacher, taughtBySelf: !form.substitute };
    return { operation: 'calendar', payload: withOneOff(settings, cell, item) };
  }
  return {
    operation: 'batch-save',
    payload: {
      cells: cells.map((entry) => ({ day: isoWeekday(entry.date), slotId: entry.slotId })),
      classId: form.classId,
      subject: form.subject,
      location: form.location,
      weekPattern: form.weekPattern,
    },
  };
}

// The date override of the cell replaced, and any confirmation of the cell dropped.
function withOneOff(settings: TimetableSettings, cell: EditorCell, item: OneOffLesson | null): TimetableSettings {
  const other = (record: EditorCell) => record.date !== cell.date || record.slotId !== cell.slotId;
  return {
    ...settings,
    dateOverrides: [...settings.dateOverrides.filter(other), { date: cell.date, slotId: cell.slotId, item }],
    confirmations: settings.confirmations.filter(other),
  };
}

export type RemoveAction = 'restore-makeup' | 'restore-once' | 'no-lesson-once' | 'delete-fixed';

export const k_remove_labels: Readonly<Record<RemoveAction, string>> = {
  'restore-makeup': '恢复原课程',
  'restore-once': '恢复本次原安排',
  'no-lesson-once': '本次不排课',
  'delete-fixed': '删除固定课程',
};

// The removal the editor offers for one cell in its scope, if any.
export function removeAction(document: Timetable, cell: EditorCell, scope: EditorScope): RemoveAction | null {
  const shown = cellAt(document, cell.date, cell.slotId);
  if (shown.makeup) {
    const makeup = document.settings.makeups.find((entry) => entry.targetDate === cell.date && entry.pairs.some((pair) => pair.targetSlotId === cell.slotId));
    return makeup?.pairs.find((pair) => pair.targetSlotId === cell.slotId)?.override != null ? 'restore-makeup' : null;
  }
  const recurring = recurringLesson(document, cell.date, cell.slotId);
  if (scope === 'once') {
    if (overrideAt(document.settings, cell) != null) return 'restore-once';
    return recurring != null ? 'no-lesson-once' : null;
  }
  return recurring != null ? 'delete-fixed' : null;
}

export function removeCell(document: Timetable, cell: EditorCell, action: RemoveAction): CellSave {
  const settings = document.settings;
  if (action === 'restore-makeup') {
    const makeups = settings.makeups.map((makeup) =>
      makeup.targetDate !== cell.date
        ? makeup
        : {
            ...makeup,
            pairs: makeup.pairs.map((pair) => {
              if (pair.targetSlotId !== cell.slotId) return pair;
              const { override: _dropped, ...rest } = pair;
              return rest;
            }),
          },
    );
    return { operation: 'calendar', payload: { ...settings, makeups } };
  }
  if (action === 'delete-fixed') return { operation: 'batch-delete', payload: { ids: [recurringLesson(document, cell.date, cell.slotId)!.id] } };
  if (confirmed(settings, cell)) throw new Error(k_msg_confirmed_restore);
  if (action === 'no-lesson-once') return { operation: 'calendar', payload: withOneOff(settings, cell, null) };
  const other = (record: EditorCell) => record.date !== cell.date || record.slotId !== cell.slotId;
  return { operation: 'calendar', payload: { ...settings, dateOverrides: settings.dateOverrides.filter(other), confirmations: settings.confirmations.filter(other) } };
}
