// A scripted stand-in for the window shell's script interface, for unit tests.
import type { OrvaneIpc, ShellText } from '../native/ipc';

export interface RecordedCall {
  readonly command: string;
  readonly args: Record<string, unknown>;
}

export type Responder = (args: Record<string, unknown>) => unknown;

export class FakeIpc {
  readonly calls: RecordedCall[] = [];
  // The length of each slice of each text sent ahead of a command, when the fake takes slices.
  readonly slices: number[] = [];
  readonly #responders = new Map<string, Responder>();
  readonly #sliceUnits: number | undefined;
  #nextListenerId = 1;

  // `sliceUnits`: take large texts in slices of at most this many units, as the shell does.
  constructor(options: { readonly sliceUnits?: number } = {}) {
    this.#sliceUnits = options.sliceUnits;
    this.answer('plugin:event|listen', () => this.#nextListenerId++);
    this.answer('plugin:event|unlisten', () => null);
  }

  // Answers `command` with the responder's value; a thrown value becomes the rejection.
  answer(command: string, responder: Responder): this {
    this.#responders.set(command, responder);
    return this;
  }

  install(): OrvaneIpc {
    const ipc: OrvaneIpc = {
      invoke: async (command, args, options) => {
        for (const text of options?.texts ?? []) args = await this.#assemble(args, text);
        this.calls.push({ command, args });
        const responder = this.#responders.get(command);
        if (responder == null) return null;
        return responder(args);
      },
    };
    if (this.#sliceUnits != null) ipc.textSliceUnits = this.#sliceUnits;
    window.__ORVANE_IPC__ = ipc;
    return ipc;
  }

  // Puts a text sent in slices in place, refusing what the shell refuses.
  async #assemble(args: Record<string, unknown>, text: ShellText): Promise<Record<string, unknown>> {
    const parts: string[] = [];
    for await (const slice of text.slices) {
      if (slice.length > (this.#sliceUnits ?? 0)) throw new Error(`slice of ${slice.length} units`);
      this.slices.push(slice.length);
      parts.push(slice);
    }
    const whole = parts.join('');
    if (whole.length !== text.length) throw new Error(`text of ${whole.length} units, ${text.length} declared`);
    const place = (at: Record<string, unknown>, path: readonly string[]): Record<string, unknown> => {
      const [first, ...rest] = path;
      if (first == null) return at;
      if (!(first in at)) throw new Error(`no member ${first} for the text`);
      return { ...at, [first]: rest.length === 0 ? whole : place(at[first] as Record<string, unknown>, rest) };
    };
    return place(args, text.path);
  }

  emit(event: string, payload: unknown): void {
    window.__ORVANE_IPC__?.deliver?.(event, payload);
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
}

export function removeIpc(): void {
  delete window.__ORVANE_IPC__;
}
