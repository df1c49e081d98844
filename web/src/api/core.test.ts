import { describe, expect, it, vi } from 'vitest';
import { ApiCore, type AuthRefresher } from './core';
import { ApiError } from './errors';
import type { ApiTransports } from './native-transport';
import { FakeFetch, settle, type ScriptedReply } from './testing/fake-fetch';

const base = 'https://classroom.example/v1';

// Transports that must not be used unless a test says so.
function unusedTransports(): ApiTransports & { classroomCalls: unknown[] } {
  const classroomCalls: unknown[] = [];
  return {
    classroomCalls,
    classroom: async (request) => {
      classroomCalls.push(request);
      throw new Error('relay not expected');
    },
    identity: async () => {
      throw new Error('identity flow not expected');
    },
    teacherSession: async () => {
      throw new Error('teacher session not expected');
    },
  };
}

function setup(options: { transports?: ApiTransports; mono?: () => number } = {}) {
  const fake = new FakeFetch();
  let keys = 0;
  const core = new ApiCore({
    baseUrl: `${base}//`,
    transports: options.transports ?? unusedTransports(),
    fetch: fake.fetch,
    newKey: () => `key-${++keys}`,
    ...(options.mono ? { monotonic: options.mono } : {}),
  });
  return { fake, core };
}

describe('idempotency keys', () => {
  it.each([
    { name: 'GET carries none', options: {}, key: undefined },
    { name: 'HEAD carries none', options: { method: 'HEAD' }, key: undefined },
    { name: 'POST gets a fresh one', options: { method: 'POST', body: {} }, key: 'key-1' },
    { name: 'lower-case methods are upper-cased first', options: { method: 'delete' }, key: 'key-1' },
    { name: "the caller's key wins", options: { method: 'PUT', idempotencyKey: 'given' }, key: 'given' },
    { name: 'not idempotent: no generated key', options: { method: 'POST', idempotent: false }, key: undefined },
    { name: "not idempotent still sends the caller's key", options: { method: 'POST', idempotent: false, idempotencyKey: 'g' }, key: 'g' },
  ])('$name', async ({ options, key }) => {
    const { fake, core } = setup();
    fake.reply({ json: {} });
    await core.request('/x', options);
    expect(fake.requests[0]?.headers['idempotency-key']).toBe(key);
    expect(fake.requests[0]?.method).toBe((options.method ?? 'GET').toUpperCase());
  });
});

describe('headers and body', () => {
  it('sends JSON with the bearer token to the base address', async () => {
    const { fake, core } = setup();
    core.setToken('tok');
    fake.reply({ json: { ok: true } });
    await expect(core.request('/teacher/me', { method: 'PATCH', body: { displayName: '王老师' } })).resolves.toEqual({ ok: true });
    const sent = fake.requests[0]!;
    expect(sent.url).toBe(`${base}/teacher/me`);
    expect(sent.headers).toEqual({
      accept: 'application/json',
      authorization: 'Bearer tok',
      'content-type': 'application/json',
      'idempotency-key': 'key-1',
    });
    expect(sent.body).toBe('{"displayName":"王老师"}');
    expect(sent.init.cache).toBe('no-store');
  });

  it('sends a multipart form as it is, without a content type', async () => {
    const { fake, core } = setup();
    fake.reply({ json: {} });
    const form = new FormData();
    form.append('title', 't');
    await core.request('/up', { method: 'POST', body: form });
    expect(fake.requests[0]?.body).toBe(form);
    expect(fake.requests[0]?.headers['content-type']).toBeUndefined();
  });

  it('sends no token, no body type and no key where there is none', async () => {
    const { fake, core } = setup();
    fake.reply({ json: {} });
    await core.request('/teacher/me');
    expect(fake.requests[0]?.headers).toEqual({ accept: 'application/json' });
    expect(fake.requests[0]?.body).toBeUndefined();
  });

  it('an unauthenticated request sends no token and skips the refresher', async () => {
    const { fake, core } = setup();
    const refresher = vi.fn(async () => ({}));
    core.setToken('tok');
    core.setAuthRefresher(refresher);
    fake.reply({ status: 401, json: { error: { code: 'UNAUTHORIZED', message: '未登录。' } } });
    await expect(core.request('/auth/account/confirm-deletion', { method: 'POST', auth: false })).rejects.toMatchObject({
      status: 401,
      code: 'UNAUTHORIZED',
    });
    expect(fake.requests).toHaveLength(1);
    expect(fake.requests[0]?.headers.authorization).toBeUndefined();
    expect(refresher).not.toHaveBeenCalled();
  });

  it.each<{ name: string; reply: ScriptedReply; body: unknown }>([
    { name: '204 gives an empty object', reply: { status: 204 }, body: {} },
    { name: 'JSON is parsed', reply: { json: { a: [1] } }, body: { a: [1] } },
    {
      name: 'JSON type with a charset and upper case',
      reply: { text: '{"a":1}', headers: { 'Content-Type': 'Application/JSON; charset=utf-8' } },
      body: { a: 1 },
    },
    { name: 'JSON that does not parse gives an empty object', reply: { text: '{oops', headers: { 'content-type': 'application/json' } }, body: {} },
    { name: 'other text becomes a message', reply: { text: 'fine', headers: { 'content-type': 'text/plain' } }, body: { message: 'fine' } },
    { name: 'an empty text gives an empty object', reply: { text: '' }, body: {} },
  ])('reply body: $name', async ({ reply, body }) => {
    const { fake, core } = setup();
    fake.reply(reply);
    await expect(core.request('/x')).resolves.toEqual(body);
  });
});

describe('error replies', () => {
  it('a 502 with an HTML page shows the page text as message', async () => {
    const { fake, core } = setup();
    fake.reply({ status: 502, text: '<h1>Bad Gateway</h1>', headers: { 'content-type': 'text/html' } });
    await expect(core.request('/teacher/me')).rejects.toMatchObject({
      name: 'ApiError',
      message: '<h1>Bad Gateway</h1>',
      code: 'REQUEST_FAILED',
      status: 502,
    });
  });

  it('takes the request id and the longer retry advice from the headers and details', async () => {
    const { fake, core } = setup();
    fake.reply({
      status: 429,
      headers: { 'x-request-id': 'req-7', 'retry-after': '10' },
      json: { error: { code: 'RATE_LIMITED', message: '请求过于频繁。', details: { retryAfterSeconds: 3 } } },
    });
    const error = await core.request('/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject({ code: 'RATE_LIMITED', message: '请求过于频繁。', requestId: 'req-7', retryAfterMs: 10_000, status: 429 });
    expect((error as ApiError).details).toEqual({ retryAfterSeconds: 3 });
  });

  it('a failed send is a network error with its cause', async () => {
    const { fake, core } = setup();
    const failure = new TypeError('Failed to fetch');
    fake.reply({ failure });
    const error = await core.request('/x').catch((e: unknown) => e);
    expect(error).toMatchObject({ code: 'NETWORK_ERROR', status: 0, message: '无法连接班级同步服务器，请检查网络后重试。' });
    expect((error as ApiError).cause).toBe(failure);
  });

  it('a connection cut while the body streams is a network error', async () => {
    const broken = new ReadableStream({
      start(controller) {
        controller.error(new TypeError('terminated'));
      },
    });
    const fetchCut = new ApiCore({
      baseUrl: base,
      transports: unusedTransports(),
      fetch: async () => new Response(broken, { status: 200, headers: { 'content-type': 'application/json' } }),
    });
    await expect(fetchCut.request('/x')).rejects.toMatchObject({ code: 'NETWORK_ERROR', status: 0 });
  });
});

describe('cancellation and the identity guard', () => {
  it('a cancelled signal rejects before anything is sent', async () => {
    const { fake, core } = setup();
    await expect(core.request('/x', { signal: AbortSignal.abort() })).rejects.toMatchObject({
      code: 'REQUEST_CANCELLED',
      message: '操作已取消。',
    });
    expect(fake.requests).toHaveLength(0);
  });

  it('cancelling while in flight aborts the fetch and rejects as cancelled', async () => {
    const { fake, core } = setup();
    fake.hold();
    const controller = new AbortController();
    const pending = core.request('/x', { signal: controller.signal }).catch((e: unknown) => e);
    await settle();
    controller.abort();
    expect(await pending).toMatchObject({ code: 'REQUEST_CANCELLED', message: '操作已取消。', status: 0 });
  });

  it.each([
    ['invalidateIdentity', (core: ApiCore) => core.invalidateIdentity()],
    ['a change of credential kind', (core: ApiCore) => core.setCredentialKind('teacher')],
  ])('%s while in flight rejects even a successful reply', async (_name, change) => {
    const { fake, core } = setup();
    fake.hold();
    const pending = core.request('/teacher/bootstrap').catch((e: unknown) => e);
    await settle();
    change(core);
    fake.release({ json: { serverTime: '2030-01-01T00:00:00Z', classes: [] } });
    expect(await pending).toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧请求。' });
    // The late reply of the earlier identity did not set the clock either.
    expect(core.now()).toBeLessThan(Date.parse('2030-01-01T00:00:00Z'));
  });

  it('an error reply of an earlier identity is reported as its cancellation', async () => {
    const { fake, core } = setup();
    fake.hold();
    const pending = core.request('/teacher/bootstrap').catch((e: unknown) => e);
    await settle();
    core.invalidateIdentity();
    fake.release({ status: 401, json: { error: { code: 'UNAUTHORIZED' } } });
    expect(await pending).toMatchObject({ code: 'REQUEST_CANCELLED', status: 0 });
  });

  it('unauthenticated requests are not bound to the identity', async () => {
    const { fake, core } = setup();
    fake.hold();
    const pending = core.request('/auth/account/confirm-deletion', { method: 'POST', auth: false });
    await settle();
    core.invalidateIdentity();
    fake.release({ json: { status: 'confirmed' } });
    await expect(pending).resolves.toEqual({ status: 'confirmed' });
  });

  it('setting the same credential kind again changes nothing', async () => {
    const { fake, core } = setup();
    core.setCredentialKind('teacher');
    fake.hold();
    const pending = core.request('/x');
    await settle();
    core.setCredentialKind('teacher');
    fake.release({ json: { ok: 1 } });
    await expect(pending).resolves.toEqual({ ok: 1 });
  });
});

describe('the refresher', () => {
  function withRefresher(core: ApiCore, tokens: string[]) {
    const calls: boolean[] = [];
    const refresher: AuthRefresher = async ({ force }) => {
      calls.push(force);
      core.setToken(tokens.shift() ?? 'none');
      return {};
    };
    core.setAuthRefresher(refresher);
    return calls;
  }

  it('runs unforced before the send, then forced once after a 401, keeping the key', async () => {
    const { fake, core } = setup();
    const calls = withRefresher(core, ['old', 'new']);
    fake.reply({ status: 401, json: { error: { code: 'UNAUTHORIZED' } } }, { json: { id: 'c1' } });
    await expect(core.request('/teacher/classes/join', { method: 'POST', body: { classNumber: '1' } })).resolves.toEqual({ id: 'c1' });
    expect(calls).toEqual([false, true]);
    expect(fake.requests.map((r) => [r.headers.authorization, r.headers['idempotency-key']])).toEqual([
      ['Bearer old', 'key-1'],
      ['Bearer new', 'key-1'],
    ]);
  });

  it('a second 401 rejects with status 401', async () => {
    const { fake, core } = setup();
    const calls = withRefresher(core, ['a', 'b']);
    const unauthorized = { status: 401, json: { error: { code: 'UNAUTHORIZED', message: '登录已失效。' } } };
    fake.reply(unauthorized, unauthorized);
    await expect(core.request('/teacher/me')).rejects.toMatchObject({ status: 401, code: 'UNAUTHORIZED', message: '登录已失效。' });
    expect(calls).toEqual([false, true]);
    expect(fake.requests).toHaveLength(2);
  });

  it("a failed forced refresh is the request's failure", async () => {
    const { fake, core } = setup();
    const expired = new ApiError('教师账号登录已失效，请重新登录。', { code: 'UNAUTHORIZED', status: 401 });
    core.setAuthRefresher(async ({ force }) => {
      if (force) throw expired;
      return {};
    });
    fake.reply({ status: 401, json: {} });
    await expect(core.request('/teacher/me')).rejects.toBe(expired);
    expect(fake.requests).toHaveLength(1);
  });

  it('without a refresher a 401 is not retried', async () => {
    const { fake, core } = setup();
    fake.reply({ status: 401, json: {} });
    await expect(core.request('/x')).rejects.toMatchObject({ status: 401 });
    expect(fake.requests).toHaveLength(1);
  });

  it('an identity change during the refresh cancels the request before sending', async () => {
    const { fake, core } = setup();
    core.setAuthRefresher(async () => {
      core.invalidateIdentity();
      return {};
    });
    await expect(core.request('/x')).rejects.toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧请求。' });
    expect(fake.requests).toHaveLength(0);
  });

  it('ensureAuth passes force and answers nothing without a refresher', async () => {
    const { core } = setup();
    await expect(core.ensureAuth({ force: true })).resolves.toBeUndefined();
    const refresher = vi.fn(async () => 'session');
    core.setAuthRefresher(refresher);
    await expect(core.ensureAuth({ force: true })).resolves.toBe('session');
    await core.ensureAuth();
    expect(refresher.mock.calls).toEqual([[{ force: true }], [{ force: false }]]);
    core.setAuthRefresher('not a function' as unknown as AuthRefresher);
    expect(core.hasRefresher()).toBe(false);
  });
});

describe('credential state', () => {
  it.each([
    ['teacher', 'teacher'],
    ['classroom', 'classroom'],
    ['admin', ''],
    [null, ''],
  ])('credential kind %s becomes "%s"', (kind, want) => {
    const { core } = setup();
    core.setCredentialKind(kind);
    expect(core.getCredentialKind()).toBe(want);
  });

  it('keeps an empty token for a missing one and trims the base address', () => {
    const { core } = setup();
    core.setToken('t');
    core.setToken(undefined);
    expect(core.getToken()).toBe('');
    expect(core.baseUrl).toBe(base);
  });
});

describe('classroom mode', () => {
  function classroomSetup(answer: (request: unknown) => Promise<unknown>) {
    const seen: unknown[] = [];
    const transports: ApiTransports = {
      ...unusedTransports(),
      classroom: (request) => {
        seen.push(request);
        return answer(request);
      },
    };
    let mono = 0;
    const { fake, core } = setup({ transports, mono: () => mono });
    core.setCredentialKind('classroom');
    return { fake, core, seen, advance: (ms: number) => (mono += ms) };
  }

  it('relays authenticated requests with a key and feeds the clock', async () => {
    const { fake, core, seen, advance } = classroomSetup(async () => ({ serverTime: '2026-04-01T01:00:00Z', ok: true }));
    core.setToken('never-sent');
    await expect(core.request('/classroom/calls/c1/receipt', { method: 'put', body: { stage: 'shown' } })).resolves.toEqual({
      serverTime: '2026-04-01T01:00:00Z',
      ok: true,
    });
    expect(seen).toEqual([{ method: 'PUT', path: '/classroom/calls/c1/receipt', body: { stage: 'shown' }, idempotencyKey: 'key-1' }]);
    expect(fake.requests).toHaveLength(0);
    advance(500);
    expect(core.now()).toBe(Date.parse('2026-04-01T01:00:00.500Z'));
  });

  it('relays GET with an empty key', async () => {
    const { core, seen } = classroomSetup(async () => ({}));
    await core.request('/classroom/sync');
    expect(seen).toEqual([{ method: 'GET', path: '/classroom/sync', body: undefined, idempotencyKey: '' }]);
  });

  it('passes relay failures through unchanged', async () => {
    const failure = new ApiError('本机身份已失效，请重新登录或恢复教室。', { code: 'UNAUTHORIZED', status: 401 });
    const { core } = classroomSetup(() => Promise.reject(failure));
    await expect(core.request('/classroom/me')).rejects.toBe(failure);
  });

  it('cancels a relayed request whose identity changed meanwhile', async () => {
    let answer: (value: unknown) => void = () => {};
    const { core } = classroomSetup(() => new Promise((resolve) => (answer = resolve)));
    const pending = core.request('/classroom/sync').catch((e: unknown) => e);
    await settle();
    core.invalidateIdentity();
    answer({ serverTime: '2030-01-01T00:00:00Z' });
    expect(await pending).toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧请求。' });
  });

  it('sends unauthenticated requests directly', async () => {
    const { fake, core, seen } = classroomSetup(async () => ({}));
    fake.reply({ json: { done: true } });
    await core.request('/auth/account/confirm-deletion', { method: 'POST', auth: false });
    expect(seen).toHaveLength(0);
    expect(fake.requests).toHaveLength(1);
  });
});

describe('server clock through requests', () => {
  it('a reply to an older request does not move the clock', async () => {
    let mono = 0;
    const { fake, core } = setup({ mono: () => mono });
    fake.hold().hold();
    const first = core.request('/a');
    const second = core.request('/b');
    await settle();
    fake.release({ json: { serverTime: '2026-06-01T00:00:00Z' } });
    await first;
    fake.release({ json: { serverTime: '2026-06-01T00:10:00Z' } });
    await second;
    mono = 1000;
    expect(core.now()).toBe(Date.parse('2026-06-01T00:10:01Z'));
  });

  it('a later reply with an earlier serverTime does not move now back', async () => {
    let mono = 0;
    const { fake, core } = setup({ mono: () => mono });
    fake.reply({ json: { serverTime: '2026-06-01T00:10:00Z' } }, { json: { serverTime: '2026-06-01T00:00:00Z' } });
    await core.request('/a');
    mono = 2000;
    await core.request('/b');
    expect(core.now()).toBe(Date.parse('2026-06-01T00:10:02Z'));
  });

  it('an error reply does not feed the clock', async () => {
    const { fake, core } = setup();
    fake.reply({ status: 500, json: { serverTime: '2030-01-01T00:00:00Z' } });
    await core.request('/a').catch(() => {});
    expect(core.now()).toBeLessThan(Date.parse('2030-01-01T00:00:00Z'));
  });
});
