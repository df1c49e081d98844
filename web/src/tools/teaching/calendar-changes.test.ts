import { describe, expect, it } from 'vitest';
import { weekLessons } from './cells';
import { confirmLessons, weekChoice, type WeekChoice } from './calendar-changes';
import { normaliseTimetable } from './normalise';
import { validateSettings } from './validate';
import { awaitsBackToSchool, weekPattern } from './weeks';

const k_now = Date.UTC(2026, 8, 9, 2); // Wednesday 2026-09-09 in Beijing

describe('week pattern choices', () => {
  const base = normaliseTimetable(
    { revision: 1, items: [], settings: { anchorMonday: '2026-09-07', weekOverrides: [{ monday: '2026-09-14', pattern: 'odd' }], holidays: [{ id: 'h', startDate: '2026-10-01', startSlotId: 'early', endDate: '2026-10-07', endSlotId: 'night4' }] } },
    k_now,
  ).settings;
  it.each<[WeekChoice, string, string, string]>([
    // choice, week, the week's pattern after, the next week's pattern after
    ['week-even', '2026-09-07', 'even', 'odd'],
    ['cycle-odd', '2026-09-14', 'odd', 'even'], // the override is removed, the cycle restarts
    ['cycle-even', '2026-09-21', 'even', 'odd'],
    ['auto', '2026-09-14', 'even', 'odd'],
  ])('%s on %s', (choice, monday, now, next) => {
    const settings = validateSettings(weekChoice(base, monday, choice), k_now);
    expect(weekPattern(settings, monday)).toBe(now);
    const following = new Date(Date.parse(`${monday}T00:00:00Z`) + 7 * 86_400_000).toISOString().slice(0, 10);
    expect(weekPattern(settings, following)).toBe(next);
  });

  it('confirming the back-to-school week clears its mark once', () => {
    const once = weekChoice(base, '2026-10-05', 'confirm-return');
    expect(awaitsBackToSchool(once, '2026-10-05')).toBe(false);
    expect(weekChoice(once, '2026-10-05', 'confirm-return').confirmedWeeks).toEqual(['2026-10-05']);
  });
});

describe('batch confirmation', () => {
  const lesson = (id: string, day: number, slotId: string) => ({ id, createdAt: 1, updatedAt: 1, classId: 'c1', className: '旧名', subject: '数学', day, slotId, weekPattern: 'all', location: '' });
  const substitute = { date: '2026-09-08', slotId: 'am2', item: { classId: 'c1', className: '一班', subject: '数学', location: '', teacherName: '王老师', taughtBySelf: false } };
  const confirmed = { date: '2026-09-07', slotId: 'am1', classId: 'c1', className: '一班', subject: '数学', kind: 'regular' };
  const doc = normaliseTimetable(
    {
      revision: 1,
      items: [lesson('mon', 1, 'am1'), lesson('tue', 2, 'am1'), lesson('tue2', 2, 'am2'), lesson('wed', 3, 'early'), lesson('thu', 4, 'am1')],
      settings: { anchorMonday: '2026-09-07', dateOverrides: [substitute], confirmations: [confirmed] },
    },
    k_now,
  );

  it('adds only past, unconfirmed lessons of the teacher, in one valid change', () => {
    const result = confirmLessons(doc.settings, weekLessons(doc, '2026-09-07'), '2026-09-09', '张老师', () => '初一(1)班');
    expect(result.added).toBe(2); // Tuesday am1 and Wednesday's early reading
    expect(result.settings.confirmations.slice(1)).toMatchObject([
      { date: '2026-09-08', slotId: 'am1', kind: 'regular', className: '初一(1)班', teacherName: '张老师', taughtBySelf: true },
      { date: '2026-09-09', slotId: 'early', kind: 'early' },
    ]);
    expect(() => validateSettings(result.settings, k_now)).not.toThrow();
  });
});
