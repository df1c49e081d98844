// The API client's core: the credential state, the general `request` and the identity and
// teacher-session calls. Teacher requests go straight to the service with the bearer token;
// authenticated requests in classroom mode are relayed by the native side, which adds the
// classroom token itself. Everything started under an identity that is no longer current ends
// with "REQUEST_CANCELLED" instead of applying a result.
import type { IdentityFlow, IdentityRequest } from '../native/records';
import {
  asApiError,
  cancelledError,
  errorFromReply,
  identityChangedError,
  isObject,
  transportError,
} from './errors';
import type { ApiTransports, TeacherSessionAction } from './native-transport';
import { readReplyBody } from './reply-body';
import { ServerClock, type Clock } from './server-clock';

export type CredentialKind = 'teacher' | 'classroom' | '';

export interface RefreshOptions {
  readonly force: boolean;
}
// Installed by the runtime; single-flight on its side.
export type AuthRefresher = (options: RefreshOptions) => Promise<unknown>;

export type RequestBody = unknown;

export interface RequestOptions {
  readonly method?: string;
  // A JSON value, or a multipart form sent as it is.
  readonly body?: RequestBody;
  readonly idempotencyKey?: string | undefined;
  // false: no generated key (the caller's key is still sent).
  readonly idempotent?: boolean;
  // false: no token, no refresher, no identity guard, never relayed.
  readonly auth?: boolean;
  readonly signal?: AbortSignal | undefined;
}

export type FetchFunction = (input: string, init: RequestInit) => Promise<Response>;

export interface ApiCoreOptions {
  readonly baseUrl: string;
  readonly transports: ApiTransports;
  readonly fetch?: FetchFunction;
  readonly newKey?: () => string;
  // The monotonic clock and the wall clock of the server-clock estimate and of Retry-After dates.
  readonly monotonic?: Clock;
  readonly wall?: Clock;
}

const k_identity_flows_with_key: ReadonlySet<IdentityFlow> = new Set([
  'teacher-register',
  'teacher-recovery',
  'classroom-create',
  'classroom-recover',
]);

function isForm(body: unknown): body is FormData {
  return typeof FormData !== 'undefined' && body instanceof FormData;
}

function hasBody(body: unknown): boolean {
  return body !== undefined && body !== null;
}

export class ApiCore {
  readonly baseUrl: string;
  protected readonly transports: ApiTransports;
  readonly newKey: () => string;
  readonly wall: Clock;
  readonly #fetch: FetchFunction;
  readonly #clock: ServerClock;
  #token = '';
  #refresher: AuthRefresher | undefined;
  #kind: CredentialKind = '';
  #generation = 0;

  constructor(options: ApiCoreOptions) {
    this.baseUrl = options.baseUrl.replace(/\/+$/, '');
    this.transports = options.transports;
    this.#fetch = options.fetch ?? ((input, init) => globalThis.fetch(input, init));
    this.newKey = options.newKey ?? (() => crypto.randomUUID());
    this.wall = options.wall ?? (() => Date.now());
    this.#clock = new ServerClock(options.monotonic, this.wall);
  }

  setToken(token: string | null | undefined): void {
    this.#token = typeof token === 'string' ? token : '';
  }

  getToken(): string {
    return this.#token;
  }

  setCredentialKind(kind: string | null | undefined): void {
    const next: CredentialKind = kind === 'teacher' || kind === 'classroom' ? kind : '';
    if (next === this.#kind) return;
    this.#kind = next;
    this.invalidateIdentity();
  }

  getCredentialKind(): CredentialKind {
    return this.#kind;
  }

  setAuthRefresher(refresher: AuthRefresher | null | undefined): void {
    this.#refresher = typeof refresher === 'function' ? refresher : undefined;
  }

  async ensureAuth(options: Partial<RefreshOptions> = {}): Promise<unknown> {
    const refresher = this.#refresher;
    if (refresher === undefined) return undefined;
    return refresher({ force: options.force === true });
  }

  invalidateIdentity(): void {
    this.#generation += 1;
    this.#clock.reset();
  }

  identityGeneration(): number {
    return this.#generation;
  }

  hasRefresher(): boolean {
    return this.#refresher !== undefined;
  }

  now(): number {
    return this.#clock.now();
  }

  async request<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    const sequence = this.#clock.begin();
    const method = (options.method ?? 'GET').toUpperCase();
    const auth = options.auth !== false;
    const { signal } = options;
    const key =
      options.idempotencyKey ||
      (method !== 'GET' && method !== 'HEAD' && options.idempotent !== false ? this.newKey() : '');
    const generation = this.#generation;
    const guard = () => {
      if (auth && this.#generation !== generation) throw identityChangedError();
      if (signal?.aborted) throw cancelledError(signal.reason);
    };
    // Every failure passes the guard first, so a late failure of an earlier identity is
    // reported as that identity's cancellation rather than shown.
    const guarded = async <V>(step: () => Promise<V>): Promise<V> => {
      let value: V;
      try {
        value = await step();
      } catch (error) {
        guard();
        throw asApiError(error);
      }
      guard();
      return value;
    };

    guard();
    if (auth && this.#kind === 'classroom') {
      const body = await guarded(() =>
        this.transports.classroom({ method, path, body: options.body, idempotencyKey: key }, signal),
      );
      this.#acceptServerTime(sequence, body);
      return body as T;
    }

    const refresher = auth ? this.#refresher : undefined;
    if (refresher !== undefined) await guarded(() => refresher({ force: false }));

    let response = await guarded(() => this.#send(path, method, key, options));
    if (response.status === 401 && refresher !== undefined) {
      await guarded(() => refresher({ force: true }));
      response = await guarded(() => this.#send(path, method, key, options));
    }

    // A connection cut while the body streams in is a failed send like any other.
    const body = await guarded(() => readReplyBody(response));
    if (response.status < 200 || response.status > 299) {
      throw errorFromReply(
        body,
        response.status,
        { requestId: response.headers.get('x-request-id'), retryAfter: response.headers.get('retry-after') },
        this.wall(),
      );
    }
    this.#acceptServerTime(sequence, body);
    return body as T;
  }

  // The five identity flows: the native side keeps the credentials of the reply and hands back
  // the rest. Sign-in is not idempotent; the other flows keep one key per form.
  establishIdentity(flow: IdentityFlow, body: unknown, idempotencyKey?: string): Promise<unknown> {
    const key = idempotencyKey || (k_identity_flows_with_key.has(flow) ? this.newKey() : '');
    const request = { flow, body, idempotencyKey: key } as IdentityRequest;
    return this.transports.identity(request);
  }

  teacherSession(action: TeacherSessionAction): Promise<unknown> {
    return this.transports.teacherSession(action);
  }

  async #send(path: string, method: string, key: string, options: RequestOptions): Promise<Response> {
    const auth = options.auth !== false;
    const headers: Record<string, string> = { Accept: 'application/json' };
    if (auth && this.#token !== '') headers.Authorization = `Bearer ${this.#token}`;
    const { body } = options;
    const sendBody = hasBody(body);
    if (sendBody && !isForm(body)) headers['Content-Type'] = 'application/json';
    if (key !== '') headers['Idempotency-Key'] = key;
    const init: RequestInit = { method, headers, cache: 'no-store' };
    if (sendBody) init.body = isForm(body) ? body : JSON.stringify(body);
    if (options.signal !== undefined) init.signal = options.signal;
    try {
      return await this.#fetch(`${this.baseUrl}${path}`, init);
    } catch (error) {
      throw transportError(error);
    }
  }

  #acceptServerTime(sequence: number, body: unknown): void {
    if (isObject(body)) this.#clock.accept(sequence, body.serverTime);
  }
}
