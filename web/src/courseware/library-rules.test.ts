import { describe, expect, it, vi } from 'vitest';
import type { CoursewareFile } from '../data/service-records';
import { beijingDate } from '../lib/beijing-time';
import {
  cardAction,
  emptyTexts,
  failureState,
  filterLibrary,
  inTaskTab,
  k_default_library_state,
  libraryStateKey,
  readLayout,
  readLibraryState,
  recentlySynced,
  recentStart,
  resumableItems,
  rowAction,
  sizeLine,
  taskActions,
} from './library-rules';

function file(id: string, fields: Partial<CoursewareFile> = {}): CoursewareFile {
  return {
    id,
    publicationId: id,
    title: `课件${id}`,
    subject: '数学',
    teacher: '王老师',
    date: '2026-12-13',
    status: 'queued',
    progress: 0,
    localPath: '',
    openingPreviousVersion: false,
    classIds: ['c1'],
    version: 2,
    size: '10.0 MB',
    sizeMB: 10,
    ...fields,
  } as CoursewareFile;
}

describe('library filter', () => {
  const today = '2026-12-13';
  const from = '2026-12-07';
  const items = [
    file('a'),
    file('b', { date: '2026-12-07', subject: '语文', teacher: '李老师', title: 'Poem' }),
    file('c', { date: '2026-12-06' }),
    file('d', { date: '2026-12-14' }),
    file('e', { date: null }),
  ];
  it.each([
    { name: 'today', state: { tab: 'today' as const }, ids: ['a'] },
    { name: 'the 7-day window, compared as texts', state: { tab: 'recent' as const }, ids: ['a', 'b'] },
    { name: 'all', state: { tab: 'all' as const }, ids: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'a query over title, teacher and subject, ignoring case', state: { tab: 'all' as const, query: 'poem' }, ids: ['b'] },
    { name: 'a query matching the teacher', state: { tab: 'all' as const, query: '李' }, ids: ['b'] },
    { name: 'subject', state: { tab: 'all' as const, subject: '语文' }, ids: ['b'] },
    { name: 'teacher', state: { tab: 'all' as const, teacher: '王老师' }, ids: ['a', 'c', 'd', 'e'] },
    { name: 'lesson date', state: { tab: 'all' as const, date: '2026-12-06' }, ids: ['c'] },
    { name: 'tab and filter together', state: { tab: 'today' as const, subject: '语文' }, ids: [] },
  ])('$name', ({ state, ids }) => {
    expect(filterLibrary(items, { ...k_default_library_state, ...state }, today, from).map((item) => item.id)).toEqual(ids);
  });

  it('takes today and the window in Beijing time, whatever the zone', () => {
    // 2026-12-12 16:30 UTC is 2026-12-13 00:30 in Beijing.
    const ms = Date.UTC(2026, 11, 12, 16, 30);
    expect(beijingDate(ms)).toBe('2026-12-13');
    expect(recentStart(ms)).toBe('2026-12-07');
  });

  it('writes the day as the lesson dates are written, however the web view formats a locale', () => {
    // WebKitGTK's ICU writes en-CA dates as "12/14/2026"; the day must not follow the locale.
    const native = Intl.DateTimeFormat;
    const usStyle = function (_locale?: string | string[], options?: Intl.DateTimeFormatOptions) {
      return new native('en-US', options);
    } as unknown as typeof Intl.DateTimeFormat;
    vi.stubGlobal('Intl', { ...Intl, DateTimeFormat: usStyle });
    try {
      expect(beijingDate(Date.UTC(2026, 11, 14, 2, 0))).toBe('2026-12-14');
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('shows the first three items of other days as recently synced', () => {
    expect(recentlySynced([file('a'), file('b', { date: '2026-12-01' }), file('c', { date: null }), file('d', { date: 'x' }), file('e', { date: 'y' })], '2026-12-13').map((item) => item.id)).toEqual(['b', 'c', 'd']);
  });

  it.each([
    { tab: 'today' as const, filtered: false, title: '今天还没有课件', action: 'all' },
    { tab: 'recent' as const, filtered: false, title: '最近还没有课件', action: 'all' },
    { tab: 'all' as const, filtered: false, title: '本班暂无课件', action: null },
    { tab: 'all' as const, filtered: true, title: '没有找到相关课件', action: 'clear' },
  ])('empty $tab (filters $filtered)', ({ tab, filtered, title, action }) => {
    expect(emptyTexts(tab, filtered)).toMatchObject({ title, action });
  });
});

describe('saved view state', () => {
  it.each([
    { name: 'nothing', saved: null, expected: k_default_library_state },
    { name: 'no object', saved: 'today', expected: k_default_library_state },
    {
      name: 'a complete state',
      saved: { tab: 'all', query: 'x', subject: '语文', teacher: '李', date: '2026-12-01', page: 3, scrollTop: 420 },
      expected: { tab: 'all', query: 'x', subject: '语文', teacher: '李', date: '2026-12-01', page: 3, scrollTop: 420 },
    },
    {
      name: 'damaged fields take their defaults one by one',
      saved: { tab: 'week', query: 5, subject: null, teacher: '李', date: [], page: 0, scrollTop: 'high' },
      expected: { ...k_default_library_state, teacher: '李' },
    },
  ])('$name', ({ saved, expected }) => {
    expect(readLibraryState(saved)).toEqual(expected);
  });

  it('keys the state per class and keeps the layout as grid unless it says list', () => {
    expect(libraryStateKey('c1')).toBe('qv-ui-library:live:c1');
    expect(libraryStateKey(null)).toBe('qv-ui-library:live:classroom');
    expect([readLayout('list'), readLayout('grid'), readLayout('LIST'), readLayout(null)]).toEqual(['list', 'grid', 'grid', 'grid']);
  });
});

describe('item buttons', () => {
  it.each([
    { fields: { status: 'ready' as const, localPath: '/p' }, card: ['打开课件', true], row: '打开课件' },
    { fields: { status: 'downloading' as const, localPath: '/old', openingPreviousVersion: true }, card: ['打开已下载版本', true], row: '打开已下载版本' },
    { fields: { status: 'failed' as const }, card: ['重新下载', true], row: '开始下载' },
    { fields: { status: 'evicted' as const }, card: ['重新下载', true], row: '开始下载' },
    { fields: { status: 'update' as const }, card: ['下载新版本', true], row: '开始下载' },
    { fields: { status: 'downloading' as const }, card: ['正在下载…', false], row: '查看任务' },
    { fields: { status: 'verifying' as const }, card: ['正在校验…', false], row: '查看任务' },
    { fields: { status: 'queued' as const }, card: ['下载课件', true], row: '开始下载' },
    { fields: { status: 'paused' as const }, card: ['下载课件', false], row: '查看任务' },
    { fields: { status: 'expired' as const }, card: ['下载课件', false], row: '查看任务' },
  ])('$fields.status with path "$fields.localPath"', ({ fields, card, row }) => {
    const item = file('a', fields);
    const action = cardAction(item);
    expect([action.label, action.enabled]).toEqual(card);
    expect(rowAction(item).label).toBe(row);
  });
});

describe('download tasks', () => {
  it('counts update and queued items as in progress and resumes only the class items given', () => {
    const items = ['downloading', 'verifying', 'queued', 'offline', 'paused', 'update', 'ready', 'failed', 'evicted', 'expired'].map((status) =>
      file(status, { status: status as CoursewareFile['status'] }),
    );
    expect(items.filter((item) => inTaskTab(item, 'active')).map((item) => item.id)).toEqual(['downloading', 'verifying', 'queued', 'offline', 'paused', 'update']);
    expect(resumableItems(items).map((item) => item.id)).toEqual(['queued', 'offline', 'paused', 'update', 'failed']);
  });

  it.each([
    { fields: { status: 'downloading' as const, progress: 25 }, line: '2.5 MB / 10.0 MB' },
    { fields: { status: 'failed' as const }, line: '10.0 MB · 未能完成下载，可点击重试' },
    { fields: { status: 'offline' as const }, line: '10.0 MB · 将在网络恢复后自动继续' },
    { fields: { status: 'ready' as const }, line: '10.0 MB' },
  ])('size line of $fields.status', ({ fields, line }) => {
    expect(sizeLine(file('a', fields))).toBe(line);
  });

  it.each([
    { fields: { status: 'ready' as const, localPath: '/p' }, online: true, actions: ['open 打开课件'] },
    { fields: { status: 'downloading' as const }, online: true, actions: ['pause 暂停'] },
    { fields: { status: 'verifying' as const, localPath: '/old' }, online: true, actions: ['open 打开已下载版本', 'verifying 校验中'] },
    { fields: { status: 'failed' as const }, online: false, actions: ['start 重试 off'] },
    { fields: { status: 'update' as const }, online: true, actions: ['start 更新'] },
    { fields: { status: 'paused' as const }, online: true, actions: ['start 继续'] },
  ])('actions of $fields.status (online $online)', ({ fields, online, actions }) => {
    const shown = taskActions(file('a', fields), online).map((action) => `${action.kind} ${action.label}${'disabled' in action && action.disabled ? ' off' : ''}`);
    expect(shown).toEqual(actions);
  });
});

describe('open failures', () => {
  it.each([
    ['课件缓存索引缺失或文件不可用，请重新下载。', 'corrupt'],
    ['本机课件校验失败，请重新下载。', 'corrupt'],
    ['本机课件大小不一致，请重新下载。', 'corrupt'],
    ['缓存目录未打开。', 'corrupt'],
    ['文件不存在', 'corrupt'],
    ['无法安全访问课件缓存（状态 0xc0000034）。', 'corrupt'],
    ['只能打开已下载的 PPT、PPTX、DOC 或 DOCX 课件。', 'missing'],
    ['缓存路径无效。', 'missing'],
    ['未检测到对应的打开程序，请安装 WPS 或 Microsoft Office（Word / PowerPoint）。', 'missing'],
  ])('%s → %s', (text, state) => {
    expect(failureState(text)).toBe(state);
  });
});
