import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { AppObject } from '../app/app-object';
import { CreateStep } from './CreateStep';
import { ModeStep } from './ModeStep';
import { TeacherStep } from './TeacherStep';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function appWith(api: Record<string, unknown>, runtime: Record<string, unknown> = {}): AppObject {
  return {
    online: true,
    classroom: null,
    api,
    runtime: { deviceId: 'd', classroomDeviceId: 'cd', deviceName: 'PC', classroomReleasePending: false, classroomReleaseGeneration: 0, activate: vi.fn(async () => {}), ...runtime },
    setSetupStep: vi.fn(),
    setMode: vi.fn(),
    setClassroom: vi.fn(),
    setClasses: vi.fn(),
    notify: vi.fn(),
  } as unknown as AppObject;
}

const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('teacher registration keys', () => {
  it('a failed submit keeps the key, an edit renews it, a running submit ignores a second one', async () => {
    const replies = [deferred<unknown>(), deferred<unknown>(), deferred<unknown>()];
    const register = vi.fn(() => replies[register.mock.calls.length - 1]!.promise);
    render(<TeacherStep app={appWith({ registerTeacherAccount: register })} />);
    fireEvent.click(screen.getByRole('tab', { name: '注册账号' }));
    type('教师号', 'lin01');
    type('设置密码', 'abcdefg1');
    type('确认密码', 'abcdefg1');
    type('教师姓名', '林老师');
    const form = screen.getByRole('button', { name: '注册并登录' }).closest('form')!;

    fireEvent.submit(form);
    // The button is disabled now; a second submit of the form itself must still be ignored.
    fireEvent.submit(form);
    expect(register).toHaveBeenCalledTimes(1);
    await act(async () => replies[0]!.reject(new Error('服务暂不可用')));
    expect(screen.getByRole('alert').textContent).toBe('服务暂不可用');
    expect((screen.getByLabelText('教师姓名') as HTMLInputElement).value).toBe('林老师');

    fireEvent.submit(form);
    await act(async () => replies[1]!.reject(new Error('服务暂不可用')));
    type('教师姓名', '林老师2');
    fireEvent.submit(form);
    await act(async () => replies[2]!.reject(new Error('x')));

    const keys = (register.mock.calls as unknown as [unknown, { idempotencyKey: string }][]).map((call) => call[1].idempotencyKey);
    expect(keys[0]).toBe(keys[1]);
    expect(keys[2]).not.toBe(keys[1]);
    expect(keys[0]).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe('class creation keys', () => {
  function fill() {
    type('班级名称', '高一（1）班');
    type('设置加入密码', '123456');
    type('确认加入密码', '123456');
    type('设置管理密码', '12345678');
    type('确认管理密码', '12345678');
    fireEvent.click(screen.getByRole('checkbox'));
  }

  it('confirmations keep the key, the name renews it, and so does a change of class', async () => {
    const create = vi.fn(async () => Promise.reject(new Error('服务暂不可用')));
    const app = appWith({ createClassroom: create });
    const view = render(<CreateStep app={app} />);
    fill();
    const form = screen.getByRole('button', { name: '创建班级并绑定本机' }).closest('form')!;
    const submit = async () => {
      await act(async () => {
        fireEvent.submit(form);
      });
    };
    await submit();
    type('确认加入密码', '1234567');
    type('确认加入密码', '123456');
    await submit();
    type('班级名称', '高一（2）班');
    await submit();
    (app.runtime as { classroomReleaseGeneration: number }).classroomReleaseGeneration = 1;
    view.rerender(<CreateStep app={{ ...app }} />);
    await submit();
    const keys = (create.mock.calls as unknown as [unknown, { idempotencyKey: string }][]).map((call) => call[1].idempotencyKey);
    expect(keys).toHaveLength(4);
    expect(keys[1]).toBe(keys[0]);
    expect(keys[2]).not.toBe(keys[1]);
    expect(keys[3]).not.toBe(keys[2]);
  });

  it('shows every field error at once and calls nothing', async () => {
    const create = vi.fn();
    render(<CreateStep app={appWith({ createClassroom: create })} />);
    type('设置加入密码', '123');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: '创建班级并绑定本机' }));
    });
    expect(screen.getByText('请填写班级名称')).toBeTruthy();
    expect(screen.getByText('教师加入密码至少需要 6 位')).toBeTruthy();
    expect(screen.getByText('两次输入的教师加入密码不一致')).toBeTruthy();
    expect(screen.getByText('教室管理密码至少需要 8 位')).toBeTruthy();
    expect(screen.getByText('请先确认本机的班级连接规则。')).toBeTruthy();
    expect(create).not.toHaveBeenCalled();
  });
});

describe('mode choice', () => {
  it.each([
    ['fresh', null, '选择使用身份', ['我是教室电脑', '我是教师', '继续', '更换或重装了教室电脑？恢复已有班级']],
    ['bound', { id: 'c1', name: '一班', number: '100234' }, '本机已绑定班级', ['我是教室电脑', '进入已绑定班级', '使用管理密码更换班级（保留旧班资料）', '更换或重装了教室电脑？恢复已有班级']],
  ] as const)('%s computer', (_name, classroom, heading, buttons) => {
    const app = { ...appWith({}), classroom } as unknown as AppObject;
    render(<ModeStep app={app} />);
    expect(screen.getByRole('heading').textContent).toBe(heading);
    expect(screen.getAllByRole('button').map((button) => button.textContent?.replace(/(已绑定 |为本教室|加入任教).*/, ''))).toEqual(buttons);
  });

  it.each([
    ['a classroom computer whose binding was lost', { mode: 'classroom', authenticated: false, authenticationError: '本机教室身份已失效，请使用恢复码恢复教室。' }, '本机教室身份已失效，请使用恢复码恢复教室。'],
    ['a fresh computer', { mode: '', authenticated: false }, null],
    ['a signed-out teacher who came back here', { mode: 'teacher', authenticated: false, authenticationError: '教师账号登录已失效，请重新登录。' }, null],
  ] as const)('%s: says why it is here', (_name, runtime, said) => {
    render(<ModeStep app={appWith({}, runtime)} />);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(said);
  });

  it.each([
    ['classroom', 'mode', 'classroom', 'create'],
    ['teacher', 'mode', 'teacher', 'teacher-auth'],
  ] as const)('choosing %s goes on to its step', (choice, _unused, mode, step) => {
    const app = appWith({});
    render(<ModeStep app={app} />);
    if (choice === 'teacher') fireEvent.click(screen.getByRole('button', { name: /我是教师/ }));
    fireEvent.click(screen.getByRole('button', { name: '继续' }));
    expect(app.setMode).toHaveBeenCalledWith(mode);
    expect(app.setSetupStep).toHaveBeenCalledWith(step);
  });
});
