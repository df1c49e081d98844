// The interface's side of the native relay. The classroom token and the teacher's refresh token
// never reach the page: classroom-mode requests, the identity flows and the teacher session's
// refresh and sign-out are commands of the native side, which answer `ClassroomApiResponse`.
// This module turns those answers into a body or an `ApiError`, and the commands' rejection
// texts into the client's codes. It never retries; the callers' policies decide.
import * as bridge from '../native/bridge';
import type { ClassroomApiRequest, ClassroomApiResponse, IdentityRequest } from '../native/records';
import {
  ApiError,
  cancelledError,
  errorFromReply,
  failureText,
  isObject,
  k_code_classroom_release_pending,
  k_code_local_sign_out_failed,
  k_code_request_cancelled,
  k_code_unauthorized,
  transportError,
} from './errors';

export const k_msg_local_sign_out_failed = '退出未完成：本机登录凭据无法清除，请稍后重试。';
export const k_msg_classroom_release_pending = '换班结果待确认，请使用原班管理密码继续确认解绑。';
export const k_msg_native_identity_changed = '本机身份已变化，请重试。';
export const k_msg_native_identity_missing = '本机身份已失效，请重新登录或恢复教室。';

interface Translation {
  readonly marks: readonly string[];
  // Undefined: the native text itself is the message.
  readonly message?: string;
  readonly code: string;
  readonly status: number;
}

// Tested in this order; a mark counts wherever it stands in the text.
const k_translations: readonly Translation[] = [
  {
    marks: ['NATIVE_LOGOUT_LOCAL_FAILED'],
    message: k_msg_local_sign_out_failed,
    code: k_code_local_sign_out_failed,
    status: 0,
  },
  {
    marks: ['NATIVE_CLASSROOM_RELEASE_PENDING'],
    message: k_msg_classroom_release_pending,
    code: k_code_classroom_release_pending,
    status: 0,
  },
  { marks: ['NATIVE_IDENTITY_CHANGED'], message: k_msg_native_identity_changed, code: k_code_request_cancelled, status: 0 },
  { marks: ['NATIVE_IDENTITY_MISSING'], message: k_msg_native_identity_missing, code: k_code_unauthorized, status: 401 },
  {
    marks: ['本机教师续期记录损坏', '本机教师会话信息已损坏', '本机身份凭据格式不正确'],
    code: k_code_unauthorized,
    status: 401,
  },
];

// Every native code outside the table (a refused path, the relay's time-out, its network
// failure) reaches the user as the network text; the identity codes count as a 401, which
// makes the runtime forget the identity.
export function translateNativeRejection(failure: unknown): ApiError {
  if (failure instanceof ApiError) return failure;
  const text = failureText(failure);
  const row = k_translations.find((candidate) => candidate.marks.some((mark) => text.includes(mark)));
  if (row === undefined) return transportError(failure);
  return new ApiError(row.message ?? text, { code: row.code, status: row.status, cause: failure });
}

// The relay's answer: the body for a success, else the error the service's reply stands for.
export function bodyFromRelayAnswer(answer: unknown): unknown {
  const record = isObject(answer) ? answer : {};
  const status = typeof record.status === 'number' ? record.status : 0;
  const body = record.body ?? {};
  if (status >= 200 && status <= 299) return body;
  const text = (value: unknown) => (typeof value === 'string' ? value : null);
  throw errorFromReply(body, status, { requestId: text(record.requestId), retryAfter: text(record.retryAfter) });
}

// Runs one native command for the page. Cancellation is cooperative: the page stops waiting at
// once and drops the answer; the native request runs to its end.
export function relayedCall<R>(
  command: (request: R) => Promise<ClassroomApiResponse>,
  request: R,
  signal?: AbortSignal,
): Promise<unknown> {
  if (signal?.aborted) return Promise.reject(cancelledError(signal.reason));
  return new Promise((resolve, reject) => {
    const onAbort = () => reject(cancelledError(signal?.reason));
    signal?.addEventListener('abort', onAbort, { once: true });
    let running: Promise<ClassroomApiResponse>;
    try {
      running = command(request);
    } catch (error) {
      running = Promise.reject(error);
    }
    running.then(
      (answer) => {
        signal?.removeEventListener('abort', onAbort);
        if (signal?.aborted) return;
        try {
          resolve(bodyFromRelayAnswer(answer));
        } catch (error) {
          reject(error);
        }
      },
      (error: unknown) => {
        signal?.removeEventListener('abort', onAbort);
        if (signal?.aborted) return;
        reject(translateNativeRejection(error));
      },
    );
  });
}

export type TeacherSessionAction = bridge.TeacherSessionAction;

export interface ClassroomRelayRequest {
  readonly method: string;
  readonly path: string;
  readonly body?: unknown;
  readonly idempotencyKey: string;
}

// The three roads the API client is built with.
export interface ApiTransports {
  classroom(request: ClassroomRelayRequest, signal?: AbortSignal): Promise<unknown>;
  identity(request: IdentityRequest): Promise<unknown>;
  teacherSession(action: TeacherSessionAction): Promise<unknown>;
}

function toRelayRecord(request: ClassroomRelayRequest): ClassroomApiRequest {
  // The native reader takes an empty key as "no key" and refuses a null one; a missing body is
  // sent as null, which it reads as absent.
  return {
    method: request.method as ClassroomApiRequest['method'],
    path: request.path,
    idempotencyKey: request.idempotencyKey,
    body: (request.body ?? null) as ClassroomApiRequest['body'],
  };
}

export const nativeTransports: ApiTransports = {
  classroom: (request, signal) => relayedCall(bridge.classroomApiRequest, toRelayRecord(request), signal),
  identity: (request) => relayedCall(bridge.establishDeviceIdentity, request),
  teacherSession: (action) => {
    // Refused here with its own text, before the translation would turn it into the network text.
    if (action !== 'refresh' && action !== 'logout') {
      return Promise.reject(new ApiError(bridge.k_teacher_session_action_invalid));
    }
    return relayedCall(bridge.nativeTeacherSession, action);
  },
};
