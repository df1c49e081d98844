// The interface's side of the teacher's local courseware store: every store operation goes
// through one guarded call (fresh access, the signed-in account, an open operation cancelled
// exactly once), and on top of it keeping a version here, opening or reading it with one repair
// of a moved or damaged copy, storing an uploaded file, and the merged version history.
import { ApiError, k_code_network_error, k_code_upload_cancelled } from '../../api/errors';
import * as bridge from '../../native/bridge';
import type { LargeText } from '../../native/ipc';
import type { TeacherFileAction, TeacherFileRequest } from '../../native/records';
import { base64OfBlob, decodeBase64 } from './base64';
import { errorText, versionNumber } from './upload-rules';

export const k_msg_action_cancelled = '课件操作已取消。';
export const k_msg_no_account = '未能确认当前登录的教师账号，本机课件暂不可用，请重新登录后再试。';
export const k_msg_relay_ended_no_copy = '本机副本不可用且服务器中转已结束，请保留本机文件并重新选择原文件。';
export const k_msg_upload_reply_without_version = '上传结果缺少版本信息。';
export const k_msg_version_action_failed = '版本操作未完成。';
export const k_msg_service_versions_unavailable = '服务器版本记录暂不可用，可尝试本机副本。';
export const k_toast_version_kept = '版本已保存到这台电脑，可在中转结束后继续使用。';

const k_repairable_prefixes = ['TEACHER_CACHE_MISSING:', 'TEACHER_CACHE_INTEGRITY:'];
const k_offline_actions: ReadonlySet<TeacherFileAction> = new Set(['list', 'open', 'read']);

export interface LocalEntry {
  readonly id: string;
  readonly number: number;
  readonly originalName: string;
  readonly sizeBytes: number;
  readonly sha256: string;
  readonly localAvailable: boolean;
  readonly localState: string;
}

export interface LocalList {
  readonly versions: readonly LocalEntry[];
  readonly currentNumber: number;
}

export interface ServiceVersion {
  readonly id: string;
  readonly number: number;
  readonly uploadedAt: string | null;
  readonly sizeBytes: number;
  readonly transferAvailable: boolean;
}

export interface StoreNative {
  // `data`: the file of a store, as a text produced while it is sent.
  readonly teacherCourseware: (request: TeacherFileRequest, data?: LargeText) => Promise<unknown>;
  readonly beginOpen: () => Promise<string>;
  readonly cancelOpen: (operationId: string) => Promise<unknown>;
}

export const k_bridge_store: StoreNative = {
  teacherCourseware: (request, data) => bridge.teacherCourseware(request, data),
  beginOpen: () => bridge.beginTeacherCoursewareOpen(),
  cancelOpen: (operationId) => bridge.cancelTeacherCoursewareOpen(operationId),
};

export interface StoreDeps {
  // Makes sure the teacher's access is fresh (a refresh only when due).
  readonly ensureAuth: () => Promise<unknown>;
  readonly accessToken: () => string;
  // The signed-in teacher's account id; null when none is known.
  readonly accountId: () => string | null;
  readonly native: StoreNative;
}

export interface Guard {
  readonly signal?: AbortSignal | undefined;
  readonly isActive?: (() => boolean) | undefined;
}

export interface CoursewareRef {
  readonly id: string;
  readonly coursewareId?: string | undefined;
}

export interface VersionRef {
  readonly id: string;
  // False once the service no longer relays the file; absent when the service does not list it.
  readonly transferAvailable?: boolean | undefined;
}

export function cancelledAction(): ApiError {
  return new ApiError(k_msg_action_cancelled, { code: k_code_upload_cancelled });
}

export function isCancelled(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === k_code_upload_cancelled || code === 'REQUEST_CANCELLED';
}

function checkActive(guard: Guard): void {
  if (guard.signal?.aborted === true || (guard.isActive != null && !guard.isActive())) throw cancelledAction();
}

// A native refusal is a bare text; it becomes an error carrying that text unchanged.
function asError(error: unknown): Error {
  return error instanceof Error ? error : new Error(typeof error === 'string' ? error : String(error));
}

function refOf(record: CoursewareRef): string {
  return record.coursewareId != null && record.coursewareId !== '' ? record.coursewareId : record.id;
}

export async function storeCall(
  deps: StoreDeps,
  action: TeacherFileAction,
  record: CoursewareRef,
  versionId: string,
  guard: Guard = {},
  data?: LargeText,
): Promise<unknown> {
  checkActive(guard);
  try {
    await deps.ensureAuth();
  } catch (error) {
    const offline = (error as { code?: unknown } | null)?.code === k_code_network_error;
    if (!(offline && k_offline_actions.has(action))) throw asError(error);
  }
  checkActive(guard);
  const accountId = deps.accountId();
  if (accountId == null || accountId === '') throw new Error(k_msg_no_account);
  const request: TeacherFileRequest = {
    action,
    accountId,
    coursewareId: refOf(record),
    versionId,
    accessToken: deps.accessToken(),
    ...(action === 'store' ? { data: '' } : {}),
  };
  // A call that ends after the caller gave up reports the cancellation, never its own result.
  const settle = (error: unknown): never => {
    checkActive(guard);
    throw asError(error);
  };
  if (action !== 'open') {
    const answer = await deps.native.teacherCourseware(request, action === 'store' ? data : undefined).catch(settle);
    checkActive(guard);
    return answer;
  }

  const operationId = await deps.native.beginOpen().catch((error: unknown) => {
    throw asError(error);
  });
  let cancelSent = false;
  const cancel = () => {
    if (cancelSent) return;
    cancelSent = true;
    deps.native.cancelOpen(operationId).catch(() => {});
  };
  guard.signal?.addEventListener('abort', cancel, { once: true });
  try {
    checkActive(guard);
    const answer = await deps.native.teacherCourseware({ ...request, operationId }).catch(settle);
    checkActive(guard);
    return answer;
  } finally {
    guard.signal?.removeEventListener('abort', cancel);
    cancel();
  }
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function localEntry(value: unknown): LocalEntry | null {
  if (value == null || typeof value !== 'object') return null;
  const entry = value as Record<string, unknown>;
  if (text(entry.id) === '') return null;
  return {
    id: text(entry.id),
    number: count(entry.number),
    originalName: text(entry.originalName),
    sizeBytes: count(entry.sizeBytes),
    sha256: text(entry.sha256),
    localAvailable: entry.localAvailable !== false,
    localState: text(entry.localState),
  };
}

export async function listLocal(deps: StoreDeps, record: CoursewareRef, guard: Guard = {}): Promise<LocalList> {
  const answer = (await storeCall(deps, 'list', record, '', guard)) as Record<string, unknown> | null;
  const versions = Array.isArray(answer?.versions) ? answer.versions.map(localEntry).filter((entry) => entry != null) : [];
  return { versions, currentNumber: count(answer?.currentNumber) };
}

export function isUsable(local: Pick<LocalEntry, 'localAvailable'> | null | undefined): boolean {
  return local != null && local.localAvailable !== false;
}

// Answers true when it downloaded the version, false when a usable copy was already there.
export async function keepHere(deps: StoreDeps, record: CoursewareRef, version: VersionRef, guard: Guard = {}): Promise<boolean> {
  const listed = await listLocal(deps, record, guard);
  if (isUsable(listed.versions.find((entry) => entry.id === version.id))) return false;
  if (version.transferAvailable === false) throw new Error(k_msg_relay_ended_no_copy);
  await storeCall(deps, 'download', record, version.id, guard);
  return true;
}

function repairable(error: unknown): boolean {
  const message = errorText(error);
  return k_repairable_prefixes.some((prefix) => message.startsWith(prefix));
}

async function withLocalCopy(
  deps: StoreDeps,
  action: 'open' | 'read',
  record: CoursewareRef,
  version: VersionRef,
  guard: Guard,
): Promise<unknown> {
  const downloaded = await keepHere(deps, record, version, guard);
  try {
    return await storeCall(deps, action, record, version.id, guard);
  } catch (error) {
    if (downloaded || !repairable(error)) throw error;
  }
  await storeCall(deps, 'download', record, version.id, guard);
  return storeCall(deps, action, record, version.id, guard);
}

export async function openWithCopy(deps: StoreDeps, record: CoursewareRef, version: VersionRef, guard: Guard = {}): Promise<void> {
  await withLocalCopy(deps, 'open', record, version, guard);
}

export async function readWithCopy(deps: StoreDeps, record: CoursewareRef, version: VersionRef, guard: Guard = {}): Promise<File> {
  const answer = (await withLocalCopy(deps, 'read', record, version, guard)) as Record<string, unknown> | null;
  const entry = (answer?.entry ?? {}) as Record<string, unknown>;
  const bytes = decodeBase64(text(answer?.data));
  return new File([bytes as BlobPart], text(entry.originalName) || 'courseware', { type: 'application/octet-stream' });
}

// Keeps the uploaded file as the local copy of the version the upload reply names.
export async function storeAfterUpload(deps: StoreDeps, courseware: unknown, file: Blob, guard: Guard = {}): Promise<void> {
  const reply = (courseware ?? {}) as Record<string, unknown>;
  const version = (reply.version ?? {}) as Record<string, unknown>;
  const versionId = text(version.id);
  if (versionId === '') throw new Error(k_msg_upload_reply_without_version);
  const record = { id: text(reply.id), coursewareId: text(reply.coursewareId) };
  checkActive(guard);
  await storeCall(deps, 'store', record, versionId, guard, base64OfBlob(file));
}

// --- the version history ---

export interface HistoryEntry {
  readonly id: string;
  readonly number: number;
  readonly uploadedAt: string | null;
  readonly sizeBytes: number;
  // Absent for an entry known only from this computer.
  readonly transferAvailable?: boolean;
}

export interface History {
  readonly currentNumber: number;
  readonly current: HistoryEntry | null;
  readonly history: readonly HistoryEntry[];
}

export const k_history_limit = 3;

export function serviceVersions(details: unknown): ServiceVersion[] {
  const courseware = ((details ?? {}) as Record<string, unknown>).courseware;
  const versions = ((courseware ?? {}) as Record<string, unknown>).versions;
  if (!Array.isArray(versions)) return [];
  return versions
    .filter((value): value is Record<string, unknown> => value != null && typeof value === 'object' && text(value.id) !== '')
    .map((value) => ({
      id: text(value.id),
      number: count(value.number),
      uploadedAt: typeof value.uploadedAt === 'string' ? value.uploadedAt : null,
      sizeBytes: count(value.sizeBytes),
      transferAvailable: value.transferAvailable !== false,
    }));
}

export function mergeHistory(local: readonly LocalEntry[], service: readonly ServiceVersion[], recordVersion: unknown): History {
  const merged = new Map<string, HistoryEntry>();
  for (const entry of local) merged.set(entry.id, { id: entry.id, number: entry.number, uploadedAt: null, sizeBytes: entry.sizeBytes });
  for (const entry of service) merged.set(entry.id, entry);
  const entries = [...merged.values()].sort((a, b) => b.number - a.number);
  const currentNumber = Math.max(versionNumber(recordVersion), ...entries.map((entry) => entry.number));
  return {
    currentNumber,
    current: entries.find((entry) => entry.number === currentNumber) ?? null,
    history: entries.filter((entry) => entry.number < currentNumber).slice(0, k_history_limit),
  };
}

export interface EntryState {
  readonly usable: boolean;
  readonly available: boolean;
  readonly stateText: string;
  readonly downloadLabel: '重新下载' | '留存本机' | null;
}

export function entryState(entry: Pick<HistoryEntry, 'transferAvailable'>, local: LocalEntry | undefined): EntryState {
  const usable = isUsable(local);
  const relayEnded = entry.transferAvailable === false;
  const available = usable || !relayEnded;
  let stateText: string;
  if (usable) stateText = '本机已保留';
  else if (local != null) stateText = relayEnded ? '本机副本不可用，中转已结束' : '本机副本不可用，可重新下载';
  else stateText = relayEnded ? '中转已结束' : '30天中转内';
  const downloadLabel = !usable && available ? (local != null ? '重新下载' : '留存本机') : null;
  return { usable, available, stateText, downloadLabel };
}

// The store's dependencies as the application offers them: the API client's access and the
// runtime's session owner (kept from the sign-in reply, or from the identity status after a
// restart).
export function appStoreDeps(app: {
  readonly api: { ensureAuth: (options: { force: boolean }) => Promise<unknown>; getToken: () => string };
  readonly runtime: { readonly owner: { readonly accountId: string } | null };
}): StoreDeps {
  return {
    ensureAuth: () => app.api.ensureAuth({ force: false }),
    accessToken: () => app.api.getToken(),
    accountId: () => app.runtime.owner?.accountId ?? null,
    native: k_bridge_store,
  };
}
