// The classroom management page without the screen: its texts, the teachers as the service
// lists them, the usage line, the saved files and the dialogs' own checks.
import { isObject } from '../../api/errors';
import type { CacheUsage } from '../../native/records';
import { shownFailure } from '../../ui/redact';
import { shownText } from '../../ui/shown-text';

export const k_msg_unlock_failed = '管理密码不正确，请重新输入。';
export const k_msg_name_empty = '班级名称不能为空';
export const k_msg_rename_offline = '修改班级名称需要联网';
export const k_msg_name_saved = '班级名称已保存';
export const k_msg_dialog_failed = '操作失败，请稍后重试。';
export const k_msg_join_offline = '修改教师加入密码需要联网，请连接网络后重试。';
export const k_msg_join_short = '新密码至少需要 6 位。';
export const k_msg_passwords_differ = '两次输入的新密码不一致。';
export const k_msg_join_changed = '教师加入密码已更新，已加入教师不受影响';
export const k_msg_remove_offline = '移除教师需要联网，请连接网络后重试。';
export const k_msg_code_shown = '恢复码已显示，请避免向其他人展示';
export const k_msg_no_code = '本地恢复码只在创建时显示，请使用当时保存的备份。';
export const k_msg_migration_saved = '迁移信息已保存，请妥善保管';
export const k_msg_restore_offline = '班级恢复需要网络连接。';
export const k_msg_restore_mismatch = '恢复码或管理密码不正确，请检查后重试。';
export const k_msg_restore_ok = '恢复信息核验通过，当前班级绑定正常';
export const k_msg_reset_name = '请准确输入当前班级名称，确认重置。';
export const k_msg_reset_done = '已退出教室工作区，本机原班级绑定继续保留';
export const k_msg_destroy_offline = '销毁班级需要联网。';
export const k_msg_destroy_name = '请准确输入当前班级名称，确认销毁。';
export const k_msg_destroyed = '班级资料已销毁，请同步清理学校自行保存的副本';
export const k_msg_code_saved = '恢复码已保存';
export const k_msg_autostart_on = '已开启教室端开机启动';
export const k_msg_autostart_off = '已关闭教室端开机启动';
export const k_msg_autostart_unreadable = '无法读取 Windows 开机启动状态。';
export const k_msg_autostart_not_saved = '开机启动设置未保存，请检查 Windows 启动项权限后重试。';
export const k_join_password_min = 6;
export const k_class_name_limit = 30;
export const k_masked_code = '•••• •••••• •••• ••••';

// Removed from their stores when the class is destroyed.
export const k_destroyed_keys = ['qv-classroom', 'qv-bound-classroom', 'qv-classes', 'qv-files', 'qv-school-v1', 'qv-remote-school-cache'];

export type ManagementTab = 'info' | 'teachers' | 'storage' | 'startup' | 'safety';
export const k_tabs: readonly { readonly id: ManagementTab; readonly label: string }[] = [
  { id: 'info', label: '班级信息' },
  { id: 'teachers', label: '已加入教师' },
  { id: 'storage', label: '存储与缓存' },
  { id: 'startup', label: '运行设置' },
  { id: 'safety', label: '安全与恢复' },
];

export interface ClassroomTeacher {
  readonly id: string;
  readonly name: string;
  readonly subject: string;
}

export function teachersOf(reply: unknown): ClassroomTeacher[] {
  const list = isObject(reply) && Array.isArray(reply.teachers) ? reply.teachers : [];
  return list.flatMap((value) => {
    if (!isObject(value) || typeof value.id !== 'string' || value.id === '') return [];
    return [{ id: value.id, name: shownText(value.displayName), subject: shownText(value.subject) }];
  });
}

export function initialOf(name: string): string {
  return [...name.trim()][0] ?? '?';
}

export function recoveryCodeOf(reply: unknown): string {
  return isObject(reply) && typeof reply.recoveryCode === 'string' ? reply.recoveryCode : '';
}

const k_mb = 1024 * 1024;

// Used space above 1024 MB in GB with two decimals, else in MB with one.
export function usageText(usage: CacheUsage | null, limitGb: number): string {
  if (usage == null) return `占用待核验 / ${limitGb} GB`;
  const megabytes = usage.usedBytes / k_mb;
  const used = megabytes > 1024 ? `${(megabytes / 1024).toFixed(2)} GB` : `${megabytes.toFixed(1)} MB`;
  return `${used} / ${limitGb} GB`;
}

export function usagePercent(usage: CacheUsage | null, limitGb: number): number {
  if (usage == null || limitGb <= 0) return 0;
  return Math.min(100, (usage.usedBytes / (limitGb * 1024 ** 3)) * 100);
}

export function megabytesText(bytes: number): string {
  return (bytes / k_mb).toFixed(1);
}

// What a failed read of the autostart state says: the page's own sentence, followed by the
// failure's own text when it has one (a refusal of the native side names its reason).
export function autostartUnreadable(failure: unknown): string {
  const detail = shownFailure(failure, k_msg_autostart_unreadable);
  return detail === k_msg_autostart_unreadable ? detail : `${k_msg_autostart_unreadable}${detail}`;
}

export function classInfoLines(name: string, number: string): string[] {
  return [`班级：${name}`, `班级号：${number}`];
}

function fileText(lines: readonly string[]): string {
  return lines.map((line) => `${line}\n`).join('');
}

export function recoveryFile(name: string, number: string, code: string): { readonly fileName: string; readonly text: string } {
  return { fileName: `${name}-恢复码.txt`, text: fileText([...classInfoLines(name, number), `恢复码：${code}`, '请勿提供给普通教师或学生。']) };
}

export function migrationFile(name: string, number: string, code: string): { readonly fileName: string; readonly text: string } {
  return {
    fileName: `${name}-设备迁移信息.txt`,
    text: fileText([
      ...classInfoLines(name, number),
      `恢复码：${code}`,
      '',
      '请在新教室电脑选择“恢复已有班级”，使用此恢复码和教室管理密码。新设备恢复成功后，当前设备凭据会自动失效。',
      '仅供管理员保管。',
    ]),
  };
}

export function joinPasswordProblem(online: boolean, password: string, confirm: string): string {
  if (!online) return k_msg_join_offline;
  if (password.length < k_join_password_min) return k_msg_join_short;
  if (password !== confirm) return k_msg_passwords_differ;
  return '';
}
