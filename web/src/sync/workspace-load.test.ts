import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { ApiClient } from '../api/client';
import type { ApiTransports } from '../api/native-transport';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { loadClassroomSnapshot, loadTeacherWorkspace } from './workspace-load';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(() => service.close());
beforeEach(() => service.reset());

function teacherClient(): ApiClient {
  const client = new ApiClient({ baseUrl: service.baseUrl, transports: {} as ApiTransports });
  client.setCredentialKind('teacher');
  client.setToken('access');
  return client;
}

const teacher = { id: 't1', displayName: '王老师', defaultSubject: '语文' };
const call = (id: string, classId: string) => ({ id, classId, createdAt: '2026-09-01T00:00:00Z', students: [] });

describe('teacher workspace load', () => {
  it('takes a group with a scheduled cursor as the complete paged call list', async () => {
    service.once('GET', '/teacher/bootstrap', {
      json: {
        teacher,
        classes: [{ id: 'c1', name: '一班', number: '1' }, { id: 'c2', name: '二班', number: '2' }],
        groups: [
          { classId: 'c1', roster: { revision: 2, students: [] }, history: [], calls: [call('a', 'c1')], scheduledNextCursor: 'n1', courseware: [] },
          { classId: 'c2', roster: { revision: 1 }, calls: [call('b', 'c2')] },
        ],
        cursor: '9',
      },
    });
    service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [call('a', 'c1')], scheduledNextCursor: 'p2' } });
    service.once('GET', '/teacher/classes/c1/calls?limit=100&scheduledCursor=p2', { json: { calls: [call('s', 'c1')] } });
    const workspace = await loadTeacherWorkspace(teacherClient(), null);
    expect(workspace.school.calls.map((item) => [item.id, item.className])).toEqual([['a', '一班'], ['s', '一班'], ['b', '二班']]);
    expect(workspace.school.rosters.c2?.revision).toBe(1);
    expect(workspace.eventCursor).toBe('9');
    expect(workspace.profile).toMatchObject({ id: 't1', name: '王老师' });
  });

  it('falls back to the per-class requests when the service has no bootstrap', async () => {
    service.once('GET', '/teacher/bootstrap', serviceError(404, 'NOT_FOUND', '接口不存在。'));
    service.once('GET', '/teacher/me', { json: { teacher } });
    service.once('GET', '/teacher/classes', { json: { classes: [{ id: 'c1', name: '一班', number: '1' }] } });
    service.once('GET', '/teacher/classes/c1/courseware', { json: {} });
    service.once('GET', '/teacher/classes/c1/roster', { json: { roster: { revision: 4, students: [{ id: 's1' }] } } });
    service.once('GET', '/teacher/classes/c1/roster/history', { json: { history: [{ id: 'h1', resultingRevision: 4, createdAt: '2026-09-01T00:00:00Z' }] } });
    service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [call('a', 'c1')] } });
    const workspace = await loadTeacherWorkspace(teacherClient(), null);
    expect(workspace.files).toEqual([]);
    expect(workspace.school.rosters.c1).toMatchObject({ revision: 4, history: [{ id: 'h1' }] });
    expect(workspace.school.calls.map((item) => item.id)).toEqual(['a']);
    expect(workspace.eventCursor).toBeUndefined();
  });

  it('fails on any other bootstrap failure', async () => {
    service.once('GET', '/teacher/bootstrap', serviceError(500, 'INTERNAL', '错误。'));
    await expect(loadTeacherWorkspace(teacherClient(), null)).rejects.toMatchObject({ status: 500 });
    expect(service.requests.map((request) => request.path)).toEqual(['/teacher/bootstrap']);
  });
});

describe('classroom snapshot', () => {
  const publication = {
    id: 'p1',
    classId: 'c1',
    coursewareId: 'w1',
    title: '课件',
    subject: '数学',
    version: { id: 'v1', number: 1, sha256: 'aa' },
    classroom: { status: 'downloaded', progress: 100 },
  };
  const previous = { id: 'p1', publicationId: 'p1', versionId: 'v1', classIds: ['c1'], sha256: 'aa', status: 'ready', progress: 100, localPath: '/c/p1', cachedVersionId: 'v1', previousLocalPath: '', openingPreviousVersion: false };

  it.each([
    { name: 'a listing without the file queues it again', listCache: async () => [], status: 'queued', failed: false, path: '' },
    { name: 'a failed listing keeps the known file', listCache: async () => Promise.reject(new Error('x')), status: 'ready', failed: true, path: '/c/p1' },
    { name: 'an answer that is not an array counts as not checked', listCache: async () => ({}), status: 'ready', failed: true, path: '/c/p1' },
  ])('$name', async ({ listCache, status, failed, path }) => {
    const client = new ApiClient({
      baseUrl: service.baseUrl,
      transports: {
        classroom: async () => ({ cursor: '5', snapshot: { class: { id: 'c1', name: '一班', number: '1', teacherCount: 3 }, courseware: [publication], roster: { revision: 1 }, calls: [] } }),
      } as unknown as ApiTransports,
    });
    client.setCredentialKind('classroom');
    const snapshot = await loadClassroomSnapshot(client, { previousFiles: [previous as never], cacheLimit: 12, listCache });
    expect(snapshot.classroom).toMatchObject({ id: 'c1', teacherCount: 3, cacheLimit: 12 });
    expect(snapshot.files[0]).toMatchObject({ status, cacheCheckFailed: failed, localPath: path });
  });
});
