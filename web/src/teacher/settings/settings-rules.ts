// The teacher's settings without the screen: the form and its dirty test, the save with its
// abandonment when the identity moved, the devices as the list shows them, and what each
// account action changes once the service agreed.
import { isObject } from '../../api/errors';
import type { TeacherProfile } from '../../data/service-records';
import { timeLabel } from '../../courseware/teacher/upload-rules';
import { shownText } from '../../ui/shown-text';

export const k_msg_name_required = '请填写教师姓名';
export const k_msg_save_failed = '个人设置没有保存，请重试。';
export const k_msg_saved = '个人设置已保存';
export const k_msg_folder_failed = '无法打开文件夹选择窗口，请重试。';
export const k_msg_devices_failed = '登录设备读取失败。';
export const k_msg_binding_failed = '微信绑定状态读取失败。';
export const k_msg_action_failed = '账号操作失败，请稍后重试。';
export const k_msg_passwords_differ = '两次输入的新密码不一致。';
export const k_msg_device_name_required = '请输入设备名称。';
export const k_msg_password_changed = '密码已修改，其他设备已退出登录';
export const k_msg_code_copied = '恢复码已复制';
export const k_msg_device_renamed = '设备名称已更新';
export const k_msg_device_revoked = '该设备已退出教师账号';
export const k_msg_wechat_unbound = '微信小程序已解除绑定';
export const k_mini_program_platform = 'wechat-mini-program';
export const k_device_name_limit = 80;
export const k_password_min_length = 8;
export const k_default_subject = '数学';

export interface SettingsForm {
  readonly name: string;
  readonly subject: string;
  readonly directory: string;
  readonly startup: boolean;
  readonly notifications: boolean;
}

export type SettingsProfile = TeacherProfile & {
  readonly directory?: unknown;
  readonly startup?: unknown;
  readonly notifications?: unknown;
};

export function formOf(profile: SettingsProfile): SettingsForm {
  return {
    name: shownText(profile.name),
    subject: shownText(profile.subject),
    directory: typeof profile.directory === 'string' ? profile.directory : '',
    startup: typeof profile.startup === 'boolean' ? profile.startup : true,
    notifications: typeof profile.notifications === 'boolean' ? profile.notifications : true,
  };
}

export function isDirty(form: SettingsForm, profile: SettingsProfile): boolean {
  const base = formOf(profile);
  return (
    form.name !== base.name ||
    form.subject !== base.subject ||
    form.directory !== base.directory ||
    form.startup !== base.startup ||
    form.notifications !== base.notifications
  );
}

export type SaveState = 'idle' | 'saving' | 'failed';

export function saveStatusText(state: SaveState, dirty: boolean): string {
  if (state === 'saving') return '正在保存…';
  if (state === 'failed') return '保存未完成';
  return dirty ? '有未保存的修改' : '设置已保存';
}

export function saveButtonText(state: SaveState, dirty: boolean): string {
  if (state === 'saving') return '保存中…';
  return dirty ? '保存设置' : '已保存';
}

export interface SaveDeps {
  readonly updateTeacher: (displayName: string, defaultSubject: string) => Promise<unknown>;
  readonly setAutostart: (enabled: boolean) => Promise<unknown>;
  readonly profile: () => SettingsProfile;
  readonly setProfile: (profile: SettingsProfile) => void;
  readonly notify: (message: string) => void;
  // False once the view closed or the teacher, client, runtime or identity revision changed.
  readonly stillCurrent: () => boolean;
}

// Saves the form; resolves false when it was abandoned because the identity moved meanwhile.
export async function saveSettings(deps: SaveDeps, form: SettingsForm): Promise<boolean> {
  const name = form.name.trim();
  if (name === '') throw new Error(k_msg_name_required);
  const reply = await deps.updateTeacher(name, form.subject);
  if (!deps.stillCurrent()) return false;
  const teacher = isObject(reply) && isObject(reply.teacher) ? reply.teacher : {};
  const before = deps.profile();
  const updated: SettingsProfile = {
    ...before,
    id: typeof teacher.id === 'string' && teacher.id !== '' ? teacher.id : before.id,
    teacherNumber: typeof teacher.teacherNumber === 'string' && teacher.teacherNumber !== '' ? teacher.teacherNumber : before.teacherNumber,
    name: typeof teacher.displayName === 'string' ? teacher.displayName : name,
    subject: typeof teacher.defaultSubject === 'string' ? teacher.defaultSubject : form.subject,
  };
  await deps.setAutostart(form.startup);
  if (!deps.stillCurrent()) return false;
  deps.setProfile({ ...updated, directory: form.directory, startup: form.startup, notifications: form.notifications });
  deps.notify(k_msg_saved);
  return true;
}

// --- devices and the WeChat binding ----------------------------------------------------------

export interface AccountDevice {
  readonly id: string;
  readonly name: string;
  readonly platform: string;
  readonly current: boolean;
  readonly lastSeenAt: string | number | null;
  readonly trustedAt: string | number | null;
}

function timeOf(value: unknown): string | number | null {
  return typeof value === 'string' || typeof value === 'number' ? value : null;
}

export function deviceOf(value: unknown): AccountDevice | null {
  if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return null;
  return {
    id: value.id,
    name: typeof value.name === 'string' ? value.name : '',
    platform: typeof value.platform === 'string' ? value.platform : '',
    current: value.current === true,
    lastSeenAt: timeOf(value.lastSeenAt),
    trustedAt: timeOf(value.trustedAt),
  };
}

export function devicesOf(reply: unknown): AccountDevice[] {
  const list = isObject(reply) && Array.isArray(reply.devices) ? reply.devices : [];
  return list.map(deviceOf).filter((device): device is AccountDevice => device != null);
}

export function isMiniProgram(device: AccountDevice): boolean {
  return device.platform === k_mini_program_platform;
}

export function deviceSeenLine(device: AccountDevice): string {
  const seen = device.current ? '当前设备' : `最近使用 ${timeLabel(device.lastSeenAt)}`;
  return `${seen} · 首次登录 ${timeLabel(device.trustedAt)}`;
}

export function boundOf(reply: unknown): boolean {
  return isObject(reply) && reply.bound === true;
}

// --- the account dialogs -----------------------------------------------------------------------

export type AccountDialogType = 'password' | 'recovery' | 'rename' | 'revoke' | 'wechatUnbind' | 'logout' | 'delete';

export interface DialogTexts {
  readonly title: string;
  readonly subtitle: string;
  readonly confirm: string;
  readonly danger: boolean;
}

export function dialogTexts(type: AccountDialogType, deviceName = ''): DialogTexts {
  switch (type) {
    case 'password':
      return { title: '修改账号密码', subtitle: '修改后，其他设备会自动退出登录，微信需要重新绑定。', confirm: '确认修改', danger: false };
    case 'recovery':
      return { title: '更新账号恢复码', subtitle: '旧恢复码会立即失效，请保存新恢复码。', confirm: '生成新恢复码', danger: false };
    case 'rename':
      return { title: '重命名登录设备', subtitle: '设备名称只用于帮助你识别登录过的电脑。', confirm: '保存名称', danger: false };
    case 'revoke':
      return { title: '移除登录设备', subtitle: `${deviceName}将无法继续访问教师账号。`, confirm: '确认移除', danger: true };
    case 'wechatUnbind':
      return {
        title: '解除微信绑定',
        subtitle: '解除后，小程序会退出登录，再次使用需重新输入教师号和密码。',
        confirm: '确认解除',
        danger: true,
      };
    case 'logout':
      return { title: '退出教师账号', subtitle: '本机将清除登录凭据，云端班级和课件数据会保留。', confirm: '退出账号', danger: true };
    case 'delete':
      return { title: '注销教师账号', subtitle: '注销立即生效且无法恢复，请完成身份确认。', confirm: '永久注销账号', danger: true };
  }
}

export const k_retry_local_deletion = '重试清除本机凭据';

// After a password change only this computer stays signed in and the mini program is unbound.
export function afterPasswordChange(devices: readonly AccountDevice[]): AccountDevice[] {
  return devices.filter((device) => device.current);
}

export function afterRevoke(devices: readonly AccountDevice[], deviceId: string): { devices: AccountDevice[]; unbound: boolean } {
  const revoked = devices.find((device) => device.id === deviceId);
  return { devices: devices.filter((device) => device.id !== deviceId), unbound: revoked != null && isMiniProgram(revoked) };
}

export function afterWechatUnbind(devices: readonly AccountDevice[]): AccountDevice[] {
  return devices.filter((device) => !isMiniProgram(device));
}

export function afterRename(devices: readonly AccountDevice[], reply: unknown, deviceId: string): AccountDevice[] {
  const renamed = isObject(reply) ? deviceOf(reply.device) : null;
  if (renamed == null) return [...devices];
  return devices.map((device) => (device.id === deviceId ? renamed : device));
}

export function recoveryCodeOf(reply: unknown): string {
  return isObject(reply) && typeof reply.recoveryCode === 'string' ? reply.recoveryCode : '';
}

export function recoveryFileName(teacherNumber: string): string {
  return `教师账号-${teacherNumber}-恢复码.txt`;
}

export function recoveryFileText(teacherNumber: string, code: string): string {
  return ['Orvane · 教师账号恢复码', `教师号：${teacherNumber}`, `恢复码：${code}`, '', '旧恢复码已失效，请妥善保管本文件。'].map((line) => `${line}\n`).join('');
}

export interface DeleteInputs {
  readonly password: string;
  readonly typedNumber: string;
  readonly accepted: boolean;
  readonly remoteDeleted: boolean;
}

export function deleteEnabled(inputs: DeleteInputs, teacherNumber: string): boolean {
  if (inputs.remoteDeleted) return true;
  return inputs.password.length >= k_password_min_length && inputs.typedNumber.trim() === teacherNumber && teacherNumber !== '' && inputs.accepted;
}
