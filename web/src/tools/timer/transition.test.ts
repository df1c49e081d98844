// The timer's transitions on a fake clock, the duration fields and the clock text.
import { describe, expect, it } from 'vitest';
import { defaultTimerRecord, type TimerRecord } from './record';
import {
  clockText,
  durationFields,
  k_msg_duration_digits,
  k_msg_duration_range,
  k_msg_duration_too_short,
  k_msg_timer_bad_duration,
  k_msg_timer_bad_sound,
  k_msg_timer_not_paused,
  k_msg_timer_not_running,
  k_msg_timer_revision,
  k_msg_timer_started,
  k_msg_timer_unknown,
  parseDuration,
  remainingAt,
  transition,
} from './transition';

const t0 = 1_700_000_000_000;
const idle: TimerRecord = { ...defaultTimerRecord(), revision: 4 };
const running: TimerRecord = { ...idle, phase: 'running', durationSeconds: 60, remainingMs: 60_000, deadline: t0 + 60_000 };
const paused: TimerRecord = { ...idle, phase: 'paused', durationSeconds: 60, remainingMs: 20_000 };
const finished: TimerRecord = { ...idle, phase: 'finished', durationSeconds: 60, remainingMs: 0 };

describe('timer transitions', () => {
  it.each([
    { name: 'start from idle', from: idle, action: 'start', options: { durationSeconds: 90 }, at: t0, expected: { phase: 'running', durationSeconds: 90, remainingMs: 90_000, deadline: t0 + 90_000 } },
    { name: 'start again when finished', from: finished, action: 'start', options: { durationSeconds: 86_399 }, at: t0, expected: { phase: 'running', deadline: t0 + 86_399_000 } },
    { name: 'pause 1 ms before the deadline', from: running, action: 'pause', at: t0 + 59_999, expected: { phase: 'paused', remainingMs: 1, deadline: null } },
    { name: 'pause at the deadline', from: running, action: 'pause', at: t0 + 60_000, expected: { phase: 'finished', remainingMs: 0, deadline: null } },
    { name: 'pause past the deadline', from: running, action: 'pause', at: t0 + 99_000, expected: { phase: 'finished', remainingMs: 0 } },
    { name: 'resume counts from now', from: paused, action: 'resume', at: t0 + 5, expected: { phase: 'running', deadline: t0 + 20_005, remainingMs: 20_000 } },
    { name: 'reset from running', from: running, action: 'reset', at: t0, expected: { phase: 'idle', remainingMs: 60_000, deadline: null } },
    { name: 'sound off', from: running, action: 'sound', options: { sound: false }, at: t0, expected: { sound: false, phase: 'running', deadline: t0 + 60_000 } },
  ])('$name', ({ from, action, options, at, expected }) => {
    const next = transition(from, from.revision, action, options, at);
    expect(next).toMatchObject({ ...expected, revision: from.revision + 1 });
  });

  it.each([
    { name: 'an outdated revision', from: idle, revision: 3, action: 'start', options: { durationSeconds: 5 }, error: k_msg_timer_revision },
    { name: 'start while running', from: running, action: 'start', options: { durationSeconds: 5 }, error: k_msg_timer_started },
    { name: 'start while paused', from: paused, action: 'start', options: { durationSeconds: 5 }, error: k_msg_timer_started },
    { name: 'start of 0 s', from: idle, action: 'start', options: { durationSeconds: 0 }, error: k_msg_timer_bad_duration },
    { name: 'start of 86400 s', from: idle, action: 'start', options: { durationSeconds: 86_400 }, error: k_msg_timer_bad_duration },
    { name: 'start of 1.5 s', from: idle, action: 'start', options: { durationSeconds: 1.5 }, error: k_msg_timer_bad_duration },
    { name: 'start without options', from: idle, action: 'start', error: k_msg_timer_bad_duration },
    { name: 'pause while paused', from: paused, action: 'pause', error: k_msg_timer_not_running },
    { name: 'resume while running', from: running, action: 'resume', error: k_msg_timer_not_paused },
    { name: 'resume of nothing left', from: { ...paused, remainingMs: 0 }, action: 'resume', error: k_msg_timer_not_paused },
    { name: 'sound as text', from: idle, action: 'sound', options: { sound: 'yes' }, error: k_msg_timer_bad_sound },
    { name: 'an unknown action', from: idle, action: 'skip', error: k_msg_timer_unknown },
  ])('refuses $name', ({ from, revision, action, options, error }) => {
    expect(() => transition(from, revision ?? from.revision, action, options, t0)).toThrow(error);
  });

  it.each([
    { name: 'at the deadline', from: running, revision: 4, at: t0 + 60_000, finishes: true },
    { name: 'late', from: running, revision: 4, at: t0 + 600_000, finishes: true },
    { name: 'early', from: running, revision: 4, at: t0 + 59_999, finishes: false },
    { name: 'on an outdated revision', from: running, revision: 3, at: t0 + 60_000, finishes: false },
    { name: 'when paused', from: paused, revision: 4, at: t0 + 60_000, finishes: false },
    { name: 'when already finished', from: finished, revision: 4, at: t0 + 60_000, finishes: false },
  ])('complete $name never fails and changes only a running timer past its deadline', ({ from, revision, at, finishes }) => {
    const next = transition(from, revision, 'complete', undefined, at);
    if (finishes) expect(next).toEqual({ ...from, revision: 5, phase: 'finished', remainingMs: 0, deadline: null });
    else expect(next).toBe(from);
  });

  it('takes the remaining time from the deadline, clamped to the duration', () => {
    expect(remainingAt(running, t0 + 15_500)).toBe(44_500);
    expect(remainingAt(running, t0 - 10_000)).toBe(60_000);
    expect(remainingAt(running, t0 + 70_000)).toBe(0);
    expect(remainingAt(paused, t0 + 70_000)).toBe(20_000);
    expect(remainingAt({ ...finished, remainingMs: 0 }, t0)).toBe(0);
  });
});

describe('duration fields', () => {
  it.each([
    { fields: ['0', '0', '0'], result: { ok: false, message: k_msg_duration_too_short } },
    { fields: ['', '', ''], result: { ok: false, message: k_msg_duration_too_short } },
    { fields: ['23', '59', '59'], result: { ok: true, seconds: 86_399 } },
    { fields: ['', '5', ''], result: { ok: true, seconds: 300 } },
    { fields: ['01', '02', '03'], result: { ok: true, seconds: 3723 } },
    { fields: ['123', '0', '0'], result: { ok: false, message: k_msg_duration_digits } },
    { fields: ['1.5', '', ''], result: { ok: false, message: k_msg_duration_digits } },
    { fields: ['', '-1', ''], result: { ok: false, message: k_msg_duration_digits } },
    { fields: ['', ' 5', ''], result: { ok: false, message: k_msg_duration_digits } },
    { fields: ['24', '0', '0'], result: { ok: false, message: k_msg_duration_range } },
    { fields: ['0', '60', '0'], result: { ok: false, message: k_msg_duration_range } },
    { fields: ['0', '0', '60'], result: { ok: false, message: k_msg_duration_range } },
  ])('$fields', ({ fields: [hours, minutes, seconds], result }) => {
    expect(parseDuration({ hours: hours!, minutes: minutes!, seconds: seconds! })).toEqual(result);
  });

  it('splits seconds back without leading zeros', () => {
    expect(durationFields(3723)).toEqual({ hours: '1', minutes: '2', seconds: '3' });
    expect(durationFields(300)).toEqual({ hours: '0', minutes: '5', seconds: '0' });
  });
});

describe('clock text', () => {
  it.each([
    [300_000, '05:00'],
    [3_600_000, '01:00:00'],
    [1, '00:01'],
    [0, '00:00'],
    [-500, '00:00'],
    [59_001, '01:00'],
    [86_399_000, '23:59:59'],
  ])('%d ms left reads %s', (ms, text) => {
    expect(clockText(ms)).toBe(text);
  });
});
