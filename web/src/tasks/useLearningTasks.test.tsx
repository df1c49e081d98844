import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { WiringContext } from '../app/wiring';
import type { RealtimeEvent } from '../realtime/routing';
import type { LearningTask } from './model';
import { taskTimerKey } from './task-timer';
import { useLearningTasks } from './useLearningTasks';

function task(id: string, fields: Partial<LearningTask> = {}): LearningTask {
  const now = Date.now();
  return {
    id,
    revision: 1,
    state: 'published',
    title: id,
    content: '',
    subject: '数学',
    teacherId: 't1',
    teacherName: '张老师',
    classIds: ['c1'],
    publishAt: now - 60_000,
    endAt: now + 3_600_000,
    duration: 5,
    coursewareId: null,
    ...fields,
  };
}

function setup(lists: unknown[][]) {
  const values = new Map<string, string>();
  const local = { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value), removeItem: (key: string) => void values.delete(key) };
  let replies = 0;
  const api = {
    classroomLearningTasks: vi.fn(async () => ({ tasks: lists[Math.min(replies++, lists.length - 1)], serverTime: new Date().toISOString() })),
    learningTaskReceipt: vi.fn(async () => ({})),
  };
  const context = {
    runtime: { authenticated: true, identityRevision: 1 },
    mode: 'classroom',
    online: true,
    storage: { ...local, flush: async () => {}, now: () => Date.now(), local },
    api,
    profile: { id: '' },
    classroom: { id: 'c1', name: '一班', number: '1' },
    classes: [],
    activeClassId: null,
    setupStep: null,
  } as unknown as WiringContext;
  const showWindow = vi.fn(async () => null);
  let queue: Promise<unknown> = Promise.resolve();
  const locks = {
    request: <T,>(_name: string, work: () => Promise<T>) => {
      const run = queue.then(work);
      queue = run.catch(() => {});
      return run;
    },
  };
  const hook = renderHook(() => useLearningTasks(context, { showWindow, locks }));
  return { hook, api, values, showWindow };
}

describe('learning tasks in the root', () => {
  afterEach(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });

  it('shows the hidden classroom window when new tasks arrive, and refreshes on a task event', async () => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    const { hook, api, showWindow } = setup([[task('a')], [task('a'), task('b')]]);
    await waitFor(() => expect(hook.result.current.learningTasks.incoming).toEqual(['a']));
    expect(showWindow).toHaveBeenCalledTimes(1);
    const event = (type: string): RealtimeEvent => ({ type: 'class-event', id: '9', payload: { type, classId: 'c1', payload: {} } });
    act(() => void hook.result.current.onRealtimeEvent?.(event('learning_task.receipt')));
    expect(api.classroomLearningTasks).toHaveBeenCalledTimes(1);
    act(() => void hook.result.current.onRealtimeEvent?.(event('learning_task.created')));
    await waitFor(() => expect(hook.result.current.learningTasks.incoming).toEqual(['a', 'b']));
    expect(showWindow).toHaveBeenCalledTimes(2);
  });

  it('resets the practice timer when its task is withdrawn', async () => {
    const { hook, values } = setup([[task('a')], [task('a', { state: 'withdrawn', revision: 2 })]]);
    await waitFor(() => expect(hook.result.current.learningTasks.status).toBe('synced'));
    await act(async () => {
      await hook.result.current.learningTasks.change(0, 'task-start', { id: 'a', duration: 5 });
    });
    expect(hook.result.current.learningTasks.timer).toMatchObject({ phase: 'running', taskId: 'a' });
    await act(async () => {
      await hook.result.current.learningTasks.client.refresh({ force: true });
    });
    await waitFor(() => expect(hook.result.current.learningTasks.timer.phase).toBe('idle'));
    expect(JSON.parse(values.get(taskTimerKey('c1'))!)).toMatchObject({ phase: 'idle', taskId: 'a', revision: 3 });
  });
});
