// The local-copy operations through the command bridge, answered by the fake native store.
import { Blob as NodeBlob } from 'node:buffer';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, type FakeNative } from '../../../tests/fakes/fake-native.mjs';
import { ApiError, k_code_network_error } from '../../api/errors';
import { FakeIpc, removeIpc } from '../../testing/fake-ipc';
import {
  entryState,
  k_bridge_store,
  k_msg_no_account,
  k_msg_relay_ended_no_copy,
  k_msg_upload_reply_without_version,
  keepHere,
  listLocal,
  mergeHistory,
  openWithCopy,
  readWithCopy,
  storeAfterUpload,
  storeCall,
  type LocalEntry,
  type StoreDeps,
} from './local-copies';

let native: FakeNative;
let ipc: FakeIpc;
const record = { id: 'p1', coursewareId: 'cw1' };
const b64 = (text: string) => Buffer.from(text).toString('base64');

beforeEach(() => {
  native = createFakeNative();
  native.state.teacherOwner = { accountId: 'a1', sessionId: 's1', teacherId: 't1' };
  ipc = native.installInto(new FakeIpc());
  ipc.install();
});
afterEach(() => removeIpc());

function deps(patch: Partial<StoreDeps> = {}): StoreDeps {
  return { ensureAuth: async () => undefined, accessToken: () => 'tok', accountId: () => 'a1', native: k_bridge_store, ...patch };
}

const storeActions = () =>
  ipc.calls
    .filter((call) => call.command !== 'plugin:event|listen')
    .map((call) =>
      call.command === 'teacher_courseware' ? (call.args.request as { action: string }).action : call.command.replace('_teacher_courseware_open', ''),
    );

describe('store call', () => {
  it('opens with a live operation and cancels it exactly once after the call', async () => {
    native.state.teacherCopies = { cw1: { v2: { number: 2, originalName: 'a.pptx', data: b64('x'), localState: 'present' } } };
    await openWithCopy(deps(), record, { id: 'v2' });
    expect(storeActions()).toEqual(['list', 'begin', 'open', 'cancel']);
    const open = ipc.calls.find((call) => (call.args.request as { action?: string } | undefined)?.action === 'open')!;
    expect(open.args.request).toEqual({ action: 'open', accountId: 'a1', coursewareId: 'cw1', versionId: 'v2', accessToken: 'tok', operationId: native.state.teacherCancelled[0] });
    expect(native.state.teacherOpened).toEqual([{ coursewareId: 'cw1', versionId: 'v2' }]);
    expect(native.state.teacherOperations.size).toBe(0);
  });

  it('a failed open still cancels once; an abort during the open cancels at once and not again', async () => {
    native.state.teacherCopies = { cw1: { v2: { number: 2, originalName: 'a.pptx', data: b64('x'), localState: 'present' } } };
    native.fail('teacher_courseware', '请安装 WPS 或 Microsoft Office（Word / PowerPoint）打开对应课件。');
    await expect(storeCall(deps(), 'open', record, 'v2')).rejects.toThrow('请安装 WPS');
    expect(native.state.teacherCancelled).toHaveLength(1);

    const held = native.hold('teacher_courseware');
    const controller = new AbortController();
    const running = storeCall(deps(), 'open', record, 'v2', { signal: controller.signal });
    await expect.poll(() => held.waiting).toBe(1);
    controller.abort();
    await expect.poll(() => native.state.teacherCancelled).toHaveLength(2);
    held.release();
    await expect(running).rejects.toMatchObject({ code: 'UPLOAD_CANCELLED' });
    expect(native.state.teacherCancelled).toHaveLength(2);
    expect(native.count('cancel_teacher_courseware_open')).toBe(2);
  });

  it('without a known account nothing is sent', async () => {
    await expect(listLocal(deps({ accountId: () => null }), record)).rejects.toThrow(k_msg_no_account);
    expect(storeActions()).toEqual([]);
  });

  it('goes on offline for list, open and read only', async () => {
    const offline = deps({
      ensureAuth: () => Promise.reject(new ApiError('无法连接', { code: k_code_network_error })),
    });
    await expect(listLocal(offline, record)).resolves.toEqual({ versions: [], currentNumber: 0 });
    await expect(storeCall(offline, 'download', record, 'v1')).rejects.toThrow('无法连接');
    await expect(storeCall(deps({ ensureAuth: () => Promise.reject(new ApiError('登录已过期')) }), 'list', record, '')).rejects.toThrow('登录已过期');
    expect(storeActions()).toEqual(['list']);
  });
});

describe('local copies', () => {
  it('repairs a copy listed as present that fails its check, once, without an error', async () => {
    native.state.teacherCopies = { cw1: { v2: { number: 2, originalName: 'a.pptx', data: b64('old'), localState: 'present', damaged: true } } };
    native.state.teacherRemote = { v2: { number: 2, originalName: 'a.pptx', data: b64('new') } };
    await openWithCopy(deps(), record, { id: 'v2', transferAvailable: true });
    expect(storeActions()).toEqual(['list', 'begin', 'open', 'cancel', 'download', 'begin', 'open', 'cancel']);
    expect(native.state.teacherOpened).toHaveLength(1);
  });

  it('a version downloaded by the same action is not downloaded again when the open fails', async () => {
    native.state.teacherRemote = { v3: { number: 3, originalName: 'b.pptx', data: b64('b') } };
    const store = native.commands.teacher_courseware!;
    native.define('teacher_courseware', (args) => {
      if ((args.request as { action: string }).action === 'open') throw 'TEACHER_CACHE_INTEGRITY: 本机文件校验不一致，已移到一旁。';
      return store(args);
    });
    await expect(openWithCopy(deps(), record, { id: 'v3' })).rejects.toThrow('TEACHER_CACHE_INTEGRITY:');
    expect(storeActions()).toEqual(['list', 'download', 'begin', 'open', 'cancel']);
  });

  it('keeps a version here only when no usable copy is there, and refuses when the relay has ended', async () => {
    native.state.teacherCopies = {
      cw1: {
        v1: { number: 1, originalName: 'a.pptx', data: b64('a'), localState: 'present' },
        v2: { number: 2, originalName: 'a.pptx', data: b64('a'), localState: 'missing' },
      },
    };
    native.state.teacherRemote = { v2: { number: 2, originalName: 'a.pptx', data: b64('a2') } };
    await expect(keepHere(deps(), record, { id: 'v1' })).resolves.toBe(false);
    await expect(keepHere(deps(), record, { id: 'v2' })).resolves.toBe(true);
    expect(native.state.teacherDownloads).toEqual([{ coursewareId: 'cw1', versionId: 'v2', accessToken: 'tok' }]);
    await expect(keepHere(deps(), record, { id: 'v4', transferAvailable: false })).rejects.toThrow(k_msg_relay_ended_no_copy);
    expect(storeActions().filter((action) => action === 'download')).toHaveLength(1);
  });

  it('reads a version as a file named after the entry and stores an upload under the reply version', async () => {
    native.state.teacherCopies = { cw1: { v1: { number: 1, originalName: '函数.pptx', data: b64('slides'), localState: 'present' } } };
    const file = await readWithCopy(deps(), record, { id: 'v1' });
    expect(file.name).toBe('函数.pptx');
    expect(file.type).toBe('application/octet-stream');
    const text = await new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.readAsText(file);
    });
    expect(text).toBe('slides');

    await storeAfterUpload(deps(), { id: 'cw2', version: { id: 'v9' } }, new NodeBlob(['uploaded']) as unknown as Blob);
    expect(native.state.teacherCopies.cw2?.v9?.data).toBe(b64('uploaded'));
    await expect(storeAfterUpload(deps(), { id: 'cw2', version: {} }, new NodeBlob(['x']) as unknown as Blob)).rejects.toThrow(
      k_msg_upload_reply_without_version,
    );
  });

  // Through a shell that takes slices, the file reaches the store as the same base64 text,
  // in slices the shell's bound allows, whatever the file's length leaves for the last one.
  it.each([
    ['shorter than a slice', 5],
    ['exactly whole slices', 12],
    ['a short last slice', 20],
    ['a last group of one byte', 13],
  ])('a file %s is stored from slices', async (_name, size) => {
    removeIpc();
    const sliced = native.installInto(new FakeIpc({ sliceUnits: 8 }));
    sliced.install();
    const bytes = Uint8Array.from({ length: size }, (_, i) => (i * 37 + 11) % 256);
    // The page's own Blob, which its reader encodes.
    await storeAfterUpload(deps(), { id: 'cw2', version: { id: 'v9' } }, new Blob([bytes]));
    expect(native.state.teacherCopies.cw2?.v9?.data).toBe(Buffer.from(bytes).toString('base64'));
    expect(sliced.slices.length).toBe(Math.ceil(size / 6));
    expect(Math.max(...sliced.slices)).toBeLessThanOrEqual(8);
  });

  it('a malformed read answer is refused', async () => {
    native.define('teacher_courseware', (args) => {
      const request = args.request as { action: string };
      if (request.action === 'list') return { currentNumber: 1, versions: [{ id: 'v1', number: 1, localAvailable: true, localState: 'present' }] };
      return { data: 'TW=u', entry: { originalName: 'a.pptx' } };
    });
    await expect(readWithCopy(deps(), record, { id: 'v1' })).rejects.toThrow('本机课件数据无效。');
  });
});

describe('history', () => {
  const local = (id: string, number: number, patch: Partial<LocalEntry> = {}): LocalEntry => ({
    id,
    number,
    originalName: 'a.pptx',
    sizeBytes: 10,
    sha256: '',
    localAvailable: true,
    localState: 'present',
    ...patch,
  });
  const service = (id: string, number: number, transferAvailable = true) => ({ id, number, uploadedAt: '2026-09-01T00:00:00Z', sizeBytes: 20, transferAvailable });

  it.each([
    ['5 with 5, 4, 2, 1', 5, [service('v5', 5), service('v4', 4)], [local('v2', 2), local('v1', 1)], 5, ['v4', 'v2', 'v1']],
    ['6 with 6 to 2', 6, [6, 5, 4, 3, 2].map((n) => service(`v${n}`, n)), [], 6, ['v5', 'v4', 'v3']],
    ['an unreadable record version with local copies only', 'x', [], [local('v3', 3), local('v1', 1)], 3, ['v1']],
    ['a record newer than every entry', 'v7', [service('v5', 5)], [], 7, ['v5']],
  ])('%s', (_name, recordVersion, services, locals, currentNumber, history) => {
    const merged = mergeHistory(locals, services, recordVersion);
    expect(merged.currentNumber).toBe(currentNumber);
    expect(merged.history.map((entry) => entry.id)).toEqual(history);
  });

  it('a service entry replaces the local one of the same id', () => {
    const merged = mergeHistory([local('v2', 2, { sizeBytes: 1 })], [service('v2', 2, false)], 2);
    expect(merged.current).toEqual(service('v2', 2, false));
  });

  it.each([
    ['kept here', { transferAvailable: false }, local('v', 1), true, true, '本机已保留', null],
    ['only here (no service entry)', {}, local('v', 1), true, true, '本机已保留', null],
    ['copy unusable, relay ended', { transferAvailable: false }, local('v', 1, { localAvailable: false }), false, false, '本机副本不可用，中转已结束', null],
    ['copy unusable, relay running', { transferAvailable: true }, local('v', 1, { localAvailable: false }), false, true, '本机副本不可用，可重新下载', '重新下载'],
    ['no copy, relay ended', { transferAvailable: false }, undefined, false, false, '中转已结束', null],
    ['no copy, relay running', { transferAvailable: true }, undefined, false, true, '30天中转内', '留存本机'],
  ])('%s', (_name, entry, copy, usable, available, stateText, downloadLabel) => {
    expect(entryState(entry, copy)).toEqual({ usable, available, stateText, downloadLabel });
  });
});
