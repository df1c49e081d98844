import { describe, expect, it } from 'vitest';
import type { RealtimeEvent } from '../realtime/routing';
import { defaultTimerRecord } from '../tools/timer/record';
import { k_msg_timer_revision } from '../tools/timer/transition';
import { refreshesTasks } from './events';
import { k_msg_time_incomplete, k_msg_time_invalid, readBeijingInput, receiptLabel, shownTime, type LearningTask } from './model';
import { applyTaskTimer, TaskTimer, taskTimerKey } from './task-timer';
import { attemptKey, composerBody, composerDefaults, k_msg_classes_required, k_msg_duration_range } from './page-rules';

const t0 = Date.parse('2026-03-02T08:00:00Z');

function event(type: string, classId = 'c1', extra: Partial<RealtimeEvent> = {}): RealtimeEvent {
  return { type: 'class-event', id: '5', payload: { type, classId, payload: {} }, ...extra };
}

describe('realtime events that refresh the tasks', () => {
  it.each([
    ['teacher', event('learning_task.created'), true],
    ['teacher', event('learning_task.receipt'), true],
    ['classroom', event('learning_task.receipt'), false],
    ['classroom', event('learning_task.withdrawn'), true],
    ['classroom', event('class.renamed'), true],
    ['classroom', event('sync.wakeup', ''), true],
    ['classroom', event('call.updated', 'c1', { recovery: true }), true],
    ['teacher', { type: 'sync-required', id: '', payload: null } as RealtimeEvent, true],
    ['teacher', event('learning_task.created', 'c2'), false],
    ['classroom', event('class.renamed', 'c2'), false],
    ['classroom', event('call.updated'), false],
    ['teacher', event('roster.updated'), false],
  ] as const)('%s: %j → %s', (mode, given, expected) => {
    expect(refreshesTasks(mode, 'c1', given)).toBe(expected);
  });
});

describe('Beijing input and shown times', () => {
  it.each([
    ['2026-03-02T16:30', { ok: true, iso: '2026-03-02T08:30:00.000Z' }],
    ['2026-02-30T10:00', { ok: false, message: k_msg_time_invalid }],
    ['2026-03-02T24:00', { ok: false, message: k_msg_time_invalid }],
    ['', { ok: false, message: k_msg_time_incomplete }],
    ['2026-03-02 16:30', { ok: false, message: k_msg_time_incomplete }],
  ])('%j', (text, expected) => {
    expect(readBeijingInput(text)).toMatchObject(expected);
  });

  it('shows month/day and the 24-hour time in Beijing, a dash for nothing', () => {
    expect(shownTime(Date.parse('2026-09-05T06:30:00Z'))).toBe('09/05 14:30');
    expect(shownTime(Date.parse('2026-12-31T16:05:00Z'))).toBe('01/01 00:05');
    expect(shownTime(null)).toBe('—');
    expect(shownTime(Number.NaN)).toBe('—');
  });
});

describe('receipt labels', () => {
  const base = { id: 'a', revision: 1, state: 'published', endAt: t0 + 1000, publishAt: t0 - 1000, classIds: ['c1'] } as unknown as LearningTask;
  it.each([
    ['withdrawn from the class', { receipts: { c1: { state: 'withdrawn' } } }, '已撤回'],
    ['membership ended', { receipts: { c1: { state: 'withdrawn' } }, reason: 'membership_removed' }, '班级成员权限已失效'],
    ['scheduled', { state: 'scheduled' }, '等待定时发布'],
    ['displayed', { receipts: { c1: { received: 'x', displayed: 'y' } } }, '教室已显示'],
    ['received', { receipts: { c1: { received: 'x' } } }, '教室已接收'],
    ['another class only', { receipts: { c2: { displayed: 'y' } } }, '尚无教室回执'],
  ] as const)('%s', (_name, fields, label) => {
    expect(receiptLabel({ ...base, ...fields } as LearningTask, 'c1', t0)).toBe(label);
  });
});

describe('learning-task timer', () => {
  it('starts a task as a reset and a start, two revisions on, remembering the task', () => {
    const record = { ...defaultTimerRecord(), revision: 4, phase: 'paused' as const, remainingMs: 1000 };
    const started = applyTaskTimer(record, 4, 'task-start', { id: 'task-1', duration: 15 }, t0);
    expect(started).toMatchObject({ revision: 6, phase: 'running', durationSeconds: 900, deadline: t0 + 900_000, taskId: 'task-1' });
    expect(() => applyTaskTimer(started, 4, 'pause', undefined, t0)).toThrow(k_msg_timer_revision);
  });

  it('keeps one record per class under its lock, and resets only for the task it times', async () => {
    const values = new Map<string, string>();
    const storage = { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), removeItem: () => {} };
    const held: string[] = [];
    const locks = {
      request: async <T,>(name: string, work: () => Promise<T>) => {
        held.push(name);
        return work();
      },
    };
    values.set(taskTimerKey('c1'), '{"broken":');
    const timer = new TaskTimer({ classId: 'c1', storage, locks, events: null });
    expect(timer.getSnapshot()).toEqual(defaultTimerRecord());
    const { record } = await timer.change(0, 'task-start', { id: 'a', duration: 1 }, () => t0);
    expect(held).toEqual(['qv-learning-task-timer:c1']);
    expect(JSON.parse(values.get('qv-learning-task-timer:c1')!)).toEqual(record);
    await timer.resetFor('b');
    expect(timer.getSnapshot().phase).toBe('running');
    const done = await timer.change(record.revision, 'complete', undefined, () => t0 + 60_000);
    expect(done.finished).toBe(true);
    // A second window completing from the same revision changes nothing, so it does not beep.
    const late = await timer.change(record.revision, 'complete', undefined, () => t0 + 60_000);
    expect(late.finished).toBe(false);
    expect(late.record).toEqual(done.record);
    await timer.resetFor('a');
    expect(timer.getSnapshot()).toMatchObject({ phase: 'idle', taskId: 'a', remainingMs: 60_000 });
    expect(taskTimerKey(null)).toBe('qv-learning-task-timer:none');
  });
});

describe('composer', () => {
  const form = {
    classIds: ['c1'],
    title: ' 晚自习 ',
    content: '第一题\n第二题',
    scheduled: true,
    publishAt: '2026-03-02T19:00',
    endAt: '2026-03-02T21:00',
    duration: '20',
    coursewareId: '',
  };

  it('builds the body in UTC from Beijing input, with the classes only when creating', () => {
    expect(composerBody(form, true)).toEqual({
      ok: true,
      body: { title: '晚自习', content: '第一题\n第二题', publishAt: '2026-03-02T11:00:00.000Z', endAt: '2026-03-02T13:00:00.000Z', duration: 20, coursewareId: null, classIds: ['c1'] },
    });
    expect(composerBody({ ...form, scheduled: false, duration: '' }, false)).toEqual({
      ok: true,
      body: { title: '晚自习', content: '第一题\n第二题', publishAt: null, endAt: '2026-03-02T13:00:00.000Z', duration: 0, coursewareId: null },
    });
  });

  it.each([
    ['30 February', { publishAt: '2026-02-30T10:00' }, k_msg_time_invalid],
    ['an empty publish time', { publishAt: '' }, k_msg_time_incomplete],
    ['241 minutes', { duration: '241' }, k_msg_duration_range],
    ['no class', { classIds: [] }, k_msg_classes_required],
  ])('refuses %s', (_name, change, message) => {
    expect(composerBody({ ...form, ...change }, true)).toEqual({ ok: false, message });
  });

  it('keeps the key of an unchanged retry and draws a new one after a change', () => {
    let drawn = 0;
    const newKey = () => `k${(drawn += 1)}`;
    const first = attemptKey(null, form, newKey);
    expect(attemptKey(first, { ...form }, newKey).key).toBe('k1');
    expect(attemptKey(first, { ...form, title: '晚自习 2' }, newKey).key).toBe('k2');
  });

  it('defaults to the class, five minutes from now and ninety minutes from now', () => {
    expect(composerDefaults(null, 'c1', Date.parse('2026-03-02T08:00:00Z'))).toMatchObject({
      classIds: ['c1'],
      publishAt: '2026-03-02T16:05',
      endAt: '2026-03-02T17:30',
      scheduled: false,
      duration: '',
    });
  });
});
