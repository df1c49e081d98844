// Courseware uploads: a multipart POST with upload progress, which fetch cannot report, so it
// goes through XMLHttpRequest. An upload has no 401 retry and no time-out (a large file on a
// slow school network may take long), and it does not feed the server clock.
import type { ApiCore } from './core';
import {
  ApiError,
  asApiError,
  errorFromReply,
  identityChangedError,
  k_code_network_error,
  k_code_upload_cancelled,
  k_msg_upload_cancelled,
  k_msg_upload_identity_changed,
  k_msg_upload_network,
} from './errors';

export interface UploadProgress {
  readonly percent: number;
  readonly loaded: number;
  readonly total: number;
}

export interface UploadOptions {
  readonly signal?: AbortSignal | undefined;
  readonly onProgress?: ((progress: UploadProgress) => void) | undefined;
  readonly idempotencyKey?: string | undefined;
}

export type XhrFactory = () => XMLHttpRequest;

export const defaultXhrFactory: XhrFactory = () => new XMLHttpRequest();

export function uploadCancelledError(): ApiError {
  return new ApiError(k_msg_upload_cancelled, { code: k_code_upload_cancelled });
}

function parseReply(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return {};
  }
}

// The fields of a courseware upload, in the order the service reads them.
export interface CoursewareUploadFields {
  readonly file: Blob;
  readonly fileName: string;
  readonly title: string;
  readonly subject: string;
  readonly lessonDate: string;
  readonly classIds: readonly string[];
}

export function coursewareUploadForm(fields: CoursewareUploadFields): FormData {
  const form = new FormData();
  form.append('file', fields.file, fields.fileName);
  form.append('title', fields.title.trim());
  form.append('subject', fields.subject);
  form.append('lessonDate', fields.lessonDate);
  form.append('classIds', JSON.stringify(fields.classIds));
  return form;
}

export async function sendUpload(
  core: ApiCore,
  path: string,
  form: FormData,
  options: UploadOptions,
  createXhr: XhrFactory,
): Promise<unknown> {
  const { signal, onProgress } = options;
  const generation = core.identityGeneration();
  const changed = () => core.identityGeneration() !== generation;
  const identityError = () => identityChangedError(k_msg_upload_identity_changed);
  if (signal?.aborted) throw uploadCancelledError();

  if (core.hasRefresher()) {
    try {
      await core.ensureAuth({ force: false });
    } catch (error) {
      if (changed()) throw identityError();
      throw asApiError(error);
    }
  }
  if (changed()) throw identityError();
  if (signal?.aborted) throw uploadCancelledError();
  const key = options.idempotencyKey || core.newKey();
  const token = core.getToken();

  return new Promise((resolve, reject) => {
    const xhr = createXhr();
    const onAbort = () => xhr.abort();
    const fail = (error: ApiError) => {
      signal?.removeEventListener('abort', onAbort);
      reject(error);
    };
    const failedTransfer = () => fail(changed() ? identityError() : new ApiError(k_msg_upload_network, { code: k_code_network_error }));

    xhr.open('POST', `${core.baseUrl}${path}`);
    xhr.setRequestHeader('Accept', 'application/json');
    if (token !== '') xhr.setRequestHeader('Authorization', `Bearer ${token}`);
    xhr.setRequestHeader('Idempotency-Key', key);
    xhr.upload.addEventListener('progress', (event) => {
      if (!event.lengthComputable || event.total <= 0 || changed() || onProgress === undefined) return;
      const percent = Math.min(100, Math.round((event.loaded * 100) / event.total));
      onProgress({ percent, loaded: event.loaded, total: event.total });
    });
    xhr.addEventListener('error', failedTransfer);
    xhr.addEventListener('timeout', failedTransfer);
    xhr.addEventListener('abort', () => fail(uploadCancelledError()));
    xhr.addEventListener('load', () => {
      signal?.removeEventListener('abort', onAbort);
      if (changed()) {
        reject(identityError());
        return;
      }
      const body = parseReply(xhr.responseText);
      if (xhr.status >= 200 && xhr.status <= 299) {
        resolve(body);
        return;
      }
      reject(
        errorFromReply(
          body,
          xhr.status,
          { requestId: xhr.getResponseHeader('x-request-id'), retryAfter: xhr.getResponseHeader('retry-after') },
          core.wall(),
        ),
      );
    });
    signal?.addEventListener('abort', onAbort, { once: true });
    xhr.send(form);
  });
}
