// The root of the main window's interface: owns the state every view shares and hands it down
// as one application object. It starts from the runtime and the local caches; afterwards only
// the views, the sync engine and the realtime channel change it.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { ClassStore } from '../data/class-store';
import { persistBoundClass } from '../data/bound-class';
import type { SchoolState } from '../data/school-state';
import type { BoundClassroomRecord, ClassRecord, CoursewareFile, TeacherProfile } from '../data/service-records';
import { defaultView, type Mode, type View } from '../frame/views';
import type { Runtime } from '../identity/runtime';
import type { ReleaseBody } from '../identity/release';
import { writeJson } from '../storage/facade';
import { k_event_write_failed } from '../storage/protected-store';
import type { AppObject, Modal, NoticeKind, SetupStep } from './app-object';
import { AppShell } from './AppShell';
import type { Registry } from './registry';
import {
  firstValues,
  k_notice_ms,
  k_private_cache_notice,
  k_release_done_notice,
  k_release_failed_default,
  k_release_not_remote,
  releaseFailureOutcome,
} from './root-rules';
import { wiringOf, type WiringContext } from './wiring';
import { shownFailure } from '../ui/redact';

interface Notice {
  readonly message: string;
  readonly kind: NoticeKind;
  readonly key: number;
}

export interface AppRootProps {
  readonly runtime: Runtime;
  readonly registry: Registry;
}

function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// Writes a local cache on every change; the first render counts only when authenticated, so an
// unauthenticated start leaves the caches the offline start reads untouched.
function useCacheWrite(runtime: Runtime, key: string, value: unknown): void {
  const first = useRef(true);
  useEffect(() => {
    const isFirst = first.current;
    first.current = false;
    if (isFirst && !runtime.authenticated) return;
    writeJson(runtime.storage, key, value);
  }, [runtime, key, value]);
}

function parseOrNull(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function AppRoot({ runtime, registry }: AppRootProps) {
  const first = useMemo(() => firstValues(runtime, runtime.storage), [runtime]);
  const [mode, setMode] = useState<Mode>(first.mode);
  const [view, setView] = useState<View>(first.view);
  const [setupStep, setSetupStep] = useState<SetupStep>(first.setupStep);
  const [activeTool, setActiveTool] = useState<string | null>(null);
  const [classroom, setClassroom] = useState<BoundClassroomRecord | null>(first.classroom);
  const [classes, setClasses] = useState<readonly ClassRecord[]>(first.classes);
  const [activeClassId, setActiveClassId] = useState<string | null>(first.activeClassId);
  const [files, setFiles] = useState<readonly CoursewareFile[]>(first.files);
  const [profile, setProfile] = useState<TeacherProfile>(first.profile);
  const [online, setOnline] = useState(() => navigator.onLine !== false);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [modal, setModal] = useState<Modal | null>(null);
  const [releaseBusy, setReleaseBusy] = useState(false);
  const [releaseError, setReleaseError] = useState('');
  const [editing, setEditing] = useState(false);

  const refs = useLatest({ mode, classes, classroom, online });
  const school = useMemo(
    () =>
      new ClassStore(
        {
          api: runtime.api,
          getMode: () => refs.current.mode,
          getClasses: () => refs.current.classes,
          getClassroom: () => refs.current.classroom,
          isOnline: () => refs.current.online && navigator.onLine !== false,
          identityRevision: () => runtime.identityRevision,
          setFiles: (update) => setFiles((current) => update(current)),
          storage: runtime.storage,
          persist: (state: SchoolState) => {
            if (runtime.remote && runtime.authenticated) writeJson(runtime.storage, 'qv-remote-school-cache', state);
          },
        },
        runtime.authenticated ? runtime.school : undefined,
      ),
    [runtime, refs],
  );
  const schoolState = useSyncExternalStore(school.subscribe, school.getSnapshot);

  const notify = useCallback((message: string, kind: NoticeKind = 'info') => setNotice({ message, kind, key: Date.now() }), []);
  useEffect(() => {
    if (notice == null) return;
    // A notice lasts from its own raising; a newer one replaces it with its own timer.
    const timer = setTimeout(() => setNotice((current) => (current === notice ? null : current)), k_notice_ms);
    return () => clearTimeout(timer);
  }, [notice]);

  useCacheWrite(runtime, 'qv-files', files);
  useCacheWrite(runtime, 'qv-classes', classes);
  useCacheWrite(runtime, 'qv-profile', profile);

  useEffect(() => {
    if (!runtime.authenticated || classroom == null) return;
    const revision = runtime.identityRevision;
    const shown = classroom;
    persistBoundClass(runtime.storage, shown, {
      stillCurrent: () => runtime.identityRevision === revision && refs.current.classroom === shown,
    });
  }, [runtime, classroom, refs]);

  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (!runtime.authenticated || event.newValue == null) return;
      const value = parseOrNull(event.newValue);
      if (value == null) return;
      if (event.key === 'qv-classes' && Array.isArray(value)) setClasses(value as ClassRecord[]);
      else if (event.key === 'qv-profile' && typeof value === 'object') setProfile(value as TeacherProfile);
      else if (event.key === 'qv-classroom' && typeof value === 'object') {
        setClassroom((current) => (current != null && current.id === (value as { id?: unknown }).id ? (value as BoundClassroomRecord) : current));
      }
    };
    const onCacheError = () => notify(k_private_cache_notice);
    const onOnline = () => setOnline(true);
    const onOffline = () => setOnline(false);
    window.addEventListener('storage', onStorage);
    window.addEventListener(k_event_write_failed, onCacheError);
    window.addEventListener('online', onOnline);
    window.addEventListener('offline', onOffline);
    return () => {
      window.removeEventListener('storage', onStorage);
      window.removeEventListener(k_event_write_failed, onCacheError);
      window.removeEventListener('online', onOnline);
      window.removeEventListener('offline', onOffline);
    };
  }, [runtime, notify]);

  const finishSetup = useCallback(
    (next: Mode) => {
      runtime.use(next);
      setMode(next);
      try {
        runtime.storage.local.setItem('qv-mode', JSON.stringify(next));
      } catch {
        // The runtime decides the mode from the identity; the stored mode is a hint.
      }
      setSetupStep(null);
      setView(defaultView(next));
    },
    [runtime],
  );

  const context: WiringContext = {
    runtime,
    remote: runtime.remote,
    api: runtime.api,
    storage: runtime.storage,
    mode,
    setMode,
    view,
    setView,
    setupStep,
    setSetupStep,
    activeTool,
    setActiveTool,
    classroom,
    setClassroom,
    classes,
    setClasses,
    activeClassId,
    setActiveClassId,
    files,
    setFiles,
    profile,
    setProfile,
    online,
    notify,
    modal,
    showModal: setModal,
    finishSetup,
    releaseBusy,
    releaseError,
    school,
    editing,
    setEditing,
    releaseClassroomBinding: () => Promise.resolve(null),
  };

  // The wiring, in its fixed order (see wiring.ts).
  const wiring = wiringOf(registry.wiring);
  const downloads = wiring.downloads(context);
  wiring.teacherSnapshot(context);
  useEffect(() => {
    if (mode !== 'teacher' || setupStep != null) return;
    runtime.persistTeacherWorkspace({ profile, classes, files, school: schoolState });
  }, [runtime, mode, setupStep, profile, classes, files, schoolState]);
  const pets = wiring.pets(context);
  const learningTasks = wiring.learningTasks(context);
  const signOut = wiring.signOut(context);
  const sync = wiring.sync(context, { learningTasks, pets, downloads });
  const tools = wiring.tools(context);
  const subjects = wiring.subjects(context);
  const presence = wiring.presence(context);
  const receiver = wiring.callReceiver(context);

  const releaseRef = useRef<Promise<unknown> | null>(null);
  const stops = useLatest({ sync, receiver, pets, learningTasks, downloads });
  const releaseClassroomBinding = useCallback(
    (body: ReleaseBody, key: string): Promise<unknown> => {
      if (releaseRef.current != null) return releaseRef.current;
      const run = async () => {
        if (!runtime.remote) throw new Error(k_release_not_remote);
        setReleaseBusy(true);
        setReleaseError('');
        const releasing = runtime.releaseClassroomBinding(body, key);
        const { sync: s, receiver: r, pets: p, learningTasks: l, downloads: d } = stops.current;
        const resumeSync = s.stopWorkspaceSync();
        r.stop();
        p.clear();
        l.dispose();
        void p.hideDesktopPet().catch(() => {});
        const stopping = d.stopWorkspaceDownloads().catch(() => {});
        const emptyWorkspace = () => {
          setFiles([]);
          setClasses([]);
          setActiveClassId(null);
          setActiveTool(null);
          setModal(null);
          setEditing(false);
          school.replaceState(null);
        };
        try {
          const [result] = await Promise.all([releasing, stopping]);
          emptyWorkspace();
          setClassroom(null);
          setView('library');
          setMode('classroom');
          setSetupStep('mode');
          notify(k_release_done_notice, 'success');
          return result;
        } catch (error) {
          const outcome = releaseFailureOutcome(runtime);
          if (outcome.emptyWorkspace) emptyWorkspace();
          if (outcome.forgetClassroom) setClassroom(null);
          const message = shownFailure(error, k_release_failed_default);
          setReleaseError(message);
          throw error;
        } finally {
          // Whichever way the release ended, the loops it stopped come back under the
          // identity it left (none after a confirmed release, the old class after a refusal).
          resumeSync();
          setReleaseBusy(false);
        }
      };
      const running = run().finally(() => {
        releaseRef.current = null;
      });
      releaseRef.current = running;
      return running;
    },
    [runtime, school, notify, stops],
  );

  const busy =
    editing ||
    sync.syncing ||
    downloads.hasActiveCacheDownloads() ||
    modal?.type === 'upload' ||
    modal?.type === 'join' ||
    modal?.type === 'call' ||
    modal?.type === 'open';
  const updates = wiring.updates(context, {
    flush: () => runtime.storage.flush(),
    busy: busy === true,
    callOnScreen: receiver.activeCall != null,
    authenticated: runtime.authenticated,
    mode,
    boundClassId: mode === 'classroom' ? (classroom?.id ?? null) : null,
    setupStep,
    modal,
    notify,
    showModal: setModal,
  });

  const app: AppObject = {
    ...context,
    ...downloads,
    learningTasks: learningTasks.learningTasks,
    pets: pets.pets,
    plugins: tools.plugins,
    subjects,
    logoutTeacher: signOut.logoutTeacher,
    refreshRemote: sync.refreshRemote,
    doSync: sync.doSync,
    refreshCoursewareForClasses: sync.refreshCoursewareForClasses,
    activeCall: receiver.activeCall,
    callReceiver: receiver.receiver ?? null,
    releaseClassroomBinding,
    updates: updates.updates,
    connection: sync.connection,
    lastSyncText: sync.lastSyncText,
    syncing: sync.syncing,
  };

  return (
    <AppShell
      app={app}
      registry={registry}
      schoolState={schoolState}
      notice={notice}
      onCloseNotice={() => setNotice(null)}
      toolName={activeTool != null ? tools.toolName(activeTool) : null}
      pinnedTools={tools.pinned ?? []}
      updateWaiting={updates.updateWaiting}
      presence={presence.presence}
    />
  );
}
