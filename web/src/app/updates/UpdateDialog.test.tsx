import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateEngineState } from '../../data/update-engine';
import type { AppObject } from '../app-object';
import { footerChoice, resultCode, statusTitle } from './dialog-rules';
import { UpdateDialog } from './UpdateDialog';
import type { UpdatesHandle } from './useUpdates';

afterEach(cleanup);

function state(patch: Partial<UpdateEngineState>): UpdateEngineState {
  return {
    kind: 'managed',
    engine: 'legacy',
    currentVersion: '1.11.8',
    status: 'idle',
    message: '启动 10 秒后检查更新，此后每 4 小时检查；新版会在真正退出软件后安装。',
    detail: '',
    release: null,
    checkedAt: null,
    nativeStatus: null,
    statusReadError: '',
    startupInstall: null,
    repair: null,
    preferences: { autoCheck: true, autoDownload: true, autoInstall: true },
    progress: null,
    ...patch,
  };
}

const newer = { version: '1.12.0', notes: '', date: null, size: 0 } as const;
const repair = { version: '1.11.8', notes: '', date: null, size: 0, repair: true } as const;

describe('dialog rules', () => {
  it.each([
    [0, null],
    [267009, null],
    [267011, null],
    [267045, null],
    [null, null],
    [1, '0x00000001'],
    [-2147024891, '0x80070005'],
    [0x41306, '0x00041306'],
  ])('result %s shows as %s', (result, code) => {
    expect(resultCode(result)).toBe(code);
  });

  it.each([
    [{ status: 'error' as const }, '检查更新未完成', { closeLabel: '关闭', exitLabel: null, checkLabel: '重试检查', checkDisabled: false }],
    [{ status: 'error' as const, release: newer }, '更新未完成', { closeLabel: '关闭', exitLabel: '退出并更新' }],
    [{ status: 'available' as const, release: repair }, '当前版本需要修复', { closeLabel: '稍后', exitLabel: '退出并修复' }],
    [{ status: 'available' as const, release: newer }, '发现新版本', { closeLabel: '稍后', exitLabel: '退出并更新' }],
    [{ status: 'downloading' as const, release: newer }, '正在后台下载', { exitLabel: '退出并更新' }],
    [{ status: 'installing' as const, release: newer }, '正在启动安装程序…', { exitLabel: null, checkDisabled: true }],
    [{ status: 'checking' as const }, '正在检查更新…', { exitLabel: null, checkLabel: '检查更新', checkDisabled: true }],
    [{ status: 'loading' as const }, '正在读取更新状态…', { checkDisabled: true }],
    [{ status: 'latest' as const }, '当前已是最新版本', { checkDisabled: false }],
    [{ status: 'unsupported' as const }, '当前无法安装更新', { checkDisabled: false }],
    [{ status: 'idle' as const }, '尚未检查更新', { closeLabel: '关闭', checkLabel: '检查更新' }],
  ])('%o: title %s', (patch, title, footer) => {
    const s = state(patch);
    expect(statusTitle(s)).toBe(title);
    expect(footerChoice(s)).toMatchObject(footer);
  });
});

function handle(patch: Partial<UpdatesHandle>): UpdatesHandle {
  return {
    kind: 'updates',
    state: state({}),
    actionError: '',
    exiting: false,
    checking: false,
    updateWaiting: false,
    runAction: vi.fn(async () => {}),
    exitForUpdate: vi.fn(async () => true),
    ...patch,
  };
}

function show(updates: UpdatesHandle) {
  const onClose = vi.fn();
  render(<UpdateDialog app={{ updates } as unknown as AppObject} payload={null} onClose={onClose} />);
  return onClose;
}

describe('update dialog', () => {
  it('explains a disabled task with its result code and offers the installer download', () => {
    const updates = handle({
      state: state({
        status: 'error',
        message: '后台更新任务无法启动，请查看失败原因；无需立即卸载软件。',
        detail: 'UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复',
        repair: { reason: 'task-disabled', lastResult: 1 },
        release: newer,
      }),
    });
    show(updates);
    expect(screen.getByText('Windows 桌面版')).toBeTruthy();
    expect(screen.getByText('需要手动安装一次新版')).toBeTruthy();
    expect(screen.getByText('这台电脑的后台更新任务已被停用（多见于早期版本的安装包），软件无法自动安装新版。')).toBeTruthy();
    expect(screen.getByText('任务结果代码：0x00000001')).toBeTruthy();
    expect(screen.getByText('查看失败原因')).toBeTruthy();
    expect(screen.getByText('UPDATE_TASK_DISABLED：后台更新任务已停用，需要管理员覆盖修复')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '下载最新安装包' }));
    expect(updates.runAction).toHaveBeenCalledWith('download');
    fireEvent.click(screen.getByRole('button', { name: '退出并更新' }));
    expect(updates.exitForUpdate).toHaveBeenCalled();
  });

  it('shows the release, its notes and the record, and the last action error', () => {
    const updates = handle({
      state: state({
        status: 'available',
        message: '安装包已验证。可退出并更新，或在下次真正退出软件后自动安装。',
        release: { ...newer, notes: '修复课件下载' },
        checkedAt: Date.UTC(2026, 11, 1, 2, 3, 4),
        nativeStatus: { phase: 'deferred', version: '1.12.0', message: '', detail: '', updatedAt: Date.UTC(2026, 11, 1, 2, 3, 4) },
      }),
      actionError: '无法在退出前保存本机资料。',
    });
    const onClose = show(updates);
    expect(screen.getByText('新版本')).toBeTruthy();
    expect(screen.getByText('修复课件下载')).toBeTruthy();
    expect(screen.getByText('上次检查：2026/12/1 10:03:04')).toBeTruthy();
    expect(screen.getByText('后台状态：1.12.0 · 2026/12/1 10:03:04')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('无法在退出前保存本机资料。');
    fireEvent.click(screen.getByRole('button', { name: '稍后' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('checks from the footer when no update waits', () => {
    const updates = handle({ state: state({ status: 'latest', message: '后台已确认安装完整；此后每 4 小时检查一次。' }) });
    show(updates);
    expect(screen.getByText('后台状态：版本未记录 · —')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '检查更新' }));
    expect(updates.runAction).toHaveBeenCalledWith('check');
  });
});
