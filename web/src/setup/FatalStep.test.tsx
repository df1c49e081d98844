import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FatalStep, k_msg_classroom_credential_damaged } from './FatalStep';

afterEach(cleanup);

const k_delete = '删除无法读取的凭据并恢复班级';

describe('identity failure screen', () => {
  it.each([
    { name: 'a damaged classroom credential', error: k_msg_classroom_credential_damaged, offered: true },
    { name: 'a store that cannot be reached', error: '无法访问 Windows 凭据管理器。', offered: false },
    { name: 'an unreadable release record', error: '无法读取本机更换班级恢复记录。', offered: false },
  ])('$name: the deletion is offered only for a credential that can never be read', ({ error, offered }) => {
    render(<FatalStep error={error} runtime={{ deleteToken: vi.fn() }} reload={vi.fn()} />);
    expect(screen.queryByRole('button', { name: k_delete }) != null).toBe(offered);
    expect(screen.getByRole('alert').textContent).toBe(error);
  });

  it.each([
    { name: 'deleted', outcome: () => Promise.resolve(), reloads: 1, alert: k_msg_classroom_credential_damaged },
    { name: 'refused', outcome: () => Promise.reject(new Error('x')), reloads: 0, alert: '未能删除本机教室凭据，请重启软件后重试；仍失败请联系管理员。' },
  ])('the classroom credential alone is deleted, then the page starts again ($name)', async ({ outcome, reloads, alert }) => {
    const deleteToken = vi.fn(outcome);
    const reload = vi.fn();
    render(<FatalStep error={k_msg_classroom_credential_damaged} runtime={{ deleteToken }} reload={reload} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: k_delete }));
    });
    expect(deleteToken.mock.calls).toEqual([['classroom']]);
    expect(reload).toHaveBeenCalledTimes(reloads);
    expect(screen.getByRole('alert').textContent).toBe(alert);
  });
});
