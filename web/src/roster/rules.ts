// The student record of a roster and the rules every roster change must pass, with the column
// patterns that decide which columns of an import may hold names and numbers. Pure: no storage,
// no network. Lengths count UTF-16 code units, as the service counts them.

export interface Student {
  readonly id: string;
  readonly name: string;
  // Class-internal number; empty when none.
  readonly number: string;
  // Group number as text; empty when none.
  readonly group: string;
  readonly active: boolean;
  // Fields the service sent in a form this page cannot read (an object, a list, a flag), with
  // what was sent. They read as empty here; a save the teacher did not fill them in sends them
  // back as they came, never an empty text in their place.
  readonly unread?: Readonly<Partial<Record<StudentField, unknown>>>;
}

export type StudentField = 'name' | 'number' | 'group';

// What the rules look at; an import's rows have no id yet.
export interface StudentDraft {
  readonly name: string;
  readonly number?: string | undefined;
  readonly group?: string | undefined;
}

export type Outcome<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: string };

export function ok<T>(value: T): Outcome<T> {
  return { ok: true, value };
}

export function failed<T>(error: string): Outcome<T> {
  return { ok: false, error };
}

export const k_roster_limit = 1000;
export const k_name_max = 30;
export const k_number_max = 24;
export const k_group_max = 30;

export const k_msg_roster_too_long = '每班名单最多支持 1000 条，请检查导入范围。';
export const k_msg_name_empty = '学生姓名不能为空。';
export const k_msg_field_too_long = '姓名或小组最多 30 字，学号最多 24 字。';

export function duplicateNumberMessage(number: string): string {
  return `学号 ${number} 重复，请核对后保存。`;
}

export function ambiguousNameMessage(name: string): string {
  return `有多位“${name}”，请填写不同学号以便区分。`;
}

export function studentLabel(student: StudentDraft): string {
  const number = student.number ?? '';
  return number !== '' ? `${student.name}（${number}号）` : student.name;
}

// The first rule a list breaks: its message, and the student (by position) and field at fault
// when one student breaks it; null when the list passes. Active and inactive students count alike.
export interface RosterFault {
  readonly message: string;
  readonly index: number | null;
  readonly field: StudentField | null;
}

// `kept` names the fields that go out as the service sent them, which no rule can judge here.
export function rosterFault(students: readonly StudentDraft[], kept: (index: number, field: StudentField) => boolean = () => false): RosterFault | null {
  if (students.length > k_roster_limit) return { message: k_msg_roster_too_long, index: null, field: null };
  const numbers = new Set<string>();
  for (const [index, student] of students.entries()) {
    const name = student.name.trim();
    const number = student.number ?? '';
    if (name === '' && !kept(index, 'name')) return { message: k_msg_name_empty, index, field: 'name' };
    if (student.name.length > k_name_max || number.length > k_number_max || (student.group ?? '').length > k_group_max) {
      const field = student.name.length > k_name_max ? 'name' : number.length > k_number_max ? 'number' : 'group';
      return { message: k_msg_field_too_long, index, field };
    }
    if (number !== '') {
      if (numbers.has(number)) return { message: duplicateNumberMessage(number), index, field: 'number' };
      numbers.add(number);
    }
  }
  const byName = new Map<string, { count: number; unnumbered: boolean }>();
  for (const [index, student] of students.entries()) {
    if (kept(index, 'name')) continue;
    const seen = byName.get(student.name) ?? { count: 0, unnumbered: false };
    const unnumbered = (student.number ?? '') === '' && !kept(index, 'number');
    byName.set(student.name, { count: seen.count + 1, unnumbered: seen.unnumbered || unnumbered });
  }
  for (const [name, seen] of byName) {
    if (seen.count > 1 && seen.unnumbered) return { message: ambiguousNameMessage(name), index: null, field: null };
  }
  return null;
}

// The first rule the list breaks, or '' when it passes.
export function rosterError(students: readonly StudentDraft[]): string {
  return rosterFault(students)?.message ?? '';
}

// A field the service sent: text, or a finite number shown as its text; absent reads as empty.
// Anything else is unreadable (null).
function text(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return value === undefined || value === null ? '' : null;
}

// The students of a stored roster as records; entries that are not objects are skipped.
export function readStudents(list: readonly unknown[]): Student[] {
  const students: Student[] = [];
  for (const entry of list) {
    if (entry === null || typeof entry !== 'object') continue;
    const raw = entry as Record<string, unknown>;
    const fields = { name: text(raw.name), number: text(raw.number), group: text(raw.group) };
    const unread: Partial<Record<StudentField, unknown>> = {};
    for (const field of ['name', 'number', 'group'] as const) if (fields[field] === null) unread[field] = raw[field];
    students.push({
      id: text(raw.id) ?? '',
      name: fields.name ?? '',
      number: fields.number ?? '',
      group: fields.group ?? '',
      active: raw.active !== false,
      ...(Object.keys(unread).length > 0 ? { unread } : {}),
    });
  }
  return students;
}

// --- column patterns (applied to trimmed header texts) ---

const k_name_headers = new Set(['姓名', '学生姓名', '学生名字', 'name', 'student_name']);
const k_number_headers = new Set(['班内编号', '班内学号', '学号', '编号', 'student_number']);
const k_sensitive_parts = [
  '手机', '电话', '身份证', '证件', '住址', '地址', '出生', '生日', '年龄', '性别', '家长', '监护', '健康', '疾病',
  '人脸', '头像', '定位', '邮箱', '小组', '组别', 'phone', 'idcard', 'address', 'birth', 'age', 'gender', 'parent',
  'guardian', 'email', 'group',
];

export function isNameHeader(header: string): boolean {
  return k_name_headers.has(header.trim().toLowerCase());
}

export function isNumberHeader(header: string): boolean {
  return k_number_headers.has(header.trim().toLowerCase());
}

export function isSensitiveHeader(header: string): boolean {
  const lower = header.trim().toLowerCase();
  return k_sensitive_parts.some((part) => lower.includes(part));
}

export type ImportMode = 'add' | 'replace';

export function importLabel(mode: ImportMode, count: number): string {
  return `${mode === 'add' ? '导入新增' : '替换'}名单：${count} 人`;
}
