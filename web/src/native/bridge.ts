// The native command bridge: one thin asynchronous wrapper per command the two windows invoke.
// Each wrapper sends its argument object under the command's name and answers the native
// answer unchanged; a rejection carries the native text unchanged. What the interface makes of
// an answer belongs to the code that calls the wrapper.
import { invokeCommand, invokeWithTexts, type LargeText } from './ipc';
import type {
  AutostartStatus,
  CacheEntry,
  CacheUsage,
  ClassroomApiRequest,
  ClassroomApiResponse,
  DeviceTokenKind,
  DownloadRequest,
  DownloadResult,
  EmergencyCatalog,
  IdentityRequest,
  IdentityStatus,
  JsonValue,
  PetSnapshotEvent,
  PruneRequest,
  PruneResult,
  TeacherFileRequest,
  UpdateStatus,
  UpdateTaskHealth,
} from './records';

export { isDesktop, k_bridge_unavailable, type LargeText } from './ipc';

// --- Application shell ---

export const isBackgroundLaunch = () => invokeCommand<boolean>('is_background_launch');
export const showClassroomWindow = () => invokeCommand<null>('show_classroom_window');
export const setClassroomTray = (enabled: boolean) => invokeCommand<null>('set_classroom_tray', { enabled });
export const quitClassroomApp = () => invokeCommand<null>('quit_classroom_app');
export const readAutostartStatus = () => invokeCommand<AutostartStatus>('read_autostart_status');
export const setAutostart = (enabled: boolean) => invokeCommand<AutostartStatus>('set_autostart', { enabled });

// --- Classroom service client ---

export const loadDeviceIdentity = () => invokeCommand<IdentityStatus>('load_device_identity');
export const establishDeviceIdentity = (request: IdentityRequest) =>
  invokeCommand<ClassroomApiResponse>('establish_device_identity', { request });
export const refreshTeacherAccess = () => invokeCommand<ClassroomApiResponse>('refresh_teacher_access');
export const logoutTeacherIdentity = () => invokeCommand<ClassroomApiResponse>('logout_teacher_identity');
export const classroomApiRequest = (request: ClassroomApiRequest) =>
  invokeCommand<ClassroomApiResponse>('classroom_api_request', { request });
export const deleteDeviceToken = (kind: DeviceTokenKind) => invokeCommand<null>('delete_device_token', { kind });
export const startClassroomRealtime = (sessionId: string, cursor: string) =>
  invokeCommand<null>('start_classroom_realtime', { sessionId, cursor });
export const stopClassroomRealtime = (sessionId: string) => invokeCommand<null>('stop_classroom_realtime', { sessionId });
export const ackClassroomRealtime = (sessionId: string, eventCursor: string, appliedCursor: string) =>
  invokeCommand<null>('ack_classroom_realtime', { sessionId, eventCursor, appliedCursor });

export const k_teacher_session_action_invalid = '原生教师会话操作无效。';
export type TeacherSessionAction = 'refresh' | 'logout';

// The teacher session's two native operations behind one entry; any other action is refused
// before anything reaches the native side.
export function nativeTeacherSession(action: TeacherSessionAction): Promise<ClassroomApiResponse> {
  if (action === 'refresh') return refreshTeacherAccess();
  if (action === 'logout') return logoutTeacherIdentity();
  return Promise.reject(k_teacher_session_action_invalid);
}

// --- Protected local store ---

export const readStudentCache = () => invokeCommand<string | null>('read_student_cache');
export const writeStudentCache = (data: string) => invokeCommand<null>('write_student_cache', { data });
export const rebuildStudentCache = (confirmed: boolean) => invokeCommand<null>('rebuild_student_cache', { confirmed });

// --- Courseware ---

export const listCoursewareCache = () => invokeCommand<CacheEntry[]>('list_courseware_cache');
export const readCoursewareCacheUsage = () => invokeCommand<CacheUsage>('read_courseware_cache_usage');
export const pruneCoursewareCache = (request: PruneRequest) =>
  invokeCommand<PruneResult>('prune_courseware_cache', { ...request });
export const recoverCoursewareCache = (publicationId: string, versionId: string) =>
  invokeCommand<CacheEntry | null>('recover_courseware_cache', { publicationId, versionId });
export const downloadCourseware = (request: DownloadRequest) =>
  invokeCommand<DownloadResult>('download_courseware', { request });
export const pauseCoursewareDownload = (publicationId: string) =>
  invokeCommand<unknown>('pause_courseware_download', { publicationId });
export const resumeCoursewareDownload = (publicationId: string) =>
  invokeCommand<unknown>('resume_courseware_download', { publicationId });
export const openCourseware = (path: string) => invokeCommand<null>('open_courseware', { path });
export const readEmergencyCourseware = () => invokeCommand<EmergencyCatalog>('read_emergency_courseware');
export const openEmergencyCourseware = (publicationId: string, versionId: string) =>
  invokeCommand<null>('open_emergency_courseware', { publicationId, versionId });
export const beginTeacherCoursewareOpen = () => invokeCommand<string>('begin_teacher_courseware_open');
export const cancelTeacherCoursewareOpen = (operationId: string) =>
  invokeCommand<null>('cancel_teacher_courseware_open', { operationId });
// A file to store goes as `data`, a large text the shell takes in slices.
export const teacherCourseware = <T = unknown>(request: TeacherFileRequest, data?: LargeText) =>
  data == null
    ? invokeCommand<T>('teacher_courseware', { request })
    : invokeWithTexts<T>('teacher_courseware', { request }, [{ path: ['request', 'data'], text: data }]);

// --- Updates ---

export const readUpdateEngineKind = () => invokeCommand<string>('read_update_engine_kind');
export const readSystemUpdateStatus = () => invokeCommand<UpdateStatus | null>('read_system_update_status');
export const startSystemUpdateCheck = () => invokeCommand<null>('start_system_update_check');
export const armUpdateRelaunch = (targetVersion: string, since: number) =>
  invokeCommand<boolean>('arm_update_relaunch', { targetVersion, since });
export const readSystemUpdateTaskHealth = () => invokeCommand<UpdateTaskHealth>('read_system_update_task_health');
export const openUpdateDownloadPage = () => invokeCommand<null>('open_update_download_page');

// --- Desktop pet ---

export const petPublish = (sequence: number, snapshot: JsonValue | null) =>
  invokeCommand<unknown>('pet_publish', { sequence, snapshot });
export const petAssetPrefetch = (hash: string) => invokeCommand<unknown>('pet_asset_prefetch', { hash });

export interface PetRect {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}
export interface PetRegions {
  readonly width: number;
  readonly height: number;
  readonly rects: readonly PetRect[];
}
export interface PetPointerBegin {
  readonly sessionId: string;
  readonly scope: string;
  readonly clientX: number;
  readonly clientY: number;
  readonly viewportWidth: number;
  readonly viewportHeight: number;
}
export interface PetPointerMove extends PetPointerBegin {
  readonly sequence: number;
  readonly frame: number;
}
export interface PetPointerEnd {
  readonly sessionId: string;
  readonly scope: string;
  readonly sequence: number;
}
export interface DragFrame {
  readonly frame: number;
  readonly rebased: boolean;
}

export const petRead = () => invokeCommand<PetSnapshotEvent>('pet_read');
export const petDrag = () => invokeCommand<unknown>('pet_drag');
export const petStep = (dx: number) => invokeCommand<unknown>('pet_step', { dx });
export const petHide = () => invokeCommand<unknown>('pet_hide');
export const petOpenWall = () => invokeCommand<unknown>('pet_open_wall');
export const petSetRegions = (regions: PetRegions, scope: string) =>
  invokeCommand<unknown>('pet_set_regions', { regions, scope });
export const petPointerBegin = (request: PetPointerBegin) => invokeCommand<DragFrame>('pet_pointer_begin', { request });
export const petPointerMove = (request: PetPointerMove) => invokeCommand<DragFrame>('pet_pointer_move', { request });
export const petPointerEnd = (request: PetPointerEnd) => invokeCommand<unknown>('pet_pointer_end', { request });
export const petRequestOptions = (patch: JsonValue) => invokeCommand<unknown>('pet_request_options', { patch });
