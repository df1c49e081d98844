// A scripted XMLHttpRequest for the upload tests: the test drives progress, completion, a
// transport failure or sees the abort, and reads what was opened, set and sent.

type Listener = (event: ProgressEvent) => void;

class Events {
  readonly #listeners = new Map<string, Listener[]>();

  addEventListener(type: string, listener: Listener): void {
    this.#listeners.set(type, [...(this.#listeners.get(type) ?? []), listener]);
  }

  fire(type: string, init: ProgressEventInit = {}): void {
    const event = new ProgressEvent(type, init);
    for (const listener of this.#listeners.get(type) ?? []) listener(event);
  }
}

export class FakeXhr extends Events {
  readonly upload = new Events();
  readonly headers: Record<string, string> = {};
  method = '';
  url = '';
  sent: unknown = undefined;
  aborted = false;
  status = 0;
  responseText = '';
  #responseHeaders: Record<string, string> = {};

  open(method: string, url: string): void {
    this.method = method;
    this.url = url;
  }

  setRequestHeader(name: string, value: string): void {
    this.headers[name] = value;
  }

  send(body: unknown): void {
    this.sent = body;
  }

  abort(): void {
    this.aborted = true;
    this.fire('abort');
  }

  getResponseHeader(name: string): string | null {
    return this.#responseHeaders[name.toLowerCase()] ?? null;
  }

  progress(loaded: number, total: number, lengthComputable = true): void {
    this.upload.fire('progress', { loaded, total, lengthComputable });
  }

  complete(status: number, responseText: string, headers: Record<string, string> = {}): void {
    this.status = status;
    this.responseText = responseText;
    this.#responseHeaders = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
    this.fire('load');
  }

  failTransfer(): void {
    this.fire('error');
  }
}

// Hands out fake requests and remembers them, newest last.
export function fakeXhrFactory() {
  const made: FakeXhr[] = [];
  const create = () => {
    const xhr = new FakeXhr();
    made.push(xhr);
    return xhr as unknown as XMLHttpRequest;
  };
  return { made, create };
}
