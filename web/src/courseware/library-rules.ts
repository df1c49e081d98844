// What the classroom's courseware views show, without any view code: the class's items, the
// library's filters and tabs, its saved view state and layout, the buttons each item offers, the
// download tasks' tabs and size line, and the open dialog's states.
import type { CoursewareFile, CoursewareStatus } from '../data/service-records';
import { beijingDate, formatBeijing } from '../lib/beijing-time';
import { shownText } from '../ui/shown-text';

export type LibraryTab = 'today' | 'recent' | 'all';
export type Layout = 'grid' | 'list';

export const k_all_subjects = '全部学科';
export const k_all_teachers = '全部教师';
export const k_layout_key = 'qv-ui-library-layout';
export const k_recent_days = 6;
export const k_recent_sync_count = 3;

export interface LibraryState {
  readonly tab: LibraryTab;
  readonly query: string;
  readonly subject: string;
  readonly teacher: string;
  readonly date: string;
  readonly page: number;
  readonly scrollTop: number;
}

export const k_default_library_state: LibraryState = {
  tab: 'today',
  query: '',
  subject: k_all_subjects,
  teacher: k_all_teachers,
  date: '',
  page: 1,
  scrollTop: 0,
};

export function libraryStateKey(classId: string | null | undefined): string {
  return `qv-ui-library:live:${classId || 'classroom'}`;
}

const k_tabs: readonly LibraryTab[] = ['today', 'recent', 'all'];

// A saved state read field by field: whatever is damaged takes its default.
export function readLibraryState(saved: unknown): LibraryState {
  if (saved == null || typeof saved !== 'object' || Array.isArray(saved)) return k_default_library_state;
  const record = saved as Record<string, unknown>;
  const text = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
  const page = record.page;
  return {
    tab: k_tabs.includes(record.tab as LibraryTab) ? (record.tab as LibraryTab) : 'today',
    query: text(record.query, k_default_library_state.query),
    subject: text(record.subject, k_all_subjects),
    teacher: text(record.teacher, k_all_teachers),
    date: text(record.date, ''),
    page: typeof page === 'number' && Number.isInteger(page) && page > 0 ? page : 1,
    scrollTop: typeof record.scrollTop === 'number' && Number.isFinite(record.scrollTop) ? record.scrollTop : 0,
  };
}

export function readLayout(saved: unknown): Layout {
  return saved === 'list' ? 'list' : 'grid';
}

// The first day of the recent window (6 days before today) in Beijing, as YYYY-MM-DD.
export function recentStart(nowMs: number): string {
  return beijingDate(nowMs - k_recent_days * 86_400_000);
}

export function classItems(files: readonly CoursewareFile[], classId: string | null | undefined): CoursewareFile[] {
  if (!classId) return [];
  return files.filter((file) => file.classIds.includes(classId));
}

export function filtersSet(state: Pick<LibraryState, 'query' | 'subject' | 'teacher' | 'date'>): boolean {
  return state.query !== '' || state.date !== '' || state.subject !== k_all_subjects || state.teacher !== k_all_teachers;
}

export function inTab(item: CoursewareFile, tab: LibraryTab, today: string, recentFrom: string): boolean {
  const date = shownText(item.date);
  if (tab === 'today') return date === today;
  if (tab === 'recent') return date >= recentFrom && date <= today;
  return true;
}

export function filterLibrary(items: readonly CoursewareFile[], state: LibraryState, today: string, recentFrom: string): CoursewareFile[] {
  const query = state.query.toLowerCase();
  return items.filter(
    (item) =>
      inTab(item, state.tab, today, recentFrom) &&
      (query === '' || `${shownText(item.title)} ${shownText(item.teacher)} ${shownText(item.subject)}`.toLowerCase().includes(query)) &&
      (state.subject === k_all_subjects || item.subject === state.subject) &&
      (state.teacher === k_all_teachers || item.teacher === state.teacher) &&
      (state.date === '' || item.date === state.date),
  );
}

// Distinct values in list order.
export function choices(items: readonly CoursewareFile[], field: 'subject' | 'teacher'): string[] {
  return [...new Set(items.map((item) => shownText(item[field])).filter((value) => value !== ''))];
}

export function recentlySynced(items: readonly CoursewareFile[], today: string): CoursewareFile[] {
  return items.filter((item) => item.date !== today).slice(0, k_recent_sync_count);
}

export interface EmptyTexts {
  readonly title: string;
  readonly description: string;
  readonly action: 'clear' | 'all' | null;
}

export function emptyTexts(tab: LibraryTab, filtered: boolean): EmptyTexts {
  if (filtered) return { title: '没有找到相关课件', description: '可以调整筛选条件，或清除筛选后再试。', action: 'clear' };
  if (tab === 'all') return { title: '本班暂无课件', description: '教师发布后，课件会自动出现在这里。', action: null };
  return {
    title: tab === 'today' ? '今天还没有课件' : '最近还没有课件',
    description: '可以查看全部课件，或等待教师发布对应课期的课件。',
    action: 'all',
  };
}

const k_open_with_copy: ReadonlySet<CoursewareStatus> = new Set(['update', 'queued', 'downloading', 'verifying', 'failed', 'offline', 'paused']);

export function isOpenable(item: CoursewareFile): boolean {
  return item.status === 'ready' || (Boolean(item.localPath) && k_open_with_copy.has(item.status));
}

export function openLabel(item: CoursewareFile): string {
  return item.openingPreviousVersion ? '打开已下载版本' : '打开课件';
}

const k_card_startable: ReadonlySet<CoursewareStatus> = new Set(['failed', 'update', 'queued', 'offline', 'evicted']);

export interface ItemAction {
  readonly kind: 'open' | 'download' | 'tasks';
  readonly label: string;
  readonly enabled: boolean;
}

// The one button of a grid card.
export function cardAction(item: CoursewareFile): ItemAction {
  if (isOpenable(item)) return { kind: 'open', label: openLabel(item), enabled: true };
  const labels: Partial<Record<CoursewareStatus, string>> = {
    failed: '重新下载',
    evicted: '重新下载',
    update: '下载新版本',
    downloading: '正在下载…',
    verifying: '正在校验…',
  };
  return { kind: 'download', label: labels[item.status] ?? '下载课件', enabled: k_card_startable.has(item.status) };
}

// The action of a table row.
export function rowAction(item: CoursewareFile): ItemAction {
  if (isOpenable(item)) return { kind: 'open', label: openLabel(item), enabled: true };
  if (k_card_startable.has(item.status)) return { kind: 'download', label: '开始下载', enabled: true };
  return { kind: 'tasks', label: '查看任务', enabled: true };
}

// Lesson date "2026-12-13" as "12月13日".
export function lessonDateText(date: string | null): string {
  const match = /^\d{4}-(\d{2})-(\d{2})/.exec(date ?? '');
  if (match == null) return '';
  return `${match[1]}月${match[2]}日`;
}

export function uploadTimeText(uploadedAt: string | null): string {
  const ms = uploadedAt == null ? NaN : Date.parse(uploadedAt);
  if (!Number.isFinite(ms)) return '';
  return `${formatBeijing(ms, { hour: '2-digit', minute: '2-digit' })} 上传`;
}

export function versionText(item: CoursewareFile): string {
  return `V${item.version}`;
}

// --- download tasks ---

export type TaskTab = 'all' | 'active' | 'done' | 'failed';

const k_active_statuses: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying', 'queued', 'offline', 'paused', 'update']);

export function inTaskTab(item: CoursewareFile, tab: TaskTab): boolean {
  if (tab === 'active') return k_active_statuses.has(item.status);
  if (tab === 'done') return item.status === 'ready';
  if (tab === 'failed') return item.status === 'failed';
  return true;
}

const k_resumable: ReadonlySet<CoursewareStatus> = new Set(['queued', 'failed', 'paused', 'update', 'offline']);

// The items "继续全部" starts.
export function resumableItems(items: readonly CoursewareFile[]): CoursewareFile[] {
  return items.filter((item) => k_resumable.has(item.status));
}

export function sizeLine(item: CoursewareFile): string {
  let line = item.size;
  if (item.status === 'downloading') line = `${((item.progress * item.sizeMB) / 100).toFixed(1)} MB / ${item.size}`;
  if (item.status === 'failed') line += ' · 未能完成下载，可点击重试';
  if (item.status === 'offline') line += ' · 将在网络恢复后自动继续';
  return line;
}

const k_bar_statuses: ReadonlySet<CoursewareStatus> = new Set(['downloading', 'verifying', 'paused', 'offline']);

export function showsProgressBar(item: CoursewareFile): boolean {
  return k_bar_statuses.has(item.status);
}

export type TaskAction =
  | { readonly kind: 'open'; readonly label: string }
  | { readonly kind: 'pause'; readonly label: '暂停' }
  | { readonly kind: 'verifying'; readonly label: '校验中' }
  | { readonly kind: 'start'; readonly label: string; readonly disabled: boolean };

// The buttons of a task row: an open button where a file opens, then the transfer's own.
export function taskActions(item: CoursewareFile, online: boolean): TaskAction[] {
  if (item.status === 'ready') return [{ kind: 'open', label: '打开课件' }];
  const actions: TaskAction[] = [];
  if (isOpenable(item)) actions.push({ kind: 'open', label: '打开已下载版本' });
  if (item.status === 'downloading') actions.push({ kind: 'pause', label: '暂停' });
  else if (item.status === 'verifying') actions.push({ kind: 'verifying', label: '校验中' });
  else {
    const label = item.status === 'failed' ? '重试' : item.status === 'update' ? '更新' : '继续';
    actions.push({ kind: 'start', label, disabled: !online });
  }
  return actions;
}

// --- open dialog ---

export type OpenState = 'opening' | 'ready' | 'corrupt' | 'missing' | 'retry';

// Failures of the cached file itself (gone, damaged, refused by the protected folder) lead to a
// new download; only the hand-over to the office program means a program is missing.
const k_corrupt_marks = ['不存在', '缓存目录', '重新下载', '课件缓存'];
// The protected folder's statuses for a file or folder that is not there.
const k_gone_statuses = ['0xc0000034', '0xc000003a'];

export function failureState(text: string): OpenState {
  return k_corrupt_marks.some((mark) => text.includes(mark)) ? 'corrupt' : 'missing';
}

// The text under the heading: the native text where it says something to the teacher, the
// plain explanation where it is only a status of the protected folder for a file that is gone.
export function failureDetail(text: string): string {
  const lower = text.toLowerCase();
  return k_gone_statuses.some((status) => lower.includes(status)) ? '' : text;
}

export function openTitle(state: OpenState): string {
  if (state === 'opening') return '正在打开课件';
  if (state === 'ready') return '打开课件';
  if (state === 'retry') return '重新下载课件';
  return '打开课件遇到问题';
}

export const k_state_texts: Readonly<Record<'missing' | 'corrupt' | 'retry', { readonly title: string; readonly text: string }>> = {
  missing: {
    title: '未找到课件打开程序',
    text: '未检测到对应的打开程序，请安装 WPS 或 Microsoft Office（Word / PowerPoint），或者手动选择打开方式。',
  },
  corrupt: { title: '课件文件不可用', text: '文件可能已损坏或不存在，请重新下载完整课件。' },
  retry: { title: '等待重新下载', text: '正在重新建立下载任务。' },
};

export function openBadgeStatus(state: OpenState): CoursewareStatus {
  if (state === 'opening') return 'verifying';
  if (state === 'ready') return 'ready';
  return 'failed';
}
