// The root's call-receiver slot: makes the window's one receiver, keeps it told of the
// eligibility, class, identity, mode and network, and hands the shown call to the root.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import type { CallReceiverWiring, WiringContext } from '../app/wiring';
import { showClassroomWindow } from '../native/bridge';
import { windowAnnouncer } from '../speech/announcer';
import { CallReceiver, k_speech_key } from './receiver';

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function useCallReceiver(context: WiringContext): CallReceiverWiring {
  const { runtime, school } = context;
  const notify = useRef(context.notify);
  notify.current = context.notify;
  const receiver = useMemo(
    () =>
      new CallReceiver({
        store: school,
        clock: () => runtime.api.now(),
        speech: windowAnnouncer(),
        page: {
          hidden: () => document.visibilityState === 'hidden',
          networkOnline: () => navigator.onLine !== false,
          onVisibilityChange: (listener) => {
            document.addEventListener('visibilitychange', listener);
            return () => document.removeEventListener('visibilitychange', listener);
          },
        },
        showClassroomWindow,
        notify: (message) => notify.current(message),
        storage: localStore,
        newId: () => crypto.randomUUID(),
      }),
    [runtime, school],
  );

  useEffect(() => {
    receiver.start();
    const onStorage = (event: StorageEvent) => {
      if (event.key === k_speech_key || event.key === null) receiver.reloadSpeechSwitch();
    };
    window.addEventListener('storage', onStorage);
    return () => {
      window.removeEventListener('storage', onStorage);
      receiver.dispose();
    };
  }, [receiver]);

  const classId = context.classroom?.id ?? null;
  const eligible = context.mode === 'classroom' && context.setupStep == null && classId != null && runtime.authenticated !== false;
  useEffect(() => {
    receiver.update({ eligible, classId, identityRevision: runtime.identityRevision, mode: context.mode, online: context.online });
  });

  const snapshot = useSyncExternalStore(receiver.subscribe, receiver.getSnapshot);
  const state = useSyncExternalStore(school.subscribe, school.getSnapshot);
  const activeCall =
    snapshot.shownId != null && classId != null ? (state.calls.find((call) => call.id === snapshot.shownId && call.classId === classId) ?? null) : null;
  return { activeCall, stop: () => receiver.stopWorkspace(), receiver };
}
