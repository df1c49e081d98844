// The version history dialog over the command bridge, answered by the fake native store.
import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createFakeNative, type FakeNative } from '../../../tests/fakes/fake-native.mjs';
import type { AppObject } from '../../app/app-object';
import type { CoursewareFile } from '../../data/service-records';
import { FakeIpc, removeIpc } from '../../testing/fake-ipc';
import { VersionsDialog, versionsPayload } from './VersionsDialog';

let native: FakeNative;
const b64 = (text: string) => Buffer.from(text).toString('base64');
const record = {
  id: 'p1',
  coursewareId: 'cw1',
  title: '函数',
  subject: '数学',
  teacher: '王老师',
  ownerId: 't1',
  version: 3,
  size: '5 B',
  uploadedAt: '2026-09-01T01:00:00Z',
  status: 'ready',
  progress: 100,
  classIds: ['c1'],
} as unknown as CoursewareFile;

beforeEach(() => {
  native = createFakeNative();
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  native.state.teacherCopies = { cw1: { v3: { number: 3, originalName: '函数.pptx', data: b64('three'), localState: 'present' } } };
  native.state.teacherRemote = { v2: { number: 2, originalName: '函数.pptx', data: b64('two') } };
  native.installInto(new FakeIpc()).install();
});
afterEach(() => removeIpc());

// Holds the store's calls of one action until released.
function holdAction(action: string) {
  const store = native.commands.teacher_courseware!;
  let release!: () => void;
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  let waiting = 0;
  native.define('teacher_courseware', async (args) => {
    if ((args.request as { action: string }).action === action) {
      waiting += 1;
      await gate;
    }
    return store(args);
  });
  return { release, waiting: () => waiting };
}

function renderDialog() {
  const runtime = { owner: { accountId: 'a1' }, identityRevision: 1 };
  const app = {
    files: [record],
    profile: { id: 't1', name: '王老师' },
    runtime,
    api: {
      ensureAuth: async () => undefined,
      getToken: () => 'tok',
      coursewareDetails: async () => ({
        courseware: {
          versions: [
            { id: 'v3', number: 3, uploadedAt: '2026-09-01T01:00:00Z', sizeBytes: 5, transferAvailable: true },
            { id: 'v2', number: 2, uploadedAt: '2026-08-01T01:00:00Z', sizeBytes: 3, transferAvailable: true },
          ],
        },
      }),
    },
    notify: vi.fn(),
    showModal: vi.fn(),
  } as unknown as AppObject;
  const onClose = vi.fn();
  render(<VersionsDialog app={app} payload={versionsPayload(record)} onClose={onClose} />);
  return { app, runtime, onClose };
}

describe('version history dialog', () => {
  it('closing during an open cancels the operation at once and drops the late result', async () => {
    const user = userEvent.setup();
    const { onClose } = renderDialog();
    await screen.findByText('30天中转内');
    const held = holdAction('open');
    await user.click(screen.getAllByRole('button', { name: '打开' })[0]!);
    await waitFor(() => expect(held.waiting()).toBe(1));
    expect(screen.getByRole('button', { name: '处理中…' })).toBeTruthy();
    await user.click(screen.getAllByRole('button', { name: '关闭' }).at(-1)!);
    expect(onClose).toHaveBeenCalled();
    await waitFor(() => expect(native.state.teacherCancelled).toHaveLength(1));
    held.release();
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(native.count('cancel_teacher_courseware_open')).toBe(1);
    expect(native.state.teacherOpened).toEqual([]);
  });

  it('keeps a version here and lists it as kept', async () => {
    const user = userEvent.setup();
    const { app } = renderDialog();
    await user.click(await screen.findByRole('button', { name: '留存本机' }));
    await waitFor(() => expect(app.notify).toHaveBeenCalledWith('版本已保存到这台电脑，可在中转结束后继续使用。', 'success'));
    await waitFor(() => expect(screen.getAllByText('本机已保留')).toHaveLength(2));
    expect(native.state.teacherDownloads).toEqual([{ coursewareId: 'cw1', versionId: 'v2', accessToken: 'tok' }]);
  });

  it('a change of identity during an action drops its result', async () => {
    const user = userEvent.setup();
    const { app, runtime } = renderDialog();
    const held = holdAction('download');
    await user.click(await screen.findByRole('button', { name: '留存本机' }));
    await waitFor(() => expect(held.waiting()).toBe(1));
    runtime.identityRevision = 2;
    held.release();
    await new Promise((resolve) => setTimeout(resolve, 30));
    expect(app.notify).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a failure shows the store text unchanged', async () => {
    const user = userEvent.setup();
    renderDialog();
    native.state.teacherRemote = {};
    await user.click(await screen.findByRole('button', { name: '留存本机' }));
    expect(await screen.findByText('服务器中转已结束，请使用本机副本或重新上传原文件。')).toBeTruthy();
  });
});
