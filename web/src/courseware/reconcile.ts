// How a courseware item's download status follows what the native cache really holds: the
// reconciliation with a listing, the repair of files that vanished from the cache, and what an
// item keeps when the cache could not be listed. Pure functions shared by the loads and the
// download queue.
import type { CacheEntry } from '../native/records';
import type { CoursewareFile, CoursewareStatus } from '../data/service-records';

const k_kept_with_previous: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying', 'paused', 'failed', 'offline']);
const k_kept_without_cache: ReadonlySet<CoursewareStatus> = new Set([
  'queued',
  'downloading',
  'verifying',
  'paused',
  'failed',
  'offline',
]);
const k_progress_kept: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying', 'paused']);
const k_repaired: ReadonlySet<CoursewareStatus> = new Set(['ready', 'queued', 'offline']);

function publicationOf(item: CoursewareFile): string {
  return item.publicationId || item.id;
}

export function reconcileItem(item: CoursewareFile, entries: readonly CacheEntry[]): CoursewareFile {
  const publicationId = publicationOf(item);
  const exact = entries.find((entry) => entry.publicationId === publicationId && entry.versionId === item.versionId);
  let latest: CacheEntry | undefined;
  for (const entry of entries) {
    if (entry.publicationId !== publicationId) continue;
    if (latest == null || entry.downloadedAt > latest.downloadedAt) latest = entry;
  }
  const base = { ...item, cacheCheckFailed: false };
  if (exact != null) {
    return {
      ...base,
      status: 'ready',
      progress: 100,
      localPath: exact.localPath,
      cachedVersionId: exact.versionId,
      previousLocalPath: '',
      openingPreviousVersion: false,
    };
  }
  if (latest != null) {
    return {
      ...base,
      status: k_kept_with_previous.has(item.status) ? item.status : 'update',
      localPath: latest.localPath,
      cachedVersionId: latest.versionId,
      previousLocalPath: latest.localPath,
      openingPreviousVersion: true,
    };
  }
  let status: CoursewareStatus;
  if (!item.transferAvailable) status = 'expired';
  else status = k_kept_without_cache.has(item.status) ? item.status : 'evicted';
  return {
    ...base,
    status,
    progress: k_progress_kept.has(status) ? item.progress : 0,
    localPath: '',
    cachedVersionId: '',
    previousLocalPath: '',
    openingPreviousVersion: false,
  };
}

// A file that vanished from the cache is fetched again instead of being shown as cleared.
export function repairMissing(reconciled: CoursewareFile, before: CoursewareFile | undefined): CoursewareFile {
  if (reconciled.status !== 'evicted' || before == null) return reconciled;
  if (!k_repaired.has(before.status) || before.versionId !== reconciled.versionId) return reconciled;
  return { ...reconciled, status: 'queued', progress: 0 };
}

function sameClassSet(a: readonly string[], b: readonly string[]): boolean {
  if (a.length === 0 || a.length !== b.length) return false;
  const set = new Set(a);
  return b.every((id) => set.has(id)) && new Set(b).size === set.size;
}

// When the cache could not be listed, an item keeps what it showed only when it is plainly
// the same file: the same classes, version and (where both are known) digest.
export function keepOnFailedListing(item: CoursewareFile, previous: CoursewareFile | undefined): CoursewareFile {
  const keeps =
    previous != null &&
    sameClassSet(item.classIds, previous.classIds) &&
    item.versionId === previous.versionId &&
    previous.localPath !== '' &&
    previous.cachedVersionId !== '' &&
    !(item.sha256 !== '' && previous.sha256 !== '' && item.sha256 !== previous.sha256);
  if (!keeps || previous == null) return { ...item, cacheCheckFailed: true };
  return {
    ...item,
    status: previous.status,
    progress: previous.progress,
    localPath: previous.localPath,
    previousLocalPath: previous.previousLocalPath,
    cachedVersionId: previous.cachedVersionId,
    openingPreviousVersion: previous.openingPreviousVersion,
    cacheCheckFailed: true,
  };
}

function previousOf(previous: readonly CoursewareFile[]): Map<string, CoursewareFile> {
  const map = new Map<string, CoursewareFile>();
  for (const item of previous) map.set(publicationOf(item), item);
  return map;
}

// The loads' rule for files already mapped against the listing: vanished files are queued
// again, and when the cache could not be listed every item is marked and keeps what the same
// file showed before.
export function applyLoadRules(
  mapped: readonly CoursewareFile[],
  listed: boolean,
  previous: readonly CoursewareFile[],
): CoursewareFile[] {
  const before = previousOf(Array.isArray(previous) ? previous : []);
  const repaired = mapped.map((item) => repairMissing(item, before.get(publicationOf(item))));
  if (listed) return repaired;
  return repaired.map((item) => keepOnFailedListing(item, before.get(publicationOf(item))));
}
