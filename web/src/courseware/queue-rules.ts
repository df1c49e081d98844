// The download queue's rules without state: what a usage reading must look like, how much space
// an item still needs, what pruning may remove, which of two download attempts is newer, when a
// receipt goes out and which items the scheduler starts. Pure functions, so each rule can be
// checked by itself.
import type { BoundClassroomRecord, CoursewareFile, CoursewareStatus } from '../data/service-records';
import type { CacheEntry, CacheUsage, PruneRequest, RetainedDownload } from '../native/records';
import { shownText } from '../ui/shown-text';

export const k_code_cache_unavailable = 'CACHE_UNAVAILABLE';
export const k_code_cache_limit = 'CACHE_LIMIT';
export const k_code_attempt_changed = 'DOWNLOAD_ATTEMPT_CHANGED';
export const k_code_attempt_failed = 'DOWNLOAD_ATTEMPT_FAILED';
export const k_code_download_failed = 'DOWNLOAD_FAILED';

export const k_msg_transfer_over = '30天中转已结束。已有本机文件仍可打开，未下载的课件请联系教师重新上传。';
export const k_msg_cache_unavailable = '本机课件缓存暂时无法核验，请稍后同步或重试。';
export const k_msg_usage_invalid = '本机缓存空间核验失败，请重试。';
export const k_msg_size_invalid = '课件大小无效，请重新同步。';
export const k_msg_limit_invalid = '本地缓存上限无效，请在教室管理中重新设置。';
export const k_msg_space_changing = '本地缓存空间正在变化，请稍后重新下载。';
export const k_msg_limit_reached = '本地课件缓存已达到上限，请在教室管理中调整缓存空间。';
export const k_msg_attempt_changed = '下载状态已变化，请先同步课件，再重新下载。';
export const k_msg_no_entry = '下载完成后没有生成本机课件记录。';
export const k_msg_other_version = '下载结果与请求版本不一致，请同步课件后重试。';
export const k_msg_preserved_prefix = '课件已补下载，异常副本已隔离保留：';

export const k_default_limit_gb = 20;
export const k_max_active = 2;
export const k_admission_rounds = 4;
export const k_receipt_step_points = 20;
export const k_receipt_interval_ms = 5000;
export const k_error_message_limit = 240;
export const k_maintenance_interval_ms = 5 * 60_000;

// A failure of admission: the text shown and the code kept on the item.
export class QueueFailure extends Error {
  readonly code: string;
  constructor(message: string, code: string) {
    super(message);
    this.code = code;
  }
}

export function publicationOf(item: { readonly publicationId?: string; readonly id?: string }): string {
  return item.publicationId || item.id || '';
}

export function versionKey(publicationId: string, versionId: string): string {
  return `${publicationId}:${versionId}`;
}

export function receiptKey(publicationId: string, versionId: string, attemptId: string | null): string {
  return `${publicationId}:${versionId}:${attemptId ?? 'legacy'}`;
}

const isCount = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;

// A listing that is no array (or a rejected one) means the cache cannot be checked.
export function validListing(listing: unknown): CacheEntry[] {
  if (!Array.isArray(listing)) throw new QueueFailure(k_msg_cache_unavailable, k_code_cache_unavailable);
  return listing.filter((entry): entry is CacheEntry => entry != null && typeof entry === 'object');
}

export function validUsage(raw: unknown): CacheUsage {
  const invalid = () => new QueueFailure(k_msg_usage_invalid, k_code_cache_limit);
  if (raw == null || typeof raw !== 'object' || Array.isArray(raw)) throw invalid();
  const record = raw as Record<string, unknown>;
  const used = record.usedBytes ?? 0;
  const partial = record.partialBytes ?? 0;
  const quarantine = record.quarantineBytes ?? 0;
  if (!isCount(used) || !isCount(partial) || !isCount(quarantine)) throw invalid();
  if (partial > used || partial + quarantine > used) throw invalid();
  if (!Array.isArray(record.parts)) throw invalid();
  const paths = record.quarantinePaths;
  if (paths !== undefined && !(Array.isArray(paths) && paths.every((path) => typeof path === 'string'))) throw invalid();
  return {
    usedBytes: used,
    partialBytes: partial,
    quarantineBytes: quarantine,
    parts: record.parts as CacheUsage['parts'],
    ...(paths !== undefined ? { quarantinePaths: paths as string[] } : {}),
  };
}

export function cacheLimitBytes(classroom: Pick<BoundClassroomRecord, 'cacheLimit'> | null): number {
  const gigabytes: unknown = classroom?.cacheLimit ?? k_default_limit_gb;
  if (typeof gigabytes !== 'number' || !Number.isFinite(gigabytes) || gigabytes <= 0) {
    throw new QueueFailure(k_msg_limit_invalid, k_code_cache_limit);
  }
  return gigabytes * 1024 ** 3;
}

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

type Sized = Pick<CoursewareFile, 'publicationId' | 'id' | 'versionId' | 'sizeBytes' | 'originalName'>;

// The bytes an item still needs: its size minus what its partial download already holds.
export function spaceNeeded(item: Sized, usage: CacheUsage | null): number {
  const size = item.sizeBytes;
  if (!isCount(size)) throw new QueueFailure(k_msg_size_invalid, k_code_cache_limit);
  const publicationId = publicationOf(item);
  const extension = extensionOf(shownText(item.originalName));
  const part = usage?.parts.find(
    (candidate) =>
      candidate != null &&
      candidate.publicationId === publicationId &&
      candidate.versionId === item.versionId &&
      candidate.extension === extension &&
      isCount(candidate.sizeBytes) &&
      candidate.sizeBytes <= size,
  );
  return size - (part?.sizeBytes ?? 0);
}

// The need of every reserved download whose version is not yet in the listing.
export function reservedNeed(reserved: Iterable<Sized>, entries: readonly CacheEntry[], usage: CacheUsage | null): number {
  let total = 0;
  for (const item of reserved) {
    const publicationId = publicationOf(item);
    if (entries.some((entry) => entry.publicationId === publicationId && entry.versionId === item.versionId)) continue;
    try {
      total += spaceNeeded(item, usage);
    } catch {
      // An item reserved with a valid size keeps it; nothing to add otherwise.
    }
  }
  return total;
}

export interface PruneLists {
  readonly protectedVersionIds: string[];
  readonly retainedVersionIds?: string[];
  readonly retainedDownloads?: RetainedDownload[];
}

// Versions of running downloads are always protected; versions the class still wants are
// retained only once a complete sync of this class under this identity said which they are.
export function pruneLists(items: readonly CoursewareFile[], active: ReadonlySet<string>, retainedAllowed: boolean): PruneLists {
  const protectedIds = new Set<string>();
  for (const item of items) {
    if (!active.has(publicationOf(item))) continue;
    if (item.versionId) protectedIds.add(item.versionId);
    if (item.cachedVersionId) protectedIds.add(item.cachedVersionId);
  }
  if (!retainedAllowed) return { protectedVersionIds: [...protectedIds] };
  const versions = new Set<string>();
  const downloads = new Map<string, RetainedDownload>();
  for (const item of items) {
    if (item.transferAvailable === false) continue;
    const publicationId = publicationOf(item);
    versions.add(item.versionId);
    downloads.set(versionKey(publicationId, item.versionId), { publicationId, versionId: item.versionId });
  }
  return { protectedVersionIds: [...protectedIds], retainedVersionIds: [...versions], retainedDownloads: [...downloads.values()] };
}

export function pruneRequest(maxBytes: number, lists: PruneLists): PruneRequest {
  return { maxBytes: Math.max(0, maxBytes), ...lists };
}

export interface Attempt {
  readonly id: string | null;
  readonly number: number;
}

export function attemptOf(item: Pick<CoursewareFile, 'serverDownloadAttemptId' | 'serverDownloadAttemptNumber'>): Attempt {
  return { id: item.serverDownloadAttemptId ?? null, number: item.serverDownloadAttemptNumber ?? 0 };
}

// Whether attempt `a` is newer than attempt `b`.
export function newerAttempt(a: Attempt, b: Attempt): boolean {
  if (a.number > b.number) return true;
  if (a.id != null && b.id == null) return true;
  return a.number === b.number && a.id !== b.id;
}

export interface ReceiptState {
  readonly status: string;
  readonly progress: number;
  readonly reportedAt: number;
}

export const k_receipt_initial: ReceiptState = { status: '', progress: -10, reportedAt: 0 };
const k_always_sent: ReadonlySet<string> = new Set(['downloaded', 'failed', 'offline', 'paused']);

export function receiptProgress(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.min(100, Math.max(0, Math.round(progress)));
}

// Whether a receipt goes out, given the last one of its key.
export function shouldSendReceipt(last: ReceiptState, status: string, progress: number, force: boolean, now: number): boolean {
  if (last.status === 'downloaded') return false;
  if (status === last.status && progress <= last.progress) return false;
  if (force || status !== last.status || k_always_sent.has(status)) return true;
  if (status === 'downloading') {
    return progress - last.progress >= k_receipt_step_points || now - last.reportedAt >= k_receipt_interval_ms;
  }
  return true;
}

const k_auto_started: ReadonlySet<CoursewareStatus> = new Set(['queued', 'update', 'offline']);
const k_running: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying']);

// A transfer shown as running that no start of this queue runs: the status came from the
// service, reported by an earlier run of the program that ended mid-download (quit, killed,
// switched off, page reloaded) and took its task along. Nothing would ever move it again, and
// neither its card nor pause can act on it; the partial file is still there, so it waits like a
// queued item and its start resumes from that file. A version this queue started itself is left
// alone: its status is that start's to set.
export function orphanedTransfer(item: CoursewareFile, active: ReadonlySet<string>, startedHere: ReadonlySet<string>): boolean {
  if (!k_running.has(item.status)) return false;
  const publicationId = publicationOf(item);
  return !active.has(publicationId) && !startedHere.has(versionKey(publicationId, item.versionId));
}

// The items the scheduler starts now: waiting or orphaned ones, in list order, not yet cached
// in their version, not running and not held back, as many as slots are free.
export function itemsToStart(
  items: readonly CoursewareFile[],
  active: ReadonlySet<string>,
  suppressed: ReadonlySet<string>,
  startedHere: ReadonlySet<string>,
): CoursewareFile[] {
  const free = k_max_active - active.size;
  if (free <= 0) return [];
  const chosen: CoursewareFile[] = [];
  const seen = new Set<string>();
  for (const item of items) {
    if (chosen.length >= free) break;
    const publicationId = publicationOf(item);
    if (!k_auto_started.has(item.status) && !orphanedTransfer(item, active, startedHere)) continue;
    if (item.localPath && item.cachedVersionId === item.versionId) continue;
    if (active.has(publicationId) || seen.has(publicationId)) continue;
    if (suppressed.has(versionKey(publicationId, item.versionId))) continue;
    seen.add(publicationId);
    chosen.push(item);
  }
  return chosen;
}

// The parent folder name of a quarantined copy: its publication.
export function quarantineOwner(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts.length >= 2 ? (parts[parts.length - 2] ?? '') : '';
}
