import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppObject } from '../app/app-object';
import type { CoursewareFile } from '../data/service-records';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { OpenDialog } from './OpenDialog';

let ipc: FakeIpc;
beforeEach(() => {
  ipc = new FakeIpc();
  ipc.install();
});
afterEach(() => removeIpc());

const item = {
  id: 'p1',
  publicationId: 'p1',
  versionId: 'v3',
  title: '函数的单调性',
  subject: '数学',
  teacher: '王老师',
  size: '5.0 MB',
  version: 3,
  status: 'downloading',
  localPath: '/cache/courseware/p1/v2.pptx',
  openingPreviousVersion: true,
} as CoursewareFile;

function show(rejection: string | null) {
  let settle: { resolve: () => void; reject: (text: string) => void } = { resolve: () => {}, reject: () => {} };
  ipc.answer('open_courseware', () => new Promise<null>((resolve, reject) => (settle = { resolve: () => resolve(null), reject })));
  const onClose = vi.fn();
  const downloadFile = vi.fn(() => Promise.resolve());
  const app = { runtime: { identityRevision: 1 }, files: [item], downloadFile } as unknown as AppObject;
  render(<OpenDialog app={app} payload={item} onClose={onClose} />);
  return {
    onClose,
    downloadFile,
    finish: async () => {
      await act(async () => (rejection == null ? settle.resolve() : settle.reject(rejection)));
    },
  };
}

describe('open dialog', () => {
  it('opens the older copy at once, cannot be closed meanwhile and closes itself when the program started', async () => {
    const dialog = show(null);
    expect(screen.getByRole('heading', { name: '正在打开课件' })).toBeTruthy();
    expect(screen.getByText('正在调用本机默认程序，请稍候。')).toBeTruthy();
    expect(screen.getByText(/本机已下载版本/)).toBeTruthy();
    expect(screen.queryByLabelText('关闭')).toBeNull();
    expect(screen.getByRole('button', { name: '关闭' }).hasAttribute('disabled')).toBe(true);
    expect(ipc.calls.find((call) => call.command === 'open_courseware')?.args).toEqual({ path: '/cache/courseware/p1/v2.pptx' });
    await dialog.finish();
    expect(dialog.onClose).toHaveBeenCalledTimes(1);
  });

  it.each([
    { text: '本机课件校验失败，请重新下载。', title: '课件文件不可用', redownload: true, shown: '本机课件校验失败，请重新下载。' },
    { text: '缓存目录未打开。', title: '课件文件不可用', redownload: true, shown: '缓存目录未打开。' },
    {
      text: '无法安全访问课件缓存（状态 0xc0000034）。',
      title: '课件文件不可用',
      redownload: true,
      shown: '文件可能已损坏或不存在，请重新下载完整课件。',
    },
    {
      text: '未检测到对应的打开程序，请安装 WPS 或 Microsoft Office（Word / PowerPoint）。',
      title: '未找到课件打开程序',
      redownload: false,
      shown: '未检测到对应的打开程序，请安装 WPS 或 Microsoft Office（Word / PowerPoint）。',
    },
    // A native text that carries a secret is shown redacted; its marks still choose the state.
    {
      text: '课件缓存索引缺失 token=Zq9Leak1 请重新下载。',
      title: '课件文件不可用',
      redownload: true,
      shown: '课件缓存索引缺失 token=[已隐藏] 请重新下载。',
    },
    {
      text: '打开程序启动失败 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 结束',
      title: '未找到课件打开程序',
      redownload: false,
      shown: '打开程序启动失败 Authorization=[已隐藏] 管理密码=[已隐藏] 结束',
    },
  ])('$text', async ({ text, title, redownload, shown }) => {
    const dialog = show(text);
    await dialog.finish();
    expect(screen.getByRole('heading', { name: '打开课件遇到问题' })).toBeTruthy();
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(document.body.textContent).not.toContain('Zq9Leak');
    expect(dialog.onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: '重新下载' }) != null).toBe(redownload);
    if (redownload) {
      fireEvent.click(screen.getByRole('button', { name: '重新下载' }));
      expect(screen.getByRole('heading', { name: '重新下载课件' })).toBeTruthy();
      expect(screen.getByText('正在重新建立下载任务。')).toBeTruthy();
      expect(dialog.downloadFile).toHaveBeenCalledWith(item);
    }
    fireEvent.click(screen.getByRole('button', { name: '返回课件' }));
    expect(screen.getByText('新版仍在下载，当前打开上一个已校验版本。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '重新打开' })).toBeTruthy();
  });

  it.each([
    { after: 'ready', message: '', heading: '打开课件', shown: '新版仍在下载，当前打开上一个已校验版本。' },
    { after: 'failed', message: '课件下载失败，请稍后重试。', heading: '打开课件遇到问题', shown: '课件下载失败，请稍后重试。' },
    { after: 'failed', message: '课件服务器返回错误 secret=Zq9Leak', heading: '打开课件遇到问题', shown: '课件服务器返回错误 secret=[已隐藏]' },
  ])('leaves "等待重新下载" when the new download ends $after: $message', async ({ after, message, heading, shown }) => {
    let finishDownload = () => {};
    const files = [item];
    const downloadFile = vi.fn(() => new Promise<void>((resolve) => (finishDownload = resolve)));
    ipc.answer('open_courseware', () => Promise.reject('无法安全访问课件缓存（状态 0xc0000034）。'));
    const app = { runtime: { identityRevision: 1 }, files, downloadFile } as unknown as AppObject;
    render(<OpenDialog app={app} payload={item} onClose={() => {}} />);
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: '重新下载' }));
    expect(screen.getByText('等待重新下载')).toBeTruthy();
    files[0] = { ...item, status: after, downloadErrorMessage: message } as CoursewareFile;
    await act(async () => finishDownload());
    expect(screen.queryByText('等待重新下载')).toBeNull();
    expect(screen.getByRole('heading', { name: heading })).toBeTruthy();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(document.body.textContent).not.toContain('Zq9Leak');
  });
});
