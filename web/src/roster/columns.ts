// Which columns of imported rows hold the names and numbers. Only the name and a number column
// the teacher picks are ever read; a column whose header looks like personal data (phone,
// address, parents…) cannot be picked at all.
import type { Rows } from './delimited';
import {
  failed,
  isNameHeader,
  isNumberHeader,
  isSensitiveHeader,
  ok,
  rosterError,
  type Outcome,
  type StudentDraft,
} from './rules';

export const k_column_limit = 50;
export const k_header_label_max = 30;

export const k_msg_no_rows = '文件中没有学生名单。';
export const k_msg_too_many_columns = '名单请限制在 50 列以内，并移除无关资料。';
export const k_msg_name_column = '请选择用于学生姓名的列，非必要信息列不能导入。';
export const k_msg_number_column = '请重新选择班内编号列，或选择不导入编号。';
export const k_msg_header_only = '名单只有表头，没有学生数据。';

export interface ImportSettings {
  readonly hasHeader: boolean;
  // −1: none chosen.
  readonly nameColumn: number;
  // −1: numbers are not imported.
  readonly numberColumn: number;
}

export interface ColumnDescription {
  readonly index: number;
  readonly label: string;
  readonly excluded: boolean;
}

export interface DetectedColumns {
  readonly settings: ImportSettings;
  readonly columns: readonly ColumnDescription[];
}

function widest(rows: Rows): number {
  let width = 0;
  for (const row of rows) width = Math.max(width, row.length);
  return width;
}

export function describeColumns(rows: Rows, hasHeader: boolean): Outcome<ColumnDescription[]> {
  const width = widest(rows);
  if (width > k_column_limit) return failed(k_msg_too_many_columns);
  const header = hasHeader ? (rows[0] ?? []) : [];
  const columns: ColumnDescription[] = [];
  for (let index = 0; index < width; index += 1) {
    const text = (header[index] ?? '').trim();
    const label = text !== '' ? `第 ${index + 1} 列（${text.slice(0, k_header_label_max)}）` : `第 ${index + 1} 列`;
    columns.push({ index, label, excluded: hasHeader && isSensitiveHeader(text) });
  }
  return ok(columns);
}

export function detectColumns(rows: Rows): Outcome<DetectedColumns> {
  const first = rows[0];
  if (first == null) return failed(k_msg_no_rows);
  const hasHeader = first.some((cell) => isNameHeader(cell) || isNumberHeader(cell) || isSensitiveHeader(cell));
  const nameColumn = hasHeader ? first.findIndex((cell) => isNameHeader(cell)) : first.length === 1 ? 0 : -1;
  const columns = describeColumns(rows, hasHeader);
  if (!columns.ok) return columns;
  return ok({ settings: { hasHeader, nameColumn, numberColumn: -1 }, columns: columns.value });
}

function importable(columns: readonly ColumnDescription[], index: number): boolean {
  return Number.isInteger(index) && index >= 0 && columns.some((column) => column.index === index && !column.excluded);
}

export function buildStudents(rows: Rows, settings: ImportSettings, columns: readonly ColumnDescription[]): Outcome<StudentDraft[]> {
  const { nameColumn, numberColumn } = settings;
  if (!importable(columns, nameColumn)) return failed(k_msg_name_column);
  if (numberColumn !== -1 && (numberColumn === nameColumn || !importable(columns, numberColumn))) return failed(k_msg_number_column);
  const data = (settings.hasHeader ? rows.slice(1) : rows).filter((row) => row.some((cell) => cell.trim() !== ''));
  if (data.length === 0) return failed(k_msg_header_only);
  const students = data.map((row) => ({
    name: (row[nameColumn] ?? '').trim(),
    number: numberColumn === -1 ? '' : (row[numberColumn] ?? '').trim(),
  }));
  const error = rosterError(students);
  return error !== '' ? failed(error) : ok(students);
}
