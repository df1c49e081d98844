import { afterAll, describe, expect, it } from 'vitest';
import { emptyRoster } from '../data/school-state';
import type { CallRecord, RosterRecord } from '../data/service-records';
import {
  audioLook,
  callState,
  defaultCallText,
  isLive,
  isOpen,
  k_msg_recall_roster_changed,
  k_msg_time_incomplete,
  k_msg_time_invalid,
  k_msg_time_out_of_range,
  mergeCalls,
  readScheduledTime,
  recallStudents,
  stateLook,
  withoutErased,
} from './rules';
import { makeCall } from './testing';

const now = Date.parse('2026-03-01T10:00:30+08:00');

describe('default text', () => {
  const students = [
    { id: 's1', name: '李明', number: '3' },
    { id: 's2', name: '王芳', number: '' },
  ];
  it.each([
    ['二楼办公室', '请李明（3号）、王芳同学到二楼办公室找张老师。'],
    ['  二楼办公室 ', '请李明（3号）、王芳同学到二楼办公室找张老师。'],
    ['', '请李明（3号）、王芳同学到张老师处报到。'],
    ['   ', '请李明（3号）、王芳同学到张老师处报到。'],
  ])('location %j', (location, expected) => {
    expect(defaultCallText(students, '张老师', location)).toBe(expected);
  });
});

describe('state of a call, first match wins', () => {
  const t = now - 1000;
  it.each<[string, Partial<CallRecord>, string]>([
    ['schedule state before everything', { scheduleState: 'blocked', cancelledAt: t, ackAt: t }, 'blocked'],
    ['cancelled before arrived', { cancelledAt: t, arrivedAt: t, displayedAt: t }, 'cancelled'],
    ['arrived before acknowledged', { arrivedAt: t, ackAt: t }, 'arrived'],
    ['acknowledged before dismissed and expired', { ackAt: t, dismissedAt: t, expiresAt: t }, 'acknowledged'],
    ['dismissed before expired', { dismissedAt: t, expiresAt: t }, 'dismissed'],
    ['expired at exactly now', { expiresAt: now, spokenAt: t }, 'expired'],
    ['spoken before displayed', { spokenAt: t, displayedAt: t, deliveredAt: t }, 'spoken'],
    ['displayed before received', { displayedAt: t, deliveredAt: t }, 'displayed'],
    ['received', { deliveredAt: t }, 'received'],
    ['pending', {}, 'pending'],
  ])('%s', (_name, fields, state) => {
    expect(callState(makeCall({ expiresAt: now + 60_000, ...fields }), now)).toBe(state);
  });

  it('a call expiring at now is neither live nor open; one ms later it is both', () => {
    expect(isLive(makeCall({ expiresAt: now }), now)).toBe(false);
    expect(isOpen(makeCall({ expiresAt: now + 1 }), now)).toBe(true);
    expect(isOpen(makeCall({ expiresAt: now + 1, ackAt: now }), now)).toBe(false);
    expect(isLive(makeCall({ expiresAt: now + 1, ackAt: now }), now)).toBe(true);
  });

  it.each([
    ['scheduled', '待呼叫'],
    ['blocked', '未发出'],
    ['paused-by-service', '待呼叫'],
    ['expired', '已过期'],
  ])('label of %s', (state, text) => {
    expect(stateLook(state).text).toBe(text);
  });
});

describe('audio label', () => {
  it.each<[string, boolean, string, string]>([
    ['pending', true, '等待播报', 'message-square'],
    ['pending', false, '未完成播报', 'message-square'],
    ['speaking', false, '未完成播报', 'message-square'],
    ['failed', true, '语音未完成，可手动重播', 'message-square'],
    ['failed', false, '未完成播报', 'message-square'],
    ['spoken', false, '播报完成', 'volume-2'],
    ['muted', true, '教室已静音', 'volume-x'],
    ['not_requested', true, '仅文字通告', 'message-square'],
    ['odd', true, '仅文字通告', 'message-square'],
  ])('%s (open %s)', (audioStatus, open, text, icon) => {
    const call = makeCall({ audioStatus, expiresAt: open ? now + 1000 : now - 1000 });
    expect(audioLook(call, now)).toMatchObject({ text, icon });
  });
});

describe('merge of history and store', () => {
  it('an acknowledged history call stays over when the store still holds it open', () => {
    const history = [makeCall({ id: 'a', ackAt: now - 5, expiresAt: now + 60_000 })];
    const store = [makeCall({ id: 'a', expiresAt: now + 60_000 })];
    expect(mergeCalls(history, store, now)[0]!.ackAt).toBe(now - 5);
  });

  it('otherwise the newer list wins, sorted newest first with ties by id descending', () => {
    const base = [makeCall({ id: 'b', createdAt: 5, content: 'old' }), makeCall({ id: 'c', createdAt: 9 })];
    const newer = [makeCall({ id: 'b', createdAt: 5, content: 'new' }), makeCall({ id: 'a', createdAt: 5 })];
    const merged = mergeCalls(base, newer, now);
    expect(merged.map((call) => call.id)).toEqual(['c', 'b', 'a']);
    expect(merged[1]!.content).toBe('new');
  });
});

function roster(students: { id: string; active?: boolean }[], deletions: Partial<RosterRecord['privacyDeletions']> = {}): RosterRecord {
  return {
    ...emptyRoster(),
    students: students.map((student) => ({ name: student.id, number: '', group: '', active: true, ...student })),
    privacyDeletions: { studentIds: [], callIds: [], ...deletions },
  };
}

describe('privacy filter', () => {
  it('drops listed calls and calls naming an erased student', () => {
    const calls = [
      makeCall({ id: 'keep', students: [{ id: 's1' }] }),
      makeCall({ id: 'listed', students: [{ id: 's1' }] }),
      makeCall({ id: 'names-erased', students: [{ id: 's1' }, { id: 'gone' }] }),
    ];
    const kept = withoutErased(calls, roster([{ id: 's1' }], { callIds: ['listed'], studentIds: ['gone'] }));
    expect(kept.map((call) => call.id)).toEqual(['keep']);
  });
});

describe('re-call check', () => {
  const students = (ids: string[]) => ids.map((id) => ({ id, name: id, number: '' }));
  const many = Array.from({ length: 51 }, (_, i) => `s${i}`);
  const full = roster(many.map((id) => ({ id })));
  it.each<[string, Partial<CallRecord>, RosterRecord, string[] | null]>([
    ['all active', { students: students(['s1', 's2']) }, full, ['s1', 's2']],
    ['fifty students', { students: students(many.slice(0, 50)) }, full, many.slice(0, 50)],
    ['fifty-one students', { students: students(many) }, full, null],
    ['no students', { students: [] }, full, null],
    ['another class', { classId: 'other', students: students(['s1']) }, full, null],
    ['an erased student', { students: students(['s1']) }, roster([{ id: 's1' }], { studentIds: ['s1'] }), null],
    ['an erased call', { id: 'call-1', students: students(['s1']) }, roster([{ id: 's1' }], { callIds: ['call-1'] }), null],
    ['an inactive student', { students: students(['s1']) }, roster([{ id: 's1', active: false }]), null],
    ['a student no longer listed', { students: students(['s9']) }, roster([{ id: 's1' }]), null],
    ['the same student twice', { students: students(['s1', 's1']) }, full, null],
    ['an id that is not text', { students: [{ id: 7, name: 'x' }] }, full, null],
  ])('%s', (_name, fields, reloaded, expected) => {
    const answer = recallStudents(makeCall({ id: 'call-1', classId: 'c1', ...fields }), 'c1', reloaded);
    expect(answer).toEqual(expected == null ? { error: k_msg_recall_roster_changed } : { ids: expected });
  });
});

describe('scheduled time in Beijing time, whatever the computer zone', () => {
  const zone = process.env.TZ;
  afterAll(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });
  describe.each(['America/New_York', 'Asia/Shanghai', 'UTC'])('TZ=%s', (tz) => {
    it.each<[string, string | number]>([
      ['2026-03-31T10:00', Date.parse('2026-03-31T10:00:00+08:00')],
      ['2026-03-31T10:01', k_msg_time_out_of_range],
      ['2026-03-01T10:00', k_msg_time_out_of_range],
      ['2026-03-01T10:01', Date.parse('2026-03-01T10:01:00+08:00')],
      ['2026-02-30T10:00', k_msg_time_invalid],
      ['2026-03-01T24:00', k_msg_time_invalid],
      ['2026-9-1 8:00', k_msg_time_incomplete],
      ['2026-03-08T02:30', Date.parse('2026-03-08T02:30:00+08:00')],
      ['', k_msg_time_incomplete],
    ])('%j', (value, expected) => {
      process.env.TZ = tz;
      const answer = readScheduledTime(value, now);
      expect(answer).toEqual(typeof expected === 'number' ? { at: expected } : { error: expected });
    });
  });
});
