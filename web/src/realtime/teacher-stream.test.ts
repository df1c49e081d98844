import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '../api/testing/fake-fetch';
import { k_window_timers } from './timers';
import { k_code_event_connect_timeout, k_msg_stream_closed, openTeacherStream, type ChannelStatus } from './teacher-stream';
import type { RealtimeEvent } from './routing';

// A service end whose every connection is a stream the test writes into.
class StreamService {
  readonly connections: { headers: Record<string, string>; write(text: string): void; end(): void; aborted: boolean }[] = [];
  readonly replies: ({ status: number; headers?: Record<string, string> } | 'stream')[] = [];

  readonly fetch = async (_url: string, init: RequestInit): Promise<Response> => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const reply = this.replies.shift() ?? 'stream';
    if (reply !== 'stream') return new Response('{}', { status: reply.status, headers: reply.headers ?? {} });
    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const body = new ReadableStream<Uint8Array>({ start: (c) => void (controller = c) });
    const connection = {
      headers,
      aborted: false,
      write: (text: string) => controller.enqueue(new TextEncoder().encode(text)),
      end: () => controller.close(),
    };
    init.signal?.addEventListener('abort', () => (connection.aborted = true));
    this.connections.push(connection);
    return new Response(body, { status: 200 });
  };
}

let service: StreamService;
let statuses: [ChannelStatus, unknown][];
let events: RealtimeEvent[];
let stop: () => void;

function open(options: { cursor?: string; onEvent?: (event: RealtimeEvent) => Promise<string | void> } = {}) {
  stop = openTeacherStream({
    baseUrl: 'https://svc.test',
    fetch: service.fetch,
    token: async () => 'access-1',
    initialCursor: options.cursor ?? '',
    onEvent:
      options.onEvent ??
      (async (event) => {
        events.push(event);
      }),
    onStatus: (status, detail) => statuses.push([status, detail]),
    timers: k_window_timers,
    random: () => 0.5,
  });
}

const code = (detail: unknown) => {
  const value = (detail as { code?: string }).code ?? '';
  return value === 'REQUEST_FAILED' ? '' : value;
};
const codes = () => statuses.map(([status, detail]) => (detail instanceof Error ? `${status}:${code(detail)}:${detail.message}` : status));

beforeEach(() => {
  vi.useFakeTimers();
  service = new StreamService();
  statuses = [];
  events = [];
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('teacher event stream', () => {
  it('sends Last-Event-ID only when there is a cursor, and reconnects with the last applied id', async () => {
    open();
    await settle();
    expect(service.connections[0]!.headers).toMatchObject({ accept: 'text/event-stream', authorization: 'Bearer access-1' });
    expect(service.connections[0]!.headers['last-event-id']).toBeUndefined();
    service.connections[0]!.write('event: ready\ndata: {}\n\nevent: class-event\nid: 17\ndata: {"type":"roster.updated"}\n\n');
    await settle();
    expect(events.map((item) => [item.type, item.id])).toEqual([['class-event', '17']]);
    service.connections[0]!.end();
    await settle();
    expect(codes()).toEqual(['connecting', 'connected', `reconnecting::${k_msg_stream_closed}`]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(service.connections[1]!.headers['last-event-id']).toBe('17');
  });

  it('keeps the old cursor when an event was not applied', async () => {
    let fail = true;
    open({
      cursor: '5',
      onEvent: async () => {
        if (fail) throw new Error('not applied');
        return '';
      },
    });
    await settle();
    service.connections[0]!.write('event: ready\ndata: {}\n\nevent: class-event\nid: 6\ndata: {}\n\n');
    await settle();
    fail = false;
    await vi.advanceTimersByTimeAsync(3_000);
    expect(service.connections[0]!.aborted).toBe(true);
    expect(service.connections[1]!.headers['last-event-id']).toBe('5');
  });

  it('gives up a connection without "ready" after 12 s', async () => {
    open();
    await settle();
    service.connections[0]!.write(': hello\n\n');
    await vi.advanceTimersByTimeAsync(11_999);
    expect(codes()).toEqual(['connecting']);
    await vi.advanceTimersByTimeAsync(1);
    expect(codes()[1]).toBe(`reconnecting:${k_code_event_connect_timeout}:事件连接超时。`);
    expect(service.connections[0]!.aborted).toBe(true);
  });

  it('reports "stale" after 55 s without a chunk; every chunk re-arms the timer', async () => {
    open();
    await settle();
    service.connections[0]!.write('event: ready\ndata: {}\n\n');
    await vi.advanceTimersByTimeAsync(50_000);
    service.connections[0]!.write(': ping\n\n');
    await vi.advanceTimersByTimeAsync(54_999);
    expect(codes()).toEqual(['connecting', 'connected']);
    await vi.advanceTimersByTimeAsync(1);
    expect(codes().slice(2).map((code) => code.split(':')[0])).toEqual(['stale', 'reconnecting']);
  });

  it('waits at least the Retry-After of a refused connection, and backs off by 1.7', async () => {
    service.replies.push({ status: 503, headers: { 'retry-after': '20' } }, { status: 500 }, { status: 401 });
    open();
    await settle();
    expect(codes()[1]).toBe('reconnecting::事件连接失败（HTTP 503）。');
    await vi.advanceTimersByTimeAsync(19_999);
    expect(statuses).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(codes().slice(2)).toEqual(['connecting', 'reconnecting::事件连接失败（HTTP 500）。']);
    // The back-off grew from 3 s to 5.1 s meanwhile.
    await vi.advanceTimersByTimeAsync(5_099);
    expect(statuses).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(codes().slice(4)).toEqual(['connecting', 'reconnecting::身份已失效。']);
  });

  it.each([
    ['delay seconds', '3000000'],
    ['a date decades ahead', 'Fri, 01 Jan 2100 00:00:00 GMT'],
  ])('a Retry-After of %s past the timer limit holds the next connection (no busy loop)', async (_name, retryAfter) => {
    service.replies.push({ status: 503, headers: { 'retry-after': retryAfter } });
    open();
    await settle();
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(codes()).toEqual(['connecting', 'reconnecting::事件连接失败（HTTP 503）。']);
    expect(service.connections).toHaveLength(0);
  });

  it('gives up a connection whose block never ends past the bound, and reconnects from the applied cursor', async () => {
    open({ cursor: '5' });
    await settle();
    const first = service.connections[0]!;
    first.write('event: ready\ndata: {}\n\nevent: class-event\nid: 6\ndata: {}\n\n');
    await settle();
    // 64 KiB chunks of one data line without an end, past 1 MiB.
    for (let i = 0; i < 20 && !first.aborted; i += 1) {
      first.write(`data: ${'y'.repeat(65_536)}`);
      await settle();
    }
    expect(first.aborted).toBe(true);
    expect(codes().slice(-1)).toEqual(['reconnecting:EVENT_BLOCK_TOO_LARGE:事件连接已关闭。']);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(service.connections).toHaveLength(2);
    expect(service.connections[1]!.headers['last-event-id']).toBe('6');
  });

  it('stops at once, also while waiting', async () => {
    service.replies.push({ status: 500 });
    open();
    await settle();
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(service.connections).toHaveLength(0);
    expect(statuses).toHaveLength(2);
  });
});
