// The update dialog's texts and choices, from the state the hook shows.
import { hasUpdate, k_harmless_task_results, type RepairReason, type UpdateEngineState } from '../../data/update-engine';
import { formatBeijingDateTime } from '../../lib/beijing-time';
import { updateWaiting } from './update-flow';

const k_status_labels: Readonly<Record<string, string>> = {
  loading: '正在读取更新状态…',
  idle: '尚未检查更新',
  checking: '正在检查更新…',
  latest: '当前已是最新版本',
  available: '发现新版本',
  downloading: '正在后台下载',
  installing: '正在启动安装程序…',
  unsupported: '当前无法安装更新',
  error: '更新未完成',
};

const k_busy_statuses = new Set(['loading', 'checking', 'downloading', 'installing']);

export const k_repair_heading = '需要手动安装一次新版';
export const k_repair_instructions =
  '请下载最新安装包，从托盘完全退出 Orvane 后运行安装包，按提示完成安装。课件和班级数据会保留，安装时需要管理员确认；此后即可恢复自动更新。';
export const k_update_way =
  '启动 10 秒后检查更新，此后每 4 小时检查一次。新版在真正退出软件后安装；也可选择“退出并更新”，安装完成后软件会自动重新打开。教室端关闭窗口只会隐藏到托盘；已下载的新版会在软件下次启动、窗口未打开且无人操作时自动安装并重新打开。';

const k_repair_reasons: Readonly<Record<RepairReason, string>> = {
  'task-disabled': '这台电脑的后台更新任务已被停用（多见于早期版本的安装包），软件无法自动安装新版。',
  'task-unavailable': '这台电脑找不到后台更新任务，或当前 Windows 账户无法使用它。',
  'task-failed': '后台更新组件上次运行失败，常见原因是安装目录权限检查未通过或更新组件不完整。',
  'start-failed': '这次未能启动后台更新任务。',
  'no-progress': '已请求后台更新，但几分钟内没有收到任何进展。',
};

export function repairReasonText(reason: string): string {
  return Object.hasOwn(k_repair_reasons, reason) ? k_repair_reasons[reason as RepairReason] : k_repair_reasons['no-progress'];
}

// "0x" and the eight upper-case hexadecimal digits of the unsigned 32-bit value; null for a
// missing result and for the results that only say the task is running or queued.
export function resultCode(lastResult: number | null | undefined): string | null {
  if (lastResult == null || !Number.isSafeInteger(lastResult) || k_harmless_task_results.includes(lastResult)) return null;
  return `0x${(lastResult >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

export function isRepairAvailable(state: UpdateEngineState): boolean {
  return state.status === 'available' && state.release?.repair === true && hasUpdate(state);
}

export function statusTitle(state: UpdateEngineState): string {
  if (state.status === 'error' && !hasUpdate(state)) return '检查更新未完成';
  if (isRepairAvailable(state)) return '当前版本需要修复';
  return k_status_labels[state.status] ?? '等待更新';
}

export function statusText(state: UpdateEngineState): string {
  if (state.status !== 'error') return state.message;
  return hasUpdate(state) ? '暂未完成更新，可以重试。当前版本仍可继续使用。' : '暂时无法完成更新检查，当前版本仍可继续使用。';
}

export type StatusIcon = 'circle-alert' | 'circle-check' | 'loader-circle' | 'info';

export function statusIcon(status: string): StatusIcon {
  if (status === 'error') return 'circle-alert';
  if (status === 'latest') return 'circle-check';
  if (k_busy_statuses.has(status)) return 'loader-circle';
  return 'info';
}

export interface FooterChoice {
  readonly closeLabel: '稍后' | '关闭';
  // The exit button, when an update waits.
  readonly exitLabel: '退出并修复' | '退出并更新' | null;
  // Otherwise the check button.
  readonly checkLabel: '重试检查' | '检查更新';
  readonly checkDisabled: boolean;
}

export function footerChoice(state: UpdateEngineState): FooterChoice {
  return {
    closeLabel: state.status === 'available' ? '稍后' : '关闭',
    exitLabel: updateWaiting(state) ? (state.release?.repair === true ? '退出并修复' : '退出并更新') : null,
    checkLabel: state.status === 'error' ? '重试检查' : '检查更新',
    checkDisabled: k_busy_statuses.has(state.status),
  };
}

export function timeText(ms: number | null | undefined): string {
  return ms == null ? '—' : formatBeijingDateTime(ms);
}
