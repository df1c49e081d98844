import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient, type KeyedCallOptions } from './client';
import type { ApiTransports, ClassroomRelayRequest } from './native-transport';
import { FakeFetch } from './testing/fake-fetch';

type Mode = 'T' | 'C';
type Key = 'given' | 'new' | 'none';

interface Harness {
  readonly client: ApiClient;
  readonly fake: FakeFetch;
  readonly relayed: ClassroomRelayRequest[];
  readonly identity: unknown[];
  readonly sessions: string[];
}

function harness(): Harness {
  const fake = new FakeFetch();
  const relayed: ClassroomRelayRequest[] = [];
  const identity: unknown[] = [];
  const sessions: string[] = [];
  const transports: ApiTransports = {
    classroom: async (request) => {
      relayed.push(request);
      return { ok: true };
    },
    identity: async (request) => {
      identity.push(request);
      return { ok: true };
    },
    teacherSession: async (action) => {
      sessions.push(action);
      return { ok: true };
    },
  };
  let keys = 0;
  const client = new ApiClient({
    baseUrl: 'https://svc.example/v1',
    transports,
    fetch: fake.fetch,
    newKey: () => `fresh-${++keys}`,
  });
  return { client, fake, relayed, identity, sessions };
}

const given: KeyedCallOptions = { idempotencyKey: 'caller-key' };
const call = { studentIds: ['s1'], content: '到办公室', location: '办公室', speechRequested: true, expiresMinutes: 10 };

// [operation, mode, invocation, method, path, body, key]
const k_rows: [string, Mode, (c: ApiClient) => Promise<unknown>, string, string, unknown, Key][] = [
  ['listAccountDevices', 'T', (c) => c.listAccountDevices(), 'GET', '/account/devices', undefined, 'none'],
  ['renameAccountDevice', 'T', (c) => c.renameAccountDevice('d1', '讲台电脑'), 'PATCH', '/account/devices/d1', { name: '讲台电脑' }, 'new'],
  ['revokeAccountDevice', 'T', (c) => c.revokeAccountDevice('d1'), 'DELETE', '/account/devices/d1', undefined, 'new'],
  ['getWechatBinding', 'T', (c) => c.getWechatBinding(), 'GET', '/account/wechat', undefined, 'none'],
  ['unbindWechat', 'T', (c) => c.unbindWechat('pw'), 'DELETE', '/account/wechat', { currentPassword: 'pw' }, 'none'],
  [
    'changeAccountPassword',
    'T',
    (c) => c.changeAccountPassword('old', 'new'),
    'POST',
    '/account/password/change',
    { currentPassword: 'old', newPassword: 'new' },
    'none',
  ],
  [
    'rotateAccountRecoveryCode',
    'T',
    (c) => c.rotateAccountRecoveryCode('pw'),
    'POST',
    '/account/recovery-code/rotate',
    { currentPassword: 'pw' },
    'none',
  ],
  [
    'deleteAccount',
    'T',
    (c) => c.deleteAccount('pw', 'T100', given),
    'DELETE',
    '/account',
    { currentPassword: 'pw', teacherNumber: 'T100', confirmation: 'DELETE' },
    'given',
  ],
  ['getTeacher', 'T', (c) => c.getTeacher(), 'GET', '/teacher/me', undefined, 'none'],
  [
    'updateTeacher',
    'T',
    (c) => c.updateTeacher('王老师', '语文'),
    'PATCH',
    '/teacher/me',
    { displayName: '王老师', defaultSubject: '语文' },
    'new',
  ],
  ['teacherBootstrap', 'T', (c) => c.teacherBootstrap(), 'GET', '/teacher/bootstrap', undefined, 'none'],
  ['teacherSyncHead', 'T', (c) => c.teacherSyncHead(), 'GET', '/teacher/sync/head', undefined, 'none'],
  ['getTeachingTool', 'T', (c) => c.getTeachingTool('timer'), 'GET', '/teacher/tools/timer', undefined, 'none'],
  ['saveTeachingTool', 'T', (c) => c.saveTeachingTool('timer', { revision: 2 }), 'PUT', '/teacher/tools/timer', { revision: 2 }, 'new'],
  ['listTeacherClasses', 'T', (c) => c.listTeacherClasses(), 'GET', '/teacher/classes', undefined, 'none'],
  ['listClassroomPresence', 'T', (c) => c.listClassroomPresence(), 'GET', '/teacher/classes/presence', undefined, 'none'],
  [
    'joinClass',
    'T',
    (c) => c.joinClass('100234', 'jp', '数学', given),
    'POST',
    '/teacher/classes/join',
    { classNumber: '100234', joinPassword: 'jp', subject: '数学' },
    'given',
  ],
  ['leaveClass', 'T', (c) => c.leaveClass('c1'), 'DELETE', '/teacher/classes/c1', undefined, 'new'],
  ['listClassCourseware', 'T', (c) => c.listClassCourseware('c1'), 'GET', '/teacher/classes/c1/courseware', undefined, 'none'],
  [
    'withdrawCourseware',
    'T',
    (c) => c.withdrawCourseware('c1', 'w1'),
    'DELETE',
    '/teacher/classes/c1/courseware/w1',
    undefined,
    'new',
  ],
  ['coursewareDetails', 'T', (c) => c.coursewareDetails('w1'), 'GET', '/teacher/courseware/w1', undefined, 'none'],
  ['getRoster', 'T', (c) => c.getRoster('c1'), 'GET', '/teacher/classes/c1/roster', undefined, 'none'],
  [
    'saveRoster',
    'T',
    (c) => c.saveRoster('c1', 4, [{ name: '张三' }], '导入'),
    'PUT',
    '/teacher/classes/c1/roster',
    { expectedRevision: 4, students: [{ name: '张三' }], label: '导入' },
    'new',
  ],
  ['rosterHistory', 'T', (c) => c.rosterHistory('c1'), 'GET', '/teacher/classes/c1/roster/history', undefined, 'none'],
  [
    'restoreRoster',
    'T',
    (c) => c.restoreRoster('c1', 'rev-3', 4),
    'POST',
    '/teacher/classes/c1/roster/restore',
    { revisionId: 'rev-3', expectedRevision: 4 },
    'new',
  ],
  [
    'eraseStudents (some)',
    'T',
    (c) => c.eraseStudents('c1', { expectedRevision: 4, studentIds: ['s1'] }),
    'POST',
    '/teacher/classes/c1/roster/erase',
    { expectedRevision: 4, studentIds: ['s1'] },
    'new',
  ],
  [
    'eraseStudents (all)',
    'T',
    (c) => c.eraseStudents('c1', { expectedRevision: 4, all: true }),
    'POST',
    '/teacher/classes/c1/roster/erase',
    { expectedRevision: 4, all: true },
    'new',
  ],
  ['studentPrivacyNotice', 'T', (c) => c.studentPrivacyNotice(), 'GET', '/teacher/student-privacy', undefined, 'none'],
  [
    'acceptStudentPrivacyNotice',
    'T',
    (c) => c.acceptStudentPrivacyNotice('2026-01'),
    'POST',
    '/teacher/student-privacy',
    { version: '2026-01' },
    'none',
  ],
  ['createCall', 'T', (c) => c.createCall('c1', call, given), 'POST', '/teacher/classes/c1/calls', call, 'given'],
  [
    'saveScheduledCall (new)',
    'T',
    (c) => c.saveScheduledCall('c1', null, { ...call, scheduledAt: '2026-09-01T08:00:00+08:00', revision: 9 }, given),
    'POST',
    '/teacher/classes/c1/scheduled-calls',
    { ...call, scheduledAt: '2026-09-01T08:00:00+08:00' },
    'given',
  ],
  [
    'saveScheduledCall (edit)',
    'T',
    (c) => c.saveScheduledCall('c1', 'sc1', { ...call, scheduledAt: '2026-09-01T08:00:00+08:00', revision: 3 }, given),
    'PATCH',
    '/teacher/classes/c1/scheduled-calls/sc1',
    { ...call, scheduledAt: '2026-09-01T08:00:00+08:00', revision: 3 },
    'given',
  ],
  [
    'cancelScheduledCall',
    'T',
    (c) => c.cancelScheduledCall('c1', 'sc1', 3, given),
    'POST',
    '/teacher/classes/c1/scheduled-calls/sc1/cancel',
    { revision: 3 },
    'given',
  ],
  ['callAction (cancel)', 'T', (c) => c.callAction('k1', 'cancel'), 'POST', '/teacher/calls/k1/cancel', undefined, 'new'],
  ['callAction (arrive)', 'T', (c) => c.callAction('k1', 'arrive'), 'POST', '/teacher/calls/k1/arrive', undefined, 'new'],
  [
    'teacherLearningTasks',
    'T',
    (c) => c.teacherLearningTasks('班 1'),
    'GET',
    '/teacher/classes/%E7%8F%AD%201/learning-tasks',
    undefined,
    'none',
  ],
  ['createLearningTask', 'T', (c) => c.createLearningTask({ title: '预习' }, given), 'POST', '/teacher/learning-tasks', { title: '预习' }, 'given'],
  [
    'updateLearningTask',
    'T',
    (c) => c.updateLearningTask('t/1', { title: '复习', revision: 2 }, given),
    'PUT',
    '/teacher/learning-tasks/t%2F1',
    { title: '复习', revision: 2 },
    'given',
  ],
  [
    'withdrawLearningTask',
    'T',
    (c) => c.withdrawLearningTask('t1', 2, given),
    'POST',
    '/teacher/learning-tasks/t1/withdraw',
    { revision: 2 },
    'given',
  ],
  ['getPets (teacher)', 'T', (c) => c.getPets('c1'), 'GET', '/teacher/classes/c1/pets', undefined, 'none'],
  [
    'getPets (teacher, history page)',
    'T',
    (c) => c.getPets('c1', { historyCursor: 'a&b' }),
    'GET',
    '/teacher/classes/c1/pets?historyCursor=a%26b',
    undefined,
    'none',
  ],
  [
    'changePets (teacher)',
    'T',
    (c) => c.changePets('c1', 'feed', { studentIds: ['s1'], amount: 1, reason: '作业' }, given),
    'POST',
    '/teacher/classes/c1/pets/feed',
    { studentIds: ['s1'], amount: 1, reason: '作业' },
    'given',
  ],
  [
    'changePets (teacher, activity)',
    'T',
    (c) => c.changePets('c1', 'activities/a1/contribute', { revision: 1, amount: 2 }, given),
    'POST',
    '/teacher/classes/c1/pets/activities/a1/contribute',
    { revision: 1, amount: 2 },
    'given',
  ],
  ['getPets (classroom)', 'C', (c) => c.getPets('ignored'), 'GET', '/classroom/pets', undefined, 'none'],
  [
    'getPets (classroom, history page)',
    'C',
    (c) => c.getPets('ignored', { historyCursor: '17' }),
    'GET',
    '/classroom/pets?historyCursor=17',
    undefined,
    'none',
  ],
  [
    'changePets (classroom)',
    'C',
    (c) => c.changePets('ignored', 'adopt', { studentId: 's1', species: 'cat', nickname: '咪咪', revision: 1 }, given),
    'POST',
    '/classroom/pets/adopt',
    { studentId: 's1', species: 'cat', nickname: '咪咪', revision: 1 },
    'given',
  ],
  ['classroomLearningTasks', 'C', (c) => c.classroomLearningTasks(), 'GET', '/classroom/learning-tasks', undefined, 'none'],
  [
    'learningTaskReceipt',
    'C',
    (c) => c.learningTaskReceipt('t1', 2, 'seen'),
    'PUT',
    '/classroom/learning-tasks/t1/receipt',
    { revision: 2, stage: 'seen' },
    'new',
  ],
  [
    'updateClassroom',
    'C',
    (c) => c.updateClassroom('三年二班', 'apw'),
    'PATCH',
    '/classroom/me',
    { className: '三年二班', adminPassword: 'apw' },
    'new',
  ],
  [
    'releaseClassroomBinding',
    'C',
    (c) => c.releaseClassroomBinding('apw', given),
    'POST',
    '/classroom/me/release-binding',
    { adminPassword: 'apw', confirmation: 'RELEASE' },
    'given',
  ],
  ['listClassroomTeachers', 'C', (c) => c.listClassroomTeachers(), 'GET', '/classroom/teachers', undefined, 'none'],
  ['verifyClassroomAdmin', 'C', (c) => c.verifyClassroomAdmin('apw'), 'POST', '/classroom/admin/verify', { adminPassword: 'apw' }, 'none'],
  [
    'removeClassroomTeacher',
    'C',
    (c) => c.removeClassroomTeacher('t9', 'apw'),
    'DELETE',
    '/classroom/teachers/t9',
    { adminPassword: 'apw' },
    'new',
  ],
  [
    'changeJoinPassword',
    'C',
    (c) => c.changeJoinPassword('apw', 'jp2'),
    'PUT',
    '/classroom/join-password',
    { adminPassword: 'apw', newJoinPassword: 'jp2' },
    'new',
  ],
  [
    'destroyClassroom',
    'C',
    (c) => c.destroyClassroom('apw', '三年二班'),
    'POST',
    '/classroom/destroy',
    { adminPassword: 'apw', className: '三年二班', confirmation: 'DELETE' },
    'none',
  ],
  ['viewRecoveryCode', 'C', (c) => c.viewRecoveryCode('apw'), 'POST', '/classroom/recovery-code/view', { adminPassword: 'apw' }, 'none'],
  ['classroomRoster', 'C', (c) => c.classroomRoster(), 'GET', '/classroom/roster', undefined, 'none'],
  ['classroomCalls', 'C', (c) => c.classroomCalls(), 'GET', '/classroom/calls', undefined, 'none'],
  ['classroomCallHistory', 'C', (c) => c.classroomCallHistory(), 'GET', '/classroom/calls/history?limit=50', undefined, 'none'],
  [
    'classroomCallHistory (page)',
    'C',
    (c) => c.classroomCallHistory(20, 'c 9'),
    'GET',
    '/classroom/calls/history?limit=20&cursor=c%209',
    undefined,
    'none',
  ],
  [
    'callReceipt (stage)',
    'C',
    (c) => c.callReceipt('k1', { stage: 'shown', receiverInstanceId: 'r1' }),
    'PUT',
    '/classroom/calls/k1/receipt',
    { stage: 'shown', receiverInstanceId: 'r1' },
    'new',
  ],
  [
    'callReceipt (audio)',
    'C',
    (c) => c.callReceipt('k1', { audioStatus: 'failed', audioError: 'no-voice' }),
    'PUT',
    '/classroom/calls/k1/receipt',
    { audioStatus: 'failed', audioError: 'no-voice' },
    'new',
  ],
  ['classroomSyncHead', 'C', (c) => c.classroomSyncHead(), 'GET', '/classroom/sync/head', undefined, 'none'],
  ['classroomSnapshot', 'C', (c) => c.classroomSnapshot(), 'GET', '/classroom/sync', undefined, 'none'],
  [
    'startDownloadAttempt',
    'C',
    (c) => c.startDownloadAttempt('p1', { versionId: 'v1', attemptId: 'a2', expectedAttemptId: null }, given),
    'POST',
    '/classroom/publications/p1/download-attempts',
    { versionId: 'v1', attemptId: 'a2', expectedAttemptId: null },
    'given',
  ],
  [
    'downloadReceipt (done)',
    'C',
    (c) => c.downloadReceipt('p1', { versionId: 'v1', attemptId: 'a2', status: 'downloaded', progress: 100 }),
    'PUT',
    '/classroom/publications/p1/receipt',
    { versionId: 'v1', attemptId: 'a2', status: 'downloaded', progress: 100 },
    'new',
  ],
  [
    'downloadReceipt (failed)',
    'C',
    (c) =>
      c.downloadReceipt('p1', { versionId: 'v1', status: 'failed', progress: 40, errorCode: 'HASH', errorMessage: '校验失败' }),
    'PUT',
    '/classroom/publications/p1/receipt',
    { versionId: 'v1', status: 'failed', progress: 40, errorCode: 'HASH', errorMessage: '校验失败' },
    'new',
  ],
];

const keyFor = (key: Key) => (key === 'given' ? 'caller-key' : key === 'new' ? 'fresh-1' : undefined);

describe('named operations', () => {
  it.each(k_rows.filter((row) => row[1] === 'T'))('%s (teacher, direct)', async (_name, _mode, invoke, method, path, body, key) => {
    const h = harness();
    h.client.setCredentialKind('teacher');
    h.client.setToken('tt');
    h.fake.reply({ json: { ok: true } });
    await expect(invoke(h.client)).resolves.toEqual({ ok: true });
    const sent = h.fake.requests[0]!;
    expect([sent.method, sent.url]).toEqual([method, `https://svc.example/v1${path}`]);
    expect(sent.body === undefined ? undefined : JSON.parse(String(sent.body))).toEqual(body);
    expect(sent.headers['idempotency-key']).toBe(keyFor(key));
    expect(sent.headers.authorization).toBe('Bearer tt');
    expect(h.relayed).toHaveLength(0);
  });

  it.each(k_rows.filter((row) => row[1] === 'C'))('%s (classroom, relayed)', async (_name, _mode, invoke, method, path, body, key) => {
    const h = harness();
    h.client.setCredentialKind('classroom');
    await expect(invoke(h.client)).resolves.toEqual({ ok: true });
    expect(h.relayed).toEqual([{ method, path, body, idempotencyKey: keyFor(key) ?? '' }]);
    expect(h.fake.requests).toHaveLength(0);
  });

  it('a "given" operation draws a fresh key when the caller has none', async () => {
    const h = harness();
    h.fake.reply({ json: {} });
    await h.client.joinClass('1', 'p', '数学');
    expect(h.fake.requests[0]?.headers['idempotency-key']).toBe('fresh-1');
  });

  it.each([
    ['', 'leaveClass'],
    ['.', 'leaveClass'],
    ['..', 'leaveClass'],
  ])('refuses the path value "%s" before sending', async (value) => {
    const h = harness();
    await expect(h.client.leaveClass(value)).rejects.toMatchObject({ name: 'ApiError', message: '请求参数无效。' });
    await expect(h.client.changePets('c1', `activities/${value}/cancel`, {})).rejects.toMatchObject({ message: '请求参数无效。' });
    expect(h.fake.requests).toHaveLength(0);
  });

  it('encodes path values that carry separators', async () => {
    const h = harness();
    h.fake.reply({ json: {} }, { json: {} });
    await h.client.revokeAccountDevice('../../account');
    await h.client.getTeachingTool('a?b#c');
    expect(h.fake.requests.map((r) => r.url)).toEqual([
      'https://svc.example/v1/account/devices/..%2F..%2Faccount',
      'https://svc.example/v1/teacher/tools/a%3Fb%23c',
    ]);
  });
});

describe('identity flows and the teacher session', () => {
  const device = { deviceId: 'dev-1', deviceName: '讲台电脑' };
  it.each([
    [
      'registerTeacherAccount',
      (c: ApiClient) =>
        c.registerTeacherAccount({ teacherNumber: 'T1', password: 'pw', displayName: '王', defaultSubject: '数学', ...device }, given),
      {
        flow: 'teacher-register',
        body: { teacherNumber: 'T1', password: 'pw', displayName: '王', defaultSubject: '数学', ...device, platform: 'windows' },
        idempotencyKey: 'caller-key',
      },
    ],
    [
      'registerTeacherAccount without a key',
      (c: ApiClient) =>
        c.registerTeacherAccount({ teacherNumber: 'T1', password: 'pw', displayName: '王', defaultSubject: '数学', ...device }),
      {
        flow: 'teacher-register',
        body: { teacherNumber: 'T1', password: 'pw', displayName: '王', defaultSubject: '数学', ...device, platform: 'windows' },
        idempotencyKey: 'fresh-1',
      },
    ],
    [
      'loginTeacher',
      (c: ApiClient) => c.loginTeacher({ teacherNumber: 'T1', password: 'pw', ...device }),
      {
        flow: 'teacher-login',
        body: { teacherNumber: 'T1', password: 'pw', ...device, platform: 'windows' },
        idempotencyKey: '',
      },
    ],
    [
      'recoverTeacherAccount',
      (c: ApiClient) => c.recoverTeacherAccount({ teacherNumber: 'T1', recoveryCode: 'RC', newPassword: 'np', ...device }),
      {
        flow: 'teacher-recovery',
        body: { teacherNumber: 'T1', recoveryCode: 'RC', newPassword: 'np', ...device, platform: 'windows' },
        idempotencyKey: 'fresh-1',
      },
    ],
    [
      'createClassroom',
      (c: ApiClient) =>
        c.createClassroom({ deviceId: 'dev-1', className: '三年二班', joinPassword: 'jp', adminPassword: 'ap' }, given),
      {
        flow: 'classroom-create',
        body: { deviceId: 'dev-1', className: '三年二班', joinPassword: 'jp', adminPassword: 'ap' },
        idempotencyKey: 'caller-key',
      },
    ],
    [
      'recoverClassroom',
      (c: ApiClient) => c.recoverClassroom({ deviceId: 'dev-1', classNumber: '100234', adminPassword: 'ap', recoveryCode: 'RC' }),
      {
        flow: 'classroom-recover',
        body: { deviceId: 'dev-1', classNumber: '100234', adminPassword: 'ap', recoveryCode: 'RC' },
        idempotencyKey: 'fresh-1',
      },
    ],
  ])('%s', async (_name, invoke, request) => {
    const h = harness();
    h.client.setCredentialKind('classroom');
    await invoke(h.client);
    expect(h.identity).toEqual([request]);
    expect(h.relayed).toHaveLength(0);
    expect(h.fake.requests).toHaveLength(0);
  });

  it('refresh and sign-out go to the teacher session, outside the identity guard', async () => {
    const h = harness();
    await h.client.refreshTeacherSession();
    h.client.invalidateIdentity();
    await h.client.logoutTeacher();
    expect(h.sessions).toEqual(['refresh', 'logout']);
  });
});

describe('classroom sync query', () => {
  it.each([
    { cursor: '12', waitSeconds: 45, path: '/classroom/sync?cursor=12&wait=30' },
    { cursor: '12', waitSeconds: 7.4, path: '/classroom/sync?cursor=12&wait=7' },
    { cursor: '12', waitSeconds: 0.3, path: '/classroom/sync?cursor=12&wait=0' },
    { cursor: '12', waitSeconds: 0, path: '/classroom/sync?cursor=12' },
    { cursor: '12', waitSeconds: -5, path: '/classroom/sync?cursor=12' },
    { cursor: '12', waitSeconds: undefined, path: '/classroom/sync?cursor=12' },
    { cursor: null, waitSeconds: 25, path: '/classroom/sync' },
    { cursor: '', waitSeconds: 25, path: '/classroom/sync' },
    { cursor: '123456789012345678901234567890', waitSeconds: 30, path: '/classroom/sync?cursor=123456789012345678901234567890&wait=30' },
  ])('cursor $cursor, wait $waitSeconds → $path', async ({ cursor, waitSeconds, path }) => {
    const h = harness();
    h.client.setCredentialKind('classroom');
    await h.client.classroomSync(cursor, waitSeconds === undefined ? {} : { waitSeconds });
    expect(h.relayed[0]?.path).toBe(path);
  });
});

describe('account deletion confirmation', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is sent without token or key and gives up after 5 s', async () => {
    const h = harness();
    h.client.setCredentialKind('classroom');
    h.client.setToken('tt');
    h.fake.hold();
    const outcome = h.client.confirmAccountDeletion('t1', 'rk').catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(4_999);
    expect(h.fake.requests).toHaveLength(1);
    const sent = h.fake.requests[0]!;
    expect([sent.method, sent.url, sent.body]).toEqual([
      'POST',
      'https://svc.example/v1/auth/account/confirm-deletion',
      '{"teacherId":"t1","receiptKey":"rk"}',
    ]);
    expect(sent.headers.authorization).toBeUndefined();
    expect(sent.headers['idempotency-key']).toBeUndefined();
    expect(sent.init.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toMatchObject({ code: 'SYNC_TIMEOUT' });
    expect(sent.init.signal?.aborted).toBe(true);
  });
});
