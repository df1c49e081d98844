// How the classroom service's records become the interface's own records. Every loader uses
// these functions, so one service record always gives the same interface record. Pure: no
// storage, no clock, no network.
import type { CacheEntry } from '../native/records';
import type { SentText } from '../ui/shown-text';

// --- Service records, as far as the interface reads them ---

export interface ServiceClass {
  readonly id: string;
  readonly name: string;
  readonly number: string;
  readonly subject?: string | null;
  readonly joinedAt?: string | null;
  readonly teacherCount?: number;
}

export interface ServicePerson {
  readonly id?: string;
  readonly displayName?: string;
}

export interface ServiceTeacher {
  readonly id: string;
  readonly teacherNumber?: string | null;
  readonly displayName?: string | null;
  readonly defaultSubject?: string | null;
}

export interface ServiceRoster {
  readonly revision?: number | string | null;
  readonly students?: readonly unknown[] | null;
  readonly privacyDeletions?: PrivacyDeletions | null;
  readonly updatedAt?: string | null;
  readonly updatedBy?: ServicePerson | null;
}

export interface ServiceRosterHistoryEntry {
  readonly id: string;
  readonly resultingRevision: number;
  readonly createdAt: string;
  readonly teacher?: ServicePerson | null;
  readonly label?: string;
  readonly studentCount?: number;
}

export interface ServiceDelivery {
  readonly receiverInstanceId?: string | null;
  readonly deliveredAt?: string | null;
  readonly displayedAt?: string | null;
  readonly acknowledgedAt?: string | null;
  readonly dismissedAt?: string | null;
  readonly spokenAt?: string | null;
  readonly audioStatus?: string | null;
  readonly audioError?: string | null;
}

export interface ServiceCall {
  readonly id: string;
  readonly classId: string;
  readonly content?: string;
  readonly revision?: number;
  readonly expiresMinutes?: number;
  readonly students?: readonly unknown[] | null;
  readonly teacher?: ServicePerson | null;
  readonly location?: string | null;
  readonly speechRequested?: unknown;
  readonly createdAt?: string | null;
  readonly expiresAt?: string | null;
  readonly scheduledAt?: string | null;
  readonly cancelledAt?: string | null;
  readonly arrivedAt?: string | null;
  readonly scheduleState?: string | null;
  readonly reason?: string | null;
  readonly deliveries?: readonly ServiceDelivery[] | null;
}

export interface ServiceVersion {
  readonly id: string;
  readonly number: number;
  readonly sizeBytes?: number | null;
  readonly originalName?: string;
  readonly sha256?: string;
  readonly mediaType?: string;
  readonly uploadedAt?: string | null;
  readonly transferExpiresAt?: string | null;
  readonly transferAvailable?: boolean | null;
}

export interface ServiceClassroomDownload {
  readonly status?: string | null;
  readonly progress?: number | null;
  readonly attemptId?: string | null;
  readonly attemptNumber?: number | null;
  readonly errorCode?: string | null;
}

export interface ServicePublication {
  readonly id: string;
  readonly classId: string;
  readonly coursewareId: string;
  readonly title: string;
  readonly subject: string;
  readonly owner?: ServicePerson | null;
  readonly lessonDate?: string | null;
  readonly updatedAt?: string | null;
  readonly version: ServiceVersion;
  readonly classroom?: ServiceClassroomDownload | null;
}

// --- Interface records ---

export interface ClassRecord {
  readonly id: string;
  readonly name: SentText;
  readonly number: SentText;
  readonly subject: SentText;
  readonly joinedAt: string | null;
}

export interface BoundClassroomRecord extends ClassRecord {
  readonly teacherCount: number;
  readonly cacheLimit: number;
}

export interface TeacherProfile {
  readonly id: string;
  readonly teacherNumber: SentText;
  readonly name: SentText;
  readonly subject: SentText;
  readonly [other: string]: unknown;
}

export interface PrivacyDeletions {
  readonly studentIds: readonly string[];
  readonly callIds: readonly string[];
}

export interface RosterHistoryEntry {
  readonly id: string;
  readonly revision: number;
  readonly at: string;
  readonly teacher: SentText;
  readonly teacherId: string;
  readonly label: SentText;
  readonly studentCount: number | undefined;
}

export interface RosterRecord {
  readonly revision: number;
  readonly students: readonly unknown[];
  readonly privacyDeletions: PrivacyDeletions;
  readonly updatedAt: string | null;
  readonly updatedBy: SentText;
  readonly history: readonly RosterHistoryEntry[];
}

export interface DeliveryPatch {
  readonly receiverId: string;
  readonly deliveredAt: number | null;
  readonly displayedAt: number | null;
  readonly ackAt: number | null;
  readonly dismissedAt: number | null;
  readonly spokenAt: number | null;
  readonly audioStatus: string;
  readonly audioError: SentText;
}

export interface CallRecord extends DeliveryPatch {
  readonly id: string;
  readonly classId: string;
  readonly content: SentText;
  readonly revision: number | undefined;
  readonly expiresMinutes: number | undefined;
  readonly className: SentText;
  readonly classNumber: SentText;
  readonly students: readonly unknown[];
  readonly teacherId: string;
  readonly teacherName: SentText;
  readonly location: SentText;
  readonly speechRequested: boolean;
  readonly createdAt: number | null;
  readonly expiresAt: number | null;
  readonly scheduledAt: number | null;
  readonly cancelledAt: number | null;
  readonly arrivedAt: number | null;
  readonly scheduleState: string | null;
  readonly reason: string | null;
}

export type CoursewareStatus =
  | 'ready'
  | 'queued'
  | 'downloading'
  | 'verifying'
  | 'failed'
  | 'offline'
  | 'paused'
  | 'update'
  | 'expired'
  | 'evicted';

export type SubjectTheme =
  | 'math'
  | 'chinese'
  | 'english'
  | 'physics'
  | 'chemistry'
  | 'biology'
  | 'geography'
  | 'history'
  | 'default';

export interface CoursewareFile {
  readonly id: string;
  readonly publicationId: string;
  readonly coursewareId: string;
  readonly title: SentText;
  readonly subject: SentText;
  readonly versionId: string;
  readonly teacher: SentText;
  readonly ownerId: string;
  readonly date: SentText;
  readonly size: string;
  readonly sizeMB: number;
  readonly sizeBytes: number;
  readonly originalName: SentText;
  readonly sha256: string;
  readonly mediaType: string;
  readonly uploadedAt: string | null;
  readonly version: number;
  readonly transferExpiresAt: string | null;
  readonly transferAvailable: boolean;
  readonly status: CoursewareStatus;
  readonly progress: number;
  readonly serverDownloadStatus: string;
  readonly serverDownloadProgress: number;
  readonly serverDownloadAttemptId: string | null;
  readonly serverDownloadAttemptNumber: number;
  readonly theme: SubjectTheme;
  readonly classIds: readonly string[];
  readonly localPath: string;
  readonly openingPreviousVersion: boolean;
  readonly cachedVersionId: string;
  readonly previousLocalPath: string;
  readonly downloadErrorCode: string;
  // The last failure's text, kept by the classroom's download queue.
  readonly downloadErrorMessage?: string;
  // True while the cache could not be listed; the item keeps its last known file.
  readonly cacheCheckFailed: boolean;
}

// --- Shared rules ---

// A service date-time text as epoch milliseconds; missing or unreadable gives null.
export function toMillis(text: string | null | undefined): number | null {
  if (text == null || text === '') return null;
  const value = Date.parse(text);
  return Number.isFinite(value) ? value : null;
}

const k_gib = 1_073_741_824;
const k_mib = 1_048_576;

export function sizeText(bytes: number | null | undefined): string {
  const value = typeof bytes === 'number' && Number.isFinite(bytes) ? bytes : 0;
  if (value >= k_gib) return `${(value / k_gib).toFixed(2)} GB`;
  if (value >= k_mib) return `${(value / k_mib).toFixed(1)} MB`;
  if (value >= 1024) return `${Math.round(value / 1024)} KB`;
  return `${value} B`;
}

const k_same_statuses = new Set(['queued', 'downloading', 'verifying', 'failed', 'offline', 'paused']);

export function mapServiceStatus(status: string | null | undefined): CoursewareStatus {
  if (status === 'downloaded') return 'ready';
  if (status != null && k_same_statuses.has(status)) return status as CoursewareStatus;
  return 'queued';
}

const k_themes: Readonly<Record<string, SubjectTheme>> = {
  数学: 'math',
  语文: 'chinese',
  英语: 'english',
  外语: 'english',
  物理: 'physics',
  化学: 'chemistry',
  生物: 'biology',
  地理: 'geography',
  历史: 'history',
  政治: 'history',
};

export function subjectTheme(subject: string | null | undefined): SubjectTheme {
  return (subject != null && Object.hasOwn(k_themes, subject) ? k_themes[subject] : undefined) ?? 'default';
}

// --- Classes and teachers ---

export function mapClass(service: ServiceClass): ClassRecord {
  return {
    id: service.id,
    name: service.name,
    number: service.number,
    subject: service.subject ?? '',
    joinedAt: service.joinedAt ?? null,
  };
}

export function mapBoundClassroom(service: ServiceClass, cacheLimit: number): BoundClassroomRecord {
  return { ...mapClass(service), teacherCount: service.teacherCount ?? 0, cacheLimit };
}

// The prior profile's own fields survive only when it is the same teacher's.
export function mapTeacher(teacher: ServiceTeacher, prior?: TeacherProfile | null): TeacherProfile {
  const kept = prior != null && prior.id === teacher.id ? prior : null;
  return {
    ...kept,
    id: teacher.id,
    teacherNumber: teacher.teacherNumber ?? kept?.teacherNumber ?? '',
    name: teacher.displayName ?? '',
    subject: teacher.defaultSubject ?? '',
  };
}

// --- Rosters ---

export function mapRoster(
  roster: ServiceRoster,
  history: readonly ServiceRosterHistoryEntry[] | null | undefined,
): RosterRecord {
  const revision = Number(roster.revision ?? 0);
  return {
    revision: Number.isFinite(revision) ? revision : 0,
    students: roster.students ?? [],
    privacyDeletions: roster.privacyDeletions ?? { studentIds: [], callIds: [] },
    updatedAt: roster.updatedAt ?? null,
    updatedBy: roster.updatedBy?.displayName ?? '',
    history: (history ?? []).map((entry) => ({
      id: entry.id,
      revision: entry.resultingRevision,
      at: entry.createdAt,
      teacher: entry.teacher?.displayName ?? '',
      teacherId: entry.teacher?.id ?? '',
      label: entry.label,
      studentCount: entry.studentCount,
    })),
  };
}

// --- Calls ---

export function mapDelivery(delivery: ServiceDelivery): DeliveryPatch {
  return {
    receiverId: delivery.receiverInstanceId ?? '',
    deliveredAt: toMillis(delivery.deliveredAt),
    displayedAt: toMillis(delivery.displayedAt),
    ackAt: toMillis(delivery.acknowledgedAt),
    dismissedAt: toMillis(delivery.dismissedAt),
    spokenAt: toMillis(delivery.spokenAt),
    audioStatus: delivery.audioStatus ?? 'not_requested',
    audioError: delivery.audioError ?? '',
  };
}

export function applyDelivery(call: CallRecord, delivery: ServiceDelivery): CallRecord {
  return { ...call, ...mapDelivery(delivery) };
}

export function mapCall(call: ServiceCall, classes: readonly ClassRecord[]): CallRecord {
  const owner = classes.find((item) => item.id === call.classId);
  const delivery = call.deliveries?.[0];
  const speechRequested = call.speechRequested === true;
  return {
    id: call.id,
    classId: call.classId,
    content: call.content,
    revision: call.revision,
    expiresMinutes: call.expiresMinutes,
    className: owner?.name ?? '',
    classNumber: owner?.number ?? '',
    students: call.students ?? [],
    teacherId: call.teacher?.id ?? '',
    teacherName: call.teacher?.displayName ?? '',
    location: call.location ?? '',
    speechRequested,
    createdAt: toMillis(call.createdAt),
    expiresAt: toMillis(call.expiresAt),
    scheduledAt: toMillis(call.scheduledAt),
    cancelledAt: toMillis(call.cancelledAt),
    arrivedAt: toMillis(call.arrivedAt),
    scheduleState: call.scheduleState ?? null,
    reason: call.reason ?? null,
    receiverId: delivery?.receiverInstanceId ?? '',
    deliveredAt: toMillis(delivery?.deliveredAt),
    displayedAt: toMillis(delivery?.displayedAt),
    ackAt: toMillis(delivery?.acknowledgedAt),
    dismissedAt: toMillis(delivery?.dismissedAt),
    spokenAt: toMillis(delivery?.spokenAt),
    audioStatus: delivery?.audioStatus ?? (speechRequested ? 'pending' : 'not_requested'),
    audioError: delivery?.audioError ?? '',
  };
}

export function mapCalls(calls: readonly ServiceCall[], classes: readonly ClassRecord[]): CallRecord[] {
  return calls.map((call) => mapCall(call, classes));
}

// --- Courseware ---

export interface PublicationOptions {
  readonly cacheEntries?: readonly CacheEntry[];
  // The classroom computer's loads: a version the service calls downloaded but that this
  // computer no longer holds is shown as cleared from the cache.
  readonly localCache?: boolean;
}

function newestOtherVersion(entries: readonly CacheEntry[], publicationId: string, versionId: string) {
  let newest: CacheEntry | undefined;
  for (const entry of entries) {
    if (entry.publicationId !== publicationId || entry.versionId === versionId) continue;
    if (newest == null || entry.downloadedAt > newest.downloadedAt) newest = entry;
  }
  return newest;
}

export function mapPublication(publication: ServicePublication, options: PublicationOptions = {}): CoursewareFile {
  const version = publication.version;
  const download = publication.classroom ?? {};
  const entries = options.cacheEntries ?? [];
  const current = entries.find((entry) => entry.publicationId === publication.id && entry.versionId === version.id);
  const other = newestOtherVersion(entries, publication.id, version.id);
  const mapped = mapServiceStatus(download.status);
  const transferAvailable = version.transferAvailable !== false;

  let status: CoursewareStatus = mapped;
  if (current != null) status = 'ready';
  else if (!transferAvailable && other == null) status = 'expired';
  else if (other != null && (mapped === 'queued' || mapped === 'ready')) status = 'update';
  else if (options.localCache === true && mapped === 'ready') status = 'evicted';

  let progress = download.progress ?? 0;
  if (current != null) progress = 100;
  else if (status === 'evicted') progress = 0;

  const sizeBytes = version.sizeBytes ?? 0;
  const cached = current ?? other;
  return {
    id: publication.id,
    publicationId: publication.id,
    coursewareId: publication.coursewareId,
    title: publication.title,
    subject: publication.subject,
    versionId: version.id,
    teacher: publication.owner?.displayName ?? '',
    ownerId: publication.owner?.id ?? '',
    date: publication.lessonDate ?? null,
    size: sizeText(sizeBytes),
    sizeMB: sizeBytes / k_mib,
    sizeBytes,
    originalName: version.originalName ?? '',
    sha256: version.sha256 ?? '',
    mediaType: version.mediaType ?? '',
    uploadedAt: version.uploadedAt ?? publication.updatedAt ?? null,
    version: version.number,
    transferExpiresAt: version.transferExpiresAt ?? null,
    transferAvailable,
    status,
    progress,
    serverDownloadStatus: download.status ?? 'queued',
    serverDownloadProgress: download.progress ?? 0,
    serverDownloadAttemptId: download.attemptId ?? null,
    serverDownloadAttemptNumber: download.attemptNumber ?? 0,
    theme: subjectTheme(publication.subject),
    classIds: [publication.classId],
    localPath: cached?.localPath ?? '',
    openingPreviousVersion: current == null && other != null,
    cachedVersionId: cached?.versionId ?? '',
    previousLocalPath: other?.localPath ?? '',
    downloadErrorCode: download.errorCode ?? '',
    cacheCheckFailed: false,
  };
}

export function mapPublications(
  publications: readonly ServicePublication[],
  options: PublicationOptions = {},
): CoursewareFile[] {
  return publications.map((publication) => mapPublication(publication, options));
}

// Replaces the files of class `classId` by `files`: files that list it lose it, files left
// with no class go, files of other classes stay, the new list is appended.
export function replaceClassFiles(
  current: readonly CoursewareFile[],
  classId: string,
  files: readonly CoursewareFile[],
): CoursewareFile[] {
  const kept: CoursewareFile[] = [];
  for (const file of current) {
    if (!file.classIds.includes(classId)) {
      kept.push(file);
      continue;
    }
    const classIds = file.classIds.filter((id) => id !== classId);
    if (classIds.length > 0) kept.push({ ...file, classIds });
  }
  return [...kept, ...files];
}

export interface DownloadProgressDetails {
  readonly publicationId?: string | null;
  readonly versionId?: string | null;
  readonly attemptId?: string | null;
  readonly attemptNumber?: number | null;
  readonly status?: string | null;
  readonly progress?: number | null;
}

type AttemptRule = { readonly kind: 'none' } | { readonly kind: 'attempt'; readonly id: string | null; readonly number: number } | { readonly kind: 'invalid' };

function attemptOf(details: DownloadProgressDetails): AttemptRule {
  if (details.attemptNumber == null && details.attemptId == null) return { kind: 'none' };
  const number = details.attemptNumber ?? 0;
  if (!Number.isSafeInteger(number) || number < 0) return { kind: 'invalid' };
  const id = details.attemptId ?? null;
  if (number > 0 && typeof id !== 'string') return { kind: 'invalid' };
  return { kind: 'attempt', id, number };
}

// Applies a realtime download-progress report of class `classId` (null: any class) to the
// matching files; reports of an older attempt than the file's are ignored. Answers the same
// list when nothing changed, so nothing re-renders.
export function applyDownloadProgress(
  files: readonly CoursewareFile[],
  classId: string | null,
  details: DownloadProgressDetails,
): readonly CoursewareFile[] {
  const publicationId = details.publicationId;
  if (publicationId == null || publicationId === '') return files;
  const attempt = attemptOf(details);
  if (attempt.kind === 'invalid') return files;

  let changed = false;
  const next = files.map((file) => {
    if (file.publicationId !== publicationId) return file;
    if (classId != null && !file.classIds.includes(classId)) return file;
    if (details.versionId && file.versionId && details.versionId !== file.versionId) return file;

    let attemptId = file.serverDownloadAttemptId;
    let attemptNumber = file.serverDownloadAttemptNumber;
    if (attempt.kind === 'attempt') {
      if (attempt.number < file.serverDownloadAttemptNumber) return file;
      if (attempt.number === file.serverDownloadAttemptNumber && attempt.id !== file.serverDownloadAttemptId) return file;
      attemptId = attempt.id;
      attemptNumber = attempt.number;
    } else if (file.serverDownloadAttemptNumber !== 0 || file.serverDownloadAttemptId != null) {
      return file;
    }

    const serverStatus = details.status ?? file.serverDownloadStatus ?? 'queued';
    const progress =
      typeof details.progress === 'number' && Number.isFinite(details.progress)
        ? Math.min(100, Math.max(0, details.progress))
        : (file.serverDownloadProgress ?? file.progress ?? 0);
    const status = mapServiceStatus(serverStatus);
    if (
      file.status === status &&
      file.progress === progress &&
      file.serverDownloadStatus === serverStatus &&
      file.serverDownloadProgress === progress &&
      file.serverDownloadAttemptId === attemptId &&
      file.serverDownloadAttemptNumber === attemptNumber
    )
      return file;
    changed = true;
    return {
      ...file,
      status,
      progress,
      serverDownloadStatus: serverStatus,
      serverDownloadProgress: progress,
      serverDownloadAttemptId: attemptId,
      serverDownloadAttemptNumber: attemptNumber,
    };
  });
  return changed ? next : files;
}
