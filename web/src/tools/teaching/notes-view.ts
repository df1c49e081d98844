// What the memo and plan list shows: the tabs with their counts, the class filter and the
// search, and the class a plan names (a class the teacher has left keeps its stored name).
import type { JoinedClass } from './operations';

export type NoteItem = Readonly<Record<string, unknown>> & { readonly id: string; readonly title: string };
export type NotesKind = 'memo' | 'plan';

export const k_left_class_mark = '（已退出）';
export const k_all = 'all';

export const k_tabs: Readonly<Record<NotesKind, readonly (readonly [string, string])[]>> = {
  memo: [
    [k_all, '全部事项'],
    ['open', '待完成'],
    ['done', '已完成'],
  ],
  plan: [
    [k_all, '全部计划'],
    ['draft', '待开始'],
    ['active', '进行中'],
    ['done', '已完成'],
  ],
};

export const k_status_labels: Readonly<Record<string, string>> = { draft: '待开始', active: '进行中', done: '已完成' };

export function inTab(item: NoteItem, kind: NotesKind, tab: string): boolean {
  if (tab === k_all) return true;
  if (kind === 'memo') return (item.done === true) === (tab === 'done');
  return item.status === tab;
}

export function tabCounts(items: readonly NoteItem[], kind: NotesKind): Record<string, number> {
  return Object.fromEntries(k_tabs[kind].map(([tab]) => [tab, items.filter((item) => inTab(item, kind, tab)).length]));
}

export function classLabel(item: NoteItem, classes: readonly JoinedClass[]): string {
  const joined = classes.find((entry) => entry.id === item.classId);
  return joined != null ? joined.name : `${String(item.className ?? '')}${k_left_class_mark}`;
}

// "全部班级" first (the empty id), then every joined class and every class a plan names.
export function classOptions(items: readonly NoteItem[], classes: readonly JoinedClass[]): JoinedClass[] {
  const out = classes.map((entry) => ({ ...entry }));
  for (const item of items) {
    if (typeof item.classId !== 'string' || item.classId === '' || out.some((entry) => entry.id === item.classId)) continue;
    out.push({ id: item.classId, name: classLabel(item, classes) });
  }
  return out;
}

export interface NotesFilter {
  readonly tab: string;
  readonly classId: string;
  readonly search: string;
}

export const k_no_filter: NotesFilter = { tab: k_all, classId: '', search: '' };

// The search keeps items whose title, content and class name, joined, contain the text.
export function filterNotes(items: readonly NoteItem[], kind: NotesKind, filter: NotesFilter, classes: readonly JoinedClass[]): NoteItem[] {
  const needle = filter.search.trim().toLowerCase();
  return items.filter((item) => {
    if (!inTab(item, kind, filter.tab)) return false;
    if (kind === 'plan' && filter.classId !== '' && item.classId !== filter.classId) return false;
    if (needle === '') return true;
    const className = kind === 'plan' ? classLabel(item, classes) : '';
    return `${item.title}${String(item.content ?? '')}${className}`.toLowerCase().includes(needle);
  });
}

export function overdue(item: NoteItem, today: string): boolean {
  return item.done !== true && typeof item.dueDate === 'string' && item.dueDate !== '' && item.dueDate < today;
}
