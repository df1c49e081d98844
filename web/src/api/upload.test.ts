import { describe, expect, it } from 'vitest';
import { ApiClient, coursewareUploadForm } from './client';
import { ApiError } from './errors';
import type { ApiTransports } from './native-transport';
import { settle } from './testing/fake-fetch';
import { fakeXhrFactory, type FakeXhr } from './testing/fake-xhr';

const transports = {} as ApiTransports;

function setup() {
  const xhrs = fakeXhrFactory();
  let keys = 0;
  const client = new ApiClient({
    baseUrl: 'https://svc.example/v1',
    transports,
    createXhr: xhrs.create,
    newKey: () => `fresh-${++keys}`,
    fetch: async () => {
      throw new Error('uploads do not use fetch');
    },
  });
  client.setCredentialKind('teacher');
  client.setToken('tt');
  return { client, xhrs };
}

function form() {
  return coursewareUploadForm({
    file: new Blob(['ppt'], { type: 'application/octet-stream' }),
    fileName: '第一课.pptx',
    title: '  第一课  ',
    subject: '语文',
    lessonDate: '2026-09-01',
    classIds: ['c1', 'c2'],
  });
}

async function started(xhrs: ReturnType<typeof fakeXhrFactory>): Promise<FakeXhr> {
  await settle();
  const xhr = xhrs.made.at(-1);
  if (xhr === undefined) throw new Error('no upload was started');
  return xhr;
}

describe('courseware upload', () => {
  it('builds the multipart fields in order', async () => {
    const fields = [...form().entries()].map(([name, value]) => [name, typeof value === 'string' ? value : (value as File).name]);
    expect(fields).toEqual([
      ['file', '第一课.pptx'],
      ['title', '第一课'],
      ['subject', '语文'],
      ['lessonDate', '2026-09-01'],
      ['classIds', '["c1","c2"]'],
    ]);
  });

  it.each([
    ['uploadCourseware', (c: ApiClient, f: FormData) => c.uploadCourseware(f), '/teacher/courseware', 'fresh-1'],
    [
      'uploadCoursewareVersion',
      (c: ApiClient, f: FormData) => c.uploadCoursewareVersion('w1', f, { idempotencyKey: 'caller-key' }),
      '/teacher/courseware/w1/versions',
      'caller-key',
    ],
  ])('%s posts the form with token and key', async (_name, start, path, key) => {
    const { client, xhrs } = setup();
    const body = form();
    const outcome = start(client, body);
    const xhr = await started(xhrs);
    expect([xhr.method, xhr.url, xhr.sent]).toEqual(['POST', `https://svc.example/v1${path}`, body]);
    expect(xhr.headers).toEqual({ Accept: 'application/json', Authorization: 'Bearer tt', 'Idempotency-Key': key });
    xhr.complete(200, '{"ok":true}');
    await expect(outcome).resolves.toEqual({ ok: true });
  });

  it('reports progress only with a known length', async () => {
    const { client, xhrs } = setup();
    const progress: unknown[] = [];
    const outcome = client.uploadCourseware(form(), { onProgress: (p) => progress.push(p) });
    const xhr = await started(xhrs);
    xhr.progress(1, 3);
    xhr.progress(5, 0);
    xhr.progress(2, 3, false);
    xhr.progress(3, 3);
    xhr.complete(201, '{"id":"w9"}');
    await expect(outcome).resolves.toEqual({ id: 'w9' });
    expect(progress).toEqual([
      { percent: 33, loaded: 1, total: 3 },
      { percent: 100, loaded: 3, total: 3 },
    ]);
  });

  it('runs the refresher unforced first and sends the token it leaves', async () => {
    const { client, xhrs } = setup();
    const forced: boolean[] = [];
    client.setAuthRefresher(async ({ force }) => {
      forced.push(force);
      client.setToken('renewed');
    });
    void client.uploadCourseware(form());
    const xhr = await started(xhrs);
    expect(forced).toEqual([false]);
    expect(xhr.headers.Authorization).toBe('Bearer renewed');
  });

  it.each([
    {
      name: 'an error reply',
      finish: (x: FakeXhr) =>
        x.complete(413, '{"error":{"code":"FILE_TOO_LARGE","message":"文件过大。"}}', { 'X-Request-Id': 'u1', 'Retry-After': '4' }),
      want: { code: 'FILE_TOO_LARGE', message: '文件过大。', status: 413, requestId: 'u1', retryAfterMs: 4000 },
    },
    {
      name: 'an error reply that is not JSON',
      finish: (x: FakeXhr) => x.complete(502, '<html>bad gateway</html>'),
      want: { code: 'REQUEST_FAILED', message: '服务器暂时无法完成请求（HTTP 502）。', status: 502 },
    },
    {
      name: 'a cut connection',
      finish: (x: FakeXhr) => x.failTransfer(),
      want: { code: 'NETWORK_ERROR', message: '上传连接中断，请检查网络后重新上传。', status: 0 },
    },
  ])('$name rejects', async ({ finish, want }) => {
    const { client, xhrs } = setup();
    const outcome = client.uploadCourseware(form()).catch((e: unknown) => e);
    finish(await started(xhrs));
    const error = await outcome;
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(want);
  });

  it('a success whose body does not parse resolves with an empty object', async () => {
    const { client, xhrs } = setup();
    const outcome = client.uploadCourseware(form());
    (await started(xhrs)).complete(200, 'OK');
    await expect(outcome).resolves.toEqual({});
  });

  it('the signal aborts the transfer', async () => {
    const { client, xhrs } = setup();
    const controller = new AbortController();
    const outcome = client.uploadCourseware(form(), { signal: controller.signal }).catch((e: unknown) => e);
    const xhr = await started(xhrs);
    controller.abort();
    expect(xhr.aborted).toBe(true);
    expect(await outcome).toMatchObject({ code: 'UPLOAD_CANCELLED', message: '上传已取消。' });
  });

  it('an already cancelled signal starts nothing', async () => {
    const { client, xhrs } = setup();
    await expect(client.uploadCourseware(form(), { signal: AbortSignal.abort() })).rejects.toMatchObject({
      code: 'UPLOAD_CANCELLED',
    });
    expect(xhrs.made).toHaveLength(0);
  });

  it('an identity change mid-upload silences progress and cancels the result', async () => {
    const { client, xhrs } = setup();
    const progress: number[] = [];
    const outcome = client.uploadCourseware(form(), { onProgress: (p) => progress.push(p.percent) }).catch((e: unknown) => e);
    const xhr = await started(xhrs);
    xhr.progress(1, 2);
    client.invalidateIdentity();
    xhr.progress(2, 2);
    xhr.complete(201, '{"id":"w1"}');
    expect(progress).toEqual([50]);
    expect(await outcome).toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧上传。' });
  });

  it('an identity change during the refresh starts no transfer', async () => {
    const { client, xhrs } = setup();
    client.setAuthRefresher(async () => client.invalidateIdentity());
    await expect(client.uploadCourseware(form())).rejects.toMatchObject({ message: '身份已变化，已取消旧上传。' });
    expect(xhrs.made).toHaveLength(0);
  });

  it('a cut connection after an identity change reports the identity change', async () => {
    const { client, xhrs } = setup();
    const outcome = client.uploadCourseware(form()).catch((e: unknown) => e);
    const xhr = await started(xhrs);
    client.setCredentialKind('');
    xhr.failTransfer();
    expect(await outcome).toMatchObject({ code: 'REQUEST_CANCELLED', message: '身份已变化，已取消旧上传。' });
  });
});
