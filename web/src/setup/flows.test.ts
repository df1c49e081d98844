import { describe, expect, it, vi } from 'vitest';
import { k_code_request_cancelled } from '../api/errors';
import {
  createClassroom,
  k_msg_device_failed,
  k_msg_other_class_bound,
  k_msg_recover_offline,
  k_msg_release_pending,
  k_msg_sign_out_stale,
  k_msg_workspace_fallback,
  k_workspace_retry_ms,
  recoverClassroom,
  resetAfterSignOut,
  submitTeacher,
  classroomDeviceCheck,
  type SetupApp,
} from './flows';
import { printJoinText } from './papers';
import type { TeacherValues } from './rules';

const k_values: TeacherValues = {
  teacherNumber: '  lin01 ',
  password: 'abcdefg1',
  passwordConfirm: 'abcdefg1',
  displayName: ' 林老师 ',
  subject: '语文',
  recoveryCode: ' CODE ',
  newPassword: 'newpass12',
  newPasswordConfirm: 'newpass12',
};

function fakeApp(change: Partial<SetupApp> = {}, runtime: Record<string, unknown> = {}) {
  const state: Record<string, unknown> = {};
  const setter = (name: string) => (value: unknown) => {
    state[name] = value;
  };
  const teacherReply = { teacher: { id: 't1', teacherNumber: 'lin01', displayName: '林老师', defaultSubject: null }, recoveryCode: 'R-1', session: { accessToken: 'x' } };
  const api = {
    loginTeacher: vi.fn(async () => teacherReply),
    registerTeacherAccount: vi.fn(async () => teacherReply),
    recoverTeacherAccount: vi.fn(async () => teacherReply),
    createClassroom: vi.fn(async () => ({ class: { id: 'c1', name: '高一（1）班', number: '123456' }, recoveryCode: 'CR' })),
    recoverClassroom: vi.fn(async () => ({ class: { id: 'c1', name: '高一（1）班', number: '123456' } })),
  };
  const app = {
    online: true,
    classroom: null,
    setClassroom: setter('classroom'),
    setClasses: setter('classes'),
    setFiles: setter('files'),
    setActiveClassId: setter('activeClassId'),
    setMode: setter('mode'),
    setView: setter('view'),
    setSetupStep: setter('setupStep'),
    setProfile: setter('profile'),
    notify: setter('notice'),
    refreshRemote: vi.fn(async () => {
      throw new Error('not wired');
    }),
    finishSetup: setter('finished'),
    school: { replaceState: setter('school') },
    api,
    runtime: {
      fatalError: undefined,
      classroomDeviceId: 'cd-1',
      deviceId: 'd-1',
      deviceName: '',
      classroomReleasePending: false,
      activate: vi.fn(async () => {}),
      activateTeacher: vi.fn(async (reply: unknown) => reply),
      loadTeacherWorkspace: vi.fn(async () => ({ profile: { id: 't1', teacherNumber: 'lin01', name: '林老师', subject: '语文' }, classes: [{ id: 'k1' }], files: [], school: { schema: 1 } })),
      logoutTeacher: vi.fn(async () => {}),
      ...runtime,
    },
    ...change,
  } as unknown as SetupApp;
  return { app, api, state, runtime: app.runtime as unknown as Record<string, ReturnType<typeof vi.fn>> };
}

describe('teacher flows', () => {
  it.each([
    ['login', 'loginTeacher', { teacherNumber: 'lin01', password: 'abcdefg1' }, undefined],
    ['register', 'registerTeacherAccount', { teacherNumber: 'lin01', password: 'abcdefg1', displayName: '林老师', defaultSubject: '语文' }, 'REG'],
    ['recovery', 'recoverTeacherAccount', { teacherNumber: 'lin01', recoveryCode: 'CODE', newPassword: 'newpass12' }, 'REC'],
  ] as const)('%s sends the device, trimmed fields and its own key', async (tab, call, body, key) => {
    const { app, api } = fakeApp();
    await submitTeacher(app, tab, k_values, { register: 'REG', recovery: 'REC' });
    const args = api[call].mock.calls[0] as unknown[];
    expect(args[0]).toEqual({ ...body, deviceId: 'd-1', deviceName: 'Windows 电脑' });
    expect(args[1]).toEqual(key === undefined ? undefined : { idempotencyKey: key });
  });

  it('sign-in finishes as teacher with the loaded workspace; registration shows the code first', async () => {
    const signIn = fakeApp();
    expect(await submitTeacher(signIn.app, 'login', k_values, { register: 'a', recovery: 'b' })).toBeNull();
    expect(signIn.state).toMatchObject({ finished: 'teacher', activeClassId: 'k1', profile: { id: 't1' } });
    const register = fakeApp();
    expect(await submitTeacher(register.app, 'register', k_values, { register: 'a', recovery: 'b' })).toEqual({ teacherNumber: 'lin01', name: '林老师', recoveryCode: 'R-1' });
    expect(register.state.finished).toBeUndefined();
  });

  it('a failed workspace load gives the fallback profile and one forced refresh later, whose failure is ignored', async () => {
    const { app, state } = fakeApp({}, { loadTeacherWorkspace: vi.fn(async () => Promise.reject(new Error('offline'))) });
    const scheduled: { run: () => void; ms: number }[] = [];
    await submitTeacher(app, 'login', k_values, { register: 'a', recovery: 'b' }, (run, ms) => scheduled.push({ run, ms }));
    expect(state).toMatchObject({
      profile: { id: 't1', teacherNumber: 'lin01', name: '林老师', subject: '数学' },
      classes: [],
      files: [],
      activeClassId: null,
      notice: k_msg_workspace_fallback,
      finished: 'teacher',
      school: { schema: 1, rosters: {}, calls: [] },
    });
    expect(scheduled.map((entry) => entry.ms)).toEqual([k_workspace_retry_ms]);
    expect(app.refreshRemote).not.toHaveBeenCalled();
    scheduled[0]!.run();
    expect(app.refreshRemote).toHaveBeenCalledWith({ full: true, force: true });
  });

  it('a cancelled workspace load is shown as the error and sets nothing', async () => {
    const cancelled = Object.assign(new Error('身份已变化'), { code: k_code_request_cancelled });
    const { app, state } = fakeApp({}, { loadTeacherWorkspace: vi.fn(async () => Promise.reject(cancelled)) });
    await expect(submitTeacher(app, 'login', k_values, { register: 'a', recovery: 'b' })).rejects.toThrow('身份已变化');
    expect(state).toEqual({});
  });

  it('a service failure shows its message with secrets taken out', async () => {
    const { app, api } = fakeApp();
    api.loginTeacher.mockRejectedValueOnce(new Error('教师号或密码错误 Bearer abc.def'));
    await expect(submitTeacher(app, 'login', k_values, { register: 'a', recovery: 'b' })).rejects.toThrow(/^教师号或密码错误 Bearer (?!abc)/);
  });
});

describe('classroom flows', () => {
  it.each([
    ['no device id', { classroomDeviceId: '', deviceId: '' }, k_msg_device_failed],
    ['fatal identity error', { fatalError: 'x' }, k_msg_device_failed],
    ['pending release', { classroomReleasePending: true }, k_msg_release_pending],
    ['classroom device id first', {}, ''],
  ])('device check: %s', (_name, runtime, error) => {
    const { app } = fakeApp({}, runtime);
    expect(classroomDeviceCheck(app.runtime).error).toBe(error);
  });

  it('creation sends the trimmed name with the key and keeps the join password and recovery code', async () => {
    const { app, api, state } = fakeApp();
    await createClassroom(app, { className: ' 高一（1）班 ', joinPassword: '123456', adminPassword: '12345678' }, 'KEY');
    expect(api.createClassroom).toHaveBeenCalledWith({ deviceId: 'cd-1', className: '高一（1）班', joinPassword: '123456', adminPassword: '12345678' }, { idempotencyKey: 'KEY' });
    expect(state).toMatchObject({ mode: 'classroom', setupStep: 'success', classroom: { id: 'c1', joinPassword: '123456', recoveryCode: 'CR', cacheLimit: 20, teachers: [] } });
  });

  it.each([
    ['offline', { online: false }, k_msg_recover_offline],
    ['bound to another class', { classroom: { number: '999999' } }, k_msg_other_class_bound],
    ['bound to the same class', { classroom: { number: '123456' } }, null],
  ] as const)('recovery: %s', async (_name, change, error) => {
    const { app, state } = fakeApp(change as Partial<SetupApp>);
    const running = recoverClassroom(app, { classNumber: ' 123456 ', recoveryCode: ' R ', adminPassword: 'p' }, 'KEY');
    if (error != null) await expect(running).rejects.toThrow(error);
    else {
      await running;
      expect(state).toMatchObject({ setupStep: 'success', classroom: { id: 'c1', teachers: [] } });
    }
  });
});

describe('sign-out reset', () => {
  it.each([
    ['stale before', [false], false],
    ['stale after', [true, false], true],
  ] as const)('%s: cancelled, interface untouched', async (_name, answers, signedOut) => {
    const { app, state, runtime } = fakeApp();
    const queue = [...answers];
    const failure = resetAfterSignOut(app, { stillCurrent: () => queue.shift() ?? false, expectedTeacherId: 't1' });
    await expect(failure).rejects.toMatchObject({ message: k_msg_sign_out_stale, code: k_code_request_cancelled });
    expect(runtime.logoutTeacher).toHaveBeenCalledTimes(signedOut ? 1 : 0);
    expect(state).toEqual({});
  });

  it('resets to an empty teacher on the sign-in step', async () => {
    const { app, state, runtime } = fakeApp();
    await resetAfterSignOut(app, { stillCurrent: () => true, expectedTeacherId: 't1', expectedIdentityRevision: 4 });
    expect(runtime.logoutTeacher).toHaveBeenCalledWith({ expectedTeacherId: 't1', expectedIdentityRevision: 4 });
    expect(state).toMatchObject({ mode: 'teacher', view: 'teacher', setupStep: 'teacher-auth', classes: [], files: [], activeClassId: null, profile: { id: '', subject: '数学' } });
  });
});

describe('print window', () => {
  it('puts a class name that looks like markup in as text', () => {
    const popup = document.implementation.createHTMLDocument('');
    const win = { document: popup, focus: vi.fn(), print: vi.fn() } as unknown as Window;
    const open = vi.fn(() => win);
    const text = '班级：<img src=x onerror=alert(1)>\n班级号：123456';
    expect(printJoinText(text, open)).toBe(true);
    expect(open).toHaveBeenCalledWith('', '_blank', 'width=700,height=700');
    expect(popup.querySelector('img')).toBeNull();
    expect(popup.querySelector('pre')?.textContent).toBe(text);
    expect(popup.title).toBe('班级加入信息');
    expect(win.print).toHaveBeenCalled();
  });

  it('reports a refused window', () => {
    expect(printJoinText('x', () => null)).toBe(false);
  });
});
