import { describe, expect, it } from 'vitest';
import type { CoursewareFile } from '../../data/service-records';
import { beijingDate } from '../../lib/beijing-time';
import {
  checkChosenFile,
  checkUploadForm,
  filterRecords,
  fileSizeText,
  findSameTitle,
  isOwnRecord,
  joinedTargets,
  k_empty_filter,
  k_msg_bad_extension,
  k_msg_doc_too_large,
  k_msg_empty_file,
  k_msg_no_class,
  k_msg_no_date,
  k_msg_no_file,
  k_msg_no_title,
  k_msg_offline,
  librarySummary,
  problemHolds,
  localCopyNote,
  publishedTexts,
  subjectChoices,
  timeLabel,
  titleFromFileName,
  versionLabel,
  versionNumber,
} from './upload-rules';

function record(patch: Partial<CoursewareFile>): CoursewareFile {
  return {
    id: 'p1',
    coursewareId: 'cw1',
    title: '函数',
    subject: '数学',
    teacher: '王老师',
    ownerId: 't1',
    date: '2026-09-01',
    classIds: ['c1'],
    status: 'queued',
    version: 1,
    ...patch,
  } as CoursewareFile;
}

describe('chosen file checks', () => {
  it.each([
    ['课件.pptx', 10, null],
    ['课件.PPTX', 10, null],
    ['讲义.Ppt', 10, null],
    ['教案.docx', 400_000_000, null],
    ['教案.DOC', 33_554_432, null],
    ['教案.DOC', 33_554_433, k_msg_doc_too_large],
    ['课件.pptx.txt', 10, k_msg_bad_extension],
    ['课件', 10, k_msg_bad_extension],
    ['pptx', 10, k_msg_bad_extension],
    // The extension is checked before the size, the size before emptiness.
    ['空.txt', 0, k_msg_bad_extension],
    ['空.pptx', 0, k_msg_empty_file],
    ['空.doc', 0, k_msg_empty_file],
  ])('%s of %i bytes', (name, size, expected) => {
    expect(checkChosenFile({ name, size })).toBe(expected);
  });

  it('proposes the name without its last extension as the title', () => {
    expect(titleFromFileName('课件.PPTX')).toBe('课件');
    expect(titleFromFileName('第1.2节.pptx')).toBe('第1.2节');
  });
});

describe('form checks, in order', () => {
  const complete = { file: { name: 'a.pptx', size: 1 }, title: ' 标题 ', lessonDate: '2026-09-01', classIds: ['c1'], online: true };
  it.each([
    [{}, null],
    [{ file: null, title: '', lessonDate: '', classIds: [], online: false }, { place: 'file', text: k_msg_no_file }],
    [{ title: '  ', lessonDate: '', classIds: [], online: false }, { place: 'title', text: k_msg_no_title }],
    [{ lessonDate: '', classIds: [], online: false }, { place: 'date', text: k_msg_no_date }],
    [{ classIds: [], online: false }, { place: 'classes', text: k_msg_no_class }],
    [{ online: false }, { place: 'action', text: k_msg_offline }],
  ])('%o', (patch, expected) => {
    expect(checkUploadForm({ ...complete, ...patch })).toEqual(expected);
  });

  it('a shown problem holds until its own check passes, whatever the others do', () => {
    const noTitle = checkUploadForm({ ...complete, title: '', lessonDate: '' })!;
    expect(problemHolds(noTitle, { ...complete, title: ' ', lessonDate: '' })).toBe(true);
    expect(problemHolds(noTitle, { ...complete, title: '导数', lessonDate: '' })).toBe(false);
    const offline = checkUploadForm({ ...complete, online: false })!;
    expect(problemHolds(offline, { ...complete, online: true })).toBe(false);
  });
});

describe('ownership', () => {
  const teacher = { id: 't1', name: '王老师' };
  it.each([
    [{ ownerId: 't1', teacher: '别人' }, true],
    // The owner id decides even when the names agree.
    [{ ownerId: 't2', teacher: '王老师' }, false],
    [{ ownerId: '', teacher: '王老师' }, true],
    [{ ownerId: '', teacher: '李老师' }, false],
  ])('%o', (patch, expected) => {
    expect(isOwnRecord(record(patch), teacher)).toBe(expected);
  });

  it('an unknown teacher owns nothing', () => {
    expect(isOwnRecord(record({ ownerId: '' , teacher: '' }), { id: '', name: '' })).toBe(false);
    expect(isOwnRecord(record({ ownerId: '' }), { id: '', name: '' })).toBe(false);
  });
});

describe('version numbers and labels', () => {
  it.each([
    [3, 3, 'v3'],
    ['v4', 4, 'v4'],
    ['V12', 12, 'v12'],
    ['vv2', 1, 'vv2'],
    [undefined, 1, 'v1'],
    [null, 1, 'v1'],
    ['', 1, 'v1'],
    ['beta', 1, 'vbeta'],
  ])('%o', (stored, number, label) => {
    expect(versionNumber(stored)).toBe(number);
    expect(versionLabel(stored)).toBe(label);
  });
});

describe('Beijing times', () => {
  it.each([
    ['2026-09-01T00:30:00Z', '2026-09-01 08:30'],
    ['2026-09-01T16:05:00Z', '2026-09-02 00:05'],
    ['', '刚刚'],
    [null, '刚刚'],
    ['nonsense', '刚刚'],
  ])('%s', (time, label) => {
    expect(timeLabel(time)).toBe(label);
  });

  it('today is the date in Beijing whatever the zone of the computer', () => {
    expect(beijingDate(Date.parse('2026-12-31T15:59:59Z'))).toBe('2026-12-31');
    expect(beijingDate(Date.parse('2026-12-31T16:00:00Z'))).toBe('2027-01-01');
  });
});

describe('same-title search', () => {
  const files = [
    record({ id: 'a', title: '函数', classIds: ['c2'] }),
    record({ id: 'b', title: '函数 ', classIds: ['c1'], ownerId: 't9' }),
    record({ id: 'c', title: '函数', classIds: ['c1'] }),
    record({ id: 'd', title: '函数的图像', classIds: ['c1'] }),
  ];
  it.each([
    ['函数', ['c1'], 'b'],
    [' 函数', ['c2', 'c3'], 'a'],
    // Equal only in another class: no conflict.
    ['函数', ['c3'], null],
    ['函', ['c1'], null],
    ['函数的图像', ['c1'], 'd'],
  ])('%s in %o', (title, classIds, expected) => {
    expect(findSameTitle(files, title, classIds)?.id ?? null).toBe(expected);
  });

  it('a version update targets the record classes still joined, in the record order', () => {
    expect(joinedTargets(record({ classIds: ['c3', 'c1', 'c2'] }), [{ id: 'c1' }, { id: 'c3' }])).toEqual(['c3', 'c1']);
  });
});

describe('library filters', () => {
  const teacher = { id: 't1', name: '王老师' };
  const records = [
    record({ id: '1', title: 'Linear Functions', subject: '数学', teacher: '王老师', date: '2026-09-01', status: 'ready' }),
    record({ id: '2', title: '古诗', subject: '语文', teacher: '李老师', ownerId: 't2', date: '2026-09-02' }),
    record({ id: '3', title: '函数', subject: '数学', teacher: 'Zhang', ownerId: 't3', date: '2026-09-01', status: 'ready' }),
    record({ id: '4', title: '作文', subject: '', teacher: '李老师', ownerId: 't2', date: '2026-09-03' }),
  ];
  it.each([
    [{}, ['1', '2', '3', '4']],
    [{ tab: 'mine' as const }, ['1']],
    [{ search: 'linear' }, ['1']],
    [{ search: 'zhang' }, ['3']],
    [{ search: '李老师' }, ['2', '4']],
    // The title and the teacher are searched as one text with a blank between them.
    [{ search: 'functions 王' }, ['1']],
    [{ subject: '数学' }, ['1', '3']],
    [{ date: '2026-09-01', subject: '数学', tab: 'mine' as const }, ['1']],
  ])('%o', (patch, ids) => {
    expect(filterRecords(records, { ...k_empty_filter, ...patch }, teacher).map((item) => item.id)).toEqual(ids);
  });

  it('offers the non-empty subjects in order of first appearance and counts the downloaded', () => {
    expect(subjectChoices(records)).toEqual(['数学', '语文']);
    expect(librarySummary(records)).toBe('教室已下载 2 · 待同步 2');
  });
});

describe('texts after a published upload', () => {
  it('joins the notes with a blank for the message and with "；" for the toast', () => {
    const notes = [localCopyNote(new Error('课件文件超过本机保存上限。'))];
    expect(publishedTexts(2, notes)).toEqual({
      message: '本机历史留存未完成：课件文件超过本机保存上限。 请保留原文件。',
      toast: '课件已发布到 2 个班级；本机历史留存未完成：课件文件超过本机保存上限。 请保留原文件。',
    });
    expect(publishedTexts(1, [])).toEqual({ message: '', toast: '课件已发布到 1 个班级' });
    expect(localCopyNote(null)).toBe('本机历史留存未完成：请稍后重试。 请保留原文件。');
  });
});

describe('the chosen file size', () => {
  it.each([
    [20_000, '0.1 MB'],
    [1, '0.1 MB'],
    [52_429, '0.1 MB'],
    [104_858, '0.1 MB'],
    [157_287, '0.2 MB'],
    [1_048_576, '1.0 MB'],
    [33_554_432, '32.0 MB'],
  ])('shows %i bytes as %s, never a zero for a file that has bytes', (bytes, text) => {
    expect(fileSizeText(bytes)).toBe(`${text} · 点击重新选择`);
  });
});
