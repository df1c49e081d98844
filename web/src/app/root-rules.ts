// The root's pure rules: first values, derived values handed to the shell and the outcome of a
// failed class-binding release.
import { readJson, type StorageFacade } from '../storage/facade';
import type { BoundClassroomRecord, CallRecord, ClassRecord, CoursewareFile, TeacherProfile } from '../data/service-records';
import { defaultView, pageName, type Mode, type View } from '../frame/views';
import type { Runtime } from '../identity/runtime';
import type { SetupStep } from './app-object';

export interface FirstValues {
  readonly mode: Mode;
  readonly view: View;
  readonly setupStep: SetupStep;
  readonly classroom: BoundClassroomRecord | null;
  readonly classes: readonly ClassRecord[];
  readonly files: readonly CoursewareFile[];
  readonly activeClassId: string | null;
  readonly profile: TeacherProfile;
}

function localJson<T>(storage: StorageFacade, key: string, fallback: T): T {
  try {
    const text = storage.local.getItem(key);
    return text == null ? fallback : (JSON.parse(text) as T);
  } catch {
    return fallback;
  }
}

export function firstValues(runtime: Runtime, storage: StorageFacade): FirstValues {
  const stored = readJson<unknown>(storage, 'qv-mode', null);
  const mode: Mode = runtime.mode || (stored === 'teacher' || stored === 'classroom' ? stored : 'classroom');
  let setupStep: SetupStep = null;
  if (runtime.classroomReleasePending) setupStep = 'release-binding';
  else if (!runtime.authenticated) setupStep = mode === 'teacher' ? 'teacher-auth' : 'mode';
  const authenticated = runtime.authenticated;
  const listOr = <T,>(value: readonly T[] | undefined, key: string): readonly T[] => {
    if (!authenticated) return [];
    if (value != null && runtime.workspaceCopied) return value;
    const cached = localJson<unknown>(storage, key, []);
    return Array.isArray(cached) ? (cached as T[]) : [];
  };
  const storedClassroom = localJson<BoundClassroomRecord | null>(storage, 'qv-classroom', null);
  const storedProfile = localJson<TeacherProfile | null>(storage, 'qv-profile', null);
  return {
    mode,
    view: defaultView(mode),
    setupStep,
    classroom: authenticated ? (runtime.classroom ?? (storedClassroom != null && typeof storedClassroom === 'object' ? storedClassroom : null)) : null,
    classes: listOr(runtime.classes, 'qv-classes'),
    files: listOr(runtime.files, 'qv-files'),
    activeClassId: runtime.classes[0]?.id ?? null,
    profile: runtime.profile ?? (storedProfile != null && typeof storedProfile === 'object' ? storedProfile : { id: 'teacher-local', teacherNumber: '', name: '', subject: '数学' }),
  };
}

// After a failed release the runtime has judged what the service may have done.
export interface ReleaseFailureOutcome {
  readonly emptyWorkspace: boolean;
  readonly forgetClassroom: boolean;
}

export function releaseFailureOutcome(runtime: Pick<Runtime, 'classroomReleasePending' | 'hasClassroomIdentity'>): ReleaseFailureOutcome {
  const pending = runtime.classroomReleasePending;
  const held = runtime.hasClassroomIdentity;
  return { emptyWorkspace: pending || !held, forgetClassroom: !pending && !held };
}

export const k_release_done_notice = '已解除本机绑定，旧班级全部资料保留。现在可以创建或恢复另一个班级。';
export const k_release_failed_default = '换班结果暂未确认，请重试。';
export const k_release_not_remote = '请在已连接服务器的桌面客户端更换班级。';
export const k_private_cache_notice = '本机隐私缓存未能安全保存，请检查磁盘空间和 Windows 用户状态后重试。';
export const k_notice_ms = 4_800;

export function currentFiles(files: readonly CoursewareFile[], classroom: BoundClassroomRecord | null): CoursewareFile[] {
  if (classroom == null) return [];
  return files.filter((file) => Array.isArray(file.classIds) && file.classIds.includes(classroom.id));
}

export function unacknowledgedCalls(calls: readonly CallRecord[], classId: string | null, now: number): number {
  if (classId == null) return 0;
  return calls.filter(
    (call) =>
      call.classId === classId &&
      call.deliveredAt != null &&
      call.ackAt == null &&
      call.cancelledAt == null &&
      call.arrivedAt == null &&
      call.expiresAt != null &&
      call.expiresAt > now,
  ).length;
}

export function titleOf(view: View, mode: Mode, toolName: string | null): string {
  if (view === 'tools' && toolName != null) return toolName;
  return pageName(view, mode);
}
