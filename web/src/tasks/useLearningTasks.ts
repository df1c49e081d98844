// The learning tasks' part of the root's wiring: one task store per scope (mode, owner, class,
// identity revision), its refresh schedule, the realtime handler, the class's practice timer
// with its completion watcher and automatic reset, and the window's reminder of new tasks.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import type { LearningTasksWiring, WiringContext } from '../app/wiring';
import { showClassroomWindow } from '../native/bridge';
import type { RealtimeEvent } from '../realtime/routing';
import { windowBeeps } from '../speech/beeps';
import { currentClassOf } from '../tools/framework/usePlugins';
import type { TimerRecord } from '../tools/timer/record';
import { useCompletionWatcher } from '../tools/timer/watcher';
import { refreshesTasks } from './events';
import { effectiveState } from './model';
import { createLearningTaskStore, type LearningTaskStore, type TaskSnapshot } from './store';
import { TaskTimer } from './task-timer';
import type { NamedLocks } from '../tools/framework/tool-store';
import { timerDelay } from '../lib/timer-limit';

export const k_task_refresh_interval_ms = 30_000;

export interface LearningTasksMember extends TaskSnapshot {
  readonly client: LearningTaskStore;
  readonly enabled: boolean;
  readonly scope: string;
  readonly classId: string | null;
  readonly onEvent: (event: RealtimeEvent) => void;
  readonly timer: TimerRecord;
  readonly change: (revision: number, operation: string, payload?: unknown) => Promise<TimerRecord>;
}

export interface LearningTasksDeps {
  readonly showWindow?: () => Promise<unknown>;
  readonly locks?: NamedLocks;
}

export function useLearningTasks(context: WiringContext, deps: LearningTasksDeps = {}): LearningTasksWiring & { readonly learningTasks: LearningTasksMember } {
  const { runtime, mode, online, storage, api } = context;
  const currentClass = currentClassOf(context);
  const classId = currentClass?.id ?? null;
  const owner = mode === 'teacher' ? context.profile.id : (context.classroom?.id ?? '');
  const scope = JSON.stringify([mode, owner, classId ?? '', runtime.identityRevision]);
  const enabled = runtime.authenticated && context.setupStep == null && classId != null;

  const store = useMemo(
    () => createLearningTaskStore({ api, mode, scope, classId: classId ?? '', storage }),
    // The scope names everything the store depends on.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [scope, api, storage],
  );
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);

  // A store is disposed once no render takes it up again (a remount keeps it).
  const pendingDispose = useRef<{ store: LearningTaskStore; timer: ReturnType<typeof setTimeout> } | null>(null);
  useEffect(() => {
    if (pendingDispose.current?.store === store) clearTimeout(pendingDispose.current.timer);
    pendingDispose.current = null;
    return () => {
      pendingDispose.current = { store, timer: setTimeout(() => store.dispose(), 0) };
    };
  }, [store]);

  const live = enabled && online;
  useEffect(() => {
    if (!live) return;
    void store.refresh();
    const background = () => void store.refresh({ background: true });
    const timer = setInterval(background, k_task_refresh_interval_ms);
    window.addEventListener('focus', background);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', background);
    };
  }, [store, live]);

  const latest = useRef({ live, mode, classId, store });
  latest.current = { live, mode, classId, store };
  const onEvent = useMemo(
    () => (event: RealtimeEvent) => {
      const now = latest.current;
      if (!now.live || now.classId == null) return;
      if (refreshesTasks(now.mode, now.classId, event)) void now.store.refresh({ force: true, background: true });
    },
    [],
  );

  // The practice timer of the class (classroom side; the teacher's page does not run it).
  const locks = deps.locks;
  const timerStore = useMemo(() => new TaskTimer({ classId, storage: storage.local, ...(locks != null ? { locks } : {}) }), [classId, storage, locks]);
  const timer = useSyncExternalStore(timerStore.subscribe, timerStore.getSnapshot);
  const change = useMemo(
    () => async (revision: number, operation: string, payload?: unknown) => {
      const result = await timerStore.change(revision, operation, payload);
      if (result.finished && result.record.sound) windowBeeps().play();
      return result.record;
    },
    [timerStore],
  );
  const timed = enabled && mode === 'classroom';
  useCompletionWatcher(timed && timer.phase === 'running' ? timer.deadline : null, timer.revision, (revision) => {
    change(revision, 'complete').catch(() => {});
  });

  // The timer resets itself when its task is withdrawn, ends, or is missing from a synced list.
  const timedTask = timed && timer.phase !== 'idle' && timer.taskId != null && timer.taskId !== '' ? timer.taskId : null;
  const task = timedTask == null ? undefined : snapshot.tasks.find((item) => item.id === timedTask);
  const endAt = task != null && typeof task.endAt === 'number' ? task.endAt : null;
  const offset = snapshot.offset;
  const missing = timedTask != null && task == null && snapshot.status === 'synced';
  const withdrawn = task != null && task.state === 'withdrawn';
  useEffect(() => {
    if (timedTask == null) return;
    if (missing || withdrawn) {
      void timerStore.resetFor(timedTask).catch(() => {});
      return;
    }
    if (endAt == null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      const left = endAt - (Date.now() + offset);
      if (left > 0) timer = setTimeout(check, timerDelay(left));
      else void timerStore.resetFor(timedTask).catch(() => {});
    };
    check();
    return () => clearTimeout(timer);
  }, [timedTask, missing, withdrawn, endAt, offset, timerStore]);

  // The reminder: a hidden classroom window is shown when new tasks arrive.
  const showWindow = deps.showWindow ?? showClassroomWindow;
  const count = mode === 'classroom' && enabled ? snapshot.incoming.length : 0;
  const seenCount = useRef(count);
  useEffect(() => {
    const before = seenCount.current;
    seenCount.current = count;
    if (count !== before && count > 0 && document.visibilityState === 'hidden') void showWindow().catch(() => {});
  }, [count, showWindow]);

  const member: LearningTasksMember = {
    ...snapshot,
    client: store,
    enabled,
    scope,
    classId,
    onEvent,
    timer,
    change,
  };
  return {
    learningTasks: member,
    dispose: () => latest.current.store.dispose(),
    onRealtimeEvent: (event) => onEvent(event as RealtimeEvent),
  };
}

