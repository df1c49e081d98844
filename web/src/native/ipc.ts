// The one place that touches the window shell's script interface.
//
// Contract with the desktop program's window shell:
// - Before any page script runs, the shell defines `window.__ORVANE_IPC__` with
//   `invoke(command, args)`: it sends the command name and its argument object to the native
//   side and returns a promise that resolves with the command's JSON answer or rejects with the
//   command's failure text. Its presence is the marker that the page runs inside the program.
// - Events reach the page through `window.__ORVANE_IPC__.deliver(event, payload)`, which this
//   module installs; the shell calls it (when present) with the event name and its JSON payload.
// - The shell's own operations are commands named "plugin:…" (see shell.ts), admitted per
//   window by the capabilities of the embedded configuration.
//
// Outside the desktop program (a plain browser, the unit tests) no command is invoked: every
// invocation rejects with `k_bridge_unavailable` and subscriptions do nothing.

// A text handed to the shell in slices ahead of its command, put in place at `path` of the
// arguments (whose member there the caller leaves as an empty text): `length` UTF-16 units in
// all, as `slices` yields them, none longer than the shell's `textSliceUnits`.
export interface ShellText {
  readonly path: readonly string[];
  readonly length: number;
  readonly slices: Iterable<string> | AsyncIterable<string>;
}

export interface OrvaneIpc {
  invoke(command: string, args: Record<string, unknown>, options?: { readonly texts?: readonly ShellText[] }): Promise<unknown>;
  // Present when the shell takes large texts in slices: the longest slice it takes.
  textSliceUnits?: number;
  // Where the shell serves pet images (its petasset scheme); absent means the default.
  assetOrigin?: string;
  deliver?: (event: string, payload: unknown) => void;
}

declare global {
  interface Window {
    __ORVANE_IPC__?: OrvaneIpc;
  }
}

export const k_bridge_unavailable = 'NATIVE_BRIDGE_UNAVAILABLE';

// The address pet images are loaded from: "<origin>/<sha256>.webp".
export const k_default_asset_origin = 'petasset://localhost';

export function petAssetOrigin(): string {
  const origin = typeof window === 'undefined' ? undefined : window.__ORVANE_IPC__?.assetOrigin;
  return typeof origin === 'string' && origin !== '' ? origin : k_default_asset_origin;
}

export function isDesktop(): boolean {
  return typeof window !== 'undefined' && window.__ORVANE_IPC__ != null;
}

export function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const ipc = typeof window === 'undefined' ? undefined : window.__ORVANE_IPC__;
  if (ipc == null) return Promise.reject(k_bridge_unavailable);
  try {
    return ipc.invoke(command, args) as Promise<T>;
  } catch (error) {
    // A shell that throws synchronously still answers through the promise, like a rejection.
    return Promise.reject(error);
  }
}

// A large text as its producer offers it: its length, and its slices of at most `most` units.
export interface LargeText {
  readonly length: number;
  slices(most: number): AsyncIterable<string>;
}

function withTextAt(args: Record<string, unknown>, path: readonly string[], text: string): Record<string, unknown> {
  const [first, ...rest] = path;
  if (first == null) return args;
  const inner = args[first];
  return {
    ...args,
    [first]: rest.length === 0 ? text : withTextAt((inner ?? {}) as Record<string, unknown>, rest, text),
  };
}

// Invokes `command` with large texts at the given paths of its arguments. A shell that takes
// slices gets them one by one, so that neither side ever holds a second whole copy; another
// (a plain browser's stand-in) gets each text put in place whole.
export async function invokeWithTexts<T>(
  command: string,
  args: Record<string, unknown>,
  texts: readonly { readonly path: readonly string[]; readonly text: LargeText }[],
): Promise<T> {
  const ipc = typeof window === 'undefined' ? undefined : window.__ORVANE_IPC__;
  if (ipc == null) throw k_bridge_unavailable;
  const most = ipc.textSliceUnits;
  if (typeof most === 'number' && most > 0) {
    let placed = args;
    for (const { path } of texts) placed = withTextAt(placed, path, '');
    const sent = texts.map(({ path, text }) => ({ path, length: text.length, slices: text.slices(most) }));
    return (await ipc.invoke(command, placed, { texts: sent })) as T;
  }
  let placed = args;
  for (const { path, text } of texts) {
    const parts: string[] = [];
    for await (const slice of text.slices(1 << 22)) parts.push(slice);
    placed = withTextAt(placed, path, parts.join(''));
  }
  return (await ipc.invoke(command, placed)) as T;
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

function deliver(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (set == null) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      // One failing listener must not keep the others from the event.
      console.error(`event listener for ${event} failed`, error);
    }
  }
}

function installDelivery(ipc: OrvaneIpc): void {
  if (ipc.deliver !== deliver) ipc.deliver = deliver;
}

// Registers a handler at the native side and locally; resolves with the operation that undoes
// both. The native registration is what the pet window's capability admits.
export async function subscribe(event: string, handler: Handler): Promise<() => void> {
  const ipc = typeof window === 'undefined' ? undefined : window.__ORVANE_IPC__;
  if (ipc == null) return () => {};
  installDelivery(ipc);
  const id = await invokeCommand<unknown>('plugin:event|listen', { event });
  let set = handlers.get(event);
  if (set == null) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const current = handlers.get(event);
    current?.delete(handler);
    if (current != null && current.size === 0) handlers.delete(event);
    invokeCommand('plugin:event|unlisten', { event, id }).catch(() => {
      // The window may already be closing; the local handler is gone either way.
    });
  };
}
