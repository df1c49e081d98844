// The one error record of every classroom-service call (`ApiError`), the bounded runner's error
// (`SyncRequestError`), and the rules that turn a service reply, a failed send or a cancellation
// into them. Callers branch on `code` and `status`, never on message texts.

export const k_code_request_failed = 'REQUEST_FAILED';
export const k_code_request_cancelled = 'REQUEST_CANCELLED';
export const k_code_network_error = 'NETWORK_ERROR';
export const k_code_upload_cancelled = 'UPLOAD_CANCELLED';
export const k_code_schedule_pagination_incomplete = 'SCHEDULE_PAGINATION_INCOMPLETE';
export const k_code_local_sign_out_failed = 'LOCAL_SIGN_OUT_FAILED';
export const k_code_classroom_release_pending = 'CLASSROOM_RELEASE_PENDING';
export const k_code_unauthorized = 'UNAUTHORIZED';
export const k_code_sync_timeout = 'SYNC_TIMEOUT';

export const k_msg_cancelled = '操作已取消。';
export const k_msg_identity_changed = '身份已变化，已取消旧请求。';
export const k_msg_upload_identity_changed = '身份已变化，已取消旧上传。';
export const k_msg_network = '无法连接班级同步服务器，请检查网络后重试。';
export const k_msg_upload_cancelled = '上传已取消。';
export const k_msg_upload_network = '上传连接中断，请检查网络后重新上传。';
export const k_msg_pagination_incomplete = '预约分页未完整读取，请刷新重试；已有记录暂时保留。';
export const k_msg_sync_timeout = '同步请求超时，软件将自动重新连接。';
export const k_msg_invalid_path_value = '请求参数无效。';

// The native relay reports its own cancelled event wait with this exact text.
const k_event_wait_cancelled = 'EVENT_WAIT_CANCELLED';

export function httpFailureMessage(status: number): string {
  return `服务器暂时无法完成请求（HTTP ${status}）。`;
}

export interface ApiErrorInit {
  readonly code?: string;
  readonly status?: number;
  readonly requestId?: string;
  readonly details?: unknown;
  readonly retryAfterMs?: number;
  readonly cause?: unknown;
}

export class ApiError extends Error {
  override readonly name = 'ApiError';
  readonly code: string;
  readonly status: number;
  readonly requestId: string;
  readonly details: unknown;
  readonly retryAfterMs: number;

  constructor(message: string, init: ApiErrorInit = {}) {
    super(message, init.cause === undefined ? undefined : { cause: init.cause });
    this.code = init.code || k_code_request_failed;
    this.status = init.status ?? 0;
    this.requestId = init.requestId ?? '';
    this.details = init.details;
    this.retryAfterMs = init.retryAfterMs ?? 0;
  }
}

export type SyncRequestErrorCode = typeof k_code_sync_timeout | typeof k_code_request_cancelled;

// The bounded runner's failure. Its cancelled form is named "AbortError" so that code which
// recognises a cancelled fetch recognises it too.
export class SyncRequestError extends Error {
  readonly code: SyncRequestErrorCode;

  constructor(message: string, code: SyncRequestErrorCode) {
    super(message);
    this.code = code;
    this.name = code === k_code_request_cancelled ? 'AbortError' : 'SyncRequestError';
  }
}

export function cancelledError(cause?: unknown): ApiError {
  return new ApiError(k_msg_cancelled, { code: k_code_request_cancelled, cause });
}

export function identityChangedError(message = k_msg_identity_changed): ApiError {
  return new ApiError(message, { code: k_code_request_cancelled });
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The text a failure carries: native commands reject with a bare text, everything else with
// an error object.
export function failureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (isObject(failure) && typeof failure.message === 'string') return failure.message;
  if (failure instanceof Error) return failure.message;
  return '';
}

export function isCancellation(failure: unknown): boolean {
  if (isObject(failure) || failure instanceof Error) {
    const record = failure as { name?: unknown; code?: unknown };
    if (record.name === 'AbortError' || record.code === k_code_request_cancelled) return true;
  }
  return failureText(failure) === k_event_wait_cancelled;
}

// A failure without a reply: either the caller's cancellation or the network. Both keep the
// original failure as cause for the diagnostics record.
export function transportError(failure: unknown): ApiError {
  if (isCancellation(failure)) return cancelledError(failure);
  return new ApiError(k_msg_network, { code: k_code_network_error, cause: failure });
}

export function asApiError(failure: unknown): ApiError {
  return failure instanceof ApiError ? failure : transportError(failure);
}

const k_delta_seconds = /^\s*\d+(\.\d+)?\s*$/;

// Retry-After is either delay seconds or an HTTP date; anything else (or a date in the past)
// means no advice.
export function retryAfterHeaderMs(value: string | null | undefined, nowMs: number): number {
  if (value == null) return 0;
  const text = value.trim();
  if (text === '') return 0;
  if (k_delta_seconds.test(text)) return Math.round(Number(text) * 1000);
  const at = Date.parse(text);
  if (!Number.isFinite(at)) return 0;
  return Math.max(0, Math.round(at - nowMs));
}

function detailsRetryAfterMs(details: unknown): number {
  if (!isObject(details)) return 0;
  const seconds = details.retryAfterSeconds;
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return 0;
  return Math.round(seconds * 1000);
}

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export interface ReplyMeta {
  // The "x-request-id" header (or the relay's `requestId`).
  readonly requestId?: string | null;
  // The "Retry-After" header text (or the relay's `retryAfter`).
  readonly retryAfter?: string | null;
}

// The error a non-success reply stands for. The service wraps its error in `error`; a body
// without that member is read as the error itself, which is also how a reply that was not
// JSON ({message: text}) shows its text.
export function errorFromReply(body: unknown, status: number, meta: ReplyMeta = {}, nowMs = Date.now()): ApiError {
  const source = isObject(body) && isObject(body.error) ? body.error : body;
  const record = isObject(source) ? source : {};
  const details = record.details;
  return new ApiError(nonEmptyText(record.message) ?? httpFailureMessage(status), {
    code: nonEmptyText(record.code) ?? k_code_request_failed,
    status,
    requestId: nonEmptyText(record.requestId) ?? nonEmptyText(meta.requestId) ?? '',
    details,
    retryAfterMs: Math.max(retryAfterHeaderMs(meta.retryAfter, nowMs), detailsRetryAfterMs(details)),
  });
}
