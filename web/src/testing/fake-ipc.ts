// A scripted stand-in for the window shell's script interface, for unit tests.
import type { OrvaneIpc } from '../native/ipc';

export interface RecordedCall {
  readonly command: string;
  readonly args: Record<string, unknown>;
}

export type Responder = (args: Record<string, unknown>) => unknown;

export class FakeIpc {
  readonly calls: RecordedCall[] = [];
  readonly #responders = new Map<string, Responder>();
  #nextListenerId = 1;

  constructor() {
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
      invoke: async (command, args) => {
        this.calls.push({ command, args });
        const responder = this.#responders.get(command);
        if (responder == null) return null;
        return responder(args);
      },
    };
    window.__ORVANE_IPC__ = ipc;
    return ipc;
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
