import { afterEach, describe, expect, it } from 'vitest';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { ApiClient } from './client';
import { ApiError } from './errors';
import { bodyFromRelayAnswer, nativeTransports, relayedCall, translateNativeRejection } from './native-transport';
import { settle } from './testing/fake-fetch';

afterEach(() => {
  removeIpc();
});

const network = { code: 'NETWORK_ERROR', status: 0, message: '无法连接班级同步服务器，请检查网络后重试。' };

describe('translation of native rejections', () => {
  it.each([
    [
      'NATIVE_LOGOUT_LOCAL_FAILED',
      { code: 'LOCAL_SIGN_OUT_FAILED', status: 0, message: '退出未完成：本机登录凭据无法清除，请稍后重试。' },
    ],
    [
      'NATIVE_CLASSROOM_RELEASE_PENDING',
      { code: 'CLASSROOM_RELEASE_PENDING', status: 0, message: '换班结果待确认，请使用原班管理密码继续确认解绑。' },
    ],
    ['NATIVE_IDENTITY_CHANGED', { code: 'REQUEST_CANCELLED', status: 0, message: '本机身份已变化，请重试。' }],
    ['NATIVE_IDENTITY_MISSING', { code: 'UNAUTHORIZED', status: 401, message: '本机身份已失效，请重新登录或恢复教室。' }],
    ['relay: NATIVE_IDENTITY_MISSING (token)', { code: 'UNAUTHORIZED', status: 401, message: '本机身份已失效，请重新登录或恢复教室。' }],
    [
      '本机教师续期记录损坏，请重新登录。',
      { code: 'UNAUTHORIZED', status: 401, message: '本机教师续期记录损坏，请重新登录。' },
    ],
    ['本机教师会话信息已损坏。', { code: 'UNAUTHORIZED', status: 401, message: '本机教师会话信息已损坏。' }],
    [
      '本机身份凭据格式不正确，请重新建立身份。',
      { code: 'UNAUTHORIZED', status: 401, message: '本机身份凭据格式不正确，请重新建立身份。' },
    ],
    // The first matching row wins when a text carries two codes.
    [
      'NATIVE_IDENTITY_MISSING after NATIVE_LOGOUT_LOCAL_FAILED',
      { code: 'LOCAL_SIGN_OUT_FAILED', status: 0, message: '退出未完成：本机登录凭据无法清除，请稍后重试。' },
    ],
    ['NATIVE_API_ENDPOINT_INVALID', network],
    ['NATIVE_API_PATH_INVALID', network],
    ['NATIVE_API_TIMEOUT', network],
    ['NATIVE_CLASSROOM_RELEASE_KEY_MISMATCH', network],
    ['Windows 凭据管理器暂时不可用。', network],
    ['EVENT_WAIT_CANCELLED', { code: 'REQUEST_CANCELLED', status: 0, message: '操作已取消。' }],
  ])('%s', (text, want) => {
    const error = translateNativeRejection(text);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(want);
    expect(error.cause).toBe(text);
  });

  it('leaves an ApiError unchanged', () => {
    const original = new ApiError('x', { code: 'Y' });
    expect(translateNativeRejection(original)).toBe(original);
  });

  it('reads the text of an Error too', () => {
    expect(translateNativeRejection(new Error('NATIVE_IDENTITY_MISSING'))).toMatchObject({ status: 401 });
  });
});

describe('relay answers', () => {
  it.each([
    { name: 'success', answer: { status: 200, body: { a: 1 }, requestId: null, retryAfter: null }, body: { a: 1 } },
    { name: 'success without body', answer: { status: 201, requestId: null, retryAfter: null }, body: {} },
    { name: 'success with null body', answer: { status: 204, body: null, requestId: null, retryAfter: null }, body: {} },
  ])('$name resolves with the body', ({ answer, body }) => {
    expect(bodyFromRelayAnswer(answer)).toEqual(body);
  });

  it.each([
    {
      name: 'a 401 with the service error',
      answer: { status: 401, body: { error: { code: 'UNAUTHORIZED' } }, requestId: null, retryAfter: null },
      want: { status: 401, code: 'UNAUTHORIZED', message: '服务器暂时无法完成请求（HTTP 401）。' },
    },
    {
      name: 'request id and Retry-After from the answer',
      answer: {
        status: 503,
        body: { error: { code: 'MAINTENANCE', message: '维护中。', details: { retryAfterSeconds: 2 } } },
        requestId: 'rq-1',
        retryAfter: '30',
      },
      want: { status: 503, code: 'MAINTENANCE', message: '维护中。', requestId: 'rq-1', retryAfterMs: 30_000 },
    },
    {
      name: 'a reply that was not JSON',
      answer: { status: 502, body: { message: 'Bad Gateway' }, requestId: null, retryAfter: null },
      want: { status: 502, code: 'REQUEST_FAILED', message: 'Bad Gateway' },
    },
    {
      name: 'an answer without status',
      answer: { body: {} },
      want: { status: 0, code: 'REQUEST_FAILED', message: '服务器暂时无法完成请求（HTTP 0）。' },
    },
    { name: 'no answer at all', answer: null, want: { status: 0, code: 'REQUEST_FAILED' } },
  ])('$name rejects', ({ answer, want }) => {
    expect(() => bodyFromRelayAnswer(answer)).toThrow(ApiError);
    try {
      bodyFromRelayAnswer(answer);
    } catch (error) {
      expect(error).toMatchObject(want);
    }
  });
});

describe('relayed call', () => {
  it('does not invoke the command for a cancelled signal', async () => {
    let invoked = 0;
    const command = async () => {
      invoked += 1;
      return { status: 200, body: {}, requestId: null, retryAfter: null };
    };
    await expect(relayedCall(command, {}, AbortSignal.abort())).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(invoked).toBe(0);
  });

  it('stops waiting when cancelled and ignores the later answer', async () => {
    let answer: (value: unknown) => void = () => {};
    const command = () => new Promise<never>((resolve) => (answer = resolve as (value: unknown) => void));
    const controller = new AbortController();
    const pending = relayedCall(command, {}, controller.signal);
    await settle();
    controller.abort();
    await expect(pending).rejects.toMatchObject({ code: 'REQUEST_CANCELLED', message: '操作已取消。' });
    answer({ status: 200, body: { late: true }, requestId: null, retryAfter: null });
    await settle();
  });

  it('translates a synchronous throw of the command', async () => {
    const command = () => {
      throw 'NATIVE_IDENTITY_MISSING';
    };
    await expect(relayedCall(command, {})).rejects.toMatchObject({ status: 401, code: 'UNAUTHORIZED' });
  });
});

describe('native transports over the bridge', () => {
  it('sends the classroom request record the native reader expects', async () => {
    const ipc = new FakeIpc();
    ipc.answer('classroom_api_request', () => ({ status: 200, body: { ok: 1 }, requestId: null, retryAfter: null }));
    ipc.install();
    await expect(nativeTransports.classroom({ method: 'GET', path: '/classroom/me', idempotencyKey: '' })).resolves.toEqual({ ok: 1 });
    await nativeTransports.classroom({ method: 'POST', path: '/classroom/admin/verify', body: { adminPassword: 'p' }, idempotencyKey: '' });
    expect(ipc.calls.map((call) => call.args)).toEqual([
      { request: { method: 'GET', path: '/classroom/me', idempotencyKey: '', body: null } },
      { request: { method: 'POST', path: '/classroom/admin/verify', idempotencyKey: '', body: { adminPassword: 'p' } } },
    ]);
  });

  it('sends the identity flow record and reads its answer', async () => {
    const ipc = new FakeIpc();
    ipc.answer('establish_device_identity', () => ({
      status: 409,
      body: { error: { code: 'TEACHER_EXISTS', message: '教师号已注册。' } },
      requestId: 'r9',
      retryAfter: null,
    }));
    ipc.install();
    const request = { flow: 'teacher-register', body: { teacherNumber: 'T1' }, idempotencyKey: 'k' } as const;
    await expect(nativeTransports.identity(request)).rejects.toMatchObject({
      status: 409,
      code: 'TEACHER_EXISTS',
      message: '教师号已注册。',
      requestId: 'r9',
    });
    expect(ipc.calls).toEqual([{ command: 'establish_device_identity', args: { request } }]);
  });

  it.each([
    ['refresh', 'refresh_teacher_access'],
    ['logout', 'logout_teacher_identity'],
  ] as const)('teacher session %s invokes %s', async (action, command) => {
    const ipc = new FakeIpc();
    ipc.answer(command, () => ({ status: 200, body: { status: 'ok' }, requestId: null, retryAfter: null }));
    ipc.install();
    await expect(nativeTransports.teacherSession(action)).resolves.toEqual({ status: 'ok' });
    expect(ipc.commands()).toEqual([command]);
  });

  it('refuses any other teacher session action with its own text', async () => {
    const ipc = new FakeIpc();
    ipc.install();
    await expect(nativeTransports.teacherSession('delete' as 'refresh')).rejects.toMatchObject({
      name: 'ApiError',
      message: '原生教师会话操作无效。',
    });
    expect(ipc.calls).toHaveLength(0);
  });

  it('a sign-out whose local step failed keeps its code', async () => {
    const ipc = new FakeIpc();
    ipc.answer('logout_teacher_identity', () => {
      throw 'NATIVE_LOGOUT_LOCAL_FAILED';
    });
    ipc.install();
    await expect(new ApiClient().logoutTeacher()).rejects.toMatchObject({ code: 'LOCAL_SIGN_OUT_FAILED' });
  });

  it('outside the desktop program a relayed request is a network error', async () => {
    removeIpc();
    const client = new ApiClient();
    client.setCredentialKind('classroom');
    await expect(client.classroomSnapshot()).rejects.toMatchObject(network);
  });
});

describe('classroom mode end to end through the bridge', () => {
  it('a relayed GET answered 401 rejects with status 401 and the service code', async () => {
    const ipc = new FakeIpc();
    ipc.answer('classroom_api_request', () => ({
      status: 401,
      body: { error: { code: 'UNAUTHORIZED', message: '教室身份已失效。' } },
      requestId: 'x1',
      retryAfter: null,
    }));
    ipc.install();
    const client = new ApiClient({ newKey: () => 'k' });
    client.setCredentialKind('classroom');
    await expect(client.classroomSyncHead()).rejects.toMatchObject({ status: 401, code: 'UNAUTHORIZED', requestId: 'x1' });
    expect(ipc.calls[0]?.args).toEqual({
      request: { method: 'GET', path: '/classroom/sync/head', idempotencyKey: '', body: null },
    });
  });

  it('a relay rejection of a missing identity becomes a 401', async () => {
    const ipc = new FakeIpc();
    ipc.answer('classroom_api_request', () => {
      throw 'NATIVE_IDENTITY_MISSING';
    });
    ipc.install();
    const client = new ApiClient();
    client.setCredentialKind('classroom');
    await expect(client.classroomRoster()).rejects.toMatchObject({
      status: 401,
      code: 'UNAUTHORIZED',
      message: '本机身份已失效，请重新登录或恢复教室。',
    });
  });

  it('a refused path comes back as the network text', async () => {
    const ipc = new FakeIpc();
    ipc.answer('classroom_api_request', () => {
      throw 'NATIVE_API_ENDPOINT_INVALID';
    });
    ipc.install();
    const client = new ApiClient();
    client.setCredentialKind('classroom');
    await expect(client.destroyClassroom('pw', '三年二班')).rejects.toMatchObject(network);
  });
});
