// The runtime against the fake native side (FakeIpc) whose relay and teacher-session commands
// reach the fake classroom service over HTTP, as the teacher's direct requests do.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../api/client';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { buildRuntime, type Runtime } from './runtime';
import * as texts from './texts';

const start = Date.UTC(2026, 8, 1, 8);
let clock = start;
let service: FakeClassroomService;
let native: FakeNative;

const owner = { accountId: 'acc-1', sessionId: 'sess-1', teacherId: 't1' };
const teacher = { id: 't1', teacherNumber: '1001', displayName: '王老师', defaultSubject: '数学' };

function session(expiresInMs: number, token = 'access-1') {
  return {
    session: { id: 'sess-1', accountId: 'acc-1', accessToken: token, accessExpiresAt: new Date(clock + expiresInMs).toISOString(), refreshToken: 'r2' },
    teacher,
  };
}

const classroomSync = (classId: string) => ({
  mode: 'full',
  cursor: '42',
  snapshot: {
    class: { id: classId, name: '一班', number: '100234', teacherCount: 2 },
    courseware: [],
    roster: { revision: 1, students: [{ id: 's1', name: '甲' }] },
    calls: [],
  },
});

function build(): Promise<Runtime> {
  return buildRuntime({ api: new ApiClient({ baseUrl: service.baseUrl }), now: () => clock });
}

beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => {
  clock = start;
  localStorage.clear();
  service.reset();
  native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.installInto(new FakeIpc()).install();
});
afterEach(() => {
  removeIpc();
});

function teacherService(): void {
  service.once('POST', '/auth/refresh', { json: session(30 * 60_000) });
  service.once('GET', '/teacher/bootstrap', { json: { teacher, classes: [{ id: 'c1', name: '一班', number: '1' }], groups: [], cursor: '7' } });
}

function deleted(): string[] {
  return native.calls.filter((call) => call.command === 'delete_device_token').map((call) => String(call.args.kind));
}

describe('start states', () => {
  it.each([
    { name: 'nothing stored', setup: () => {}, mode: '', authenticated: false, deletions: [] },
    { name: 'a stored mode only', setup: () => localStorage.setItem('qv-mode', '"teacher"'), mode: 'teacher', authenticated: false, deletions: [] },
    {
      name: 'a classroom identity and a teacher session: classroom wins',
      setup: () => {
        native.state.tokens = { classroom: 'ct', 'teacher-refresh': 'r1' };
        native.state.classroom = { classId: 'c1', bindingId: 'b1' };
        service.once('GET', '/classroom/sync', { json: classroomSync('c1') });
      },
      mode: 'classroom',
      authenticated: true,
      deletions: [],
    },
    {
      name: 'a classroom whose credentials were dropped while its class is still on record',
      setup: () => {
        localStorage.setItem('qv-mode', '"classroom"');
        localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', name: '一班', number: '100234' }));
      },
      mode: 'classroom',
      authenticated: false,
      authError: texts.k_auth_classroom_recover,
      deletions: [],
    },
    { name: 'a classroom mode with no class on record', setup: () => localStorage.setItem('qv-mode', '"classroom"'), mode: 'classroom', authenticated: false, deletions: [] },
    {
      name: 'a legacy teacher token without session',
      setup: () => (native.state.tokens = { teacher: 'legacy' }),
      mode: 'teacher',
      authenticated: false,
      authError: texts.k_auth_legacy_teacher,
      deletions: ['teacher'],
    },
    {
      name: 'a corrupted teacher session',
      setup: () => {
        native.state.tokens = { 'teacher-refresh': 'r1' };
        native.state.teacherSessionCorrupted = true;
      },
      mode: 'teacher',
      authenticated: false,
      authError: texts.k_auth_teacher_corrupted,
      deletions: ['teacher-refresh', 'teacher'],
    },
    {
      name: 'a pending release',
      setup: () => {
        native.state.tokens = { classroom: 'ct' };
        native.state.releasePending = { key: 'rk' };
        localStorage.setItem('qv-mode', '"teacher"');
      },
      mode: 'classroom',
      authenticated: false,
      deletions: [],
    },
    {
      name: 'a pending account deletion',
      setup: () => {
        native.state.tokens = { 'teacher-refresh': 'r1' };
        native.state.teacherOwner = owner;
        localStorage.setItem('qv-teacher-delete-pending:t1', '{');
      },
      mode: 'teacher',
      authenticated: false,
      authError: texts.k_auth_deletion_pending,
      deletions: [],
    },
    {
      name: 'a teacher session',
      setup: () => {
        native.state.tokens = { 'teacher-refresh': 'r1' };
        native.state.teacherOwner = owner;
        teacherService();
      },
      mode: 'teacher',
      authenticated: true,
      deletions: [],
    },
  ])('$name', async ({ setup, mode, authenticated, authError, deletions }) => {
    setup();
    const runtime = await build();
    expect(runtime.mode).toBe(mode);
    expect(runtime.authenticated).toBe(authenticated);
    expect(runtime.authenticationError).toBe(authError);
    expect(deleted()).toEqual(deletions);
    expect(runtime.fatalError).toBeUndefined();
  });

  it('a failed identity read gives a fatal error and nothing else', async () => {
    native.fail('load_device_identity', 'Windows 凭据管理器暂时不可用。');
    const runtime = await build();
    expect(runtime).toMatchObject({ fatalError: 'Windows 凭据管理器暂时不可用。', deviceId: '', authenticated: false, remote: true, mode: '' });
    expect(native.calls.map((call) => call.command)).toEqual(['read_student_cache', 'write_student_cache', 'load_device_identity']);
  });

  it('a store that cannot open fails the start at the stage "private-cache" with the native text', async () => {
    native.fail('read_student_cache', 'CACHE_JSON_INVALID');
    const failure = await build().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(texts.StartupError);
    expect(failure).toMatchObject({ message: '启动准备失败。', stage: 'private-cache', cause: 'CACHE_JSON_INVALID' });
    expect(native.count('load_device_identity')).toBe(0);
  });

  it('reads wrongly typed identity members as false or empty', async () => {
    native.define('load_device_identity', () => ({ deviceId: 5, hasClassroomIdentity: 'yes', hasTeacherSession: 1, deviceName: null }));
    const runtime = await build();
    expect(runtime).toMatchObject({ deviceId: '', deviceName: 'Windows 电脑', mode: '', authenticated: false });
  });
});

describe('teacher access refresh', () => {
  // Signed in with a token of 30 minutes, then the clock moved on to `leftMs` before expiry.
  async function signedIn(leftMs: number): Promise<Runtime> {
    native.state.tokens = { 'teacher-refresh': 'r1' };
    native.state.teacherOwner = owner;
    service.once('POST', '/auth/refresh', { json: session(30 * 60_000) });
    service.once('GET', '/teacher/bootstrap', { json: { teacher, classes: [], groups: [] } });
    const runtime = await build();
    expect(runtime.authenticated).toBe(true);
    service.reset();
    clock += 30 * 60_000 - leftMs;
    return runtime;
  }

  it.each([
    { minutes: 4, refreshes: 1 },
    { minutes: 6, refreshes: 0 },
  ])('a token expiring in $minutes minutes is refreshed $refreshes times before the next request', async ({ minutes, refreshes }) => {
    const runtime = await signedIn(minutes * 60_000);
    service.on('POST', '/auth/refresh', { json: session(30 * 60_000, 'access-2') });
    service.on('GET', '/teacher/me', { json: { teacher } });
    await runtime.api.getTeacher();
    expect(service.requests.filter((request) => request.path === '/auth/refresh')).toHaveLength(refreshes);
    const sent = service.requests.find((request) => request.path === '/teacher/me');
    expect(sent?.headers.authorization).toBe(refreshes ? 'Bearer access-2' : 'Bearer access-1');
  });

  it('two requests that find the token due share one refresh', async () => {
    const runtime = await signedIn(60_000);
    service.on('POST', '/auth/refresh', { json: session(30 * 60_000, 'access-2'), delayMs: 20 });
    service.on('GET', '/teacher/me', { json: { teacher } });
    await Promise.all([runtime.api.getTeacher(), runtime.api.getTeacher()]);
    expect(service.requests.filter((request) => request.path === '/auth/refresh')).toHaveLength(1);
  });

  it('a 401 on refresh signs the teacher out and records the expiry', async () => {
    const runtime = await signedIn(60_000);
    const revision = runtime.identityRevision;
    service.on('POST', '/auth/refresh', serviceError(401, 'UNAUTHORIZED', '登录已失效。'));
    // The request that found the token due was started under the old identity.
    await expect(runtime.api.getTeacher()).rejects.toMatchObject({ code: 'REQUEST_CANCELLED' });
    expect(runtime).toMatchObject({ authenticated: false, hasTeacherSession: false, authenticationError: texts.k_auth_teacher_expired });
    expect(runtime.isTeacherSessionExpiry('t1', revision)).toBe(true);
    expect(runtime.isTeacherSessionExpiry('t2', revision)).toBe(false);
    runtime.invalidateIdentity();
    expect(runtime.isTeacherSessionExpiry('t1', revision)).toBe(false);
  });
});

describe('sign-in and sign-out', () => {
  it('refuses a sign-in reply without an access token and changes nothing', async () => {
    const runtime = await build();
    const revision = runtime.identityRevision;
    await expect(runtime.activateTeacher({ session: { id: 's', accountId: 'a' }, teacher })).rejects.toThrow(texts.k_msg_sign_in_incomplete);
    expect(runtime).toMatchObject({ identityRevision: revision, hasTeacherSession: false, authenticated: false });
  });

  it('a sign-in during sign-out rejects the sign-out and keeps the new session', async () => {
    native.state.tokens = { 'teacher-refresh': 'r1' };
    native.state.teacherOwner = owner;
    teacherService();
    const runtime = await build();
    localStorage.setItem('qv-classes', '[]');
    const held = native.hold('logout_teacher_identity');
    const signingOut = runtime.logoutTeacher();
    await new Promise((resolve) => setTimeout(resolve, 0));
    await runtime.activateTeacher({ session: { id: 'sess-2', accountId: 'acc-1', accessToken: 'new' }, teacher });
    held.release();
    await expect(signingOut).rejects.toThrow(texts.k_msg_teacher_identity_changed);
    expect(runtime).toMatchObject({ hasTeacherSession: true, authenticated: true, mode: 'teacher' });
    expect(runtime.api.getToken()).toBe('new');
    expect(localStorage.getItem('qv-classes')).toBe('[]');
  });

  it('a sign-out whose local credentials stay keeps the teacher signed in, without the old token', async () => {
    native.state.tokens = { 'teacher-refresh': 'r1' };
    native.state.teacherOwner = owner;
    teacherService();
    const runtime = await build();
    localStorage.setItem('qv-profile', JSON.stringify({ id: 't1' }));
    native.state.logoutLocalFails = true;
    await expect(runtime.logoutTeacher()).rejects.toMatchObject({ code: 'LOCAL_SIGN_OUT_FAILED' });
    expect(runtime).toMatchObject({ hasTeacherSession: true, teacherWorkspaceReady: true });
    expect(runtime.api.getToken()).toBe('');
    expect(runtime.api.hasRefresher()).toBe(true);
    expect(localStorage.getItem('qv-profile')).not.toBeNull();
  });
});

describe('release of the class binding', () => {
  async function bound(): Promise<Runtime> {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    service.once('GET', '/classroom/sync', { json: classroomSync('c1') });
    return build();
  }
  const body = { adminPassword: 'admin', confirmation: 'RELEASE' };

  it('404 reports the unsupported server and takes the pending state from a fresh read', async () => {
    const runtime = await bound();
    service.once('POST', '/classroom/me/release-binding', serviceError(404, 'NOT_FOUND', '接口不存在。'));
    await expect(runtime.releaseClassroomBinding(body, 'key-1')).rejects.toThrow(texts.k_msg_release_unsupported);
    expect(runtime).toMatchObject({ classroomReleasePending: true, classroomReleaseKey: 'key-1', authenticated: false });
    expect(service.requests.at(-1)?.headers['idempotency-key']).toBe('key-1');
  });

  it('a failed re-read keeps the release pending under the key used', async () => {
    const runtime = await bound();
    service.once('POST', '/classroom/me/release-binding', serviceError(500, 'INTERNAL', '服务器错误。'));
    native.fail('load_device_identity', 'Windows 凭据管理器暂时不可用。');
    await expect(runtime.releaseClassroomBinding(body, 'key-2')).rejects.toMatchObject({ status: 500 });
    expect(runtime).toMatchObject({ classroomReleasePending: true, classroomReleaseKey: 'key-2', authenticated: false });
  });

  it('an incomplete confirmation stays pending; a complete one forgets the class', async () => {
    const runtime = await bound();
    localStorage.setItem('qv-classroom', '{"id":"c1"}');
    localStorage.setItem('qv-files-corrupt', 'x');
    // A relay that lets an incomplete confirmation through (the native side refuses it itself).
    const relay = native.commands.classroom_api_request;
    native.define('classroom_api_request', () => {
      native.state.releasePending = { key: 'key-3', token: 'ct' };
      return { status: 200, body: { status: 'released', classId: 'c1' }, requestId: null, retryAfter: null };
    });
    await expect(runtime.releaseClassroomBinding(body, 'key-3')).rejects.toThrow(texts.k_msg_release_reply_incomplete);
    expect(runtime).toMatchObject({ classroomReleasePending: true, classroomReleaseKey: 'key-3' });
    native.define('classroom_api_request', relay!);
    service.once('POST', '/classroom/me/release-binding', { json: { status: 'released', classId: 'c1', bindingId: 'b1' } });
    await runtime.releaseClassroomBinding(body, 'other-key');
    expect(service.requests.at(-1)?.headers['idempotency-key']).toBe('key-3');
    expect(runtime).toMatchObject({ hasClassroomIdentity: false, classroomReleasePending: false, classroomReleaseGeneration: 1, classroomClassId: '', classroom: null });
    expect(localStorage.getItem('qv-classroom')).toBeNull();
    expect(localStorage.getItem('qv-files-corrupt')).toBeNull();
  });
});

describe('classroom first load', () => {
  it('a snapshot of another class starts from the caches of the bound class with the class-changed error', async () => {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c1', name: '一班' }));
    service.once('GET', '/classroom/sync', { json: classroomSync('c9') });
    const runtime = await build();
    expect(runtime.authenticated).toBe(true);
    expect(runtime.classroom?.id).toBe('c1');
    expect(runtime.startupError?.message).toBe(texts.k_msg_class_changed);
  });

  it('the same, with the cached record of another class, comes up unauthenticated', async () => {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    localStorage.setItem('qv-classroom', JSON.stringify({ id: 'c9' }));
    service.once('GET', '/classroom/sync', { json: classroomSync('c9') });
    const runtime = await build();
    expect(runtime.authenticated).toBe(false);
    expect(runtime.classroom).toBeNull();
  });

  it('a 401 forgets the classroom identity and keeps the mode', async () => {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    service.once('GET', '/classroom/sync', serviceError(401, 'UNAUTHORIZED', '身份无效。'));
    const runtime = await build();
    expect(runtime).toMatchObject({ mode: 'classroom', authenticated: false, hasClassroomIdentity: false, authenticationError: texts.k_auth_classroom_recover });
  });

  it('a loaded snapshot is written to the remote school cache with the retention snapshot', async () => {
    native.state.tokens = { classroom: 'ct' };
    native.state.classroom = { classId: 'c1', bindingId: 'b1' };
    service.once('GET', '/classroom/sync', { json: classroomSync('c1') });
    const runtime = await build();
    expect(runtime.cursor).toBe('42');
    expect(runtime.cacheRetentionSnapshot).toEqual({ identityRevision: runtime.identityRevision, classroomId: 'c1' });
    expect(Object.keys(JSON.parse(runtime.storage.getItem('qv-remote-school-cache') ?? '{}').rosters)).toEqual(['c1']);
  });
});
