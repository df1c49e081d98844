// The sync engine in the root: one engine per runtime, fed with the root's current values
// after every render, its status shown in the top bar.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import { storedCacheLimit } from '../identity/runtime';
import type { LearningTasksWiring, PetsWiring, DownloadsWiring, SyncWiring, WiringContext } from '../app/wiring';
import type { RealtimeEvent } from '../realtime/routing';
import { connectionView, SyncEngine, type SyncEngineDeps, type SyncHost } from './engine';

export interface SyncEvents {
  readonly learningTasks: LearningTasksWiring;
  readonly pets: PetsWiring;
  readonly downloads?: DownloadsWiring;
}

export function syncHost(latest: { readonly current: { context: WiringContext; events: SyncEvents } }): SyncHost {
  const context = () => latest.current.context;
  return {
    get runtime() {
      return context().runtime;
    },
    get api() {
      return context().api;
    },
    get school() {
      return context().school;
    },
    mode: () => context().mode,
    online: () => context().online,
    setupOpen: () => context().setupStep != null,
    classroom: () => context().classroom,
    classes: () => context().classes,
    files: () => context().files,
    profile: () => context().profile,
    setClassroom: (value) => context().setClassroom(value),
    setClasses: (value) => context().setClasses(value),
    setFiles: (update) => context().setFiles(update),
    setProfile: (update) => context().setProfile(update),
    setActiveClassId: (update) => context().setActiveClassId(update),
    notify: (message, kind) => context().notify(message, kind),
    listCache: () => context().runtime.native.listCoursewareCache(),
    storedCacheLimit: () => storedCacheLimit(context().storage),
    reportDownloaded: (file) => latest.current.events.downloads?.reportDownloaded?.(file),
    learningTaskEvent: (event: RealtimeEvent) => latest.current.events.learningTasks.onRealtimeEvent?.(event),
    petEvent: (event: RealtimeEvent) => latest.current.events.pets.onRealtimeEvent?.(event),
  };
}

export function useWorkspaceSync(context: WiringContext, events: SyncEvents, deps: SyncEngineDeps = {}): SyncWiring {
  const latest = useRef({ context, events });
  latest.current = { context, events };
  const { runtime, online } = context;
  const depsRef = useRef(deps);
  const engine = useMemo(() => new SyncEngine(syncHost(latest), depsRef.current), [runtime]);
  const status = useSyncExternalStore(engine.subscribe, engine.getStatus);

  useEffect(() => () => engine.dispose(), [engine]);
  // The loops follow the root's conditions (identity, mode, set-up step, online state).
  useEffect(() => engine.reconcile());

  const seenOnline = useRef(online);
  useEffect(() => {
    if (seenOnline.current === online) return;
    seenOnline.current = online;
    engine.setOnline(online);
  }, [engine, online]);

  useEffect(() => {
    const notice = engine.offlineStartNotice();
    if (notice != null) latest.current.context.notify(notice);
  }, [engine]);

  useEffect(() => {
    const hidden = () => engine.noteHidden();
    const shown = () => engine.noteShown();
    const onVisibility = () => (document.visibilityState === 'hidden' ? hidden() : shown());
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('blur', hidden);
    window.addEventListener('focus', shown);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('blur', hidden);
      window.removeEventListener('focus', shown);
    };
  }, [engine]);

  return useMemo(
    () => ({
      refreshRemote: (options?: { full?: boolean; force?: boolean }) => engine.refreshRemote(options),
      doSync: () => engine.doSync(),
      refreshCoursewareForClasses: (classIds: readonly string[], options?: { signal?: AbortSignal }) =>
        engine.refreshCoursewareForClasses(classIds, options),
      stopWorkspaceSync: () => engine.stop(),
      connection: connectionView(status, online),
      lastSyncText: status.lastSyncText,
      syncing: status.syncing,
    }),
    [engine, status, online],
  );
}
