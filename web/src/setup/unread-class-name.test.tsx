// A bound class whose name the service sent as something else than text: no screen shows
// "[object Object]" or claims the computer is unbound, a number shows as its text, and a step
// that asks for the class name to be typed never passes on an empty name.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AppObject } from '../app/app-object';
import { AppRoot } from '../app/AppRoot';
import { createRegistry } from '../app/registry';
import { LeaveClassDialog } from '../classes/LeaveClassDialog';
import { ManagementDialog } from '../classroom/management/ManagementDialog';
import { k_msg_reset_name, teachersOf } from '../classroom/management/management-rules';
import { buildRuntime } from '../identity/runtime';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { createFakeNative } from '../../tests/fakes/fake-native.mjs';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { ReleaseStep } from './ReleaseStep';

const k_names = [
  ['an object', { zh: '高一' }, '当前班级'],
  ['a list', ['高一'], '当前班级'],
  ['a number', 302, '302'],
  ['a text', '高一（1）班', '高一（1）班'],
] as const;

function classroomApp(name: unknown, extra: Record<string, unknown> = {}): AppObject {
  return {
    online: true,
    classroom: { id: 'c1', name, number: 100001 },
    releaseBusy: false,
    releaseError: '',
    runtime: { classroomReleasePending: false, authenticated: true, classroomClassId: 'c1', classroomReleaseKey: null },
    api: { verifyClassroomAdmin: vi.fn(async () => ({ verified: true })) },
    notify: vi.fn(),
    ...extra,
  } as unknown as AppObject;
}

describe('the release step', () => {
  it.each(k_names)('with a name sent as %s says %j', (_, name, shown) => {
    render(<ReleaseStep app={classroomApp(name)} />);
    expect(screen.getByText(`即将解除本机与${shown}的连接，再选择创建或恢复另一个班级。`)).toBeTruthy();
    expect(document.body.textContent).not.toContain('[object Object]');
  });
});

describe('the sidebar of a bound classroom', () => {
  beforeEach(() => {
    localStorage.clear();
    const native = createFakeNative();
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    native.installInto(new FakeIpc()).install();
  });
  afterEach(() => removeIpc());

  it.each(k_names)('with a name sent as %s shows %j, never "未绑定班级"', async (_, name, shown) => {
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', name, number: '1' }));
    const runtime = await buildRuntime();
    const registry = createRegistry();
    registry.view('library', ['classroom'], () => <p>课件库</p>);
    render(<AppRoot runtime={runtime} registry={registry} />);
    const device = document.querySelector('.sidebar-device')!;
    expect(device.textContent).toBe(shown);
    expect(device.textContent).not.toContain('未绑定班级');
  });
});

describe('typing the class name', () => {
  it.each([
    ['an empty name', '', ['', '高一'], true],
    ['a name', '高一', ['', '高'], true],
  ])('a confirm dialog for %s stays locked on wrong or empty input', (_, required, tries, locked) => {
    const onConfirm = vi.fn();
    render(<ConfirmDialog title="清空本班学生名单？" text="" confirmLabel="确认清空名单" requiredText={required} onConfirm={onConfirm} onClose={() => {}} />);
    for (const typed of tries) {
      fireEvent.change(screen.getByRole('textbox'), { target: { value: typed } });
      fireEvent.click(screen.getByRole('button', { name: '确认清空名单' }));
      expect((screen.getByRole('button', { name: '确认清空名单' }) as HTMLButtonElement).disabled).toBe(locked);
    }
    expect(onConfirm).not.toHaveBeenCalled();
    if (required === '') expect(screen.getByLabelText('无法读取班级名称，暂时不能确认')).toBeTruthy();
  });

  it.each([
    ['an object', { zh: '高一' }, '', false],
    ['a number', 302, '302', true],
    ['a text', '高一', '高一', true],
    ['a text, typed wrong', '高一', '', false],
  ])('resetting a class named by %s with %j typed: reset %s', async (_, name, typed, resets) => {
    const onReset = vi.fn();
    const app = classroomApp(name);
    render(
      <ManagementDialog
        app={app}
        type="reset"
        teacher={null}
        adminPassword=""
        onClose={() => {}}
        onRemoved={() => {}}
        onCode={() => {}}
        onReset={onReset}
        onDestroyed={async () => {}}
      />,
    );
    expect(document.body.textContent).not.toContain('[object Object]');
    fireEvent.change(screen.getByLabelText('教室管理密码'), { target: { value: 'admin' } });
    const nameInput = document.querySelectorAll('form input')[0] as HTMLInputElement;
    fireEvent.change(nameInput, { target: { value: typed } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '确认重置' })));
    expect(onReset).toHaveBeenCalledTimes(resets ? 1 : 0);
    if (!resets) expect(screen.getByRole('alert').textContent).toBe(k_msg_reset_name);
  });
});

describe('a teacher\'s class and the classroom\'s teachers', () => {
  it.each([
    ['an object', { zh: '高一' }, '退出这个班级？'],
    ['a number', 302, '退出302？'],
    ['a text', '高一（1）班', '退出高一（1）班？'],
  ])('leaving a class named by %s asks %j', (_, name, title) => {
    const app = { classes: [{ id: 'c1', name }] } as unknown as AppObject;
    render(<LeaveClassDialog app={app} payload="c1" onClose={() => {}} />);
    expect(screen.getByRole('dialog', { name: title })).toBeTruthy();
    expect(document.body.textContent).not.toContain('[object Object]');
  });

  it('teachers listed with numbers show them as text, anything else as empty', () => {
    const reply = { teachers: [{ id: 't1', displayName: 2024, subject: { zh: '数学' } }, { id: 't2', displayName: '王老师', subject: '语文' }] };
    expect(teachersOf(reply)).toEqual([
      { id: 't1', name: '2024', subject: '' },
      { id: 't2', name: '王老师', subject: '语文' },
    ]);
  });
});
