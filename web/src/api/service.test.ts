// The client against a real HTTP service on 127.0.0.1 (the fake classroom service), through
// the platform's own fetch and XMLHttpRequest.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { ApiClient, coursewareUploadForm } from './client';
import type { ApiTransports } from './native-transport';

let service: FakeClassroomService;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(async () => {
  await service.close();
});
beforeEach(() => {
  service.requests.length = 0;
});

function teacherClient(): ApiClient {
  const client = new ApiClient({ baseUrl: `${service.baseUrl}/`, transports: {} as ApiTransports });
  client.setCredentialKind('teacher');
  client.setToken('access-1');
  return client;
}

describe('against the fake classroom service', () => {
  it('sends the teacher request with token, key and JSON body', async () => {
    service.once('POST', '/teacher/classes/join', { status: 201, json: { id: 'c1', serverTime: '2026-09-01T00:00:00Z' } });
    const client = teacherClient();
    await expect(client.joinClass('100234', 'jp', '数学', { idempotencyKey: 'join-key' })).resolves.toEqual({
      id: 'c1',
      serverTime: '2026-09-01T00:00:00Z',
    });
    const [sent] = service.requests;
    expect(sent?.path).toBe('/teacher/classes/join');
    expect(sent?.headers).toMatchObject({
      accept: 'application/json',
      authorization: 'Bearer access-1',
      'content-type': 'application/json',
      'idempotency-key': 'join-key',
    });
    expect(sent?.json).toEqual({ classNumber: '100234', joinPassword: 'jp', subject: '数学' });
    expect(client.now()).toBeGreaterThanOrEqual(Date.parse('2026-09-01T00:00:00Z'));
  });

  it("reads the service's error body and its headers", async () => {
    const retryAt = new Date(Date.now() + 60_000).toUTCString();
    service.once(
      'GET',
      '/teacher/bootstrap',
      serviceError(429, 'RATE_LIMITED', '请求过于频繁。', { requestId: 'rq-42', retryAfter: retryAt, retryAfterSeconds: 5 }),
    );
    const error = await teacherClient().teacherBootstrap().catch((e: unknown) => e);
    expect(error).toMatchObject({ name: 'ApiError', status: 429, code: 'RATE_LIMITED', message: '请求过于频繁。', requestId: 'rq-42' });
    const wait = (error as { retryAfterMs: number }).retryAfterMs;
    expect(wait).toBeGreaterThan(50_000);
    expect(wait).toBeLessThanOrEqual(60_000);
  });

  it('shows a proxy page as the message', async () => {
    service.once('GET', '/teacher/me', { status: 502, text: 'Bad Gateway', headers: { 'content-type': 'text/html' } });
    await expect(teacherClient().getTeacher()).rejects.toMatchObject({ status: 502, code: 'REQUEST_FAILED', message: 'Bad Gateway' });
  });

  it('a dropped connection is a network error', async () => {
    service.once('GET', '/teacher/me', { cut: true });
    await expect(teacherClient().getTeacher()).rejects.toMatchObject({ status: 0, code: 'NETWORK_ERROR' });
  });

  it('pages the call list with the encoded cursor', async () => {
    service.once('GET', '/teacher/classes/c1/calls?limit=100', { json: { calls: [{ id: 'a' }], scheduledNextCursor: '2026 09' } });
    service.once('GET', '/teacher/classes/c1/calls?limit=100&scheduledCursor=2026%2009', { json: { calls: [{ id: 'b' }] } });
    const list = await teacherClient().listCalls('c1');
    expect(list.calls).toEqual([{ id: 'a' }, { id: 'b' }]);
  });

  it('uploads courseware as multipart with the fields in order', async () => {
    service.once('POST', '/teacher/courseware', { status: 201, json: { id: 'w1' } });
    const form = coursewareUploadForm({
      file: new Blob(['slides'], { type: 'application/vnd.ms-powerpoint' }),
      fileName: 'lesson.ppt',
      title: ' 第一课 ',
      subject: '语文',
      lessonDate: '2026-09-01',
      classIds: ['c1'],
    });
    await expect(teacherClient().uploadCourseware(form, { idempotencyKey: 'up-1' })).resolves.toEqual({ id: 'w1' });
    const [sent] = service.requests;
    expect(sent?.headers).toMatchObject({ authorization: 'Bearer access-1', 'idempotency-key': 'up-1' });
    expect(String(sent?.headers['content-type'])).toMatch(/^multipart\/form-data; boundary=/);
    const names = [...sent!.text.matchAll(/form-data; name="([^"]+)"/g)].map((match) => match[1]);
    expect(names).toEqual(['file', 'title', 'subject', 'lessonDate', 'classIds']);
    expect(sent?.text).toContain('filename="lesson.ppt"');
    expect(sent?.text).toContain('第一课\r\n');
    expect(sent?.text).toContain('["c1"]');
  });
});
