// The application object: the one value every view reads and changes. Views never talk to
// each other; they go through these members.
import type { ApiClient } from '../api/client';
import type { ClassStore } from '../data/class-store';
import type { BoundClassroomRecord, CallRecord, ClassRecord, CoursewareFile, TeacherProfile } from '../data/service-records';
import type { Mode, View } from '../frame/views';
import type { Runtime } from '../identity/runtime';
import type { ReleaseBody } from '../identity/release';
import type { StorageFacade } from '../storage/facade';
import type { CacheEntry, CacheUsage } from '../native/records';


export type NoticeKind = 'success' | 'info' | 'failure';
export type SetupStep = string | null;

export interface Modal {
  readonly type: string;
  readonly payload?: unknown;
}

export interface ConnectionView {
  readonly className: string;
  readonly text: string;
}

// What the sign-out flow is given: the teacher and identity revision the caller started under,
// whether to purge a deleted account's data, and a test that the caller is still current.
export interface SignOutRequest {
  readonly expectedTeacherId?: string;
  readonly expectedIdentityRevision?: number;
  readonly purgeAccountData?: boolean;
  readonly stillCurrent: () => boolean;
}

export type Setter<T> = (value: T | ((current: T) => T)) => void;

export interface AppObject {
  readonly runtime: Runtime;
  readonly remote: boolean;
  readonly api: ApiClient;
  readonly storage: StorageFacade;
  readonly mode: Mode;
  readonly setMode: Setter<Mode>;
  readonly view: View;
  readonly setView: Setter<View>;
  readonly setupStep: SetupStep;
  readonly setSetupStep: Setter<SetupStep>;
  readonly activeTool: string | null;
  readonly setActiveTool: Setter<string | null>;
  readonly classroom: BoundClassroomRecord | null;
  readonly setClassroom: Setter<BoundClassroomRecord | null>;
  readonly classes: readonly ClassRecord[];
  readonly setClasses: Setter<readonly ClassRecord[]>;
  readonly activeClassId: string | null;
  readonly setActiveClassId: Setter<string | null>;
  readonly files: readonly CoursewareFile[];
  readonly setFiles: Setter<readonly CoursewareFile[]>;
  readonly cacheEntries: readonly CacheEntry[];
  readonly setCacheEntries: (entries: readonly CacheEntry[]) => void;
  readonly cacheUsage: CacheUsage | null;
  readonly hasActiveCacheDownloads: () => boolean;
  readonly downloadFile: (item: CoursewareFile, options?: { automatic?: boolean }) => Promise<void>;
  readonly pauseDownload: (item: CoursewareFile) => Promise<void>;
  readonly profile: TeacherProfile;
  readonly setProfile: Setter<TeacherProfile>;
  readonly online: boolean;
  // A toast. Its kind is 'info' unless the caller knows the outcome: only a success shows a check
  // mark, so a failure text never reads as done.
  readonly notify: (message: string, kind?: NoticeKind) => void;
  readonly modal: Modal | null;
  readonly showModal: (modal: Modal | null) => void;
  readonly finishSetup: (mode: Mode) => void;
  readonly releaseBusy: boolean;
  readonly releaseError: string;
  readonly school: ClassStore;
  readonly learningTasks: unknown;
  readonly pets: unknown;
  readonly plugins: unknown;
  readonly subjects: unknown;
  readonly logoutTeacher: (request?: SignOutRequest) => Promise<void>;
  readonly refreshRemote: (options?: { full?: boolean; force?: boolean }) => Promise<unknown>;
  // The manual sync: tells the user it is done, or why it failed.
  readonly doSync: () => Promise<void>;
  readonly refreshCoursewareForClasses: (classIds: readonly string[], options?: { signal?: AbortSignal }) => Promise<boolean>;
  readonly editing: boolean;
  readonly setEditing: (editing: boolean) => void;
  readonly activeCall: CallRecord | null;
  readonly callReceiver: unknown;
  readonly releaseClassroomBinding: (body: ReleaseBody, idempotencyKey: string) => Promise<unknown>;
  readonly updates: unknown;
  readonly connection: ConnectionView;
  readonly lastSyncText: string;
  readonly syncing: boolean;
}
