import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import * as bridge from './bridge';

const request = { method: 'GET', path: '/classroom/me', idempotencyKey: null, body: null } as const;
const download = {
  publicationId: 'p',
  versionId: 'v',
  downloadId: 'd',
  originalName: 'a.pptx',
  sha256: 'ab',
  sizeBytes: 1,
};
const teacherFile = {
  action: 'list',
  accountId: 'a',
  coursewareId: 'c',
  versionId: 'v',
  accessToken: 't',
} as const;
const regions = { width: 10, height: 10, rects: [{ x: 0, y: 0, width: 1, height: 1 }] };

// [invocation, command name, argument object]
const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['isBackgroundLaunch', () => bridge.isBackgroundLaunch(), 'is_background_launch', {}],
  ['showClassroomWindow', () => bridge.showClassroomWindow(), 'show_classroom_window', {}],
  ['setClassroomTray', () => bridge.setClassroomTray(true), 'set_classroom_tray', { enabled: true }],
  ['quitClassroomApp', () => bridge.quitClassroomApp(), 'quit_classroom_app', {}],
  ['readAutostartStatus', () => bridge.readAutostartStatus(), 'read_autostart_status', {}],
  ['setAutostart', () => bridge.setAutostart(false), 'set_autostart', { enabled: false }],
  ['loadDeviceIdentity', () => bridge.loadDeviceIdentity(), 'load_device_identity', {}],
  [
    'establishDeviceIdentity',
    () => bridge.establishDeviceIdentity({ flow: 'teacher-login', body: { a: 1 }, idempotencyKey: 'k' }),
    'establish_device_identity',
    { request: { flow: 'teacher-login', body: { a: 1 }, idempotencyKey: 'k' } },
  ],
  ['refreshTeacherAccess', () => bridge.refreshTeacherAccess(), 'refresh_teacher_access', {}],
  ['logoutTeacherIdentity', () => bridge.logoutTeacherIdentity(), 'logout_teacher_identity', {}],
  ['classroomApiRequest', () => bridge.classroomApiRequest(request), 'classroom_api_request', { request }],
  ['deleteDeviceToken', () => bridge.deleteDeviceToken('classroom'), 'delete_device_token', { kind: 'classroom' }],
  [
    'startClassroomRealtime',
    () => bridge.startClassroomRealtime('s', '12'),
    'start_classroom_realtime',
    { sessionId: 's', cursor: '12' },
  ],
  ['stopClassroomRealtime', () => bridge.stopClassroomRealtime('s'), 'stop_classroom_realtime', { sessionId: 's' }],
  [
    'ackClassroomRealtime',
    () => bridge.ackClassroomRealtime('s', '3', ''),
    'ack_classroom_realtime',
    { sessionId: 's', eventCursor: '3', appliedCursor: '' },
  ],
  ['readStudentCache', () => bridge.readStudentCache(), 'read_student_cache', {}],
  ['writeStudentCache', () => bridge.writeStudentCache('{}'), 'write_student_cache', { data: '{}' }],
  ['rebuildStudentCache', () => bridge.rebuildStudentCache(true), 'rebuild_student_cache', { confirmed: true }],
  ['listCoursewareCache', () => bridge.listCoursewareCache(), 'list_courseware_cache', {}],
  ['readCoursewareCacheUsage', () => bridge.readCoursewareCacheUsage(), 'read_courseware_cache_usage', {}],
  [
    'pruneCoursewareCache',
    () => bridge.pruneCoursewareCache({ maxBytes: 5, protectedVersionIds: ['v'], retainedVersionIds: [] }),
    'prune_courseware_cache',
    { maxBytes: 5, protectedVersionIds: ['v'], retainedVersionIds: [] },
  ],
  [
    'recoverCoursewareCache',
    () => bridge.recoverCoursewareCache('p', 'v'),
    'recover_courseware_cache',
    { publicationId: 'p', versionId: 'v' },
  ],
  ['downloadCourseware', () => bridge.downloadCourseware(download), 'download_courseware', { request: download }],
  [
    'pauseCoursewareDownload',
    () => bridge.pauseCoursewareDownload('p'),
    'pause_courseware_download',
    { publicationId: 'p' },
  ],
  [
    'resumeCoursewareDownload',
    () => bridge.resumeCoursewareDownload('p'),
    'resume_courseware_download',
    { publicationId: 'p' },
  ],
  ['openCourseware', () => bridge.openCourseware('/x.pptx'), 'open_courseware', { path: '/x.pptx' }],
  ['readEmergencyCourseware', () => bridge.readEmergencyCourseware(), 'read_emergency_courseware', {}],
  [
    'openEmergencyCourseware',
    () => bridge.openEmergencyCourseware('p', 'v'),
    'open_emergency_courseware',
    { publicationId: 'p', versionId: 'v' },
  ],
  ['beginTeacherCoursewareOpen', () => bridge.beginTeacherCoursewareOpen(), 'begin_teacher_courseware_open', {}],
  [
    'cancelTeacherCoursewareOpen',
    () => bridge.cancelTeacherCoursewareOpen('o'),
    'cancel_teacher_courseware_open',
    { operationId: 'o' },
  ],
  ['teacherCourseware', () => bridge.teacherCourseware(teacherFile), 'teacher_courseware', { request: teacherFile }],
  ['readUpdateEngineKind', () => bridge.readUpdateEngineKind(), 'read_update_engine_kind', {}],
  ['readSystemUpdateStatus', () => bridge.readSystemUpdateStatus(), 'read_system_update_status', {}],
  ['startSystemUpdateCheck', () => bridge.startSystemUpdateCheck(), 'start_system_update_check', {}],
  [
    'armUpdateRelaunch',
    () => bridge.armUpdateRelaunch('1.12.0', 1700000000000),
    'arm_update_relaunch',
    { targetVersion: '1.12.0', since: 1700000000000 },
  ],
  ['readSystemUpdateTaskHealth', () => bridge.readSystemUpdateTaskHealth(), 'read_system_update_task_health', {}],
  ['openUpdateDownloadPage', () => bridge.openUpdateDownloadPage(), 'open_update_download_page', {}],
  ['petPublish', () => bridge.petPublish(5, null), 'pet_publish', { sequence: 5, snapshot: null }],
  ['petAssetPrefetch', () => bridge.petAssetPrefetch('ab'), 'pet_asset_prefetch', { hash: 'ab' }],
  ['petRead', () => bridge.petRead(), 'pet_read', {}],
  ['petDrag', () => bridge.petDrag(), 'pet_drag', {}],
  ['petStep', () => bridge.petStep(-3), 'pet_step', { dx: -3 }],
  ['petHide', () => bridge.petHide(), 'pet_hide', {}],
  ['petOpenWall', () => bridge.petOpenWall(), 'pet_open_wall', {}],
  ['petSetRegions', () => bridge.petSetRegions(regions, 'c1'), 'pet_set_regions', { regions, scope: 'c1' }],
  [
    'petPointerBegin',
    () =>
      bridge.petPointerBegin({ sessionId: 's', scope: 'c', clientX: 1, clientY: 2, viewportWidth: 3, viewportHeight: 4 }),
    'pet_pointer_begin',
    { request: { sessionId: 's', scope: 'c', clientX: 1, clientY: 2, viewportWidth: 3, viewportHeight: 4 } },
  ],
  [
    'petPointerMove',
    () =>
      bridge.petPointerMove({
        sessionId: 's', scope: 'c', sequence: 2, frame: 1, clientX: 1, clientY: 2, viewportWidth: 3, viewportHeight: 4,
      }),
    'pet_pointer_move',
    {
      request: { sessionId: 's', scope: 'c', sequence: 2, frame: 1, clientX: 1, clientY: 2, viewportWidth: 3, viewportHeight: 4 },
    },
  ],
  [
    'petPointerEnd',
    () => bridge.petPointerEnd({ sessionId: 's', scope: 'c', sequence: 7 }),
    'pet_pointer_end',
    { request: { sessionId: 's', scope: 'c', sequence: 7 } },
  ],
  ['petRequestOptions', () => bridge.petRequestOptions({ size: 'large' }), 'pet_request_options', { patch: { size: 'large' } }],
];

describe('command wrappers', () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = new FakeIpc();
    ipc.install();
  });
  afterEach(removeIpc);

  it.each(cases)('%s sends its command name and argument keys', async (_name, call, command, args) => {
    const answer = { answered: command };
    ipc.answer(command, () => answer);
    await expect(call()).resolves.toBe(answer);
    expect(ipc.calls).toEqual([{ command, args }]);
  });

  it('hands a native rejection on unchanged', async () => {
    ipc.answer('classroom_api_request', () => {
      throw 'NATIVE_API_TIMEOUT';
    });
    await expect(bridge.classroomApiRequest(request)).rejects.toBe('NATIVE_API_TIMEOUT');
  });

  it.each([
    ['refresh', 'refresh_teacher_access'],
    ['logout', 'logout_teacher_identity'],
  ] as const)('teacher session action %s invokes %s', async (action, command) => {
    await bridge.nativeTeacherSession(action);
    expect(ipc.commands()).toEqual([command]);
  });

  it('refuses any other teacher session action without invoking anything', async () => {
    await expect(bridge.nativeTeacherSession('delete' as never)).rejects.toBe('原生教师会话操作无效。');
    expect(ipc.calls).toEqual([]);
  });
});

describe('outside the desktop program', () => {
  it('invokes nothing and rejects every wrapper', async () => {
    removeIpc();
    expect(bridge.isDesktop()).toBe(false);
    for (const [, call] of cases) await expect(call()).rejects.toBe(bridge.k_bridge_unavailable);
  });
});
