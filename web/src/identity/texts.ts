// The texts of the identity and mode model, each shown to users exactly.
import { ApiError, k_code_request_cancelled, k_code_unauthorized } from '../api/errors';

export const k_msg_teacher_identity_changed = '教师身份已变化，请重试。';
export const k_msg_sign_in_first = '请先登录教师账号。';
export const k_msg_teacher_needs_account = '教师身份必须通过教师账号登录。';
export const k_msg_release_pending = '换班结果待确认，请先继续确认解绑。';
export const k_msg_classroom_not_stored = '本机教室凭据未能安全保存，请重新创建或恢复班级。';
export const k_msg_sign_in_incomplete = '服务器返回的教师登录凭据不完整。';
export const k_msg_nothing_to_release = '本机没有可释放的教室身份。';
export const k_msg_release_form_incomplete = '请输入原班管理密码并确认更换班级。';
export const k_msg_release_key_missing = '换班请求标识缺失，请重新打开页面。';
export const k_msg_release_reply_incomplete = '服务器未返回完整的解绑确认，请重试确认。';
export const k_msg_release_unsupported = '当前服务器尚不支持更换班级，请联系管理员升级服务端；本机不会跳过解绑。';
export const k_msg_class_changed = '本机班级身份已变化，请重新启动软件确认。';
export const k_msg_startup_failed = '启动准备失败。';

export const k_auth_teacher_corrupted = '教师账号登录凭据已损坏，请重新登录。';
export const k_auth_legacy_teacher = '新版已启用教师账号，请使用教师号登录或注册账号。';
export const k_auth_deletion_pending = '该教师账号的注销恢复尚未完成，请联网后重新登录。只会清理已确认注销的账号资料。';
export const k_auth_classroom_invalid = '本机教室身份已失效，请重新恢复班级。';
export const k_auth_teacher_expired = '教师账号登录已失效，请重新登录。';
export const k_auth_classroom_recover = '本机教室身份已失效，请使用恢复码恢复教室。';

export function teacherIdentityChanged(): ApiError {
  return new ApiError(k_msg_teacher_identity_changed, { code: k_code_request_cancelled });
}

export function signInFirst(): ApiError {
  return new ApiError(k_msg_sign_in_first, { code: k_code_unauthorized, status: 401 });
}

// The start-up failure of the protected store; the failure screen reads the stage and the
// native text from it.
export class StartupError extends Error {
  readonly stage: string;

  constructor(stage: string, cause: unknown) {
    super(k_msg_startup_failed, { cause });
    this.stage = stage;
  }
}
