import { describe, expect, it } from 'vitest';
import { beijingDate } from '../../lib/beijing-time';
import { isoWeekday, mondayOf, addDays } from './dates';
import { cellAt, isCancelled, weekCounts, weekLessons } from './cells';
import { normaliseSettings, normaliseTimetable, type Timetable, type TimetableSettings } from './normalise';
import { k_max_cells, reductionBlocked, timetableRules } from './operations';
import { k_periods, periodRange } from './periods';
import { validateSettings } from './validate';
import { awaitsBackToSchool, weekPattern } from './weeks';
import { ids, refusal } from './test-fixtures';

const k_now = Date.UTC(2026, 8, 9, 2); // Wednesday 2026-09-09, 10:00 in Beijing
const k_classes = [
  { id: 'c1', name: '初一(1)班' },
  { id: 'c2', name: '初一(2)班' },
];

function settings(extra: Partial<Record<keyof TimetableSettings, unknown>> = {}): TimetableSettings {
  return normaliseSettings({ anchorMonday: '2026-09-07', anchorPattern: 'odd', ...extra }, k_now);
}

function timetable(extra: Partial<Record<keyof TimetableSettings, unknown>> = {}, items: unknown[] = []): Timetable {
  return normaliseTimetable({ revision: 3, items, settings: settings(extra) }, k_now);
}

function lesson(id: string, day: number, slotId: string, weekPattern = 'all', classId = 'c1') {
  return { id, createdAt: 1, updatedAt: 1, classId, className: '旧名', subject: '数学', day, slotId, weekPattern, location: '' };
}

describe('dates in Beijing', () => {
  it.each([
    ['2026-09-07', 1, '2026-09-07'],
    ['2026-09-13', 7, '2026-09-07'],
    ['2026-03-08', 7, '2026-03-02'], // the New York clock change weekend
    ['2026-11-01', 7, '2026-10-26'],
    ['2024-02-29', 4, '2024-02-26'],
  ])('%s is weekday %i of the week of %s', (date, weekday, monday) => {
    expect(isoWeekday(date)).toBe(weekday);
    expect(mondayOf(date)).toBe(monday);
  });

  it.each([
    [Date.UTC(2026, 8, 9, 15, 59), '2026-09-09'],
    [Date.UTC(2026, 8, 9, 16, 0), '2026-09-10'], // midnight in Beijing, still the 9th in UTC
  ])('today at %i is %s', (now, date) => {
    expect(beijingDate(now)).toBe(date);
  });

  it('adds days across a daylight-saving change without losing a day', () => {
    expect(addDays('2026-03-07', 2)).toBe('2026-03-09');
    expect(addDays('2026-11-02', -2)).toBe('2026-10-31');
  });
});

describe('week patterns', () => {
  const marks = settings({ cycleResets: [{ monday: '2026-10-05', pattern: 'odd' }], weekOverrides: [{ monday: '2026-09-21', pattern: 'even' }] });
  it.each([
    ['2026-09-07', 'odd'],
    ['2026-09-13', 'odd'],
    ['2026-09-14', 'even'],
    ['2026-08-31', 'even'],
    ['2026-08-24', 'odd'],
    ['2026-09-21', 'even'], // overridden; would be odd
    ['2026-09-28', 'even'], // the override touches only its own week
    ['2026-10-05', 'odd'], // reset; the anchor alone would say even
    ['2026-10-12', 'even'],
    ['2026-10-19', 'odd'],
  ])('the week of %s is %s', (date, pattern) => {
    expect(weekPattern(marks, date)).toBe(pattern);
  });

  it('a reset later than the week is not used', () => {
    const later = settings({ cycleResets: [{ monday: '2026-10-05', pattern: 'even' }] });
    expect(weekPattern(later, '2026-09-28')).toBe('even');
  });
});

describe('the holiday of 1–7 October', () => {
  const holiday = { id: 'h1', startDate: '2026-10-01', startSlotId: 'pm1', endDate: '2026-10-07', endSlotId: 'am2' };
  const s = settings({ holidays: [holiday] });
  it.each([
    ['2026-09-30', 'night4', false],
    ['2026-10-01', 'am4', false],
    ['2026-10-01', 'pm1', true],
    ['2026-10-01', 'night4', true],
    ['2026-10-04', 'early', true],
    ['2026-10-06', 'night1', true],
    ['2026-10-07', 'early', true],
    ['2026-10-07', 'am2', true],
    ['2026-10-07', 'am3', false],
    ['2026-10-08', 'early', false],
  ])('%s %s cancelled: %s', (date, slotId, cancelled) => {
    expect(isCancelled(s, date, slotId)).toBe(cancelled);
  });

  it.each([
    ['2026-09-28', false],
    ['2026-10-05', true], // holds 10-08, the day after the holiday
    ['2026-10-12', false],
  ])('the week of %s awaits a back-to-school confirmation: %s', (monday, awaits) => {
    expect(awaitsBackToSchool(s, monday)).toBe(awaits);
  });

  it('a confirmed week and a shorter holiday await nothing', () => {
    expect(awaitsBackToSchool(settings({ holidays: [holiday], confirmedWeeks: ['2026-10-05'] }), '2026-10-05')).toBe(false);
    const sixDays = { ...holiday, endDate: '2026-10-06' };
    expect(awaitsBackToSchool(settings({ holidays: [sixDays] }), '2026-10-05')).toBe(false);
  });
});

describe('cells', () => {
  // Friday 2026-09-11 (odd week): am1 an odd lesson, am2 an every-week lesson; make-up to Sunday.
  const items = [lesson('odd', 5, 'am1', 'odd'), lesson('even', 5, 'am1', 'even', 'c2'), lesson('all', 5, 'am2')];
  const makeup = {
    id: 'm1',
    sourceDate: '2026-09-11',
    targetDate: '2026-09-13',
    pairs: [
      { sourceSlotId: 'am1', targetSlotId: 'am3' },
      { sourceSlotId: 'am2', targetSlotId: 'am4' },
    ],
  };
  const sundayHoliday = { id: 'h', startDate: '2026-09-13', startSlotId: 'early', endDate: '2026-09-13', endSlotId: 'night4' };
  const oneOff = { date: '2026-09-11', slotId: 'am1', item: null };
  const doc = timetable({ showWeekend: false, makeups: [makeup], holidays: [sundayHoliday], dateOverrides: [oneOff] }, items);

  it.each([
    ['2026-09-13', 'am3', 'odd', true, false, false],
    ['2026-09-13', 'am4', 'all', true, false, false],
    ['2026-09-13', 'am1', null, false, true, false],
    ['2026-09-11', 'am1', null, false, false, true],
    ['2026-09-11', 'am2', 'all', false, false, false],
    ['2026-09-18', 'am1', 'even', false, false, false],
  ])('%s %s holds %s (make-up %s, cancelled %s, one-off %s)', (date, slotId, id, makeupMark, cancelled, oneOffMark) => {
    const cell = cellAt(doc, date, slotId);
    expect((cell.lesson as { id?: string } | null)?.id ?? null).toBe(id);
    expect([cell.makeup, cell.cancelled, cell.oneOff]).toEqual([makeupMark, cancelled, oneOffMark]);
  });

  it('the week lists the make-up lessons of Sunday, not the cancelled or cleared cells', () => {
    const listed = weekLessons(doc, '2026-09-07').map((entry) => `${entry.date} ${entry.slotId}`);
    expect(listed).toEqual(['2026-09-11 am2', '2026-09-13 am3', '2026-09-13 am4']);
  });

  it('counts exclude a substitute and list a confirmation whose lesson was cancelled since', () => {
    const substitute = { date: '2026-09-11', slotId: 'am2', item: { classId: 'c1', className: '初一(1)班', subject: '数学', location: '', teacherName: '王老师', taughtBySelf: false } };
    const early = lesson('early', 1, 'early');
    const confirmation = { date: '2026-09-08', slotId: 'am1', classId: 'c1', className: '初一(1)班', subject: '数学', kind: 'regular' };
    const cancelTuesday = { id: 'h', startDate: '2026-09-08', startSlotId: 'early', endDate: '2026-09-08', endSlotId: 'night4' };
    const week = timetable({ dateOverrides: [substitute], holidays: [cancelTuesday], confirmations: [confirmation] }, [...items, early]);
    const lessons = weekLessons(week, '2026-09-07');
    const tuesday = lessons.find((entry) => entry.date === '2026-09-08' && entry.slotId === 'am1');
    expect(tuesday).toMatchObject({ status: 'done', planned: false, taughtBySelf: true });
    expect(weekCounts(lessons)).toEqual({ plannedRegular: 1, doneRegular: 1, plannedEarly: 1, plannedEvening: 0 });
  });
});

describe('normalising an earlier document', () => {
  it('moves a period-10 lesson to pm6, raises the afternoon and takes firstMonday as anchor', () => {
    const old = { revision: 2, items: [{ id: 'x', classId: 'c1', subject: '数学', day: 2, period: 10 }], settings: { firstMonday: '2026-08-31', theme: 'blue' } };
    const read = normaliseTimetable(old, k_now);
    expect(read.schemaVersion).toBe(4);
    expect(read.items[0]).toMatchObject({ slotId: 'pm6', weekPattern: 'all' });
    expect(read.items[0]).not.toHaveProperty('period');
    expect(read.settings.slotCounts).toEqual({ am: 4, pm: 6, night: 3 });
    expect(read.settings.anchorMonday).toBe('2026-08-31');
    expect(read.settings).not.toHaveProperty('theme');
    expect(read.settings).not.toHaveProperty('firstMonday');
  });

  it('fills defaults from the Beijing date of now', () => {
    const read = normaliseTimetable({ revision: 0, items: [] }, Date.UTC(2026, 8, 6, 17)); // Monday 01:00 in Beijing
    expect(read.settings).toMatchObject({ anchorMonday: '2026-09-07', anchorPattern: 'odd', showMorning: true, showWeekend: true, holidays: [] });
  });
});

describe('settings validation, first failure wins', () => {
  const many = (n: number, make: (i: number) => unknown) => Array.from({ length: n }, (_, i) => make(i));
  const pair = (target: string) => ({ sourceSlotId: 'am1', targetSlotId: target });
  it.each<[string, unknown, string]>([
    ['not an object', [], '课表设置格式不正确。'],
    ['an anchor on a Tuesday', { anchorMonday: '2026-09-08' }, '请选择有效的单双周起点。'],
    ['a bad anchor pattern before a bad count', { anchorPattern: 'all', slotCounts: { am: 9 } }, '请选择有效的单双周起点。'],
    ['nine morning periods', { slotCounts: { am: 9 } }, '节次数量超出范围。'],
    ['a fractional count', { slotCounts: { night: 1.5 } }, '节次数量超出范围。'],
    ['no regular period', { slotCounts: { am: 0, pm: 0 } }, '每天至少保留一节正课。'],
    ['a detail ending before it starts', { slotDetails: { am1: { label: '第一节', startTime: '09:00', endTime: '08:00' } } }, '时段名称或起止时间不正确。'],
    ['a detail of an unknown period', { slotDetails: { am9: { label: 'x', startTime: '08:00', endTime: '09:00' } } }, '时段名称或起止时间不正确。'],
    ['121 week overrides', { weekOverrides: many(121, (i) => ({ monday: addDays('2026-09-07', 7 * i), pattern: 'odd' })) }, '课表记录过多，请先整理旧记录。'],
    ['holidays not a list', { holidays: {} }, '课表记录过多，请先整理旧记录。'],
    ['a reset on a Sunday', { cycleResets: [{ monday: '2026-09-13', pattern: 'odd' }] }, '单双周调整记录不正确。'],
    ['a confirmed Wednesday', { confirmedWeeks: ['2026-09-09'] }, '返校周次记录不正确。'],
    ['a holiday ending before it starts', { holidays: [{ id: 'h', startDate: '2026-10-02', startSlotId: 'am1', endDate: '2026-10-01', endSlotId: 'am1' }] }, '停课范围不正确。'],
    ['one day, end period first', { holidays: [{ id: 'h', startDate: '2026-10-01', startSlotId: 'pm1', endDate: '2026-10-01', endSlotId: 'am4' }] }, '停课范围不正确。'],
    ['two holidays with one id', { holidays: many(2, () => ({ id: 'h', startDate: '2026-10-01', startSlotId: 'am1', endDate: '2026-10-01', endSlotId: 'am1' })) }, '停课范围不正确。'],
    ['a make-up without pairs', { makeups: [{ id: 'm', sourceDate: '2026-09-11', targetDate: '2026-09-13', pairs: [] }] }, '补课范围不正确。'],
    [
      'two make-ups on one target',
      { makeups: [{ id: 'a', sourceDate: '2026-09-10', targetDate: '2026-09-13', pairs: [pair('am3')] }, { id: 'b', sourceDate: '2026-09-11', targetDate: '2026-09-13', pairs: [pair('am3')] }] },
      '补课时段重复或不正确。',
    ],
    ['an override with a blank subject', { makeups: [{ id: 'm', sourceDate: '2026-09-11', targetDate: '2026-09-13', pairs: [{ ...pair('am3'), override: { classId: 'c1', className: '一班', subject: ' ', location: '' } }] }] }, '补课课程不正确。'],
    ['a confirmation with only a teacher name', { confirmations: [{ date: '2026-09-08', slotId: 'am1', classId: 'c1', className: '一班', subject: '数学', kind: 'regular', teacherName: '李' }] }, '已上课记录不正确。'],
    [
      'a one-off on a make-up target',
      { makeups: [{ id: 'm', sourceDate: '2026-09-11', targetDate: '2026-09-13', pairs: [pair('am3')] }], dateOverrides: [{ date: '2026-09-13', slotId: 'am3', item: null }] },
      '仅本次课程记录不正确。',
    ],
    ['a one-off without its teacher', { dateOverrides: [{ date: '2026-09-13', slotId: 'am3', item: { classId: 'c1', className: '一班', subject: '数学', location: '' } }] }, '仅本次课程记录不正确。'],
  ])('%s', (_name, value, message) => {
    const input = Array.isArray(value) ? value : { anchorMonday: '2026-09-07', ...(value as object) };
    expect(refusal(() => validateSettings(input, k_now))).toBe(message);
  });

  it('accepts the limits themselves', () => {
    const value = { anchorMonday: '2026-09-07', weekOverrides: many(120, (i) => ({ monday: addDays('2026-09-07', 7 * i), pattern: 'odd' })), slotCounts: { am: 8, pm: 8, night: 4 } };
    expect(validateSettings(value, k_now).weekOverrides).toHaveLength(120);
  });
});

describe('operations', () => {
  const rules = timetableRules(ids());
  const run = (doc: Timetable, operation: string, payload: unknown, classes = k_classes) => rules.apply(doc, operation, payload, classes, k_now) as Timetable;
  const save = (cells: unknown[], extra: object = {}) => ({ cells, classId: 'c2', subject: ' 语文 ', location: '201', ...extra });

  it('an "all" lesson replaces an odd and an even lesson, keeping the first one\'s id', () => {
    const doc = timetable({}, [lesson('keep', 2, 'am1'), lesson('odd', 1, 'am1', 'odd'), lesson('even', 1, 'am1', 'even')]);
    const next = run(doc, 'batch-save', save([{ day: 1, slotId: 'am1' }]));
    expect(next.items.map((item) => item.id)).toEqual(['odd', 'keep']);
    expect(next.items[0]).toMatchObject({ createdAt: 1, updatedAt: k_now, className: '初一(2)班', subject: '语文', location: '201', weekPattern: 'all' });
  });

  it('an odd lesson leaves the even one in its cell', () => {
    const doc = timetable({}, [lesson('even', 1, 'am1', 'even')]);
    const next = run(doc, 'batch-save', save([{ day: 1, slotId: 'am1' }], { weekPattern: 'odd' }));
    expect(next.items.map((item) => item.id)).toEqual(['new-1', 'even']);
  });

  it('accepts all 147 cells with every period in use', () => {
    const doc = timetable({ slotCounts: { am: 8, pm: 8, night: 4 }, showMorning: false });
    const cells = [1, 2, 3, 4, 5, 6, 7].flatMap((day) => k_periods.map((period) => ({ day, slotId: period.id })));
    expect(cells).toHaveLength(k_max_cells);
    expect(run(doc, 'batch-save', save(cells)).items).toHaveLength(147);
  });

  const full = timetable({}, [lesson('solo', 1, 'am1'), ...Array.from({ length: 499 }, (_, i) => lesson(`l${i}`, 1 + (i % 7), 'night1'))]);
  it.each<[string, Timetable, unknown, string]>([
    ['148 cells', timetable(), save(Array.from({ length: 148 }, (_, i) => ({ day: 1 + (i % 7), slotId: 'am1' }))), '请选择需要排课的时段。'],
    ['no cells', timetable(), save([]), '请选择需要排课的时段。'],
    ['a hidden period', timetable(), save([{ day: 1, slotId: 'am5' }]), '选中的时段无效或重复。'],
    ['a cell twice', timetable(), save([{ day: 1, slotId: 'am1' }, { day: 1, slotId: 'am1' }]), '选中的时段无效或重复。'],
    ['day 8', timetable(), save([{ day: 8, slotId: 'am1' }]), '选中的时段无效或重复。'],
    ['a class not joined', timetable(), save([{ day: 1, slotId: 'am1' }], { classId: 'gone' }), '请选择已加入的任教班级。'],
    ['a blank subject', timetable(), save([{ day: 1, slotId: 'am1' }], { subject: '  ' }), '学科不能为空。'],
    ['a long location', timetable(), save([{ day: 1, slotId: 'am1' }], { location: 'x'.repeat(61) }), '上课地点不能超过 60 字。'],
    ['a subject not text', timetable(), save([{ day: 1, slotId: 'am1' }], { subject: 3 }), '学科格式不正确。'],
    ['a weekly pattern', timetable(), save([{ day: 1, slotId: 'am1' }], { weekPattern: 'weekly' }), '请选择有效的上课周次。'],
    ['the 501st lesson', full, save([{ day: 2, slotId: 'am1' }]), '本工具最多保存 500 条课程，请先整理旧课程。'],
    ['deleting a lesson that is gone', timetable({}, [lesson('a', 1, 'am1')]), null, '要删除的课程已不存在。'],
  ])('refuses %s', (_name, doc, payload, message) => {
    const operation = payload === null ? 'batch-delete' : 'batch-save';
    expect(refusal(() => run(doc, operation, payload ?? { ids: ['a', 'b'] }))).toBe(message);
  });

  it('the 501st lesson is accepted once it replaces one of the 500', () => {
    expect(run(full, 'batch-save', save([{ day: 1, slotId: 'am1' }])).items).toHaveLength(500);
  });

  it('deletes lessons, stores calendar settings normalised and refuses unknown operations', () => {
    const doc = timetable({}, [lesson('a', 1, 'am1'), lesson('b', 1, 'am2')]);
    expect(run(doc, 'batch-delete', { ids: ['a'] }).items.map((item) => item.id)).toEqual(['b']);
    const calendar = run(doc, 'calendar', { anchorMonday: '2026-09-14', firstMonday: '2026-01-05', extra: 1 });
    expect(calendar.settings.anchorMonday).toBe('2026-09-14');
    expect(calendar.settings).not.toHaveProperty('extra');
    expect(calendar.items).toHaveLength(2);
    expect(refusal(() => run(doc, 'calendar', { anchorMonday: '2026-09-15' }))).toBe('请选择有效的单双周起点。');
    expect(refusal(() => run(doc, 'rename', {}))).toBe('不支持的资料操作。');
  });
});

describe('reducing periods', () => {
  const base = timetable({}, [lesson('a', 1, 'pm3'), lesson('e', 2, 'early')]);
  it.each([
    ['afternoon to 2 with a lesson in pm3', { pm: 2 }, true, true],
    ['afternoon to 3', { pm: 3 }, true, false],
    ['early turned off with an early lesson', {}, false, true],
    ['evening to 0, nothing there', { night: 0 }, true, false],
  ])('%s blocked: %s', (_name, counts, showMorning, blocked) => {
    const next = { ...base.settings, slotCounts: { ...base.settings.slotCounts, ...counts }, showMorning };
    expect(reductionBlocked(base, next)).toBe(blocked);
  });

  it('a period range runs over visible periods only', () => {
    expect(periodRange(base.settings, 'am3', 'pm1').map((period) => period.id)).toEqual(['am3', 'am4', 'pm1']);
    expect(periodRange(base.settings, 'pm1', 'am3')).toEqual([]);
    expect(periodRange(base.settings, 'am1', 'am5')).toEqual([]);
  });
});
