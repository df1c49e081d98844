// The teacher's event stream: a streamed GET of /teacher/events read block by block, with a
// connect timer until the first "ready", a silence timer re-armed by every chunk, and a
// jittered back-off that never undercuts the service's Retry-After.
import { ApiError, retryAfterHeaderMs } from '../api/errors';
import { BlockReader, BlockTooLargeError } from './sse';
import type { RealtimeEvent } from './routing';
import { pause, type Timers } from './timers';

export const k_connect_timeout_ms = 12_000;
export const k_silence_timeout_ms = 55_000;
export const k_stream_backoff_base_ms = 3_000;
export const k_stream_backoff_factor = 1.7;
export const k_stream_backoff_max_ms = 30_000;

export const k_msg_stream_unauthorized = '身份已失效。';
export const k_msg_stream_closed = '事件连接已关闭。';
export const k_msg_stream_timeout = '事件连接超时。';
export const k_code_event_connect_timeout = 'EVENT_CONNECT_TIMEOUT';
export const k_code_event_stale = 'EVENT_STREAM_STALE';
export const k_code_event_block_too_large = 'EVENT_BLOCK_TOO_LARGE';

export function streamFailureMessage(status: number): string {
  return `事件连接失败（HTTP ${status}）。`;
}

export type ChannelStatus = 'connecting' | 'connected' | 'reconnecting' | 'stale';

export interface TeacherStreamOptions {
  readonly baseUrl: string;
  readonly fetch: (url: string, init: RequestInit) => Promise<Response>;
  // The access token after the refresher ran without force.
  readonly token: () => Promise<string>;
  readonly initialCursor: string;
  readonly onEvent: (event: RealtimeEvent) => Promise<string | void | null | undefined>;
  readonly onStatus: (status: ChannelStatus, detail?: unknown) => void;
  readonly timers: Timers;
  readonly random: () => number;
}

class StreamStop extends Error {}

export function openTeacherStream(options: TeacherStreamOptions): () => void {
  const { timers } = options;
  const stopper = new AbortController();
  let cursor = options.initialCursor;
  let backoff = k_stream_backoff_base_ms;

  const connectOnce = async (): Promise<void> => {
    const connection = new AbortController();
    const abortWith = (reason: unknown) => connection.abort(reason);
    const onStop = () => abortWith(new StreamStop());
    stopper.signal.addEventListener('abort', onStop, { once: true });
    let connectTimer: unknown = timers.setTimeout(
      () => abortWith(new ApiError(k_msg_stream_timeout, { code: k_code_event_connect_timeout })),
      k_connect_timeout_ms,
    );
    let silenceTimer: unknown;
    const armSilence = () => {
      if (silenceTimer !== undefined) timers.clearTimeout(silenceTimer);
      silenceTimer = timers.setTimeout(() => {
        options.onStatus('stale');
        abortWith(new ApiError(k_msg_stream_closed, { code: k_code_event_stale }));
      }, k_silence_timeout_ms);
    };
    const fail = () => {
      const reason: unknown = connection.signal.reason;
      throw reason instanceof ApiError || reason instanceof StreamStop ? reason : new ApiError(k_msg_stream_closed);
    };
    try {
      const token = await options.token();
      const headers: Record<string, string> = { Accept: 'text/event-stream', Authorization: `Bearer ${token}` };
      if (cursor !== '') headers['Last-Event-ID'] = cursor;
      let response: Response;
      try {
        response = await options.fetch(`${options.baseUrl}/teacher/events`, {
          method: 'GET',
          headers,
          cache: 'no-store',
          signal: connection.signal,
        });
      } catch (error) {
        if (connection.signal.aborted) fail();
        throw error;
      }
      if (!response.ok || response.body == null) {
        const retryAfterMs = retryAfterHeaderMs(response.headers.get('retry-after'), timers.now());
        throw new ApiError(response.status === 401 ? k_msg_stream_unauthorized : streamFailureMessage(response.status), {
          status: response.status,
          retryAfterMs,
        });
      }
      armSilence();
      const reader = response.body.getReader();
      connection.signal.addEventListener('abort', () => void reader.cancel().catch(() => {}), { once: true });
      const decoder = new TextDecoder();
      const blocks = new BlockReader();
      let ready = false;
      for (;;) {
        let chunk: ReadableStreamReadResult<Uint8Array>;
        try {
          chunk = await reader.read();
        } catch (error) {
          if (connection.signal.aborted) fail();
          throw error;
        }
        if (connection.signal.aborted) fail();
        if (chunk.done) throw new ApiError(k_msg_stream_closed);
        armSilence();
        let received;
        try {
          received = blocks.push(decoder.decode(chunk.value, { stream: true }));
        } catch (error) {
          // A block past the reader's bound: this connection is given up and the loop
          // reconnects from the last applied cursor with its usual back-off.
          if (error instanceof BlockTooLargeError) throw new ApiError(k_msg_stream_closed, { code: k_code_event_block_too_large, cause: error });
          throw error;
        }
        for (const block of received) {
          if (block.type === 'ready') {
            if (ready) continue;
            ready = true;
            timers.clearTimeout(connectTimer);
            connectTimer = undefined;
            backoff = k_stream_backoff_base_ms;
            options.onStatus('connected', block.data);
          } else if (block.type === 'class-event' || block.type === 'sync-required') {
            const applied = await options.onEvent({ type: block.type, id: block.id ?? '', payload: block.data });
            if (connection.signal.aborted) fail();
            if (typeof applied === 'string' && applied !== '') cursor = applied;
            else if (block.id != null && block.id !== '') cursor = block.id;
          }
        }
      }
    } finally {
      if (connectTimer !== undefined) timers.clearTimeout(connectTimer);
      if (silenceTimer !== undefined) timers.clearTimeout(silenceTimer);
      stopper.signal.removeEventListener('abort', onStop);
      connection.abort(new StreamStop());
    }
  };

  const loop = async () => {
    while (!stopper.signal.aborted) {
      options.onStatus('connecting');
      let retryAfterMs = 0;
      try {
        await connectOnce();
      } catch (error) {
        if (stopper.signal.aborted || error instanceof StreamStop) break;
        retryAfterMs = error instanceof ApiError ? error.retryAfterMs : 0;
        options.onStatus('reconnecting', error);
      }
      const wait = Math.max(retryAfterMs, Math.round(backoff * (0.7 + options.random() * 0.6)));
      await pause(timers, wait, stopper.signal);
      backoff = Math.min(k_stream_backoff_max_ms, Math.round(backoff * k_stream_backoff_factor));
    }
  };
  void loop();
  return () => stopper.abort();
}
