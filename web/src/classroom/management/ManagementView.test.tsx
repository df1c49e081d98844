// The management page's startup switch after a failed read, and every copy of the class's join
// details (the page's two and the set-up's one) with a class number that cannot be read.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppObject } from '../../app/app-object';
import { k_msg_copied, k_msg_number_unread } from '../../classes/class-info';
import { k_bridge_unavailable } from '../../native/ipc';
import { SuccessStep } from '../../setup/SuccessStep';
import { FakeIpc, removeIpc } from '../../testing/fake-ipc';
import { k_msg_autostart_unreadable } from './management-rules';
import { ManagementView } from './ManagementView';

function classroomApp(classroom: Record<string, unknown>): AppObject {
  return {
    online: true,
    mode: 'classroom',
    setupStep: null,
    classroom: { id: 'c1', cacheLimit: 20, teachers: [], ...classroom },
    runtime: { identityRevision: 1, authenticated: true },
    api: { verifyClassroomAdmin: vi.fn(async () => ({ verified: true })), listClassroomTeachers: vi.fn(async () => ({ teachers: [] })) },
    cacheUsage: null,
    cacheEntries: [],
    hasActiveCacheDownloads: () => false,
    setClassroom: vi.fn(),
    setClasses: vi.fn(),
    notify: vi.fn(),
  } as unknown as AppObject;
}

async function unlock(app: AppObject) {
  render(<ManagementView app={app} />);
  fireEvent.change(screen.getByLabelText('管理密码'), { target: { value: 'admin-pass' } });
  fireEvent.click(screen.getByRole('button', { name: '验证并进入' }));
  await screen.findByRole('button', { name: '锁定管理页面' });
}

let ipc: FakeIpc;
beforeEach(() => {
  ipc = new FakeIpc();
  ipc.answer('read_autostart_status', () => ({ registered: true, targetMatches: true, windowsDisabled: false, enabled: true }));
  ipc.install();
});
afterEach(() => removeIpc());

describe('the startup switch after a failed read', () => {
  it.each<[string, unknown, string]>([
    ['a refusal of the native side', '只能为 Orvane主程序设置开机启动。', `${k_msg_autostart_unreadable}只能为 Orvane主程序设置开机启动。`],
    ['a failure without text', new Error(''), k_msg_autostart_unreadable],
    ['a failure carrying a secret', 'read failed token=abc123', `${k_msg_autostart_unreadable}read failed token=[已隐藏]`],
    ['no native side at all', k_bridge_unavailable, `${k_msg_autostart_unreadable}${k_bridge_unavailable}`],
  ])('shows %s and reads again on request', async (_, failure, shown) => {
    let reads = 0;
    ipc.answer('read_autostart_status', () => {
      reads += 1;
      if (reads === 1) throw failure;
      return { registered: true, targetMatches: true, windowsDisabled: false, enabled: true };
    });
    const app = classroomApp({ name: '高一（1）班', number: '100234' });
    await unlock(app);
    fireEvent.click(screen.getByRole('tab', { name: '运行设置' }));
    const again = await screen.findByRole('button', { name: '重新读取' });
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(app.notify).toHaveBeenCalledWith(shown, 'failure');
    expect(screen.queryByRole('button', { name: '读取中' })).toBeNull();

    await act(async () => fireEvent.click(again));
    const on = await screen.findByRole('button', { name: '已开启' });
    expect((on as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(reads).toBe(2);
  });
});

// Each button that copies the join details: where it is, and what it copies for the class
// "高一（1）班" numbered 100234.
const k_copies: readonly [string, (app: AppObject) => Promise<void>, string, string][] = [
  [
    'the management page\'s 复制',
    async (app) => {
      await unlock(app);
    },
    '复制',
    '班级：高一（1）班\n班级号：100234',
  ],
  [
    'the management page\'s 复制班级信息',
    async (app) => {
      await unlock(app);
      fireEvent.click(screen.getByRole('tab', { name: '已加入教师' }));
    },
    '复制班级信息',
    '班级：高一（1）班\n班级号：100234\n请向教室管理员单独索取教师加入密码。',
  ],
  [
    'the set-up\'s 复制班级信息',
    async (app) => {
      render(<SuccessStep app={app} />);
    },
    '复制班级信息',
    '班级：高一（1）班\n班级号：100234\n教师加入密码：123456\n请在“Orvane”教师端选择“加入班级”。',
  ],
];

// Class numbers as they may arrive: read as text, or not readable at all.
const k_numbers: readonly [string, unknown, boolean][] = [
  ['a text', '100234', true],
  ['a number', 100234, true],
  ['an object', { value: '100234' }, false],
  ['nothing', null, false],
  ['blanks', '  ', false],
];

describe('copying the class details', () => {
  let written: string[];
  let files: Blob[];
  beforeEach(() => {
    written = [];
    files = [];
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void written.push(text) } });
    Object.defineProperty(URL, 'createObjectURL', { configurable: true, value: (blob: Blob) => (files.push(blob), 'blob:x') });
    Object.defineProperty(URL, 'revokeObjectURL', { configurable: true, value: () => {} });
  });

  it.each(k_copies.flatMap(([where, open, button, text]) => k_numbers.map(([how, number, readable]) => [where, how, open, button, number, readable ? text : null] as const)))(
    '%s with a class number sent as %s',
    async (_, __, open, button, number, copied) => {
      const app = classroomApp({ name: '高一（1）班', number, joinPassword: '123456', recoveryCode: 'ABCD-EFGH' });
      await open(app);
      await act(async () => fireEvent.click(screen.getByRole('button', { name: button })));
      if (copied != null) {
        expect(written).toEqual([copied]);
        expect(app.notify).toHaveBeenCalledWith(k_msg_copied);
        return;
      }
      expect(written).toEqual([]);
      expect(files).toEqual([]);
      expect(app.notify).toHaveBeenCalledWith(k_msg_number_unread, 'failure');
      expect(app.notify).not.toHaveBeenCalledWith(k_msg_copied);
    },
  );
});
