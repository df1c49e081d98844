// Events from the native side and the owner-bound subscription every listener goes through.
import type { CoursewareDownloadProgress, NativeRealtimeEvent, PetActionEvent, PetSnapshotEvent } from './records';
import { subscribe } from './ipc';
import type { Lifetime } from './lifetime';

export interface NativeEvents {
  'courseware-download-progress': CoursewareDownloadProgress;
  'classroom-native-realtime': NativeRealtimeEvent;
  'classroom-tray-quit': null;
  'pet-action': PetActionEvent;
  'pet-input-error': string;
  'pet-snapshot': PetSnapshotEvent;
  // The shell asks the page before it closes the window (see shell.ts).
  'orvane://close-requested': null;
}

export type NativeEventName = keyof NativeEvents;

// Listens to `event` for as long as `owner` lives. Resolves with the unsubscribe operation;
// when the owner ends before the subscription has resolved, the unsubscribe runs as soon as it
// arrives, otherwise when the owner ends. A failed subscription rejects; the owner Part
// decides whether that is reported.
export async function listen<E extends NativeEventName>(
  event: E,
  handler: (payload: NativeEvents[E]) => void,
  owner: Lifetime,
): Promise<() => void> {
  if (owner.ended) return () => {};
  const unsubscribe = await subscribe(event, (payload) => {
    if (!owner.ended) handler(payload as NativeEvents[E]);
  });
  if (owner.ended) {
    unsubscribe();
    return unsubscribe;
  }
  const forget = owner.onEnd(unsubscribe);
  return () => {
    forget();
    unsubscribe();
  };
}
