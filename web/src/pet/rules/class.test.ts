import { describe, expect, it } from 'vitest';
import { beijingDate } from '../../lib/beijing-time';
import { activityPhase, k_msg_group_invalid, normalizeGroup, phaseLabel } from './class';

describe('group numbers', () => {
  it.each([
    ['', ''],
    ['  ', ''],
    ['007', '7'],
    ['０３', '3'],
    [' 12 ', '12'],
    ['0', '0'],
  ])('%j is group %j', (typed, group) => {
    expect(normalizeGroup(typed)).toEqual({ ok: true, group });
  });

  it.each(['1.5', '-1', '+2', 'a', '1e3', '99999999999999999999'])('%j is refused', (typed) => {
    expect(normalizeGroup(typed)).toEqual({ ok: false, error: k_msg_group_invalid });
  });
});

describe('activity phases', () => {
  const start = Date.parse('2026-09-01T08:00:00+08:00');
  const end = Date.parse('2026-09-01T10:00:00+08:00');
  const funded = { funded: 10, required: 10, startAt: start, endAt: end };
  it.each([
    ['9 of 10 after the end', { ...funded, funded: 9 }, end + 1, 'funding', '筹备中'],
    ['funded before the start', funded, start - 1, 'ready', '待开始'],
    ['funded at the start', funded, start, 'active', '进行中'],
    ['funded after the end', funded, end, 'pending', '待确认'],
    ['completed stays', { ...funded, state: 'completed', funded: 0 }, start, 'completed', '已完成'],
    ['cancelled stays', { ...funded, state: 'cancelled' }, start, 'cancelled', '已取消'],
    ['text times', { funded: 1, required: 1, startAt: '2026-09-01T00:00:00Z', endAt: '2026-09-01T02:00:00Z' }, Date.parse('2026-09-01T01:00:00Z'), 'active', '进行中'],
  ] as const)('%s', (_name, activity, now, phase, label) => {
    expect(activityPhase(activity, now)).toBe(phase);
    expect(phaseLabel(activityPhase(activity, now))).toBe(label);
  });
});

describe('Beijing date', () => {
  it.each([
    ['2026-09-01T15:59:59Z', '2026-09-01'],
    ['2026-09-01T16:00:00Z', '2026-09-02'],
    ['2026-12-31T23:00:00Z', '2027-01-01'],
  ])('%s is %s in Beijing', (time, date) => {
    expect(beijingDate(Date.parse(time))).toBe(date);
  });
});
