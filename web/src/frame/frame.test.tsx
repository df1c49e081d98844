import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { CompanionCard, CompanionDialog, CompanionHelpEntry } from './CompanionHint';
import { createCompanionHint, k_companion_dismissed_key } from './companion';
import { HelpDialog } from './HelpDialog';
import { Notice, ShellContent } from './ShellContent';
import { StorageSummary } from './StorageSummary';
import { connectionText, TopBar, type ConnectionState } from './TopBar';
import { viewAfterClassChange } from './views';

function memoryStorage(refuse = false): Storage {
  const data = new Map<string, string>();
  return {
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    key: (index) => [...data.keys()][index] ?? null,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (refuse) throw new DOMException('refused', 'SecurityError');
      data.set(key, value);
    },
    removeItem: (key) => {
      if (refuse) throw new DOMException('refused', 'SecurityError');
      data.delete(key);
    },
  };
}

function hintWith(storage: Storage, image: boolean | null) {
  let finish: (ok: boolean) => void = () => {};
  const hint = createCompanionHint(storage, (_src, done) => {
    finish = done;
  });
  if (image != null) finish(image);
  return { hint, finish: (ok: boolean) => act(() => finish(ok)) };
}

describe('companion-client hint', () => {
  it('shows the card only once the image has loaded', () => {
    const { hint, finish } = hintWith(memoryStorage(), null);
    const { container } = render(<CompanionCard hint={hint} onOpenCode={() => {}} />);
    expect(container.textContent).toBe('');
    finish(true);
    expect(screen.getByText('Orvane小程序')).toBeTruthy();
  });

  it('hides the card and says the code is unavailable when the image is missing', () => {
    const { hint } = hintWith(memoryStorage(), false);
    const { container } = render(<CompanionCard hint={hint} onOpenCode={() => {}} />);
    expect(container.textContent).toBe('');
    render(<CompanionHelpEntry hint={hint} onOpenCode={() => {}} />);
    expect(screen.getByText('小程序码暂不可用，待配置后可在这里查看。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '查看说明' })).toBeTruthy();
    render(<CompanionDialog hint={hint} onClose={() => {}} />);
    expect(screen.getByText('当前无法显示码图，可稍后从使用帮助重新查看。')).toBeTruthy();
    expect(document.querySelector('img')).toBeNull();
  });

  it('closes for this run and stores the choice not to show it again', async () => {
    const user = userEvent.setup();
    const storage = memoryStorage();
    const { hint } = hintWith(storage, true);
    render(<CompanionCard hint={hint} onOpenCode={() => {}} />);
    await user.click(screen.getByLabelText('以后不再自动显示'));
    expect(storage.getItem(k_companion_dismissed_key)).toBe('true');
    await user.click(screen.getByLabelText('以后不再自动显示'));
    expect(storage.getItem(k_companion_dismissed_key)).toBeNull();
    await user.click(screen.getByRole('button', { name: '关闭小程序提示' }));
    expect(screen.queryByText('Orvane小程序')).toBeNull();
  });

  it('stays hidden after the choice was stored in an earlier run', () => {
    const storage = memoryStorage();
    storage.setItem(k_companion_dismissed_key, 'true');
    const { hint } = hintWith(storage, true);
    const { container } = render(<CompanionCard hint={hint} onOpenCode={() => {}} />);
    expect(container.textContent).toBe('');
  });

  it('says when the preference cannot be kept', async () => {
    const user = userEvent.setup();
    const { hint } = hintWith(memoryStorage(true), true);
    render(<CompanionCard hint={hint} onOpenCode={() => {}} />);
    await user.click(screen.getByLabelText('以后不再自动显示'));
    expect(screen.getByText('提示偏好无法保存；本次仍可关闭，重启后可能再次显示。')).toBeTruthy();
  });
});

describe('help dialog', () => {
  it.each([
    ['teacher', '查看班级课件', 'teacher'],
    ['teacher', '查看呼叫记录', 'calls'],
    ['classroom', '查看下载任务', 'downloads'],
    ['classroom', '查看课堂通知', 'notices'],
  ] as const)('in %s mode "%s" switches to %s and closes', async (mode, action, view) => {
    const user = userEvent.setup();
    const onNavigate = vi.fn();
    const onClose = vi.fn();
    render(<HelpDialog mode={mode} onNavigate={onNavigate} onClose={onClose} companion={<p>companion</p>} />);
    await user.click(screen.getByRole('button', { name: action }));
    expect(onNavigate).toHaveBeenCalledWith(view);
    expect(onClose).toHaveBeenCalled();
    expect(screen.queryByText('companion') != null).toBe(mode === 'teacher');
  });
});

describe('frame texts', () => {
  it.each([
    ['offline', '当前离线'],
    ['fallback', '备用同步正常'],
    ['delayed', '已连接，同步稍有延迟'],
    ['connected', '已连接，同步正常'],
    ['connecting', '正在连接'],
    ['reconnecting', '正在重新连接'],
  ] as const)('connection %s reads %s', (state: ConnectionState, text) => {
    expect(connectionText(state)).toBe(text);
  });

  it('shows the classroom counts and sends the bell to the notices', async () => {
    const user = userEvent.setup();
    const onNavigate = vi.fn();
    render(
      <TopBar
        mode="classroom"
        view="library"
        connection="connected"
        lastSyncText="08:30"
        liveCallCount={2}
        notReadyCount={0}
        onNavigate={onNavigate}
        onOpenTools={() => {}}
        onOpenIdentity={() => {}}
      />,
    );
    expect(screen.getByRole('button', { name: '课堂通知 2' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '下载任务' })).toBeTruthy();
    expect(screen.getByText('已连接，同步正常').closest('[title]')!.getAttribute('title')).toBe('上次同步：08:30');
    await user.click(screen.getByRole('button', { name: '消息通知' }));
    expect(onNavigate).toHaveBeenCalledWith('notices');
  });

  it('summarises the classroom storage, known or not', () => {
    const { container, rerender } = render(
      <StorageSummary usedBytes={5 * 1_073_741_824} limitGb={20} partialBytes={1_572_864} quarantineBytes={0} />,
    );
    expect(container.textContent).toBe('本地课件空间5.00 GB上限 20 GB含断点文件 1.5 MB');
    expect((container.querySelector('.storage-bar span') as HTMLElement).style.width).toBe('25%');
    rerender(<StorageSummary usedBytes={null} />);
    expect(container.textContent).toBe('本地课件空间占用待核验上限 20 GB物理占用尚未核验，请重新同步后尝试。');
  });

  it('heads only the settings and management pages and shows the offline banner', () => {
    const { container, rerender } = render(<ShellContent mode="classroom" view="management" offline={false} />);
    expect(container.querySelector('h1')!.textContent).toBe('教室管理');
    rerender(<ShellContent mode="classroom" view="library" offline />);
    expect(container.querySelector('h1')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('当前网络不可用，已下载课件仍可正常打开。下载将在网络恢复后自动继续。');
  });

  it.each([
    ['students', 'students'],
    ['tools', 'tools'],
    ['settings', 'teacher'],
  ] as const)('picking another class keeps %s as %s', (view, after) => {
    expect(viewAfterClassChange(view)).toBe(after);
  });
});

describe('the toast', () => {
  it.each([
    [undefined, false],
    ['info', false],
    ['failure', false],
    ['success', true],
  ] as const)('of kind %s shows a check mark: %s', (kind, checked) => {
    const { container } = render(<Notice text="课件校验失败，请重新下载。" kind={kind} onClose={() => undefined} />);
    const drawing = container.querySelector('.notice svg')!.getAttribute('class') ?? '';
    expect(drawing.includes('lucide-check')).toBe(checked);
    expect(drawing).toMatch(/lucide-/);
  });
});
