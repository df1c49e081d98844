// The classroom computer's channel: the native realtime session long-polls the service and
// hands over one event at a time, waiting for our acknowledgement of what was applied.
import { isObject } from '../api/errors';
import * as bridge from '../native/bridge';
import { subscribe } from '../native/ipc';
import type { NativeRealtimeEvent } from '../native/records';
import { isDigitCursor } from '../sync/cursor';
import type { RealtimeEvent } from './routing';
import type { ChannelStatus } from './teacher-stream';
import { pause, type Timers } from './timers';

export const k_native_realtime_event = 'classroom-native-realtime';
export const k_channel_retry_base_ms = 1_500;
export const k_channel_retry_factor = 1.7;
export const k_channel_retry_max_ms = 30_000;

export interface RealtimeNative {
  listen(handler: (payload: unknown) => void): Promise<() => void>;
  start(sessionId: string, cursor: string): Promise<unknown>;
  stop(sessionId: string): Promise<unknown>;
  ack(sessionId: string, eventCursor: string, appliedCursor: string): Promise<unknown>;
}

export const k_bridge_realtime: RealtimeNative = {
  listen: (handler) => subscribe(k_native_realtime_event, handler),
  start: (sessionId, cursor) => bridge.startClassroomRealtime(sessionId, cursor),
  stop: (sessionId) => bridge.stopClassroomRealtime(sessionId),
  ack: (sessionId, eventCursor, appliedCursor) => bridge.ackClassroomRealtime(sessionId, eventCursor, appliedCursor),
};

export interface ClassroomChannelOptions {
  readonly native: RealtimeNative;
  readonly initialCursor: string;
  readonly currentCursor: () => string;
  readonly onEvent: (event: RealtimeEvent) => Promise<string | void | null | undefined>;
  readonly onStatus: (status: ChannelStatus, detail?: unknown) => void;
  readonly timers: Timers;
  readonly newSessionId?: () => string;
}

export function openClassroomChannel(options: ClassroomChannelOptions): () => void {
  const { native, timers } = options;
  const sessionId = (options.newSessionId ?? (() => crypto.randomUUID()))();
  const stopper = new AbortController();
  let unlisten: (() => void) | null = null;
  // Events are handled one at a time; the native side waits for each acknowledgement anyway.
  let queue: Promise<void> = Promise.resolve();

  const handle = async (message: NativeRealtimeEvent) => {
    const eventCursor = isDigitCursor(message.cursor) ? message.cursor : '0';
    const recovery = message.recovery === true;
    const payload = isObject(message.event)
      ? message.event
      : { classId: '', eventId: eventCursor, type: 'sync.wakeup', payload: { recovery } };
    let applied = '';
    try {
      const answer = await options.onEvent({ type: 'class-event', id: eventCursor, recovery, payload });
      if (isDigitCursor(answer)) applied = answer;
    } catch (error) {
      if (!stopper.signal.aborted) options.onStatus('reconnecting', error);
    }
    if (stopper.signal.aborted) return;
    await native.ack(sessionId, eventCursor, applied).catch(() => {});
  };

  const onMessage = (payload: unknown) => {
    if (stopper.signal.aborted || !isObject(payload)) return;
    const message = payload as unknown as NativeRealtimeEvent;
    if (message.sessionId !== sessionId) return;
    if (message.status === 'event') {
      queue = queue.then(() => handle(message));
      return;
    }
    if (message.status === 'connecting' || message.status === 'connected' || message.status === 'reconnecting') {
      options.onStatus(message.status);
    }
  };

  const begin = async () => {
    options.onStatus('connecting');
    let delay = k_channel_retry_base_ms;
    while (!stopper.signal.aborted) {
      let listening: (() => void) | null = null;
      try {
        listening = await native.listen(onMessage);
        if (stopper.signal.aborted) {
          listening();
          return;
        }
        const current = options.currentCursor() || options.initialCursor;
        await native.start(sessionId, isDigitCursor(current) ? current : '0');
        unlisten = listening;
        if (stopper.signal.aborted) {
          listening();
          unlisten = null;
          await native.stop(sessionId).catch(() => {});
        }
        return;
      } catch (error) {
        listening?.();
        if (stopper.signal.aborted) return;
        options.onStatus('reconnecting', error);
        await pause(timers, delay, stopper.signal);
        delay = Math.min(k_channel_retry_max_ms, Math.round(delay * k_channel_retry_factor));
      }
    }
  };
  void begin();

  return () => {
    if (stopper.signal.aborted) return;
    stopper.abort();
    if (unlisten != null) {
      unlisten();
      unlisten = null;
      void native.stop(sessionId).catch(() => {});
    }
  };
}
