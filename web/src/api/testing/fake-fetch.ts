// A scripted stand-in for fetch, for the API client's unit tests: each call takes the next
// scripted reply (or a held one the test releases later) and is recorded with its headers.
import type { FetchFunction } from '../core';

export interface ScriptedReply {
  readonly status?: number;
  readonly headers?: Record<string, string>;
  // An object is sent as JSON with an "application/json" content type.
  readonly json?: unknown;
  readonly text?: string;
  // The send fails with this instead of answering.
  readonly failure?: unknown;
}

export interface RecordedRequest {
  readonly url: string;
  readonly method: string;
  readonly headers: Record<string, string>;
  readonly body: BodyInit | null | undefined;
  readonly init: RequestInit;
}

export function replyOf(reply: ScriptedReply): Response {
  const status = reply.status ?? 200;
  const headers = new Headers(reply.headers);
  let text = reply.text ?? '';
  if (reply.json !== undefined) {
    text = JSON.stringify(reply.json);
    if (!headers.has('content-type')) headers.set('content-type', 'application/json; charset=utf-8');
  }
  return new Response(status === 204 ? null : text, { status, headers });
}

interface Pending {
  readonly resolve: (reply: ScriptedReply) => void;
}

export class FakeFetch {
  readonly requests: RecordedRequest[] = [];
  readonly #script: (ScriptedReply | 'hold')[] = [];
  readonly #held: Pending[] = [];

  // Queues replies for the next calls, in order.
  reply(...replies: ScriptedReply[]): this {
    this.#script.push(...replies);
    return this;
  }

  // The next call waits until `release` answers it.
  hold(): this {
    this.#script.push('hold');
    return this;
  }

  release(reply: ScriptedReply): void {
    const pending = this.#held.shift();
    if (pending === undefined) throw new Error('no held request to release');
    pending.resolve(reply);
  }

  readonly fetch: FetchFunction = async (url, init) => {
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => {
      headers[name] = value;
    });
    this.requests.push({ url, method: init.method ?? 'GET', headers, body: init.body, init });
    const next = this.#script.shift();
    if (next === undefined) throw new Error(`unscripted request ${init.method ?? 'GET'} ${url}`);
    const reply = next === 'hold' ? await this.#wait(init.signal ?? undefined) : next;
    if (reply.failure !== undefined) throw reply.failure;
    return replyOf(reply);
  };

  #wait(signal: AbortSignal | undefined): Promise<ScriptedReply> {
    return new Promise((resolve, reject) => {
      this.#held.push({ resolve });
      signal?.addEventListener('abort', () => reject(new DOMException('The operation was aborted.', 'AbortError')), {
        once: true,
      });
    });
  }
}

// Lets every queued promise continuation run.
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}
