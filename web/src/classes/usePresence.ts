// The presence poll as the root runs it: enabled while a signed-in teacher works online outside
// the set-up, restarted when the selected class changes or the call dialog opens or closes.
import { useEffect, useMemo, useState } from 'react';
import type { WiringContext } from '../app/wiring';
import { k_global_timers } from '../lib/timers';
import { PresencePoll, presenceLabel, type PresenceMap } from './presence';

export function usePresence(context: WiringContext) {
  const [map, setMap] = useState<PresenceMap>({});
  const enabled = context.runtime.authenticated && context.mode === 'teacher' && context.setupStep == null && context.online;
  const callOpen = context.modal?.type === 'call';
  const { api } = context;
  const poll = useMemo(
    () =>
      new PresencePoll({
        list: (signal) => api.listClassroomPresence({ signal }),
        onChange: setMap,
        isHidden: () => document.hidden,
        isOffline: () => navigator.onLine === false,
        now: () => Date.now(),
        random: () => Math.random(),
        setTimer: (run, ms) => k_global_timers.setTimeout(run, ms),
        clearTimer: (timer) => k_global_timers.clearTimeout(timer),
      }),
    [api],
  );
  useEffect(() => {
    if (!enabled) {
      setMap({});
      return;
    }
    poll.start(callOpen);
    const onVisibility = () => poll.onVisibilityChange();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      poll.stop();
    };
  }, [poll, enabled, callOpen, context.activeClassId]);
  const presence: Record<string, { status: 'online' | 'offline' | 'uncertain'; label: string }> = {};
  for (const [classId, entry] of Object.entries(map)) presence[classId] = { status: entry.status, label: presenceLabel(entry) };
  return { presence };
}
