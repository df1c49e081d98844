// The notices view of the classroom: a history that cannot be read and an acknowledgement that
// fails say why, shown the way every failure is shown.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ApiClient } from '../api/client';
import { ApiError } from '../api/errors';
import type { AppObject } from '../app/app-object';
import { ClassStore } from '../data/class-store';
import { Announcer } from '../speech/announcer';
import { ScriptedEngine, k_zh_voices, scriptedPlatform } from '../speech/testing';
import { CallDetailsDialog } from './CallDetailsDialog';
import { NoticesView } from './NoticesView';
import { CallReceiver } from './receiver';
import { makeCall } from './testing';

const hostile = '内部错误 password=Zq9Leak1 Authorization: Bearer Zq9Leak2 管理密码：Zq9Leak3 {\\"accessToken\\":\\"Zq9Leak4\\"}';
const redacted = '内部错误 password=[已隐藏] Authorization=[已隐藏] 管理密码=[已隐藏] {\\"accessToken\\":\\"[已隐藏]\\"}';
const proxyPage = '<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body><center><h1>502 Bad Gateway</h1></center><hr><center>nginx</center></body>\r\n</html>';
const failures = [
  ['a 500 whose message carries secrets', new ApiError(hostile, { status: 500 }), redacted],
  ['a proxy page', new ApiError(proxyPage, { status: 502 }), '服务器暂时无法完成请求（HTTP 502）。'],
] as const;

afterEach(() => localStorage.clear());

function mount(options: { history: () => Promise<unknown>; receipt?: () => Promise<unknown> }) {
  const now = Date.now();
  const api = {
    now: () => Date.now(),
    classroomCallHistory: vi.fn(options.history),
    callReceipt: vi.fn(options.receipt ?? (() => Promise.resolve({ status: 'applied', delivery: {} }))),
  };
  const call = makeCall({ id: 'k1', classId: 'c1', createdAt: now - 60_000, expiresAt: now + 600_000, deliveredAt: now - 50_000 });
  const school = new ClassStore(
    { api: api as unknown as ApiClient, getMode: () => 'classroom', getClasses: () => [], getClassroom: () => null, setFiles: () => {}, persist: () => {} },
    { schema: 1, rosters: {}, calls: [call] },
  );
  const receiver = new CallReceiver({
    store: school,
    clock: () => Date.now(),
    speech: new Announcer(scriptedPlatform(new ScriptedEngine(k_zh_voices))),
    page: { hidden: () => true, networkOnline: () => true, onVisibilityChange: () => () => {} },
    showClassroomWindow: async () => null,
    notify: () => {},
    storage: () => localStorage,
    newId: () => 'receiver-1',
  });
  const notices: string[] = [];
  const app = {
    api,
    school,
    callReceiver: receiver,
    classroom: { id: 'c1', name: '一班' },
    runtime: { identityRevision: 1 },
    notify: (text: string) => notices.push(text),
    showModal: () => {},
  } as unknown as AppObject;
  render(<NoticesView app={app} />);
  return { notices };
}

describe('notices view failures', () => {
  it.each(failures)('an unreadable history shows %s without secrets or markup', async (_name, failure, shown) => {
    mount({ history: () => Promise.reject(failure) });
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(`${shown} 重试`);
    expect(document.body.textContent).not.toMatch(/Zq9Leak|Bad Gateway|nginx/);
  });

  it.each(failures)('a failed acknowledgement toasts %s without secrets or markup', async (_name, failure, shown) => {
    const { notices } = mount({ history: () => Promise.resolve({ calls: [], nextCursor: null }), receipt: () => Promise.reject(failure) });
    const button = await screen.findByRole('button', { name: '知道了' });
    await act(async () => fireEvent.click(button));
    expect(notices).toEqual([shown]);
  });
});

describe('call details', () => {
  it('shows the speech failure a classroom reported without the secrets it carried', () => {
    const call = makeCall({ id: 'k2', classId: 'c1', speechRequested: true, audioStatus: 'failed', audioError: `语音引擎失败 ${hostile}` });
    const school = new ClassStore(
      { api: {} as ApiClient, getMode: () => 'teacher', getClasses: () => [], getClassroom: () => null, setFiles: () => {}, persist: () => {} },
      { schema: 1, rosters: {}, calls: [call] },
    );
    const app = { api: { now: () => Date.now() }, school } as unknown as AppObject;
    render(<CallDetailsDialog app={app} payload={call} onClose={() => {}} />);
    expect(screen.getByText(`已请求语音播报 · 语音引擎失败 ${redacted}`)).toBeTruthy();
    expect(document.body.textContent).not.toContain('Zq9Leak');
  });
});
