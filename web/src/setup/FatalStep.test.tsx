import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FatalStep, k_msg_classroom_credential_damaged, k_msg_release_key_lost } from './FatalStep';

afterEach(cleanup);

const k_delete_credential = '删除无法读取的凭据并恢复班级';
const k_delete_release = '删除无法读取的记录并恢复班级';

describe('identity failure screen', () => {
  it.each([
    { name: 'a damaged classroom credential', error: k_msg_classroom_credential_damaged, offered: k_delete_credential },
    { name: 'a release record whose key is lost or refused', error: k_msg_release_key_lost, offered: k_delete_release },
    { name: 'a store that cannot be reached', error: '无法访问 Windows 凭据管理器。', offered: null },
    { name: 'a release record unreadable with the key present', error: '无法读取本机更换班级恢复记录。', offered: null },
  ])('$name: a deletion is offered only for what can never be read', ({ error, offered }) => {
    render(<FatalStep error={error} runtime={{ deleteToken: vi.fn() }} reload={vi.fn()} />);
    const offers = [k_delete_credential, k_delete_release].filter((name) => screen.queryByRole('button', { name }) != null);
    expect(offers).toEqual(offered == null ? [] : [offered]);
    expect(screen.getByRole('alert').textContent).toBe(error);
    if (offered != null) expect(document.body.textContent).toContain('“恢复已有班级”');
  });

  it.each([
    {
      name: 'credential deleted',
      error: k_msg_classroom_credential_damaged,
      button: k_delete_credential,
      kind: 'classroom',
      outcome: () => Promise.resolve(),
      reloads: 1,
      alert: k_msg_classroom_credential_damaged,
    },
    {
      name: 'credential refused',
      error: k_msg_classroom_credential_damaged,
      button: k_delete_credential,
      kind: 'classroom',
      outcome: () => Promise.reject(new Error('x')),
      reloads: 0,
      alert: '未能删除本机教室凭据，请重启软件后重试；仍失败请联系管理员。',
    },
    {
      name: 'release record deleted',
      error: k_msg_release_key_lost,
      button: k_delete_release,
      kind: 'classroom-release',
      outcome: () => Promise.resolve(),
      reloads: 1,
      alert: k_msg_release_key_lost,
    },
    {
      name: 'release record refused',
      error: k_msg_release_key_lost,
      button: k_delete_release,
      kind: 'classroom-release',
      outcome: () => Promise.reject(new Error('x')),
      reloads: 0,
      alert: '未能删除本机更换班级恢复记录，请重启软件后重试；仍失败请联系管理员。',
    },
  ])('the unreadable record alone is deleted, then the page starts again ($name)', async ({ error, button, kind, outcome, reloads, alert }) => {
    const deleteToken = vi.fn(outcome);
    const reload = vi.fn();
    render(<FatalStep error={error} runtime={{ deleteToken }} reload={reload} />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: button }));
    });
    expect(deleteToken.mock.calls).toEqual([[kind]]);
    expect(reload).toHaveBeenCalledTimes(reloads);
    expect(screen.getByRole('alert').textContent).toBe(alert);
  });
});
