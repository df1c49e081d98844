// The page's own rules: the cell editor, the cancellation and make-up dialog, the statistics
// range and filter, and the memo and plan list. Every settings change they compute must also
// pass the check the "calendar" operation runs under the lock.
import { describe, expect, it } from 'vitest';
import { cellAt } from './cells';
import { editorDefaults, removeAction, removeCell, saveCells, switchScope, type CellForm, type EditorCell } from './cell-edits';
import { addHoliday, addMakeup, dialogDefaults, pendingPairs, type MakeupDraft } from './holidays-makeups';
import { normaliseTimetable, type Timetable, type TimetableSettings } from './normalise';
import { classOptions, filterNotes, k_no_filter, overdue, tabCounts, type NoteItem } from './notes-view';
import { batchBlock, classChoices, filterByClass, lessonStatus, rangeLessons, statsCounts } from './statistics';
import { validateSettings } from './validate';
import { ids, refusal } from './test-fixtures';

const k_now = Date.UTC(2026, 8, 9, 2); // Wednesday 2026-09-09 in Beijing
const k_classes = [
  { id: 'c1', name: '初一(1)班' },
  { id: 'c2', name: '初一(2)班' },
];

function lesson(id: string, day: number, slotId: string, classId = 'c1', weekPattern = 'all') {
  return { id, createdAt: 1, updatedAt: 1, classId, className: '旧名', subject: '数学', day, slotId, weekPattern, location: '201' };
}

function timetable(settings: Record<string, unknown> = {}, items: unknown[] = [lesson('mon', 1, 'am1'), lesson('fri', 5, 'am1'), lesson('fri2', 5, 'am2', 'c2')]): Timetable {
  return normaliseTimetable({ revision: 1, items, settings: { anchorMonday: '2026-09-07', ...settings } }, k_now);
}

function applied(document: Timetable, settings: TimetableSettings): Timetable {
  return { ...document, settings: validateSettings(settings, k_now) };
}

const monday: EditorCell = { date: '2026-09-07', slotId: 'am1' };
const confirmation = { date: '2026-09-07', slotId: 'am1', classId: 'c1', className: '初一(1)班', subject: '数学', kind: 'regular' };

describe('cell editor', () => {
  it('starts a lesson cell as a one-off with its lesson, an empty cell as a fixed lesson', () => {
    const document = timetable();
    expect(editorDefaults(document, [monday], k_classes, '语文')).toMatchObject({ scope: 'once', classId: 'c1', subject: '数学', location: '201', weekPattern: 'all' });
    expect(editorDefaults(document, [{ date: '2026-09-08', slotId: 'am1' }], k_classes, '语文')).toMatchObject({ scope: 'fixed', classId: 'c1', subject: '语文', location: '' });
    expect(editorDefaults(document, [{ date: '2026-09-08', slotId: 'am1' }], k_classes, '')).toMatchObject({ subject: '数学' });
    // A class the teacher has left falls back to the first joined class.
    expect(editorDefaults(document, [monday], [k_classes[1]!], '')).toMatchObject({ classId: 'c2' });
  });

  it('saves a substitute for one date only, dropping the confirmation it replaced', () => {
    const document = timetable();
    const form: CellForm = { ...editorDefaults(document, [monday], k_classes, ''), classId: 'c2', substitute: true, substituteName: ' 王老师 ' };
    const save = saveCells(document, [monday], form, k_classes, '张老师');
    expect(save.operation).toBe('calendar');
    const next = applied(document, save.payload as TimetableSettings);
    expect(cellAt(next, '2026-09-07', 'am1')).toMatchObject({ oneOff: true, lesson: { classId: 'c2', className: '初一(2)班', teacherName: '王老师', taughtBySelf: false } });
    expect(cellAt(next, '2026-09-14', 'am1').lesson).toMatchObject({ id: 'mon' });
    // Reopening the cell shows the substitute, and switching to the fixed scope shows the recurring lesson.
    const reopened = editorDefaults(next, [monday], k_classes, '');
    expect(reopened).toMatchObject({ substitute: true, substituteName: '王老师', classId: 'c2' });
    expect(switchScope(next, monday, reopened, 'fixed', k_classes, '')).toMatchObject({ scope: 'fixed', classId: 'c1' });
  });

  it.each<[string, Record<string, unknown>, Partial<CellForm>, string]>([
    ['a confirmed lesson', { confirmations: [confirmation] }, {}, '这节课已有已上记录。请先在课时统计中撤销确认，再修改本次安排。'],
    ['no class', {}, { classId: '' }, '请选择任教班级并填写学科。'],
    ['a blank subject', {}, { subject: '  ' }, '请选择任教班级并填写学科。'],
    ['a class since left', {}, { classId: 'c9' }, '任教班级已变更，请重新选择。'],
    ['a substitute without a name', {}, { substitute: true, substituteName: ' ' }, '请填写本次代课教师的姓名。'],
    ['a subject of 31 characters', {}, { subject: '数'.repeat(31) }, '学科不能超过 30 字。'],
  ])('refuses a one-off save with %s', (_name, settings, change, message) => {
    const document = timetable(settings);
    const form = { ...editorDefaults(document, [monday], k_classes, ''), ...change };
    expect(refusal(() => saveCells(document, [monday], form, k_classes, '张老师'))).toBe(message);
  });

  it('changes the fixed timetable and several cells through "batch-save"', () => {
    const document = timetable({ confirmations: [confirmation] });
    const form = { ...editorDefaults(document, [monday], k_classes, ''), scope: 'fixed' as const, weekPattern: 'odd' as const };
    // A confirmation does not stop a change of the fixed timetable.
    expect(saveCells(document, [monday], form, k_classes, '')).toEqual({
      operation: 'batch-save',
      payload: { cells: [{ day: 1, slotId: 'am1' }], classId: 'c1', subject: '数学', location: '201', weekPattern: 'odd' },
    });
    const cells = [monday, { date: '2026-09-13', slotId: 'pm1' }];
    expect(saveCells(document, cells, editorDefaults(document, cells, k_classes, '英语'), k_classes, '').payload).toMatchObject({
      cells: [
        { day: 1, slotId: 'am1' },
        { day: 7, slotId: 'pm1' },
      ],
      subject: '英语',
    });
  });

  it.each<[string, Record<string, unknown>, 'once' | 'fixed', string | null, string]>([
    // cell settings, scope, the removal offered, what the cell holds afterwards
    ['a recurring lesson, once', {}, 'once', 'no-lesson-once', 'none'],
    ['a one-off change, once', { dateOverrides: [{ date: '2026-09-07', slotId: 'am1', item: null }] }, 'once', 'restore-once', 'mon'],
    ['a recurring lesson, fixed', {}, 'fixed', 'delete-fixed', 'deleted'],
  ])('removes %s', (_name, settings, scope, action, after) => {
    const document = timetable(settings);
    expect(removeAction(document, monday, scope)).toBe(action);
    const save = removeCell(document, monday, action as never);
    if (after === 'deleted') {
      expect(save).toEqual({ operation: 'batch-delete', payload: { ids: ['mon'] } });
      return;
    }
    const lessonThere = cellAt(applied(document, save.payload as TimetableSettings), '2026-09-07', 'am1').lesson as { id?: string } | null;
    expect(after === 'none' ? lessonThere : lessonThere?.id).toBe(after === 'none' ? null : after);
  });

  it('refuses to restore or clear a confirmed one-off lesson, and offers nothing on an empty cell', () => {
    const document = timetable({ confirmations: [confirmation] });
    expect(refusal(() => removeCell(document, monday, 'no-lesson-once'))).toBe('这节课已有已上记录。请先在课时统计中撤销确认，再恢复或移除本次安排。');
    expect(removeAction(document, { date: '2026-09-08', slotId: 'am1' }, 'once')).toBeNull();
  });

  it('gives a make-up cell its own lesson and restores the original', () => {
    const makeups = [{ id: 'm', sourceDate: '2026-09-08', targetDate: '2026-09-12', pairs: [{ sourceSlotId: 'am1', targetSlotId: 'am3' }] }];
    const document = timetable({ makeups });
    const cell = { date: '2026-09-12', slotId: 'am3' };
    expect(removeAction(document, cell, 'once')).toBeNull();
    const form = { ...editorDefaults(document, [cell], k_classes, ''), classId: 'c2', subject: ' 物理 ' };
    const next = applied(document, saveCells(document, [cell], form, k_classes, '').payload as TimetableSettings);
    expect(cellAt(next, '2026-09-12', 'am3')).toMatchObject({ makeup: true, lesson: { classId: 'c2', subject: '物理', location: '' } });
    expect(removeAction(next, cell, 'once')).toBe('restore-makeup');
    const restored = applied(next, removeCell(next, cell, 'restore-makeup').payload as TimetableSettings);
    expect(restored.settings.makeups[0]!.pairs[0]).toEqual({ sourceSlotId: 'am1', targetSlotId: 'am3' });
  });
});

describe('cancellations and make-ups', () => {
  const makeup = (change: Partial<MakeupDraft> = {}): MakeupDraft => ({
    sourceDate: '2026-09-11',
    sourceFrom: 'am1',
    sourceTo: 'am2',
    targetDate: '2026-09-13',
    targetFrom: 'am3',
    targetTo: 'am4',
    ...change,
  });

  it('starts from the shown week with the visible periods', () => {
    const settings = timetable({ showMorning: false, slotCounts: { am: 4, pm: 0, night: 2 } }).settings;
    expect(dialogDefaults(settings, '2026-09-07')).toEqual({
      holiday: { startDate: '2026-09-07', startSlotId: 'am1', endDate: '2026-09-07', endSlotId: 'night2' },
      makeup: { sourceDate: '2026-09-07', sourceFrom: 'am1', sourceTo: 'am1', targetDate: '2026-09-12', targetFrom: 'am1', targetTo: 'am1' },
    });
  });

  it.each<[string, Record<string, string>]>([
    ['a missing date', { startDate: '' }],
    ['an end before the start', { endDate: '2026-09-06' }],
    ['an end period before the start on one day', { startSlotId: 'pm1', endSlotId: 'am4' }],
  ])('refuses a cancellation with %s', (_name, change) => {
    const draft = { startDate: '2026-09-07', startSlotId: 'am1', endDate: '2026-09-07', endSlotId: 'am2', ...change };
    expect(refusal(() => addHoliday(timetable().settings, draft, ids()))).toBe('请选择有效的停课起止日期和节次。');
  });

  it('adds a weekend make-up that turns the weekend on and shows the Friday lessons', () => {
    const document = timetable({ showWeekend: false });
    const newId = ids();
    const next = applied(document, addMakeup(document.settings, makeup(), newId));
    expect(next.settings.showWeekend).toBe(true);
    expect(next.settings.makeups[0]).toEqual({
      id: 'new-1',
      sourceDate: '2026-09-11',
      targetDate: '2026-09-13',
      pairs: [
        { sourceSlotId: 'am1', targetSlotId: 'am3' },
        { sourceSlotId: 'am2', targetSlotId: 'am4' },
      ],
    });
    expect(cellAt(next, '2026-09-13', 'am4').lesson).toMatchObject({ id: 'fri2' });
    expect(pendingPairs(next, next.settings.makeups[0]!)).toBe(0);
    const empty = applied(next, addMakeup(next.settings, makeup({ sourceDate: '2026-09-09', targetDate: '2026-09-12' }), newId));
    expect(pendingPairs(empty, empty.settings.makeups[1]!)).toBe(2);
  });

  it.each<[string, Record<string, unknown>, Partial<MakeupDraft>, string]>([
    ['no target date', {}, { targetDate: '' }, '请选择有效的原课程与补课日期、节次。'],
    ['a reversed source range', {}, { sourceFrom: 'am2', sourceTo: 'am1' }, '请选择有效的原课程与补课日期、节次。'],
    ['a hidden period', {}, { targetFrom: 'pm8', targetTo: 'pm8', sourceTo: 'am1' }, '请选择有效的原课程与补课日期、节次。'],
    ['ranges of different length', {}, { targetTo: 'pm1' }, '原课程和补课时段的节数必须相同。'],
    ['a target already made up', { makeups: [{ id: 'x', sourceDate: '2026-09-10', targetDate: '2026-09-13', pairs: [{ sourceSlotId: 'am1', targetSlotId: 'am4' }] }] }, {}, '目标时段已有补课安排，请先移除原安排。'],
    ['a target with a one-off change', { dateOverrides: [{ date: '2026-09-13', slotId: 'am3', item: null }] }, {}, '目标时段已有仅本次调整，请先恢复原安排。'],
    ['a confirmed target', { confirmations: [{ ...confirmation, date: '2026-09-13', slotId: 'am4' }] }, {}, '目标时段已有已上记录，请先撤销确认或改选时段。'],
  ])('refuses a make-up with %s', (_name, settings, change, message) => {
    expect(refusal(() => addMakeup(timetable(settings).settings, makeup(change), ids()))).toBe(message);
  });
});

describe('statistics', () => {
  const items = [lesson('mon', 1, 'am1'), lesson('tue', 2, 'early', 'c2'), lesson('wed', 3, 'night1')];
  const substitute = { date: '2026-09-08', slotId: 'am2', item: { classId: 'c3', className: '初二(1)班', subject: '数学', location: '', teacherName: '王老师', taughtBySelf: false } };
  const document = timetable({ dateOverrides: [substitute], confirmations: [{ ...confirmation, date: '2026-09-01' }, { ...confirmation, date: '2026-09-08', slotId: 'early', kind: 'early' }] }, items);

  it('counts the month of the shown week, keeping only its dates, sorted by date and period', () => {
    const lessons = rangeLessons(document, '2026-09-28', 'month');
    expect(lessons[0]!.date).toBe('2026-09-01');
    expect(lessons.at(-1)!.date).toBe('2026-09-30');
    expect(lessons.every((entry) => entry.date.startsWith('2026-09'))).toBe(true);
    const week = lessons.filter((entry) => entry.date === '2026-09-08').map((entry) => entry.slotId);
    expect(week).toEqual(['early', 'am2']);
    // Mondays 7–28 (4), Tuesdays' early lessons (5), Wednesdays' evening ones (5), one
    // substitute and one confirmation without a lesson.
    expect(lessons).toHaveLength(16);
    expect(statsCounts(lessons)).toEqual({ plannedRegular: 4, doneRegular: 1, early: 1, evening: 0 });
    // 2026-09-01 is a Tuesday: its confirmation of am1 was made before the lesson moved.
    expect(lessons.find((entry) => entry.date === '2026-09-01' && entry.slotId === 'am1')).toMatchObject({ status: 'done', planned: false });
  });

  it('filters by any class met, including a substitute\'s class, and never counts the substitute', () => {
    expect(classChoices(document, k_classes).map((item) => item.id)).toEqual(['c1', 'c2', 'c3']);
    const week = rangeLessons(document, '2026-09-07', 'week');
    const c3 = filterByClass(week, 'c3');
    expect(c3).toHaveLength(1);
    expect(lessonStatus(c3[0]!, '2026-09-09')).toBe('他人代课');
    expect(batchBlock(c3[0]!, '2026-09-09')).toBe('由他人代课，不计入本人课时');
    expect(statsCounts(c3)).toEqual({ plannedRegular: 0, doneRegular: 0, early: 0, evening: 0 });
  });

  it.each<[string, string, string | null, string]>([
    ['2026-09-07', 'am1', null, '待确认'],
    ['2026-09-08', 'early', '已确认，无需重复选择', '已上'],
    ['2026-09-09', 'night1', null, '待确认'],
    ['2026-09-14', 'am1', '课程尚未开始', '未开始'],
  ])('on %s %s the batch box is %s and the status %s', (date, slotId, block, status) => {
    const entry = rangeLessons(document, '2026-09-07', 'month').find((candidate) => candidate.date === date && candidate.slotId === slotId)!;
    expect(batchBlock(entry, '2026-09-09')).toBe(block);
    expect(lessonStatus(entry, '2026-09-09')).toBe(status);
  });
});

describe('memo and plan list', () => {
  const plans: NoteItem[] = [
    { id: 'p1', title: '集合单元', content: '第一周练习', classId: 'c1', className: '初一(1)班', status: 'active' },
    { id: 'p2', title: '函数复习', content: '', classId: 'c9', className: '初三(2)班', status: 'draft' },
    { id: 'p3', title: '期末', content: '', classId: 'c1', className: '初一(1)班', status: 'done' },
  ];

  it('counts the tabs and offers a left class by its stored name', () => {
    expect(tabCounts(plans, 'plan')).toEqual({ all: 3, draft: 1, active: 1, done: 1 });
    expect(classOptions(plans, k_classes)).toEqual([...k_classes, { id: 'c9', name: '初三(2)班（已退出）' }]);
  });

  it.each<[string, Partial<typeof k_no_filter>, string[]]>([
    ['nothing', {}, ['p1', 'p2', 'p3']],
    ['a tab', { tab: 'draft' }, ['p2']],
    ['a class', { classId: 'c1' }, ['p1', 'p3']],
    ['the content', { search: '练习' }, ['p1']],
    ['a class name', { search: '初三' }, ['p2']],
    ['a tab and a class that do not meet', { tab: 'draft', classId: 'c1' }, []],
  ])('filters plans by %s', (_name, filter, expected) => {
    expect(filterNotes(plans, 'plan', { ...k_no_filter, ...filter }, k_classes).map((item) => item.id)).toEqual(expected);
  });

  it('splits memos by done and marks only an open memo past its date overdue', () => {
    const memos: NoteItem[] = [
      { id: 'a', title: 'A', done: false, dueDate: '2026-09-08' },
      { id: 'b', title: 'B', done: true, dueDate: '2026-09-08' },
      { id: 'c', title: 'C', done: false, dueDate: '' },
      { id: 'd', title: 'D', done: false, dueDate: '2026-09-09' },
    ];
    expect(tabCounts(memos, 'memo')).toEqual({ all: 4, open: 3, done: 1 });
    expect(memos.filter((item) => overdue(item, '2026-09-09')).map((item) => item.id)).toEqual(['a']);
  });
});
