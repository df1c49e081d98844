// Types of the fake classroom service for the TypeScript tests.

export interface FakeReply {
  readonly status?: number;
  readonly headers?: Record<string, string>;
  readonly json?: unknown;
  readonly text?: string;
  // Raw bytes of the reply (a download).
  readonly body?: Uint8Array;
  readonly delayMs?: number;
  // Drops the connection without answering.
  readonly cut?: boolean;
}

export interface FakeRequest {
  readonly method: string;
  // Without the "/v1" prefix, with the query.
  readonly path: string;
  readonly headers: Record<string, string | string[] | undefined>;
  readonly body: Uint8Array;
  readonly text: string;
  readonly json: unknown;
}

export type FakeRoute = FakeReply | ((request: FakeRequest) => FakeReply | Promise<FakeReply>);

export interface ServiceErrorOptions {
  readonly requestId?: string;
  readonly details?: Record<string, unknown>;
  readonly retryAfterSeconds?: number;
  readonly retryAfter?: string | number;
  readonly headers?: Record<string, string>;
}

export function serviceError(status: number, code: string, message: string, options?: ServiceErrorOptions): FakeReply;

export interface FakeStreamConnection {
  readonly request: FakeRequest;
  send(text: string): void;
  cut(): void;
}

export interface FakeStream {
  readonly connections: FakeStreamConnection[];
  connection(index: number): Promise<FakeStreamConnection>;
}

// The stateful classroom world (./world/index.mjs); its state and helpers are documented there.
export interface ClassroomWorld {
  readonly state: Record<string, unknown>;
  emit(classId: string, type: string, payload?: unknown, options?: { changes?: readonly string[] }): unknown;
  [helper: string]: unknown;
}

export interface FakeClassroomService {
  readonly origin: string;
  // Present when started with `world: true`.
  readonly world: ClassroomWorld | null;
  readonly baseUrl: string;
  readonly requests: FakeRequest[];
  on(method: string, path: string, reply: FakeRoute): void;
  once(method: string, path: string, reply: FakeRoute): void;
  stream(path: string, headers?: Record<string, string>): FakeStream;
  changed(ms: number): Promise<boolean>;
  notifyChange(): void;
  teachingTools(toolIds?: readonly string[]): Map<string, { revision: number; items: unknown[]; [field: string]: unknown }>;
  // Drops every connection while on, as an unreachable host; the state is kept.
  unreachable(on?: boolean): void;
  reset(): void;
  close(): Promise<void>;
}

export interface ClassroomServiceOptions {
  // 0 (the default) takes a free port.
  readonly port?: number;
  // Serves HTTPS with this certificate and key (PEM texts); plain HTTP without.
  readonly tls?: { readonly cert: string; readonly key: string };
  // Answers unscripted requests from the stateful classroom world (given options: its clock).
  readonly world?: boolean | { readonly clock?: () => number };
}

export function startClassroomService(options?: ClassroomServiceOptions): Promise<FakeClassroomService>;
