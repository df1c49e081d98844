import { describe, expect, it } from 'vitest';
import {
  afterPasswordChange,
  afterRevoke,
  afterWechatUnbind,
  deleteEnabled,
  deviceSeenLine,
  formOf,
  isDirty,
  k_msg_name_required,
  k_msg_saved,
  recoveryFileText,
  saveSettings,
  type AccountDevice,
  type SaveDeps,
  type SettingsProfile,
} from './settings-rules';

const profile: SettingsProfile = { id: 't1', teacherNumber: '1001', name: '王老师', subject: '数学' };

function device(id: string, platform = 'windows', current = false): AccountDevice {
  return { id, name: id, platform, current, lastSeenAt: '2026-09-01T02:05:00Z', trustedAt: '2026-08-01T00:00:00Z' };
}

describe('the settings form', () => {
  it('defaults startup and notifications to on and the folder to empty', () => {
    expect(formOf(profile)).toEqual({ name: '王老师', subject: '数学', directory: '', startup: true, notifications: true });
    expect(isDirty(formOf(profile), profile)).toBe(false);
    expect(isDirty({ ...formOf(profile), startup: false }, profile)).toBe(true);
    expect(isDirty({ ...formOf(profile), startup: false }, { ...profile, startup: false })).toBe(false);
  });
});

describe('saving the settings', () => {
  function deps(overrides: Partial<SaveDeps> = {}) {
    const steps: string[] = [];
    let stored = profile;
    const base: SaveDeps = {
      updateTeacher: async (name, subject) => {
        steps.push(`patch ${name} ${subject}`);
        return { teacher: { id: 't1', displayName: name, defaultSubject: subject } };
      },
      setAutostart: async (enabled) => void steps.push(`autostart ${enabled}`),
      profile: () => stored,
      setProfile: (next) => {
        steps.push('profile');
        stored = next;
      },
      notify: (message) => void steps.push(message),
      stillCurrent: () => true,
    };
    return { steps, deps: { ...base, ...overrides }, stored: () => stored };
  }

  it('patches the teacher, then sets autostart, then keeps the form in the profile', async () => {
    const run = deps();
    const form = { name: ' 李老师 ', subject: '语文', directory: '/home/t/课件', startup: false, notifications: false };
    await expect(saveSettings(run.deps, form)).resolves.toBe(true);
    expect(run.steps).toEqual(['patch 李老师 语文', 'autostart false', 'profile', k_msg_saved]);
    expect(run.stored()).toMatchObject({ name: '李老师', subject: '语文', teacherNumber: '1001', directory: '/home/t/课件', startup: false });
  });

  it('a blank name sends nothing', async () => {
    const run = deps();
    await expect(saveSettings(run.deps, { ...formOf(profile), name: '  ' })).rejects.toThrow(k_msg_name_required);
    expect(run.steps).toEqual([]);
  });

  it.each([
    { name: 'after the profile request', after: 1, steps: ['patch 王老师 数学'] },
    { name: 'after the autostart change', after: 2, steps: ['patch 王老师 数学', 'autostart true'] },
  ])('an identity change $name drops the rest silently', async ({ after, steps }) => {
    let checks = 0;
    const run = deps({ stillCurrent: () => ++checks < after });
    await expect(saveSettings(run.deps, formOf(profile))).resolves.toBe(false);
    expect(run.steps).toEqual(steps);
  });
});

describe('the account lists', () => {
  const devices = [device('pc', 'windows', true), device('old'), device('mini', 'wechat-mini-program')];
  it('keeps only this computer after a password change', () => {
    expect(afterPasswordChange(devices).map((item) => item.id)).toEqual(['pc']);
  });
  it('unbinds WeChat when the mini program is revoked, not for a computer', () => {
    expect(afterRevoke(devices, 'mini')).toMatchObject({ unbound: true });
    expect(afterRevoke(devices, 'old')).toMatchObject({ unbound: false });
    expect(afterWechatUnbind(devices).map((item) => item.id)).toEqual(['pc', 'old']);
  });
  it('labels the times in Beijing time', () => {
    expect(deviceSeenLine(device('old'))).toBe('最近使用 2026-09-01 10:05 · 首次登录 2026-08-01 08:00');
    expect(deviceSeenLine(device('pc', 'windows', true))).toBe('当前设备 · 首次登录 2026-08-01 08:00');
  });
});

describe('the delete button and the recovery file', () => {
  it.each([
    { inputs: { password: 'abcd1234', typedNumber: ' 1001 ', accepted: true, remoteDeleted: false }, enabled: true },
    { inputs: { password: 'abc123', typedNumber: '1001', accepted: true, remoteDeleted: false }, enabled: false },
    { inputs: { password: 'abcd1234', typedNumber: '1002', accepted: true, remoteDeleted: false }, enabled: false },
    { inputs: { password: 'abcd1234', typedNumber: '1001', accepted: false, remoteDeleted: false }, enabled: false },
    { inputs: { password: '', typedNumber: '', accepted: false, remoteDeleted: true }, enabled: true },
  ])('$inputs → $enabled', ({ inputs, enabled }) => {
    expect(deleteEnabled(inputs, '1001')).toBe(enabled);
  });
  it('writes the recovery file lines each ended by a line feed', () => {
    expect(recoveryFileText('1001', 'ABCD-EFGH')).toBe(
      'Orvane · 教师账号恢复码\n教师号：1001\n恢复码：ABCD-EFGH\n\n旧恢复码已失效，请妥善保管本文件。\n',
    );
  });
});
