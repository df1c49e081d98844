// The download queue against the fake native side (through FakeIpc, which also carries its
// progress events) and the fake classroom service (attempts and receipts go through the
// native relay over HTTP).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiClient } from '../api/client';
import type { CoursewareFile } from '../data/service-records';
import { serviceError, startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { DownloadQueue, type QueueHost } from './queue';
import {
  itemsToStart,
  k_msg_attempt_changed,
  k_msg_cache_unavailable,
  k_msg_limit_invalid,
  k_msg_limit_reached,
  k_msg_size_invalid,
  k_msg_transfer_over,
  k_msg_usage_invalid,
  newerAttempt,
  shouldSendReceipt,
  validUsage,
} from './queue-rules';
import { bridgeQueueNative, queueService } from './useDownloadQueue';

let service: FakeClassroomService;
let native: FakeNative;
let ipc: FakeIpc;
beforeAll(async () => {
  service = await startClassroomService();
});
afterAll(() => service.close());
beforeEach(() => {
  service.reset();
  native = createFakeNative({ serviceBaseUrl: service.baseUrl });
  native.state.tokens.classroom = 'classroom-token';
  native.state.classroom = { classId: 'c1', bindingId: 'b1' };
  ipc = native.installInto(new FakeIpc());
  ipc.install();
});
const running: (() => void)[] = [];
let ids = 0;
afterEach(async () => {
  // A queue left mounted by a failed test would go on working against the next test's fakes.
  for (const stop of running.splice(0)) stop();
  // Receipts already on their way land before the next test's record starts.
  await new Promise((resolve) => setTimeout(resolve, 30));
  vi.useRealTimers();
  removeIpc();
});

const GB = 1024 ** 3;

function item(id: string, fields: Partial<CoursewareFile> = {}): CoursewareFile {
  return {
    id,
    publicationId: id,
    coursewareId: `cw-${id}`,
    title: `课件 ${id}`,
    subject: '数学',
    versionId: `${id}-v1`,
    teacher: '王老师',
    ownerId: 't1',
    date: '2026-12-13',
    size: '1 KB',
    sizeMB: 0,
    sizeBytes: 1000,
    originalName: `${id}.pptx`,
    sha256: 'ab'.repeat(32),
    mediaType: '',
    uploadedAt: null,
    version: 1,
    transferExpiresAt: null,
    transferAvailable: true,
    // Never started by the scheduler: the tests start it themselves.
    status: 'failed',
    progress: 0,
    serverDownloadStatus: 'queued',
    serverDownloadProgress: 0,
    serverDownloadAttemptId: null,
    serverDownloadAttemptNumber: 0,
    theme: 'math',
    classIds: ['c1'],
    localPath: '',
    openingPreviousVersion: false,
    cachedVersionId: '',
    previousLocalPath: '',
    downloadErrorCode: '',
    cacheCheckFailed: false,
    ...fields,
  };
}

function entry(publicationId: string, versionId: string, downloadedAt = '2026-12-01T00:00:00Z') {
  return {
    publicationId,
    versionId,
    originalName: `${publicationId}.pptx`,
    sha256: 'ab'.repeat(32),
    sizeBytes: 1000,
    localPath: `/cache/courseware/${publicationId}/${versionId}.pptx`,
    downloadedAt,
  };
}

interface Harness {
  readonly queue: DownloadQueue;
  readonly notices: string[];
  readonly state: { mode: string; online: boolean; revision: number; authenticated: boolean; cacheLimit: unknown; retention: QueueHost['retention'] extends () => infer R ? R : never };
  files(): readonly CoursewareFile[];
  find(id: string): CoursewareFile;
  setFiles(files: readonly CoursewareFile[]): void;
  stop(): void;
}

// A host the way the root is: a list changed through updates, the queue told after each change.
function harness(initial: readonly CoursewareFile[], options: { online?: boolean; network?: () => boolean } = {}): Harness {
  let list = initial;
  const notices: string[] = [];
  const state: Harness['state'] = { mode: 'classroom', online: options.online ?? true, revision: 1, authenticated: true, cacheLimit: 1, retention: null };
  const api = new ApiClient({ baseUrl: service.baseUrl });
  api.setCredentialKind('classroom');
  let clock = 1_000_000;
  const host: QueueHost = {
    mode: () => state.mode,
    setupOpen: () => false,
    authenticated: () => state.authenticated,
    identityRevision: () => state.revision,
    classroom: () => ({ id: 'c1', name: '一班', number: '1', subject: '', joinedAt: null, teacherCount: 1, cacheLimit: state.cacheLimit as number }),
    files: () => list,
    setFiles: (update) => {
      list = update(list);
      queueMicrotask(() => queue.update());
    },
    online: () => state.online,
    notify: (message) => notices.push(message),
    retention: () => state.retention,
  };
  const queue: DownloadQueue = new DownloadQueue(host, {
    native: bridgeQueueNative,
    service: queueService(() => api),
    newId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, '0')}`,
    now: () => (clock += 1000),
    networkUp: options.network ?? (() => true),
  });
  const stop = queue.mount();
  running.push(stop);
  return {
    queue,
    notices,
    state,
    files: () => list,
    find: (id) => list.find((file) => file.id === id)!,
    setFiles: (files) => {
      list = files;
      queue.update();
    },
    stop,
  };
}

async function until(check: () => boolean, what: string): Promise<void> {
  for (let i = 0; i < 400; i += 1) {
    if (check()) return;
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

type Body = Record<string, unknown>;
interface Receipt {
  readonly path: string;
  readonly status?: string;
  readonly progress?: number;
  readonly attemptId?: string;
  readonly errorCode?: string;
  readonly errorMessage?: string;
}
const receipts = (): Receipt[] =>
  service.requests.filter((request) => request.path.endsWith('/receipt')).map((request) => ({ path: request.path, ...(request.json as Body) }));
const attempts = () =>
  service.requests.filter((request) => request.path.endsWith('/download-attempts')).map((request) => ({ ...request, json: request.json as Body }));

// The service numbers each publication's attempts from `first` on.
function answerAttempts(first = 1) {
  for (const id of ['p1', 'p2', 'p3']) {
    let number = first;
    service.on('POST', `/classroom/publications/${id}/download-attempts`, (request) => ({
      json: { attemptId: (request.json as Body).attemptId, attemptNumber: number++, active: true },
    }));
    service.on('PUT', `/classroom/publications/${id}/receipt`, { json: {} });
  }
}

describe('receipt throttling', () => {
  const downloading = { status: 'downloading', progress: 10, reportedAt: 10_000 };
  it.each([
    { name: 'the first receipt', last: { status: '', progress: -10, reportedAt: 0 }, status: 'downloading', progress: 0, force: false, now: 0, sent: true },
    { name: '+19 points within 5 s', last: downloading, status: 'downloading', progress: 29, force: false, now: 14_999, sent: false },
    { name: '+20 points', last: downloading, status: 'downloading', progress: 30, force: false, now: 11_000, sent: true },
    { name: '+1 point after 5 s', last: downloading, status: 'downloading', progress: 11, force: false, now: 15_000, sent: true },
    { name: 'no growth, even forced', last: downloading, status: 'downloading', progress: 10, force: true, now: 90_000, sent: false },
    { name: 'a status change', last: downloading, status: 'verifying', progress: 10, force: false, now: 10_001, sent: true },
    { name: 'paused at a higher progress', last: { ...downloading, status: 'paused' }, status: 'paused', progress: 12, force: false, now: 10_001, sent: true },
    { name: 'forced downloading growth', last: downloading, status: 'downloading', progress: 11, force: true, now: 10_001, sent: true },
    { name: 'anything after downloaded', last: { status: 'downloaded', progress: 100, reportedAt: 0 }, status: 'failed', progress: 0, force: true, now: 99_999, sent: false },
  ])('$name', ({ last, status, progress, force, now, sent }) => {
    expect(shouldSendReceipt(last, status, progress, force, now)).toBe(sent);
  });

  it('chains receipts per key, cuts the error text and forgets a key whose receipt failed', async () => {
    const h = harness([item('p1', { serverDownloadAttemptId: 'a1', serverDownloadAttemptNumber: 1 })]);
    service.once('PUT', '/classroom/publications/p1/receipt', serviceError(503, 'BUSY', '忙'));
    service.on('PUT', '/classroom/publications/p1/receipt', { json: {} });
    const file = h.find('p1');
    await h.queue.reportDownloadReceipt(file, 'downloading', 5);
    // The failed receipt left no state: the same status and progress go out again.
    await h.queue.reportDownloadReceipt(file, 'downloading', 5);
    // Throttled: +10 points within 5 s of the last.
    await h.queue.reportDownloadReceipt(file, 'downloading', 15);
    await h.queue.reportDownloadReceipt(file, 'failed', 15.4, '错'.repeat(300));
    await h.queue.reportDownloadReceipt(file, 'downloaded', 100, '', true);
    await h.queue.reportDownloadReceipt(file, 'failed', 0, 'x', true);
    const sent = receipts();
    expect(sent.map((receipt) => [receipt.status, receipt.progress])).toEqual([
      ['downloading', 5],
      ['downloading', 5],
      ['failed', 15],
      ['downloaded', 100],
    ]);
    expect(sent[0]).toMatchObject({ versionId: 'p1-v1', attemptId: 'a1' });
    expect(sent[2]?.errorCode).toBe('DOWNLOAD_FAILED');
    expect(sent[2]?.errorMessage).toHaveLength(240);
    expect(sent[3]).not.toHaveProperty('errorMessage');
    h.stop();
  });
});

describe('attempt order', () => {
  it.each([
    { a: { id: 'x', number: 2 }, b: { id: 'y', number: 1 }, newer: true },
    { a: { id: 'x', number: 1 }, b: { id: 'y', number: 2 }, newer: false },
    { a: { id: 'x', number: 0 }, b: { id: null, number: 0 }, newer: true },
    { a: { id: null, number: 0 }, b: { id: 'x', number: 0 }, newer: true },
    { a: { id: 'x', number: 3 }, b: { id: 'x', number: 3 }, newer: false },
    { a: { id: 'y', number: 3 }, b: { id: 'x', number: 3 }, newer: true },
  ])('$a.number/$a.id over $b.number/$b.id: $newer', ({ a, b, newer }) => {
    expect(newerAttempt(a, b)).toBe(newer);
  });
});

describe('scheduler choice', () => {
  const waiting = (id: string, fields: Partial<CoursewareFile> = {}) => item(id, { status: 'queued', ...fields });
  const ready = item('r', { status: 'ready', localPath: '/c/r', cachedVersionId: 'r-v1' });
  it.each([
    { name: 'waiting statuses in list order, two slots', items: [item('a', { status: 'queued' }), item('b', { status: 'update' }), item('c', { status: 'offline' })], active: [], suppressed: [], chosen: ['a', 'b'] },
    { name: 'one slot taken', items: [waiting('a'), waiting('b')], active: ['x'], suppressed: [], chosen: ['a'] },
    { name: 'no slot', items: [waiting('a')], active: ['x', 'y'], suppressed: [], chosen: [] },
    { name: 'never failed, paused, evicted, expired or ready', items: ['failed', 'paused', 'evicted', 'expired'].map((status, i) => item(`s${i}`, { status: status as never })).concat(ready), active: [], suppressed: [], chosen: [] },
    { name: 'not the running publication nor a held-back version', items: [waiting('a'), waiting('b'), waiting('c')], active: ['a'], suppressed: ['b:b-v1'], chosen: ['c'] },
    { name: 'an item already cached in its version', items: [waiting('a', { localPath: '/c/a', cachedVersionId: 'a-v1' }), waiting('b')], active: [], suppressed: [], chosen: ['b'] },
    // Shown as running by the service after the program ended mid-download: no task runs it.
    { name: 'a transfer of an earlier run, downloading or verifying', items: [item('a', { status: 'downloading', progress: 37 }), item('b', { status: 'verifying' })], active: [], suppressed: [], chosen: ['a', 'b'] },
    { name: 'an earlier run\'s transfer waits its turn after queued ones', items: [waiting('a'), item('b', { status: 'downloading' }), waiting('c')], active: ['x'], suppressed: [], chosen: ['a'] },
    { name: 'not a transfer this queue runs', items: [item('a', { status: 'downloading' }), item('b', { status: 'verifying' })], active: ['a'], suppressed: [], chosen: ['b'] },
    { name: 'not a version this queue started itself', items: [item('a', { status: 'downloading' }), item('b', { status: 'downloading' })], active: [], suppressed: [], startedHere: ['a:a-v1'], chosen: ['b'] },
    { name: 'another version of a publication started here is an orphan', items: [item('a', { status: 'downloading', versionId: 'a-v2' })], active: [], suppressed: [], startedHere: ['a:a-v1'], chosen: ['a'] },
    { name: 'an orphan held back or already cached is not started', items: [item('a', { status: 'downloading' }), item('b', { status: 'verifying', localPath: '/c/b', cachedVersionId: 'b-v1' })], active: [], suppressed: ['a:a-v1'], chosen: [] },
  ])('$name', ({ items, active, suppressed, chosen, ...rest }) => {
    const startedHere = 'startedHere' in rest ? rest.startedHere : [];
    expect(itemsToStart(items, new Set(active), new Set(suppressed), new Set(startedHere)).map((file) => file.id)).toEqual(chosen);
  });
});

describe('usage validation', () => {
  it.each([
    { name: 'partial bytes over used bytes', usage: { usedBytes: 10, partialBytes: 11, parts: [] } },
    { name: 'partial and quarantine over used', usage: { usedBytes: 10, partialBytes: 6, quarantineBytes: 5, parts: [] } },
    { name: 'a negative count', usage: { usedBytes: -1, parts: [] } },
    { name: 'a fractional count', usage: { usedBytes: 1.5, parts: [] } },
    { name: 'no parts list', usage: { usedBytes: 1 } },
    { name: 'a path that is no text', usage: { usedBytes: 1, parts: [], quarantinePaths: [3] } },
    { name: 'no record', usage: null },
  ])('$name is refused', ({ usage }) => {
    expect(() => validUsage(usage)).toThrow(k_msg_usage_invalid);
  });
  it('counts missing fields as 0', () => {
    expect(validUsage({ usedBytes: 5, parts: [] })).toEqual({ usedBytes: 5, partialBytes: 0, quarantineBytes: 0, parts: [] });
  });
});

describe('admission failures', () => {
  it.each([
    {
      name: 'a listing that is no array keeps a local file and its status',
      set: (n: FakeNative) => n.define('list_courseware_cache', () => ({})),
      fields: { status: 'paused' as const, localPath: '/c/old.pptx', cachedVersionId: 'p1-v0' },
      status: 'paused',
      code: 'CACHE_UNAVAILABLE',
      message: k_msg_cache_unavailable,
      checkFailed: true,
    },
    {
      name: 'a failing listing without a local file fails the item',
      set: (n: FakeNative) => n.fail('list_courseware_cache', '本机课件索引暂时不可用。', 20),
      fields: {},
      status: 'failed',
      code: 'CACHE_UNAVAILABLE',
      message: k_msg_cache_unavailable,
      checkFailed: true,
    },
    {
      name: 'partial bytes over used bytes',
      set: (n: FakeNative) => (n.state.cacheUsage = { usedBytes: 10, partialBytes: 20, parts: [], quarantineBytes: 0 }),
      fields: {},
      status: 'failed',
      code: 'CACHE_LIMIT',
      message: k_msg_usage_invalid,
      checkFailed: false,
    },
    {
      name: 'a size that is no safe integer',
      set: () => {},
      fields: { sizeBytes: 2 ** 53 },
      status: 'failed',
      code: 'CACHE_LIMIT',
      message: k_msg_size_invalid,
      checkFailed: false,
    },
    {
      name: 'a full cache',
      set: (n: FakeNative) => (n.state.cacheUsage = { usedBytes: GB - 500, partialBytes: 0, parts: [], quarantineBytes: 0 }),
      fields: {},
      status: 'failed',
      code: 'CACHE_LIMIT',
      message: k_msg_limit_reached,
      checkFailed: false,
    },
  ])('$name', async ({ set, fields, status, code, message, checkFailed }) => {
    answerAttempts();
    set(native);
    const h = harness([item('p1', fields)]);
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1')).toMatchObject({ status, downloadErrorCode: code, downloadErrorMessage: message, cacheCheckFailed: checkFailed });
    expect(h.notices).toContain(message);
    expect(native.count('download_courseware')).toBe(0);
    expect(h.queue.hasActiveCacheDownloads()).toBe(false);
    h.stop();
  });

  it('a partial download counts against the need: the rest fits where the whole would not', async () => {
    answerAttempts();
    native.state.cacheUsage = {
      usedBytes: GB - 400,
      partialBytes: 600,
      parts: [{ publicationId: 'p1', versionId: 'p1-v1', sizeBytes: 600, extension: 'pptx' }],
      quarantineBytes: 0,
    };
    const h = harness([item('p1')]);
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1').status).toBe('ready');
    // The prune target left room for the 400 bytes still missing.
    expect(native.state.prunes).toContainEqual({ maxBytes: GB - 400, protectedVersionIds: ['p1-v1'] });
    h.stop();
  });

  it('an invalid cache limit', async () => {
    const h = harness([item('p1')]);
    h.state.cacheLimit = 0;
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1')).toMatchObject({ status: 'failed', downloadErrorMessage: k_msg_limit_invalid });
    h.stop();
  });
});

describe('downloads', () => {
  it('registers the attempt, follows the progress events and ends ready with its receipts', async () => {
    answerAttempts(3);
    const seen: string[] = [];
    const h = harness([item('p1')]);
    ipc.answer('download_courseware', async (args) => {
      seen.push(h.find('p1').status);
      const request = (args as { request: { downloadId: string } }).request;
      const base = { publicationId: 'p1', versionId: 'p1-v1', downloadedBytes: 0, totalBytes: 1000 };
      ipc.emit('courseware-download-progress', { ...base, downloadId: request.downloadId, progress: 40, status: 'downloading' });
      seen.push(`${h.find('p1').status} ${h.find('p1').progress}`);
      // Another transfer's event and one of another version change nothing.
      ipc.emit('courseware-download-progress', { ...base, downloadId: 'other', progress: 90, status: 'downloading' });
      ipc.emit('courseware-download-progress', { ...base, versionId: 'p1-v0', downloadId: request.downloadId, progress: 90, status: 'downloading' });
      seen.push(`${h.find('p1').status} ${h.find('p1').progress}`);
      ipc.emit('courseware-download-progress', { ...base, downloadId: request.downloadId, progress: 100, status: 'downloaded' });
      seen.push(h.find('p1').status);
      native.state.cacheEntries = [entry('p1', 'p1-v1')];
      return { entry: entry('p1', 'p1-v1'), resumed: false, paused: false };
    });
    await h.queue.downloadFile(h.find('p1'));
    expect(seen).toEqual(['downloading', 'downloading 40', 'downloading 40', 'verifying']);
    const [attempt] = attempts();
    expect(attempt?.headers['idempotency-key']).toBe(attempt?.json.attemptId);
    expect(attempt?.json).toMatchObject({ versionId: 'p1-v1', expectedAttemptId: null });
    expect(h.find('p1')).toMatchObject({
      status: 'ready',
      progress: 100,
      localPath: '/cache/courseware/p1/p1-v1.pptx',
      serverDownloadAttemptNumber: 3,
      serverDownloadStatus: 'downloaded',
    });
    await until(() => receipts().some((receipt) => receipt.status === 'downloaded'), 'the last receipt');
    expect(receipts().map((receipt) => [receipt.status, receipt.progress, receipt.attemptId])).toEqual([
      ['downloading', 0, attempt?.json.attemptId],
      ['downloading', 40, attempt?.json.attemptId],
      ['downloaded', 100, attempt?.json.attemptId],
    ]);
    expect(h.queue.getSnapshot().cacheEntries.map((listed) => listed.versionId)).toEqual(['p1-v1']);
    h.stop();
  });

  it('a service without attempts (404) still downloads, with receipts that carry no attempt', async () => {
    service.on('POST', '/classroom/publications/p1/download-attempts', serviceError(404, 'NOT_FOUND', '接口不存在。'));
    service.on('PUT', '/classroom/publications/p1/receipt', { json: {} });
    const h = harness([item('p1')]);
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1').status).toBe('ready');
    await until(() => receipts().some((receipt) => receipt.status === 'downloaded'), 'the last receipt');
    expect(receipts().every((receipt) => !('attemptId' in receipt))).toBe(true);
    h.stop();
  });

  it.each([
    { name: 'an inactive reply', reply: { json: { attemptId: 'n', attemptNumber: 1, active: false } }, code: '' },
    { name: 'a changed attempt', reply: serviceError(409, 'DOWNLOAD_ATTEMPT_CHANGED', '冲突'), code: 'DOWNLOAD_ATTEMPT_CHANGED' },
  ])('$name suppresses automatic restarts of the version', async ({ reply, code }) => {
    service.on('POST', '/classroom/publications/p1/download-attempts', reply);
    const h = harness([item('p1')]);
    await h.queue.downloadFile(h.find('p1'));
    expect(h.notices).toEqual([k_msg_attempt_changed]);
    expect(h.find('p1')).toMatchObject({ downloadErrorCode: code, downloadErrorMessage: k_msg_attempt_changed });
    await h.queue.downloadFile(h.find('p1'), { automatic: true });
    expect(attempts()).toHaveLength(1);
    expect(native.count('download_courseware')).toBe(0);
    h.stop();
  });

  it('a version already cached becomes ready without a transfer and reports downloading 0 then downloaded 100', async () => {
    answerAttempts();
    native.state.recoverable['p1:p1-v1'] = entry('p1', 'p1-v1');
    const h = harness([item('p1', { serverDownloadStatus: 'queued' })]);
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1')).toMatchObject({ status: 'ready', localPath: '/cache/courseware/p1/p1-v1.pptx' });
    expect(native.count('download_courseware')).toBe(0);
    await until(() => receipts().length === 2, 'two receipts');
    expect(receipts().map((receipt) => [receipt.status, receipt.progress])).toEqual([
      ['downloading', 0],
      ['downloaded', 100],
    ]);
    h.stop();
  });

  it('a failed transfer without network is offline; with network failed, with its receipt', async () => {
    answerAttempts();
    let network = true;
    native.fail('download_courseware', '无法连接课件服务器，网络恢复后可以继续下载。', 2);
    const h = harness([item('p1'), item('p2')], { network: () => network });
    await h.queue.downloadFile(h.find('p1'));
    expect(h.find('p1')).toMatchObject({ status: 'failed', downloadErrorCode: 'DOWNLOAD_FAILED' });
    // Started while the view still reported a network, failed after it went.
    ipc.answer('download_courseware', () => {
      network = false;
      throw '课件下载中断，稍后可以继续。';
    });
    await h.queue.downloadFile(h.find('p2'));
    expect(h.find('p2').status).toBe('offline');
    await until(() => receipts().filter((receipt) => receipt.status !== 'downloading').length === 2, 'the failure receipts');
    expect(receipts().filter((receipt) => receipt.status !== 'downloading').map((receipt) => receipt.status)).toEqual(['failed', 'offline']);
    h.stop();
  });

  it('a third start waits queued behind two and starts by itself when a slot is released', async () => {
    answerAttempts();
    native.state.downloadsHeld = true;
    const h = harness([item('p1', { status: 'queued' }), item('p2', { status: 'queued' }), item('p3', { status: 'queued' })]);
    await until(() => native.state.activeDownloads.size === 2, 'two transfers');
    expect([...native.state.activeDownloads]).toEqual(['p1', 'p2']);
    await h.queue.downloadFile(h.find('p3'));
    expect(h.find('p3').status).toBe('queued');
    native.releaseDownloads();
    await until(() => h.files().every((file) => file.status === 'ready'), 'all three ready');
    expect(native.calls.filter((call) => call.command === 'download_courseware').map((call) => (call.args.request as { publicationId: string }).publicationId)).toEqual(['p1', 'p2', 'p3']);
    h.stop();
  });

  it('a paused transfer is restarted once after it wound down; a second click meanwhile does nothing', async () => {
    answerAttempts();
    native.state.downloadsHeld = true;
    const h = harness([item('p1')]);
    const first = h.queue.downloadFile(h.find('p1'));
    await until(() => native.state.activeDownloads.size === 1, 'the transfer');
    // The pause is asked; the transfer has not answered yet.
    const gate = native.hold('pause_courseware_download');
    const pausing = h.queue.pauseDownload(h.find('p1'));
    await until(() => gate.waiting === 1, 'the pause');
    h.setFiles(h.files().map((file) => ({ ...file, status: 'paused' as const })));
    const again = h.queue.downloadFile(h.find('p1'));
    const twice = h.queue.downloadFile(h.find('p1'));
    // The restart after the pause is not held.
    native.state.downloadsHeld = false;
    gate.release();
    await Promise.all([first, pausing, again, twice]);
    await until(() => h.find('p1').status === 'ready', 'the restarted transfer');
    expect(native.count('download_courseware')).toBe(2);
    expect(native.count('resume_courseware_download')).toBe(2);
    h.stop();
  });

  // The program ended mid-download (quit from the tray, killed, switched off): at the next start
  // the service still shows the transfer running at its last reported progress, and no task runs it.
  const leftRunning = (status: 'downloading' | 'verifying', progress: number) =>
    item('p1', { status, progress, serverDownloadStatus: status, serverDownloadProgress: progress, serverDownloadAttemptId: 'earlier-run', serverDownloadAttemptNumber: 1 });

  it.each([
    { status: 'downloading', progress: 37 },
    { status: 'verifying', progress: 100 },
  ] as const)('a transfer an earlier run left $status starts again by itself and ends ready', async ({ status, progress }) => {
    answerAttempts(2);
    const h = harness([leftRunning(status, progress)]);
    await until(() => h.find('p1').status === 'ready', 'the restarted transfer');
    expect(attempts().map((attempt) => attempt.json.expectedAttemptId)).toEqual(['earlier-run']);
    expect(native.count('resume_courseware_download')).toBe(1);
    expect(native.count('download_courseware')).toBe(1);
    await until(() => receipts().some((receipt) => receipt.status === 'downloaded'), 'the downloaded receipt');
    expect(receipts()[0]).toMatchObject({ status: 'downloading', progress });
    h.stop();
  });

  it('a transfer an earlier run left running can be paused once it runs again', async () => {
    answerAttempts(2);
    native.state.downloadsHeld = true;
    const h = harness([leftRunning('downloading', 37)]);
    await until(() => native.state.activeDownloads.size === 1, 'the restarted transfer');
    await h.queue.pauseDownload(h.find('p1'));
    await until(() => h.find('p1').status === 'paused' && !h.queue.hasActiveCacheDownloads(), 'the pause');
    expect(native.count('pause_courseware_download')).toBe(1);
    h.stop();
  });

  it('a start of an item whose transfer period is over only says so', async () => {
    native.state.cacheEntries = [entry('p1', 'old')];
    const h = harness([item('p1', { status: 'update', transferAvailable: false, localPath: '/cache/courseware/p1/old.pptx', cachedVersionId: 'old' })]);
    await h.queue.downloadFile(h.find('p1'));
    // The scheduler's start says it once per version.
    await h.queue.downloadFile(h.find('p1'), { automatic: true });
    await h.queue.downloadFile(h.find('p1'), { automatic: true });
    expect(h.notices).toEqual([k_msg_transfer_over, k_msg_transfer_over]);
    expect(attempts()).toHaveLength(0);
    expect(h.find('p1').status).toBe('update');
    h.stop();
  });

  it('a change of identity during a transfer leaves the item and the service alone', async () => {
    answerAttempts();
    native.state.downloadsHeld = true;
    const h = harness([item('p1')]);
    const running = h.queue.downloadFile(h.find('p1'));
    await until(() => native.state.activeDownloads.size === 1, 'the transfer');
    await until(() => receipts().some((receipt) => receipt.status === 'downloading'), 'the receipt of the start');
    const sent = receipts().length;
    h.state.revision = 2;
    native.releaseDownloads();
    await running;
    // Whatever the scheduler does with the freed slot it does at once, before the next task.
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(h.find('p1').status).toBe('downloading');
    // Still shown as running, but this queue started it: not taken for an earlier run's transfer.
    expect(h.queue.hasActiveCacheDownloads()).toBe(false);
    expect(receipts()).toHaveLength(sent);
    expect(h.notices).toEqual([]);
    h.stop();
  });

  it('does nothing in teacher mode', async () => {
    const h = harness([item('p1')]);
    h.state.mode = 'teacher';
    await h.queue.downloadFile(h.find('p1'));
    expect(attempts()).toHaveLength(0);
    expect(native.count('download_courseware')).toBe(0);
    h.stop();
  });
});

describe('maintenance pass and outputs', () => {
  it('re-queues a ready file that vanished, marks a pruned one evicted, and prunes with the retained lists only after a complete sync', async () => {
    native.state.downloadsHeld = true;
    answerAttempts();
    const gone = item('p1', { status: 'ready', progress: 100, localPath: '/cache/courseware/p1/p1-v1.pptx', cachedVersionId: 'p1-v1' });
    const pruned = item('p2', { status: 'ready', progress: 100, localPath: '/cache/courseware/p2/p2-v1.pptx', cachedVersionId: 'p2-v1' });
    native.state.cacheEntries = [entry('p2', 'p2-v1')];
    // The pass's own pruning removes p2.
    native.define('prune_courseware_cache', (args) => {
      native.state.prunes.push(args);
      native.state.cacheEntries = [];
      return { removedEntries: 1, freedBytes: 1000, usedBytes: 0, removedParts: 0 };
    });
    const h = harness([gone, pruned], { online: false });
    await until(() => native.state.prunes.length === 1 && h.find('p2').status === 'evicted', 'the pass');
    expect(h.find('p1')).toMatchObject({ status: 'queued', progress: 0 });
    expect(h.find('p2')).toMatchObject({ status: 'evicted', localPath: '' });
    expect(native.state.prunes[0]).toEqual({ maxBytes: GB, protectedVersionIds: [] });

    h.state.retention = { identityRevision: 1, classroomId: 'c1' };
    h.setFiles(h.files());
    await until(() => native.state.prunes.length === 2, 'the second pass');
    expect(native.state.prunes[1]).toEqual({
      maxBytes: GB,
      protectedVersionIds: [],
      retainedVersionIds: ['p1-v1', 'p2-v1'],
      retainedDownloads: [
        { publicationId: 'p1', versionId: 'p1-v1' },
        { publicationId: 'p2', versionId: 'p2-v1' },
      ],
    });
    h.stop();
  });

  it('runs again every 5 minutes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const h = harness([item('p1', { status: 'ready', localPath: '/x', cachedVersionId: 'p1-v1' })], { online: false });
    native.state.cacheEntries = [entry('p1', 'p1-v1')];
    await until(() => native.state.prunes.length === 1, 'the first pass');
    vi.advanceTimersByTime(5 * 60_000);
    await until(() => native.state.prunes.length === 2, 'the timed pass');
    h.stop();
  });

  it('a failed listing marks the items and keeps their files', async () => {
    native.fail('list_courseware_cache', '本机课件索引暂时不可用。', 5);
    const h = harness([item('p1', { status: 'ready', localPath: '/x', cachedVersionId: 'p1-v1' })], { online: false });
    await until(() => h.find('p1').cacheCheckFailed, 'the mark');
    expect(h.find('p1')).toMatchObject({ status: 'ready', localPath: '/x' });
    h.stop();
  });

  it('shows only the bound class: its entries and its quarantined copies', async () => {
    native.state.cacheEntries = [entry('p1', 'p1-v1'), entry('other', 'o-v1')];
    native.state.cacheUsage = {
      usedBytes: 5000,
      partialBytes: 0,
      parts: [],
      quarantineBytes: 10,
      quarantinePaths: ['C:\\cache\\p1\\bad.pptx', '/cache/other/bad.pptx'],
    };
    const h = harness([item('p1', { status: 'ready', localPath: '/x', cachedVersionId: 'p1-v1' })], { online: false });
    await until(() => h.queue.getSnapshot().cacheUsage != null, 'the usage');
    expect(h.queue.getSnapshot().cacheEntries.map((listed) => listed.publicationId)).toEqual(['p1']);
    expect(h.queue.getSnapshot().cacheUsage?.quarantinePaths).toEqual(['C:\\cache\\p1\\bad.pptx']);
    h.stop();
  });

  it('stopping the workspace pauses the running transfers and forgets the listing', async () => {
    answerAttempts();
    native.state.downloadsHeld = true;
    const h = harness([item('p1')]);
    const running = h.queue.downloadFile(h.find('p1'));
    await until(() => native.state.activeDownloads.size === 1, 'the transfer');
    await h.queue.stopWorkspaceDownloads();
    expect(h.queue.getSnapshot().cacheEntries).toEqual([]);
    expect([...native.state.pauseMarks]).toEqual(['p1']);
    await running;
    expect(h.find('p1').status).toBe('paused');
    h.stop();
  });
});
