// The records that cross the boundary between the web interface and the native side, as the
// interface reads and sends them. Keys are the native side's camelCase keys, kept exactly.

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface AutostartStatus {
  readonly registered: boolean;
  readonly targetMatches: boolean;
  readonly windowsDisabled: boolean;
  readonly enabled: boolean;
}

export interface TeacherCacheOwner {
  readonly accountId: string;
  readonly sessionId: string;
  readonly teacherId: string;
}

export interface IdentityStatus {
  readonly deviceId: string;
  readonly classroomDeviceId: string;
  readonly deviceName: string;
  readonly hasLegacyTeacherToken: boolean;
  readonly hasTeacherSession: boolean;
  readonly teacherSessionCorrupted: boolean;
  readonly teacherCacheOwner?: TeacherCacheOwner | null;
  readonly hasClassroomIdentity: boolean;
  readonly classroomReleasePending: boolean;
  readonly classroomReleaseKey: string | null;
  readonly classroomClassId: string | null;
  readonly classroomBindingId: string | null;
}

export type IdentityFlow =
  | 'teacher-register'
  | 'teacher-login'
  | 'teacher-recovery'
  | 'classroom-create'
  | 'classroom-recover';

export interface IdentityRequest {
  readonly flow: IdentityFlow;
  readonly body: JsonValue;
  readonly idempotencyKey: string;
}

export type HttpMethod = 'GET' | 'PUT' | 'POST' | 'PATCH' | 'DELETE';

export interface ClassroomApiRequest {
  readonly method: HttpMethod;
  readonly path: string;
  readonly idempotencyKey: string | null;
  readonly body: JsonValue | null;
}

export interface ClassroomApiResponse {
  readonly status: number;
  readonly body: JsonValue;
  readonly requestId: string | null;
  readonly retryAfter: string | null;
}

// "classroom-release" deletes only a pending class release that can never be read again.
export type DeviceTokenKind = 'teacher' | 'teacher-refresh' | 'classroom' | 'classroom-release';

export interface CacheEntry {
  readonly publicationId: string;
  readonly versionId: string;
  readonly originalName: string;
  readonly sha256: string;
  readonly sizeBytes: number;
  readonly localPath: string;
  readonly downloadedAt: string;
}

export interface CachePart {
  readonly publicationId: string;
  readonly versionId: string;
  readonly sizeBytes: number;
  readonly extension: string;
}

export interface CacheUsage {
  readonly usedBytes: number;
  readonly partialBytes: number;
  readonly parts: readonly CachePart[];
  readonly quarantineBytes: number;
  readonly quarantinePaths?: readonly string[];
}

export interface RetainedDownload {
  readonly publicationId: string;
  readonly versionId: string;
}

export interface PruneRequest {
  readonly maxBytes: number;
  readonly protectedVersionIds: readonly string[];
  readonly retainedVersionIds?: readonly string[];
  readonly retainedDownloads?: readonly RetainedDownload[];
}

// Counts of what was removed, not the records.
export interface PruneResult {
  readonly removedEntries: number;
  readonly freedBytes: number;
  readonly usedBytes: number;
  readonly removedParts: number;
}

export interface DownloadRequest {
  readonly publicationId: string;
  readonly versionId: string;
  readonly downloadId: string;
  readonly originalName: string;
  readonly sha256: string;
  readonly sizeBytes: number;
}

export interface DownloadResult {
  readonly entry: CacheEntry | null;
  readonly resumed: boolean;
  readonly paused: boolean;
  // Present only when a damaged copy was kept aside.
  readonly preservedPath?: string;
}

export type DownloadProgressStatus = 'downloading' | 'verifying' | 'downloaded' | 'paused';

export interface CoursewareDownloadProgress {
  readonly publicationId: string;
  readonly versionId: string;
  // Present only when the request named one.
  readonly downloadId?: string;
  readonly downloadedBytes: number;
  readonly totalBytes: number;
  readonly progress: number;
  readonly status: DownloadProgressStatus;
}

export interface EmergencyFile {
  readonly publicationId: string;
  readonly versionId: string;
  readonly name: string;
  readonly sizeBytes: number;
}

export interface EmergencyCatalog {
  readonly checkedAt: number;
  readonly expiresAt: number;
  readonly files: readonly EmergencyFile[];
}

export type TeacherFileAction = 'list' | 'read' | 'open' | 'store' | 'download';

export interface TeacherFileRequest {
  readonly action: TeacherFileAction;
  readonly accountId: string;
  readonly coursewareId: string;
  readonly versionId: string;
  readonly accessToken: string;
  readonly data?: string;
  readonly operationId?: string;
}

export interface UpdateStatus {
  readonly phase: string;
  readonly version?: string;
  readonly message?: string;
  readonly updatedAt?: number;
}

export type UpdateTaskHealth =
  | { readonly state: 'ready' | 'disabled'; readonly lastResult: number }
  | { readonly state: 'unavailable'; readonly detail: string };

export interface RealtimeServiceEvent {
  readonly classId: string;
  readonly eventId: string;
  readonly type: string;
  readonly payload: JsonValue;
}

export interface NativeRealtimeEvent {
  readonly sessionId: string;
  readonly status: 'connecting' | 'connected' | 'reconnecting' | 'event';
  readonly cursor: string | null;
  readonly event: RealtimeServiceEvent | null;
  readonly recovery: boolean;
}

export type PetActionEvent =
  | { readonly action: 'open' }
  | { readonly action: 'options'; readonly options: JsonValue };

export interface PetSnapshotEvent {
  readonly sequence: number;
  readonly snapshot: JsonValue | null;
}
