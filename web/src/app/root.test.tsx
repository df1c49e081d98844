import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { buildRuntime, type Runtime } from '../identity/runtime';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { AppRoot } from './AppRoot';
import { createRegistry } from './registry';
import { firstValues, k_notice_ms, releaseFailureOutcome } from './root-rules';
import { shownText } from '../ui/shown-text';

let native: FakeNative;
beforeEach(() => {
  localStorage.clear();
  native = createFakeNative();
  native.installInto(new FakeIpc()).install();
});
afterEach(() => {
  vi.useRealTimers();
  removeIpc();
});

function runtimeWith(fields: Partial<Runtime>): Runtime {
  return { mode: '', authenticated: false, classroomReleasePending: false, classroom: null, classes: [], files: [], profile: null, workspaceCopied: false, ...fields } as Runtime;
}

describe('first values', () => {
  const storage = () => ({ local: localStorage, getItem: (key: string) => localStorage.getItem(key), now: () => 0 }) as never;
  beforeEach(() => {
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1' }));
    localStorage.setItem('qv-classes', JSON.stringify([{ id: 'c1' }]));
    localStorage.setItem('qv-profile', JSON.stringify({ id: 't9', name: '李' }));
  });
  it.each([
    { name: 'a pending release, whatever the stored mode', runtime: { classroomReleasePending: true, mode: 'classroom' as const }, stored: 'teacher', mode: 'classroom', step: 'release-binding', classes: 0 },
    { name: 'unauthenticated teacher', runtime: { mode: 'teacher' as const }, stored: null, mode: 'teacher', step: 'teacher-auth', classes: 0 },
    { name: 'nothing: classroom set-up', runtime: {}, stored: null, mode: 'classroom', step: 'mode', classes: 0 },
    { name: 'stored mode without identity', runtime: {}, stored: 'teacher', mode: 'teacher', step: 'teacher-auth', classes: 0 },
    { name: 'authenticated without a load: the caches', runtime: { mode: 'classroom' as const, authenticated: true }, stored: null, mode: 'classroom', step: null, classes: 1 },
    { name: 'authenticated with a load: the runtime', runtime: { mode: 'classroom' as const, authenticated: true, workspaceCopied: true }, stored: null, mode: 'classroom', step: null, classes: 0 },
  ])('$name', ({ runtime, stored, mode, step, classes }) => {
    if (stored) localStorage.setItem('qv-mode', JSON.stringify(stored));
    const values = firstValues(runtimeWith(runtime), storage());
    expect(values).toMatchObject({ mode, setupStep: step, view: mode === 'teacher' ? 'teacher' : 'library' });
    expect(values.classes).toHaveLength(classes);
    expect(values.classroom?.id ?? null).toBe(runtime.authenticated ? 'c1' : null);
    expect(values.profile.id).toBe('t9');
  });
});

describe('release outcome', () => {
  it.each([
    { pending: true, held: true, emptyWorkspace: true, forgetClassroom: false },
    { pending: true, held: false, emptyWorkspace: true, forgetClassroom: false },
    { pending: false, held: false, emptyWorkspace: true, forgetClassroom: true },
    { pending: false, held: true, emptyWorkspace: false, forgetClassroom: false },
  ])('pending $pending, identity $held', ({ pending, held, emptyWorkspace, forgetClassroom }) => {
    expect(releaseFailureOutcome({ classroomReleasePending: pending, hasClassroomIdentity: held })).toEqual({ emptyWorkspace, forgetClassroom });
  });
});

describe('root', () => {
  async function boundRoot(): Promise<Runtime> {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    // The first load fails (no service): the offline start from the cached bound class.
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', name: '一班', number: '1' }));
    const runtime = await buildRuntime();
    expect(runtime.authenticated).toBe(true);
    return runtime;
  }

  it('ignores another class in a storage event and keeps a notice 4.8 s from its own raising', async () => {
    const runtime = await boundRoot();
    const registry = createRegistry();
    let notify: (text: string) => void = () => {};
    registry.view('library', ['classroom'], ({ app }) => {
      notify = app.notify;
      return <p className="shown">{shownText(app.classroom?.name)}</p>;
    });
    render(<AppRoot runtime={runtime} registry={registry} />);
    expect(document.querySelector('.shown')?.textContent).toBe('一班');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'qv-classroom', newValue: JSON.stringify({ id: 'c2', name: '二班' }) }));
      window.dispatchEvent(new StorageEvent('storage', { key: 'qv-classroom', newValue: '{not json' }));
    });
    expect(document.querySelector('.shown')?.textContent).toBe('一班');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'qv-classroom', newValue: JSON.stringify({ id: 'c1', name: '一班（改）' }) }));
    });
    expect(document.querySelector('.shown')?.textContent).toBe('一班（改）');

    vi.useFakeTimers();
    act(() => notify('第一条'));
    act(() => vi.advanceTimersByTime(4_000));
    act(() => notify('第二条'));
    act(() => vi.advanceTimersByTime(k_notice_ms - 1));
    expect(screen.getByText('第二条')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('第二条')).toBeNull();
  });

  it('an unauthenticated start leaves the caches of the offline start untouched', async () => {
    localStorage.setItem('qv-classes', '[{"id":"c1"}]');
    localStorage.setItem('qv-files', '[{"id":"f1","classIds":["c1"]}]');
    const runtime = await buildRuntime();
    expect(runtime.authenticated).toBe(false);
    const before = { ...localStorage };
    render(<AppRoot runtime={runtime} registry={createRegistry()} />);
    expect({ ...localStorage }).toEqual(before);
  });

  it('shows the private-cache notice on a failed protected write', async () => {
    const runtime = await boundRoot();
    render(<AppRoot runtime={runtime} registry={createRegistry()} />);
    act(() => {
      window.dispatchEvent(new Event('orvane-private-cache-error'));
    });
    expect(screen.getByText('本机隐私缓存未能安全保存，请检查磁盘空间和 Windows 用户状态后重试。')).toBeTruthy();
  });
});
