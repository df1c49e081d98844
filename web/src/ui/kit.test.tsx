import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog, k_confirm_failed } from './ConfirmDialog';
import { CoursewareThumbnail, thumbnailCorner, thumbnailTheme, thumbnailTopLine } from './CoursewareThumbnail';
import { debounce } from './debounce';
import { Field } from './Field';
import { MoreActionsMenu } from './MoreActionsMenu';
import { PasswordInput } from './PasswordInput';
import { StatusBadge } from './StatusBadge';
import { readStoredJson, writeStoredJson } from './storage';

afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('status badge', () => {
  it.each([
    ['ready', 0, '已下载', 'badge-ready'],
    ['queued', 0, '等待下载', 'badge-muted'],
    ['downloading', 41.6, '正在下载 42%', 'badge-pending'],
    ['verifying', 0, '正在校验', 'badge-pending'],
    ['failed', 0, '下载失败', 'badge-error'],
    ['offline', 0, '离线等待', 'badge-muted'],
    ['paused', 0, '已暂停', 'badge-muted'],
    ['update', 0, '有新版本', 'badge-pending'],
    ['expired', 0, '中转已结束', 'badge-muted'],
    ['evicted', 0, '已清理', 'badge-muted'],
    ['mystery', 0, '等待下载', 'badge-muted'],
  ])('%s shows %s', (status, progress, label, tone) => {
    const { container } = render(<StatusBadge status={status} progress={progress} />);
    expect(container.textContent).toBe(label);
    expect(container.firstElementChild!.className).toContain(tone);
  });

  it('says the cache awaits checking whatever the status', () => {
    render(<StatusBadge status="ready" cacheCheckFailed />);
    const badge = screen.getByText('缓存待核验');
    expect(badge.getAttribute('title')).toBe('缓存暂时无法核验，请稍后同步课件；打开时仍会检查本机文件。');
  });
});

describe('courseware thumbnail', () => {
  it.each([
    [{ subject: '数学' }, 'math'],
    [{ subject: '语文' }, 'chinese'],
    [{ subject: '英语' }, 'english'],
    [{ subject: '外语' }, 'english'],
    [{ subject: '物理' }, 'physics'],
    [{ subject: '音乐' }, 'biology'],
    [{ subject: '数学', theme: 'history' }, 'history'],
  ])('%o uses the %s theme', (file, theme) => {
    expect(thumbnailTheme({ title: 't', ...file })).toBe(theme);
  });

  it('writes the cover lines', () => {
    expect(thumbnailTopLine('英语')).toBe('ENGLISH · BOOK 1');
    expect(thumbnailTopLine('数学')).toBe('普通高中教科书 · 数学');
    expect(thumbnailCorner(1)).toBe('PPT');
    expect(thumbnailCorner(4)).toBe('PPT · V4');
    const { container } = render(<CoursewareThumbnail file={{ title: '函数', subject: '数学', teacher: '王老师', version: 2 }} />);
    expect(container.textContent).toBe('普通高中教科书 · 数学函数教学课件数学 · 王老师PPT · V2');
  });
});

describe('confirmation dialog', () => {
  it('keeps everything disabled while running and stays open with the failure', async () => {
    const user = userEvent.setup();
    let fail: (reason: unknown) => void = () => {};
    const onClose = vi.fn();
    render(
      <ConfirmDialog
        title="删除课件"
        text="删除后无法恢复。"
        confirmLabel="删除"
        onConfirm={() => new Promise<void>((_resolve, reject) => (fail = reject))}
        onClose={onClose}
      />,
    );
    await user.click(screen.getByRole('button', { name: '删除' }));
    expect((screen.getByRole('button', { name: '取消' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: '删除' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    await act(async () => fail({ code: 'X' }));
    expect(screen.getByRole('alert').textContent).toBe(k_confirm_failed);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('shows the failure text redacted and closes after success', async () => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    const attempts = [Promise.reject(new Error('token=abc 服务暂时不可用')), Promise.resolve()];
    attempts[0]!.catch(() => {});
    render(<ConfirmDialog title="t" text="x" confirmLabel="确认" danger={false} onConfirm={() => attempts.shift()!} onClose={onClose} />);
    await user.click(screen.getByRole('button', { name: '确认' }));
    expect(screen.getByRole('alert').textContent).toBe('token=[已隐藏] 服务暂时不可用');
    await user.click(screen.getByRole('button', { name: '确认' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('form field', () => {
  it('marks its input, describes it by the error and focuses the first error of the form', () => {
    render(
      <form>
        <Field label="班级号" required error="请输入班级号">
          <input name="number" />
        </Field>
        <Field label="密码" error="密码错误">
          <input name="password" />
        </Field>
      </form>,
    );
    const number = screen.getByLabelText('班级号 *');
    expect(number.getAttribute('aria-invalid')).toBe('true');
    expect(document.getElementById(number.getAttribute('aria-describedby')!)!.textContent).toBe('请输入班级号');
    expect(document.activeElement).toBe(number);
  });
});

describe('password input', () => {
  it('shows and hides the text', async () => {
    const user = userEvent.setup();
    render(<PasswordInput aria-label="密码" />);
    const input = screen.getByLabelText('密码') as HTMLInputElement;
    expect(input.type).toBe('password');
    await user.click(screen.getByRole('button', { name: '显示密码' }));
    expect(input.type).toBe('text');
    await user.click(screen.getByRole('button', { name: '隐藏密码' }));
    expect(input.type).toBe('password');
  });
});

describe('more-actions menu', () => {
  it('closes after an enabled button inside is pressed and on Escape, with the focus back', async () => {
    const user = userEvent.setup();
    const action = vi.fn();
    render(
      <MoreActionsMenu>
        <button type="button" onClick={action}>
          重命名
        </button>
        <button type="button" disabled>
          删除
        </button>
      </MoreActionsMenu>,
    );
    const details = document.querySelector('details')!;
    const summary = document.querySelector('summary')!;
    expect(summary.getAttribute('aria-label')).toBe('更多操作');
    await user.click(summary);
    expect(details.open).toBe(true);
    await user.click(screen.getByRole('button', { name: '重命名' }));
    expect(action).toHaveBeenCalled();
    expect(details.open).toBe(false);
    await user.click(summary);
    await user.keyboard('{Escape}');
    expect(details.open).toBe(false);
    expect(document.activeElement).toBe(summary);
  });
});

describe('more-actions menu keys', () => {
  function menu() {
    render(
      <div>
        <div className="outside" style={{ overflow: 'auto' }} />
        <MoreActionsMenu>
          <button type="button">版本记录</button>
          <button type="button" disabled>
            停用
          </button>
          <button type="button">更新课件</button>
          <button type="button">从本班删除</button>
        </MoreActionsMenu>
      </div>,
    );
    return { details: document.querySelector('details')!, summary: document.querySelector('summary')! };
  }
  const focused = () => document.activeElement?.textContent;

  it('focuses the first item once placed and moves cyclically over the enabled items', async () => {
    const user = userEvent.setup();
    const { details, summary } = menu();
    await user.click(summary);
    await waitFor(() => expect(focused()).toBe('版本记录'));
    const steps: [string, string][] = [
      ['{ArrowDown}', '更新课件'],
      ['{ArrowDown}', '从本班删除'],
      ['{ArrowDown}', '版本记录'],
      ['{ArrowUp}', '从本班删除'],
      ['{Home}', '版本记录'],
      ['{End}', '从本班删除'],
    ];
    for (const [key, expected] of steps) {
      await user.keyboard(key);
      expect(focused()).toBe(expected);
    }
    await user.keyboard('{Tab}');
    expect(details.open).toBe(false);
    expect(document.activeElement).toBe(summary);
  });

  it.each([
    ['a scroll outside', () => document.querySelector('.outside')!.dispatchEvent(new Event('scroll'))],
    ['a window resize', () => window.dispatchEvent(new Event('resize'))],
  ])('closes on %s', async (_what, happen) => {
    const user = userEvent.setup();
    const { details, summary } = menu();
    await user.click(summary);
    await waitFor(() => expect(focused()).toBe('版本记录'));
    act(() => happen());
    expect(details.open).toBe(false);
  });
});

describe('debounce', () => {
  it('runs once per pending timer and flushes at once', () => {
    vi.useFakeTimers();
    const action = vi.fn();
    const scheduler = debounce(action);
    scheduler.schedule();
    scheduler.schedule();
    vi.advanceTimersByTime(149);
    expect(action).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(action).toHaveBeenCalledTimes(1);
    scheduler.flush();
    expect(action).toHaveBeenCalledTimes(1);
    scheduler.schedule();
    scheduler.flush();
    expect(action).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(500);
    expect(action).toHaveBeenCalledTimes(2);
  });
});

describe('stored JSON', () => {
  it('reads the fallback for missing or unreadable values and ignores write failures', () => {
    expect(readStoredJson('qv-x', 'fallback')).toBe('fallback');
    localStorage.setItem('qv-x', '{broken');
    expect(readStoredJson('qv-x', 1)).toBe(1);
    writeStoredJson('qv-x', { a: [1] });
    expect(readStoredJson('qv-x', null)).toEqual({ a: [1] });
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeStoredJson('qv-y', 1)).not.toThrow();
    setItem.mockRestore();
  });
});
