import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { Dialog, k_unsaved_prompt } from './Dialog';

function FormDialog({ onClose }: { readonly onClose: () => void }) {
  return (
    <Dialog title="编辑" onClose={onClose} footer={<Button onClick={onClose}>取消</Button>}>
      <form>
        <input name="title" aria-label="标题" defaultValue="原标题" />
        <input name="pinned" type="checkbox" aria-label="置顶" />
        <select name="subjects" multiple aria-label="学科" defaultValue={['数学']}>
          <option>数学</option>
          <option>语文</option>
        </select>
      </form>
    </Dialog>
  );
}

type CloseWay = 'Escape' | 'overlay' | 'close button' | '取消';

async function tryClose(way: CloseWay) {
  const user = userEvent.setup();
  if (way === 'Escape') await user.keyboard('{Escape}');
  if (way === 'overlay') fireEvent.pointerDown(document.querySelector('.dialog-overlay')!);
  if (way === 'close button') await user.click(screen.getByRole('button', { name: '关闭' }));
  if (way === '取消') await user.click(screen.getByRole('button', { name: '取消' }));
}

const ways: CloseWay[] = ['Escape', 'overlay', 'close button', '取消'];

describe('dialog closing and the unsaved-change guard', () => {
  it.each(ways)('an untouched form closes by %s', async (way) => {
    const onClose = vi.fn();
    render(<FormDialog onClose={onClose} />);
    await tryClose(way);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(ways)('a changed form asks before closing by %s', async (way) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<FormDialog onClose={onClose} />);
    await user.type(screen.getByLabelText('标题'), '！');
    await tryClose(way);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText(k_unsaved_prompt)).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '继续编辑' }));
    expect(screen.queryByText(k_unsaved_prompt)).toBeNull();
    expect(onClose).not.toHaveBeenCalled();
    await tryClose(way);
    await user.click(screen.getByRole('button', { name: '放弃修改' }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(ways)('a form changed and changed back closes by %s without asking', async (way) => {
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<FormDialog onClose={onClose} />);
    await user.click(screen.getByLabelText('置顶'));
    await user.click(screen.getByLabelText('置顶'));
    await tryClose(way);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('changing the fields back hides the prompt', async () => {
    const user = userEvent.setup();
    render(<FormDialog onClose={() => {}} />);
    await user.selectOptions(screen.getByLabelText('学科'), ['语文']);
    await tryClose('Escape');
    expect(screen.getByText(k_unsaved_prompt)).toBeTruthy();
    await user.deselectOptions(screen.getByLabelText('学科'), ['语文']);
    expect(screen.queryByText(k_unsaved_prompt)).toBeNull();
  });

  it('cannot be closed without a close operation', async () => {
    render(
      <Dialog title="处理中">
        <p>请稍候</p>
      </Dialog>,
    );
    expect(screen.queryByRole('button', { name: '关闭' })).toBeNull();
    await tryClose('Escape');
    expect(screen.getByRole('dialog')).toBeTruthy();
  });
});

describe('dialog focus', () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          打开
        </button>
        {open ? (
          <Dialog title="焦点" onClose={() => setOpen(false)}>
            <button type="button">第一</button>
            <button type="button">第二</button>
          </Dialog>
        ) : null}
      </>
    );
  }

  it('takes the focus, keeps Tab inside and gives the focus back', async () => {
    const user = userEvent.setup();
    render(<Opener />);
    await user.click(screen.getByRole('button', { name: '打开' }));
    expect(document.activeElement).toBe(screen.getByRole('dialog'));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
    await user.tab();
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '第二' }));
    await user.tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '关闭' }));
    await user.tab({ shift: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '第二' }));
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: '打开' }));
  });
});
