// What the set-up screens do on submit, apart from the screens: the classroom device check, the
// identity flows and what the interface state becomes afterwards.
import { k_code_request_cancelled } from '../api/errors';
import type { ApiClient } from '../api/client';
import { emptySchoolState } from '../data/school-state';
import { mapBoundClassroom, mapClass, type BoundClassroomRecord, type ServiceClass, type TeacherProfile } from '../data/service-records';
import type { AppObject, SignOutRequest } from '../app/app-object';
import type { Runtime } from '../identity/runtime';
import { k_default_device_name } from '../identity/identity-status';
import { shownFailure } from '../ui/redact';
import type { TeacherTab, TeacherValues } from './rules';

export const k_msg_device_failed = '本机安全身份初始化失败，请重启软件后重试；仍失败请联系管理员。';
export const k_msg_release_pending = '换班结果待确认，请先使用原班管理密码继续确认解绑。';
export const k_msg_already_bound = '本机已连接班级。请先在教室管理中选择“更换班级”，再创建另一个班级。';
export const k_msg_other_class_bound = '请先在教室管理中选择“更换班级”，再恢复另一个班级。';
export const k_msg_create_failed = '创建失败，请稍后重试。';
export const k_msg_recover_offline = '恢复班级需要连接网络，请联网后重试。';
export const k_msg_recover_failed = '恢复失败，请检查信息后重试。';
export const k_msg_recovered = '班级已恢复到本机，原教室设备的身份凭据已经失效';
export const k_msg_teacher_offline = '登录教师账号需要联网，请连接网络后重试。';
export const k_msg_teacher_failed = '操作失败，请稍后重试。';
export const k_msg_workspace_fallback = '账号已登录，工作台资料暂时未加载，网络恢复后会自动重试';
export const k_msg_sign_out_stale = '教师身份已变化，已取消旧退出。';
export const k_workspace_retry_ms = 1_500;
export const k_default_subject = '数学';
const k_new_class_cache_limit = 20;

export type SetupRuntime = Pick<
  Runtime,
  | 'fatalError'
  | 'classroomDeviceId'
  | 'deviceId'
  | 'deviceName'
  | 'classroomReleasePending'
  | 'activate'
  | 'activateTeacher'
  | 'loadTeacherWorkspace'
  | 'logoutTeacher'
>;

export type SetupApi = Pick<ApiClient, 'loginTeacher' | 'registerTeacherAccount' | 'recoverTeacherAccount' | 'createClassroom' | 'recoverClassroom'>;

export type SetupApp = Pick<
  AppObject,
  | 'online'
  | 'classroom'
  | 'setClassroom'
  | 'setClasses'
  | 'setFiles'
  | 'setActiveClassId'
  | 'setMode'
  | 'setView'
  | 'setSetupStep'
  | 'setProfile'
  | 'notify'
  | 'refreshRemote'
  | 'finishSetup'
> & {
  readonly runtime: SetupRuntime;
  readonly api: SetupApi;
  readonly school: { replaceState(state?: ReturnType<typeof emptySchoolState> | null): unknown };
};

// A failure's text for the screen: the service's message with secrets taken out (a web page as
// its reply status), else the screen's own default.
export function failureText(error: unknown, fallback: string): string {
  return shownFailure(error, fallback);
}

function errorCode(error: unknown): string {
  return error != null && typeof error === 'object' && typeof (error as { code?: unknown }).code === 'string' ? (error as { code: string }).code : '';
}

export interface DeviceCheck {
  readonly deviceId: string;
  readonly error: string;
}

export function classroomDeviceCheck(runtime: SetupRuntime): DeviceCheck {
  const deviceId = runtime.classroomDeviceId || runtime.deviceId;
  if (runtime.fatalError || !deviceId) return { deviceId: '', error: k_msg_device_failed };
  if (runtime.classroomReleasePending) return { deviceId, error: k_msg_release_pending };
  return { deviceId, error: '' };
}

interface ClassroomReply {
  readonly class?: ServiceClass;
  readonly recoveryCode?: string;
}

function replyClass(reply: unknown): ServiceClass {
  const record = (reply ?? {}) as ClassroomReply;
  const service = record.class;
  if (service == null || typeof service !== 'object' || typeof service.id !== 'string') throw new Error('');
  return service;
}

export interface CreatedClassroom extends BoundClassroomRecord {
  readonly joinPassword?: string;
  readonly recoveryCode?: string;
  readonly teachers: readonly unknown[];
}

export interface CreationRequest {
  readonly className: string;
  readonly joinPassword: string;
  readonly adminPassword: string;
}

// Before validation: the device check and a bound class. The empty text lets validation run.
export function creationPrecheck(app: SetupApp): string {
  const check = classroomDeviceCheck(app.runtime);
  if (check.error) return check.error;
  if (app.classroom != null) return k_msg_already_bound;
  return '';
}

export async function createClassroom(app: SetupApp, form: CreationRequest, key: string): Promise<void> {
  const { deviceId } = classroomDeviceCheck(app.runtime);
  let reply: unknown;
  let service: ServiceClass;
  try {
    reply = await app.api.createClassroom({ deviceId, className: form.className.trim(), joinPassword: form.joinPassword, adminPassword: form.adminPassword }, { idempotencyKey: key });
    service = replyClass(reply);
    await app.runtime.activate('classroom');
  } catch (error) {
    throw new Error(failureText(error, k_msg_create_failed));
  }
  const recoveryCode = (reply as ClassroomReply).recoveryCode ?? '';
  const classroom: CreatedClassroom = {
    ...mapBoundClassroom(service, k_new_class_cache_limit),
    joinPassword: form.joinPassword,
    recoveryCode,
    teachers: [],
  };
  app.setClassroom(classroom);
  app.setClasses([mapClass(service)]);
  app.setMode('classroom');
  app.setSetupStep('success');
}

export interface RecoveryRequest {
  readonly classNumber: string;
  readonly recoveryCode: string;
  readonly adminPassword: string;
}

// Resolves when the class is recovered; rejects with the screen's text.
export async function recoverClassroom(app: SetupApp, form: RecoveryRequest, key: string): Promise<void> {
  if (!app.online) throw new Error(k_msg_recover_offline);
  const check = classroomDeviceCheck(app.runtime);
  if (check.error) throw new Error(check.error);
  const classNumber = form.classNumber.trim();
  if (app.classroom != null && app.classroom.number !== classNumber) throw new Error(k_msg_other_class_bound);
  let service: ServiceClass;
  try {
    const reply = await app.api.recoverClassroom(
      { deviceId: check.deviceId, classNumber, adminPassword: form.adminPassword, recoveryCode: form.recoveryCode.trim() },
      { idempotencyKey: key },
    );
    service = replyClass(reply);
    await app.runtime.activate('classroom');
  } catch (error) {
    throw new Error(failureText(error, k_msg_recover_failed));
  }
  const classroom: CreatedClassroom = { ...mapBoundClassroom(service, k_new_class_cache_limit), teachers: [] };
  app.setClassroom(classroom);
  app.setClasses([mapClass(service)]);
  app.setMode('classroom');
  app.setSetupStep('success');
  app.notify(k_msg_recovered, 'success');
}

export interface TeacherRecoveryView {
  readonly teacherNumber: string;
  readonly name: string;
  readonly recoveryCode: string;
}

interface TeacherReply {
  readonly teacher?: { id?: string; teacherNumber?: string; displayName?: string; defaultSubject?: string | null };
  readonly recoveryCode?: string;
}

export interface TeacherKeysInUse {
  readonly register: string;
  readonly recovery: string;
}

function deviceFields(runtime: SetupRuntime) {
  return { deviceId: runtime.deviceId, deviceName: runtime.deviceName || k_default_device_name };
}

// Runs the teacher's flow and sets the interface up for the signed-in teacher. Resolves with
// the recovery-code view after a registration or recovery, null after a sign-in (which has
// finished the set-up already).
export async function submitTeacher(
  app: SetupApp,
  tab: TeacherTab,
  values: TeacherValues,
  keys: TeacherKeysInUse,
  schedule: (run: () => void, ms: number) => void = (run, ms) => void setTimeout(run, ms),
): Promise<TeacherRecoveryView | null> {
  const device = deviceFields(app.runtime);
  const teacherNumber = values.teacherNumber.trim();
  let reply: TeacherReply;
  try {
    let raw: unknown;
    if (tab === 'login') raw = await app.api.loginTeacher({ teacherNumber, password: values.password, ...device });
    else if (tab === 'register') {
      raw = await app.api.registerTeacherAccount(
        { teacherNumber, password: values.password, displayName: values.displayName.trim(), defaultSubject: values.subject, ...device },
        { idempotencyKey: keys.register },
      );
    } else {
      raw = await app.api.recoverTeacherAccount(
        { teacherNumber, recoveryCode: values.recoveryCode.trim(), newPassword: values.newPassword, ...device },
        { idempotencyKey: keys.recovery },
      );
    }
    reply = (raw ?? {}) as TeacherReply;
    await app.runtime.activateTeacher(raw);
  } catch (error) {
    throw new Error(failureText(error, k_msg_teacher_failed));
  }
  const teacher = reply.teacher ?? {};
  const view: TeacherRecoveryView | null =
    tab === 'login'
      ? null
      : { teacherNumber: teacher.teacherNumber ?? teacherNumber, name: teacher.displayName ?? '', recoveryCode: reply.recoveryCode ?? '' };
  try {
    const fallbackPrior: TeacherProfile = {
      id: teacher.id ?? '',
      teacherNumber: teacher.teacherNumber ?? teacherNumber,
      name: teacher.displayName ?? '',
      subject: teacher.defaultSubject || k_default_subject,
    };
    const workspace = await app.runtime.loadTeacherWorkspace(fallbackPrior);
    app.setProfile(workspace.profile);
    app.setClasses(workspace.classes);
    app.setFiles(workspace.files);
    app.school.replaceState(workspace.school);
    app.setActiveClassId(workspace.classes[0]?.id ?? null);
  } catch (error) {
    if (errorCode(error) === k_code_request_cancelled) throw new Error(failureText(error, k_msg_teacher_failed));
    app.setProfile({
      id: teacher.id ?? '',
      teacherNumber: teacher.teacherNumber ?? teacherNumber,
      name: teacher.displayName ?? '',
      subject: teacher.defaultSubject || k_default_subject,
    });
    app.setClasses([]);
    app.setFiles([]);
    app.school.replaceState(emptySchoolState());
    app.setActiveClassId(null);
    app.notify(k_msg_workspace_fallback);
    schedule(() => {
      void app.refreshRemote({ full: true, force: true }).catch(() => {});
    }, k_workspace_retry_ms);
  }
  if (view == null) app.finishSetup('teacher');
  return view;
}

export type { SignOutRequest };

export type SignOutApp = Pick<SetupApp, 'setProfile' | 'setClasses' | 'setFiles' | 'setActiveClassId' | 'setMode' | 'setView' | 'setSetupStep' | 'school'> & {
  readonly runtime: Pick<SetupRuntime, 'logoutTeacher'>;
};

function staleSignOut(): Error {
  return Object.assign(new Error(k_msg_sign_out_stale), { code: k_code_request_cancelled });
}

// The interface after a teacher signed out: nothing of the old teacher left, the sign-in shows.
export async function resetAfterSignOut(app: SignOutApp, request: SignOutRequest): Promise<void> {
  if (!request.stillCurrent()) throw staleSignOut();
  const { stillCurrent: _unused, ...options } = request;
  await app.runtime.logoutTeacher(options);
  if (!request.stillCurrent()) throw staleSignOut();
  app.setProfile({ id: '', teacherNumber: '', name: '', subject: k_default_subject });
  app.setClasses([]);
  app.setFiles([]);
  app.setActiveClassId(null);
  app.school.replaceState(emptySchoolState());
  app.setMode('teacher');
  app.setView('teacher');
  app.setSetupStep('teacher-auth');
}
