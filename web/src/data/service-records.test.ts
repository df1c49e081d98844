import { describe, expect, it } from 'vitest';
import type { CacheEntry } from '../native/records';
import {
  applyDelivery,
  applyDownloadProgress,
  mapCall,
  mapClass,
  mapPublication,
  mapRoster,
  mapServiceStatus,
  mapTeacher,
  replaceClassFiles,
  sizeText,
  subjectTheme,
  type CoursewareFile,
  type ServicePublication,
} from './service-records';

function publication(overrides: Partial<ServicePublication> = {}): ServicePublication {
  return {
    id: 'pub-1',
    classId: 'class-a',
    coursewareId: 'cw-1',
    title: '函数的单调性',
    subject: '数学',
    owner: { id: 't-1', displayName: '王老师' },
    lessonDate: '2026-03-02',
    updatedAt: '2026-03-01T08:00:00Z',
    version: { id: 'v3', number: 3, sizeBytes: 2_097_152, originalName: 'a.pptx', sha256: 'ab', mediaType: 'x' },
    classroom: { status: 'queued', progress: 0 },
    ...overrides,
  };
}

function entry(versionId: string, downloadedAt: string, publicationId = 'pub-1'): CacheEntry {
  return {
    publicationId,
    versionId,
    originalName: 'a.pptx',
    sha256: 'ab',
    sizeBytes: 1,
    localPath: `/cache/${publicationId}/${versionId}.pptx`,
    downloadedAt,
  };
}

describe('courseware status and cache', () => {
  it.each(['queued', 'downloading', 'failed', 'downloaded', 'paused', undefined])(
    'the cached current version is ready with progress 100 whatever the service says (%s)',
    (status) => {
      const file = mapPublication(publication({ classroom: { status, progress: 40 } }), {
        cacheEntries: [entry('v3', '2026-03-01T09:00:00Z')],
        localCache: true,
      });
      expect(file.status).toBe('ready');
      expect(file.progress).toBe(100);
      expect(file.localPath).toBe('/cache/pub-1/v3.pptx');
      expect(file.openingPreviousVersion).toBe(false);
      expect(file.cachedVersionId).toBe('v3');
    },
  );

  it('an older cached version makes a new version an update that opens the newest older copy', () => {
    const file = mapPublication(publication(), {
      cacheEntries: [entry('v1', '2026-01-01T00:00:00Z'), entry('v2', '2026-02-01T00:00:00Z'), entry('v9', '2026-09-01T00:00:00Z', 'pub-2')],
    });
    expect(file.status).toBe('update');
    expect(file.openingPreviousVersion).toBe(true);
    expect(file.localPath).toBe('/cache/pub-1/v2.pptx');
    expect(file.previousLocalPath).toBe('/cache/pub-1/v2.pptx');
    expect(file.cachedVersionId).toBe('v2');
  });

  it('an older cached version while the new one is downloading keeps the service status', () => {
    const file = mapPublication(publication({ classroom: { status: 'downloading', progress: 30 } }), {
      cacheEntries: [entry('v2', '2026-02-01T00:00:00Z')],
    });
    expect(file.status).toBe('downloading');
    expect(file.progress).toBe(30);
  });

  it('nothing cached and the transfer period over is expired', () => {
    const file = mapPublication(publication({ version: { id: 'v3', number: 3, transferAvailable: false } }));
    expect(file.status).toBe('expired');
    expect(file.transferAvailable).toBe(false);
  });

  it('downloaded at the service but absent here is evicted with progress 0 on a classroom computer only', () => {
    const downloaded = publication({ classroom: { status: 'downloaded', progress: 100 } });
    const classroom = mapPublication(downloaded, { cacheEntries: [], localCache: true });
    expect(classroom.status).toBe('evicted');
    expect(classroom.progress).toBe(0);
    const teacher = mapPublication(downloaded);
    expect(teacher.status).toBe('ready');
    expect(teacher.progress).toBe(100);
  });

  it('maps the remaining fields of a publication', () => {
    const file = mapPublication(
      publication({ classroom: { status: 'failed', progress: 12, attemptId: 'at-2', attemptNumber: 2, errorCode: 'X' } }),
    );
    expect(file).toMatchObject({
      id: 'pub-1',
      publicationId: 'pub-1',
      coursewareId: 'cw-1',
      versionId: 'v3',
      teacher: '王老师',
      ownerId: 't-1',
      date: '2026-03-02',
      size: '2.0 MB',
      sizeMB: 2,
      sizeBytes: 2_097_152,
      uploadedAt: '2026-03-01T08:00:00Z',
      version: 3,
      transferExpiresAt: null,
      transferAvailable: true,
      status: 'failed',
      progress: 12,
      serverDownloadStatus: 'failed',
      serverDownloadProgress: 12,
      serverDownloadAttemptId: 'at-2',
      serverDownloadAttemptNumber: 2,
      theme: 'math',
      classIds: ['class-a'],
      localPath: '',
      downloadErrorCode: 'X',
    });
    const bare = mapPublication(publication({ classroom: null }));
    expect(bare).toMatchObject({ status: 'queued', serverDownloadStatus: 'queued', serverDownloadAttemptId: null });
  });

  it.each([
    ['downloaded', 'ready'],
    ['queued', 'queued'],
    ['downloading', 'downloading'],
    ['verifying', 'verifying'],
    ['failed', 'failed'],
    ['offline', 'offline'],
    ['paused', 'paused'],
    ['revoked', 'queued'],
    [undefined, 'queued'],
  ])('service status %s is shown as %s', (service, shown) => {
    expect(mapServiceStatus(service)).toBe(shown);
  });
});

describe('size text', () => {
  it.each([
    [1_610_612_736, '1.50 GB'],
    [1_073_741_824, '1.00 GB'],
    [1_048_576, '1.0 MB'],
    [1_536, '2 KB'],
    [1_024, '1 KB'],
    [1_023, '1023 B'],
    [0, '0 B'],
    [undefined, '0 B'],
  ])('%s bytes show %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });
});

describe('subject themes', () => {
  it.each([
    ['数学', 'math'],
    ['语文', 'chinese'],
    ['英语', 'english'],
    ['外语', 'english'],
    ['物理', 'physics'],
    ['化学', 'chemistry'],
    ['生物', 'biology'],
    ['地理', 'geography'],
    ['历史', 'history'],
    ['政治', 'history'],
    ['音乐', 'default'],
    ['toString', 'default'],
  ])('%s → %s', (subject, theme) => {
    expect(subjectTheme(subject)).toBe(theme);
  });
});

describe('classes, teachers and rosters', () => {
  it('fills a class record', () => {
    expect(mapClass({ id: 'c', name: '高一(3)班', number: '1003' })).toEqual({
      id: 'c',
      name: '高一(3)班',
      number: '1003',
      subject: '',
      joinedAt: null,
    });
  });

  it('keeps a prior profile only for the same teacher', () => {
    const prior = { id: 't1', teacherNumber: 'T-9', name: 'old', subject: 'old', phone: 'kept' };
    expect(mapTeacher({ id: 't1', displayName: '李老师', defaultSubject: '语文' }, prior)).toEqual({
      id: 't1',
      teacherNumber: 'T-9',
      name: '李老师',
      subject: '语文',
      phone: 'kept',
    });
    expect(mapTeacher({ id: 't2', displayName: '赵老师', defaultSubject: '数学' }, prior)).toEqual({
      id: 't2',
      teacherNumber: '',
      name: '赵老师',
      subject: '数学',
    });
  });

  it('maps a roster with its history and fills the missing parts', () => {
    const roster = mapRoster({ revision: 4, students: [{ id: 's' }], updatedAt: 'x', updatedBy: { displayName: '王老师' } }, [
      { id: 'h1', resultingRevision: 4, createdAt: '2026-01-01T00:00:00Z', teacher: { id: 't', displayName: '王老师' }, label: '导入', studentCount: 1 },
      { id: 'h0', resultingRevision: 3, createdAt: '2025-12-01T00:00:00Z', teacher: null },
    ]);
    expect(roster.revision).toBe(4);
    expect(roster.updatedBy).toBe('王老师');
    expect(roster.history).toEqual([
      { id: 'h1', revision: 4, at: '2026-01-01T00:00:00Z', teacher: '王老师', teacherId: 't', label: '导入', studentCount: 1 },
      { id: 'h0', revision: 3, at: '2025-12-01T00:00:00Z', teacher: '', teacherId: '', label: undefined, studentCount: undefined },
    ]);
    expect(mapRoster({}, undefined)).toEqual({
      revision: 0,
      students: [],
      privacyDeletions: { studentIds: [], callIds: [] },
      updatedAt: null,
      updatedBy: '',
      history: [],
    });
  });
});

describe('calls', () => {
  const classes = [mapClass({ id: 'class-a', name: '高一(3)班', number: '1003' })];

  it('maps a call with its first delivery and times as milliseconds', () => {
    const call = mapCall(
      {
        id: 'call-1',
        classId: 'class-a',
        content: '请到办公室',
        revision: 2,
        expiresMinutes: 10,
        teacher: { id: 't', displayName: '王老师' },
        speechRequested: true,
        createdAt: '2026-03-01T08:00:00Z',
        expiresAt: '2026-03-01T08:10:00.500Z',
        deliveries: [
          { receiverInstanceId: 'r-1', deliveredAt: '2026-03-01T08:00:01Z', acknowledgedAt: '2026-03-01T08:00:05Z', audioStatus: 'spoken' },
          { receiverInstanceId: 'r-2' },
        ],
      },
      classes,
    );
    expect(call).toMatchObject({
      className: '高一(3)班',
      classNumber: '1003',
      teacherId: 't',
      teacherName: '王老师',
      location: '',
      students: [],
      speechRequested: true,
      createdAt: Date.UTC(2026, 2, 1, 8, 0, 0),
      expiresAt: Date.UTC(2026, 2, 1, 8, 10, 0, 500),
      cancelledAt: null,
      scheduleState: null,
      reason: null,
      receiverId: 'r-1',
      deliveredAt: Date.UTC(2026, 2, 1, 8, 0, 1),
      ackAt: Date.UTC(2026, 2, 1, 8, 0, 5),
      displayedAt: null,
      audioStatus: 'spoken',
      audioError: '',
    });
  });

  it.each([
    [true, 'pending'],
    [false, 'not_requested'],
    ['true', 'not_requested'],
  ])('a delivery without an audio status shows the requested speech %s as %s', (speech, audio) => {
    const call = mapCall({ id: 'c', classId: 'other', speechRequested: speech, deliveries: [{ receiverInstanceId: 'r' }] }, classes);
    expect(call.audioStatus).toBe(audio);
    expect(call.speechRequested).toBe(speech === true);
    expect(call.className).toBe('');
  });

  it('a delivery patch replaces the delivery fields of a call', () => {
    const call = mapCall({ id: 'c', classId: 'class-a', speechRequested: true }, classes);
    expect(call.audioStatus).toBe('pending');
    const patched = applyDelivery(call, { displayedAt: '2026-03-01T08:00:02Z', spokenAt: 'not a time' });
    expect(patched).toMatchObject({
      id: 'c',
      receiverId: '',
      displayedAt: Date.UTC(2026, 2, 1, 8, 0, 2),
      spokenAt: null,
      audioStatus: 'not_requested',
      audioError: '',
    });
  });
});

describe('replacing the files of one class', () => {
  const file = (id: string, classIds: string[]) => ({ ...mapPublication(publication({ id })), classIds }) as CoursewareFile;

  it('drops the class from shared files, drops files left without a class and appends the new list', () => {
    const result = replaceClassFiles([file('a', ['c1']), file('b', ['c1', 'c2']), file('c', ['c2'])], 'c1', [file('n', ['c1'])]);
    expect(result.map((f) => [f.id, f.classIds])).toEqual([
      ['b', ['c2']],
      ['c', ['c2']],
      ['n', ['c1']],
    ]);
  });
});

describe('download progress patches', () => {
  const base = (attemptNumber: number, attemptId: string | null) =>
    mapPublication(publication({ classroom: { status: 'downloading', progress: 10, attemptNumber, attemptId } }));

  it.each([
    ['an older attempt', 2, 'at-2', false],
    ['the same attempt number with another id', 3, 'at-x', false],
    ['the same attempt', 3, 'at-3', true],
    ['a newer attempt', 4, 'at-4', true],
  ])('%s over a file at attempt 3 is applied: %s', (_name, attemptNumber, attemptId, applied) => {
    const files = [base(3, 'at-3')];
    const result = applyDownloadProgress(files, 'class-a', {
      publicationId: 'pub-1',
      attemptNumber,
      attemptId,
      status: 'verifying',
      progress: 100,
    });
    if (!applied) {
      expect(result).toBe(files);
      return;
    }
    expect(result[0]).toMatchObject({
      status: 'verifying',
      progress: 100,
      serverDownloadStatus: 'verifying',
      serverDownloadProgress: 100,
      serverDownloadAttemptNumber: attemptNumber,
      serverDownloadAttemptId: attemptId,
    });
  });

  it.each([
    ['a negative number', { attemptNumber: -1, attemptId: 'a' }],
    ['a fraction', { attemptNumber: 1.5, attemptId: 'a' }],
    ['a number above 0 without an id', { attemptNumber: 5 }],
    ['no publication id', { publicationId: undefined }],
    ['another version', { versionId: 'v2' }],
    ['another class', { classId: 'class-b' }],
  ])('ignores a patch with %s', (_name, change) => {
    const files = [base(0, null)];
    const { classId = 'class-a', ...details } = change as { classId?: string };
    const result = applyDownloadProgress(files, classId, { publicationId: 'pub-1', status: 'failed', ...details });
    expect(result).toBe(files);
  });

  it('without attempt fields patches only files that have no attempt yet', () => {
    const fresh = base(0, null);
    const attempted = { ...base(1, 'at-1'), publicationId: 'pub-1', id: 'other' };
    const result = applyDownloadProgress([fresh, attempted], null, { publicationId: 'pub-1', status: 'downloaded', progress: 250 });
    expect(result[0]).toMatchObject({ status: 'ready', progress: 100, serverDownloadStatus: 'downloaded' });
    expect(result[1]).toBe(attempted);
  });

  it('keeps the previous progress when the patch has none and answers the same list when nothing changed', () => {
    const files = [base(0, null)];
    const result = applyDownloadProgress(files, 'class-a', { publicationId: 'pub-1', status: 'paused', progress: Number.NaN });
    expect(result[0]).toMatchObject({ status: 'paused', progress: 10, serverDownloadProgress: 10 });
    expect(applyDownloadProgress(result, 'class-a', { publicationId: 'pub-1', status: 'paused' })).toBe(result);
  });
});
