// The students page's rules: which students a search and status show, the selection, the
// group number of the edit dialog, and the texts of the footer. Pure.
import type { Student } from '../../roster/rules';

export type StatusChoice = 'active' | 'inactive' | 'all';

export const k_msg_group = '请输入整数小组编号，留空表示未分组。';
export const k_saved_notice = '班级名单已保存，同班教师将看到更新';
export const k_erased_notice = '学生信息已删除，联网设备将同步清理';

export const k_label_add = '添加学生';
export const k_label_edit = '修改学生';
export const k_label_deactivate = '停用学生';
export const k_label_reactivate = '恢复学生';
export const k_label_clear = '清空班级名单';

export function filterStudents(students: readonly Student[], search: string, status: StatusChoice): Student[] {
  const needle = search.trim().toLowerCase();
  return students.filter((student) => {
    if (status === 'active' && !student.active) return false;
    if (status === 'inactive' && student.active) return false;
    if (needle === '') return true;
    return `${student.name} ${student.number} ${student.group}`.toLowerCase().includes(needle);
  });
}

// A field the service sent in a form this page cannot read is listed with these in its place,
// never as if it were empty.
export const k_name_unread = '姓名无法读取';
export const k_field_unread = '无法读取';

export function shownName(student: Student): string {
  return student.name === '' && student.unread != null && 'name' in student.unread ? k_name_unread : student.name;
}

export function shownField(student: Student, field: 'number' | 'group', empty: string): string {
  if (student[field] !== '') return student[field];
  return student.unread != null && field in student.unread ? k_field_unread : empty;
}

export function avatarText(name: string): string {
  return [...name].slice(-2).join('');
}

// The stored group of an edit: '' for none, else the integer without leading zeros. An
// unchanged value is kept as it is, so an older group such as "A组" survives an edit.
export function groupOf(input: string, previous: string | null): { readonly group: string } | { readonly error: string } {
  if (previous != null && input === previous) return { group: previous };
  const text = input.normalize('NFKC').trim();
  if (text === '') return { group: '' };
  if (!/^[0-9]+$/.test(text)) return { error: k_msg_group };
  const value = Number(text);
  if (!Number.isSafeInteger(value)) return { error: k_msg_group };
  return { group: String(value) };
}

// The selection keeps only students that are active in the current roster.
export function keepActive(selected: ReadonlySet<string>, students: readonly Student[]): Set<string> {
  const active = new Set(students.filter((student) => student.active).map((student) => student.id));
  return new Set([...selected].filter((id) => active.has(id)));
}

export interface HeaderSelection {
  readonly checked: boolean;
  readonly disabled: boolean;
}

export function headerSelection(listed: readonly Student[], selected: ReadonlySet<string>): HeaderSelection {
  const active = listed.filter((student) => student.active);
  return { checked: active.length > 0 && active.every((student) => selected.has(student.id)), disabled: active.length === 0 };
}

// Pressing the header box selects every active student of the filtered list, across pages,
// or takes them all out when they were all in.
export function toggleAll(listed: readonly Student[], selected: ReadonlySet<string>): Set<string> {
  const active = listed.filter((student) => student.active).map((student) => student.id);
  const next = new Set(selected);
  if (active.length > 0 && active.every((id) => next.has(id))) for (const id of active) next.delete(id);
  else for (const id of active) next.add(id);
  return next;
}

export function statusLabel(status: StatusChoice, activeCount: number): string {
  if (status === 'active') return `在班学生（${activeCount}）`;
  return status === 'inactive' ? '已停用学生' : '全部学生';
}
