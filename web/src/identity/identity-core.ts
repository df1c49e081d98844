// What the identity steps (release, sign-out, access refresh) read and change of the runtime,
// named here so that they take the runtime as this interface and never import the runtime
// module that calls them.
import type { ApiClient } from '../api/client';
import type { SchoolState } from '../data/school-state';
import type { BoundClassroomRecord, ClassRecord, CoursewareFile, TeacherProfile } from '../data/service-records';
import type { DeviceTokenKind, TeacherCacheOwner } from '../native/records';
import type { StorageFacade } from '../storage/facade';
import type { ReadIdentityStatus } from './identity-status';

export type Mode = 'teacher' | 'classroom';
export const k_profile_key = 'qv-profile';
export const k_refresh_margin_ms = 300_000;

export interface RuntimeNative {
  loadDeviceIdentity(): Promise<unknown>;
  deleteDeviceToken(kind: DeviceTokenKind): Promise<unknown>;
  listCoursewareCache(): Promise<unknown>;
}

export interface SessionExpiry {
  readonly teacherId: string;
  readonly previousRevision: number;
  readonly revision: number;
}

// State only the identity modules touch.
export interface RuntimeInner {
  teacherToken: string;
  teacherGeneration: number;
  owner: TeacherCacheOwner | null;
  teacherProfile: TeacherProfile | null;
  refreshInFlight: Promise<unknown> | null;
  sessionExpiry: SessionExpiry | null;
  releaseInFlight: Promise<unknown> | null;
  recoveryInFlight: Promise<void> | null;
}

export interface IdentityCore {
  readonly api: ApiClient;
  readonly storage: StorageFacade;
  readonly native: RuntimeNative;
  readonly now: () => number;
  readonly inner: RuntimeInner;
  mode: Mode | '';
  authenticated: boolean;
  authenticationError?: string | undefined;
  identityRevision: number;
  hasTeacherSession: boolean;
  teacherSession: Record<string, unknown> | null;
  teacherWorkspaceReady: boolean;
  hasClassroomIdentity: boolean;
  classroomReleasePending: boolean;
  classroomReleaseKey: string;
  classroomReleaseGeneration: number;
  classroomClassId: string;
  classroomBindingId: string;
  classroom: BoundClassroomRecord | null;
  classes: readonly ClassRecord[];
  files: readonly CoursewareFile[];
  school: SchoolState;
  cursor: string;
  eventCursor: string;
  eventCursors: { teacher?: string } | undefined;
  invalidateIdentity(): void;
  teacherReset(): number;
  acceptSessionReply(reply: Record<string, unknown>, session: Record<string, unknown>): void;
  installTeacherCredentials(): void;
  deleteToken(kind: DeviceTokenKind): Promise<void>;
  readStatus(value: unknown): ReadIdentityStatus;
  takeClassroomStatus(status: ReadIdentityStatus): void;
  storedProfile(): TeacherProfile | null;
  purgeAccountData(teacherId: string): Promise<void>;
  clear(kind: string): Promise<void>;
}
