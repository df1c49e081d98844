// Deleting a teacher account without ever leaving a half-done state behind. From the moment
// before the service is asked until the local clean-up is finished, a recovery record in local
// storage ("qv-teacher-delete-pending:" + teacher id) says how far the deletion got, so that a
// crash, a lost network or a closed program is confirmed and finished at the next start.
//
// What a failure leaves behind:
// - a record that cannot be written (or read back identical) stops the deletion before the
//   request is sent: nothing happened at the service;
// - a refused deletion (wrong password or teacher number) removes the record this attempt made;
//   every other failed request keeps it, after asking the service whether the deletion took;
// - once the service deleted the account the record is marked `remoteDeleted`; a failure of
//   the local part keeps it marked, and the next attempt or start purges without the service;
// - the purge removes the teacher's snapshot, teaching backups and tool entries, then flushes
//   the protected store; any failure leaves the record for another pass.
import { isObject } from '../api/errors';
import { k_teacher_workspace_key } from '../data/teacher-snapshot';
import { k_deletion_pending_prefix } from '../identity/runtime';
import type { StorageFacade } from '../storage/facade';
import { backupKey } from '../tools/framework/cloud-sync';
import { k_tools_document_key, readToolDocument } from '../tools/framework/document';
import { purgeTeacherToolData } from '../tools/framework/operations';
import { k_tools_lock, type NamedLocks } from '../tools/framework/tool-store';

export const k_code_deletion_storage_failed = 'ACCOUNT_DELETION_STORAGE_FAILED';
export const k_msg_deletion_storage_failed = '本机注销恢复记录无法安全保存，请检查可用空间后重试。';
export const k_msg_record_invalid = '注销恢复记录格式无效。';
export const k_msg_record_not_read_back = '注销恢复记录写入后未能读回。';
export const k_msg_record_changed = '注销恢复记录已变化，请重试。';
export const k_msg_record_not_removed = '注销恢复记录未能清除。';
export const k_code_purge_failed = 'ACCOUNT_DATA_PURGE_FAILED';
export const k_msg_purge_failed = '账号已注销，本机资料清理尚未完成，请重试。';
export const k_msg_backup_not_removed = '本机教学备份未能清除。';
export const k_msg_record_other_teacher = '注销恢复记录与当前教师不一致，请重新打开账号设置。';
export const k_msg_confirm_incomplete = '请完整输入当前教师号，并确认已了解注销后果。';
export const k_msg_account_deleted = '教师账号已注销';
export const k_confirmation_deleted = 'deleted';
export const k_backed_up_tools = ['teaching.timetable', 'teaching.memos', 'teaching.plans'] as const;
export const k_recovery_workers = 2;

const k_refusals = new Set(['CURRENT_PASSWORD_INCORRECT', 'TEACHER_NUMBER_MISMATCH']);
const k_uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/iu;

export interface PendingDeletion {
  readonly teacherId: string;
  readonly receiptKey: string;
  readonly createdAt: number;
  readonly remoteDeleted?: boolean;
}

// Local storage as the records need it: keys by index and by enumeration.
export type DeletionStorage = Pick<Storage, 'getItem' | 'setItem' | 'removeItem' | 'key' | 'length'>;

// A failure with the code the dialog and the start-up tell apart, and the specific text as cause.
export class AccountDeletionError extends Error {
  readonly code: string;
  constructor(message: string, code: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.code = code;
  }
}

function storageFailure(cause: unknown): AccountDeletionError {
  return new AccountDeletionError(k_msg_deletion_storage_failed, k_code_deletion_storage_failed, cause);
}

function purgeFailure(cause: unknown): AccountDeletionError {
  return new AccountDeletionError(k_msg_purge_failed, k_code_purge_failed, cause);
}

export function recordKey(teacherId: string): string {
  return k_deletion_pending_prefix + teacherId;
}

export function isValidRecord(value: unknown, teacherId: string): value is PendingDeletion {
  if (!isObject(value)) return false;
  if (typeof value.teacherId !== 'string' || value.teacherId === '' || value.teacherId !== teacherId) return false;
  if (typeof value.receiptKey !== 'string' || !k_uuid.test(value.receiptKey)) return false;
  return value.remoteDeleted === undefined || typeof value.remoteDeleted === 'boolean';
}

// Runs a record operation, turning every failure into the one storage error.
function guarded<T>(work: () => T): T {
  try {
    return work();
  } catch (cause) {
    throw storageFailure(cause instanceof Error ? cause : new Error(String(cause)));
  }
}

function readStored(local: DeletionStorage, teacherId: string): PendingDeletion | null {
  const text = local.getItem(recordKey(teacherId));
  if (text == null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(k_msg_record_invalid);
  }
  if (!isValidRecord(value, teacherId)) throw new Error(k_msg_record_invalid);
  return value;
}

function writeStored(local: DeletionStorage, record: PendingDeletion): void {
  if (!isValidRecord(record, record.teacherId)) throw new Error(k_msg_record_invalid);
  const text = JSON.stringify(record);
  local.setItem(recordKey(record.teacherId), text);
  if (local.getItem(recordKey(record.teacherId)) !== text) throw new Error(k_msg_record_not_read_back);
}

export function readPendingDeletion(local: DeletionStorage, teacherId: string): PendingDeletion | null {
  return guarded(() => readStored(local, teacherId));
}

export function writePendingDeletion(local: DeletionStorage, record: PendingDeletion): void {
  guarded(() => writeStored(local, record));
}

export function markRemoteDeleted(local: DeletionStorage, record: PendingDeletion): PendingDeletion {
  return guarded(() => {
    const stored = readStored(local, record.teacherId);
    if (stored == null || stored.receiptKey !== record.receiptKey) throw new Error(k_msg_record_changed);
    if (stored.remoteDeleted === true) return stored;
    const marked = { ...stored, remoteDeleted: true };
    writeStored(local, marked);
    return marked;
  });
}

export function removePendingDeletion(local: DeletionStorage, record: PendingDeletion): void {
  guarded(() => {
    const key = recordKey(record.teacherId);
    const text = local.getItem(key);
    if (text == null) return;
    let stored: unknown = null;
    try {
      stored = JSON.parse(text);
    } catch {
      stored = null;
    }
    if (!isObject(stored) || stored.receiptKey !== record.receiptKey) throw new Error(k_msg_record_changed);
    local.removeItem(key);
    if (local.getItem(key) != null) throw new Error(k_msg_record_not_removed);
  });
}

// The teacher ids with a record. Keys are gathered by index and by enumeration, since a storage
// that hides keys from one of the two must still not hide a pending deletion.
export function listPendingDeletions(local: DeletionStorage): string[] {
  try {
    const keys = new Set<string>();
    for (let index = 0; index < local.length; index += 1) {
      const key = local.key(index);
      if (key != null) keys.add(key);
    }
    for (const key of Object.keys(local)) keys.add(key);
    return [...keys].filter((key) => key.startsWith(k_deletion_pending_prefix)).map((key) => key.slice(k_deletion_pending_prefix.length));
  } catch {
    return [];
  }
}

// --- local purge -------------------------------------------------------------------------------

export interface PurgeDeps {
  readonly storage: StorageFacade;
  readonly locks: NamedLocks;
}

function removeOwnSnapshot(storage: StorageFacade, teacherId: string): void {
  const text = storage.getItem(k_teacher_workspace_key);
  if (text == null) return;
  let owner: unknown = null;
  try {
    const stored: unknown = JSON.parse(text);
    owner = isObject(stored) && isObject(stored.owner) ? stored.owner.teacherId : null;
  } catch {
    owner = null;
  }
  if (owner === teacherId) storage.removeItem(k_teacher_workspace_key);
}

function removeBackups(storage: StorageFacade, teacherId: string): void {
  for (const toolId of k_backed_up_tools) {
    const key = backupKey(teacherId, toolId);
    storage.removeItem(key);
    if (storage.getItem(key) != null) throw new Error(k_msg_backup_not_removed);
  }
}

// Inside the tools' lock and on a fresh read, so a tool change in another window is neither
// lost nor able to bring the teacher's entries back.
async function purgeToolDocument(deps: PurgeDeps, teacherId: string): Promise<void> {
  await deps.locks.request(k_tools_lock, async () => {
    if (deps.storage.getItem(k_tools_document_key) == null) return;
    const purged = purgeTeacherToolData(readToolDocument(deps.storage), teacherId);
    // The protected store raises the storage event the tool views reload on.
    deps.storage.setItem(k_tools_document_key, JSON.stringify(purged));
  });
}

export async function purgeTeacherData(deps: PurgeDeps, teacherId: string): Promise<void> {
  try {
    removeOwnSnapshot(deps.storage, teacherId);
    removeBackups(deps.storage, teacherId);
    await purgeToolDocument(deps, teacherId);
    await deps.storage.flush();
  } catch (cause) {
    throw purgeFailure(cause);
  }
}

// --- the deletion ------------------------------------------------------------------------------

export interface DeletionService {
  deleteAccount(currentPassword: string, teacherNumber: string, options: { idempotencyKey: string }): Promise<unknown>;
  confirmAccountDeletion(teacherId: string, receiptKey: string): Promise<unknown>;
}

export interface DeletionRequest {
  readonly teacherId: string;
  readonly teacherNumber: string;
  readonly typedNumber: string;
  readonly password: string;
  readonly accepted: boolean;
  // What the dialog kept from an earlier attempt.
  readonly keptRecord: PendingDeletion | null;
  readonly remoteDeleted: boolean;
}

export interface DeletionDeps {
  readonly local: DeletionStorage;
  readonly service: DeletionService;
  readonly now: () => number;
  readonly newUuid: () => string;
}

// The service's part: answers the record once the service deleted the account.
export async function deleteAtService(deps: DeletionDeps, request: DeletionRequest): Promise<PendingDeletion> {
  const stored = readPendingDeletion(deps.local, request.teacherId);
  const record = stored ?? request.keptRecord;
  if (record != null && record.teacherId !== request.teacherId) throw new Error(k_msg_record_other_teacher);
  if (request.remoteDeleted || record?.remoteDeleted === true) {
    if (record == null) throw storageFailure(new Error(k_msg_record_changed));
    return record;
  }
  const typed = request.typedNumber.trim();
  if (typed === '' || typed !== request.teacherNumber || !request.accepted) throw new Error(k_msg_confirm_incomplete);
  let made = false;
  let current = record;
  if (current == null) {
    current = { teacherId: request.teacherId, receiptKey: deps.newUuid(), createdAt: deps.now() };
    writePendingDeletion(deps.local, current);
    made = true;
  }
  try {
    await deps.service.deleteAccount(request.password, typed, { idempotencyKey: current.receiptKey });
    return current;
  } catch (failure) {
    const code = (failure as { code?: unknown })?.code;
    const status = (failure as { status?: unknown })?.status;
    if (made && status === 403 && typeof code === 'string' && k_refusals.has(code)) {
      removePendingDeletion(deps.local, current);
      throw failure;
    }
    if (await confirmedDeleted(deps.service, current)) return current;
    throw failure;
  }
}

async function confirmedDeleted(service: DeletionService, record: PendingDeletion): Promise<boolean> {
  try {
    const reply = await service.confirmAccountDeletion(record.teacherId, record.receiptKey);
    return isObject(reply) && reply.status === k_confirmation_deleted;
  } catch {
    return false;
  }
}

// The local part (also the retry after a failure there): mark, sign out with the purge, remove.
export interface LocalFinishDeps {
  readonly local: DeletionStorage;
  readonly signOutAndPurge: () => Promise<void>;
}

export async function finishLocally(deps: LocalFinishDeps, record: PendingDeletion): Promise<void> {
  const marked = markRemoteDeleted(deps.local, record);
  await deps.signOutAndPurge();
  removePendingDeletion(deps.local, marked);
}

// --- start-up resumption -----------------------------------------------------------------------

export interface RecoveryDeps {
  readonly local: DeletionStorage;
  readonly service: Pick<DeletionService, 'confirmAccountDeletion'>;
  readonly purge: (teacherId: string) => Promise<void>;
}

async function recoverOne(deps: RecoveryDeps, teacherId: string): Promise<void> {
  const record = readPendingDeletion(deps.local, teacherId);
  if (record == null) return;
  if (record.remoteDeleted !== true && !(await confirmedDeleted(deps.service as DeletionService, record))) return;
  const marked = markRemoteDeleted(deps.local, record);
  await deps.purge(teacherId);
  removePendingDeletion(deps.local, marked);
}

// Every failure only skips its record, which stays for the next start.
export async function recoverPendingDeletions(deps: RecoveryDeps): Promise<void> {
  const queue = listPendingDeletions(deps.local);
  const worker = async () => {
    for (let teacherId = queue.shift(); teacherId !== undefined; teacherId = queue.shift()) {
      await recoverOne(deps, teacherId).catch(() => {});
    }
  };
  const count = Math.min(k_recovery_workers, queue.length);
  await Promise.all(Array.from({ length: count }, worker));
}

// --- what the identity model is given ----------------------------------------------------------

export interface DeletionRuntime {
  readonly storage: StorageFacade;
  readonly api: Pick<DeletionService, 'confirmAccountDeletion'>;
}

export function accountDeletionRuntimeDeps(locks: NamedLocks) {
  const purge = (runtime: DeletionRuntime, teacherId: string) => purgeTeacherData({ storage: runtime.storage, locks }, teacherId);
  return {
    purgeAccountData: purge,
    recoverAccountDeletions: (runtime: DeletionRuntime) =>
      recoverPendingDeletions({
        local: runtime.storage.local as DeletionStorage,
        service: runtime.api,
        purge: (teacherId) => purge(runtime, teacherId),
      }),
  };
}
