// Roster files in and out: a chosen .xlsx workbook or UTF-8 .csv file checked and handed to a
// reader (read-in-worker.ts, bounded by xlsx-rows.ts), and the template and export written as
// an .xlsx workbook. ExcelJS, which writes them, arrives through the lazy module table on first
// use, so the main module never carries it.
import type ExcelJS from 'exceljs';
import { saveDataFile } from '../ui/save-file';
import type { Rows } from './delimited';
import type { RosterReader } from './read-in-worker';
import { k_msg_workbook_unreadable } from './roster-read';
import { failed, type Outcome, type StudentDraft } from './rules';

export { k_msg_workbook_unreadable } from './roster-read';

export const k_file_limit_bytes = 5_242_880;
export const k_sheet_name = '学生名单';
export const k_template_name = '学生名单模板.xlsx';
export const k_workbook_type = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const k_header_fill = 'FF245B48';
export const k_header_font = 'FFFFFFFF';

export const k_msg_file_too_large = '名单文件请控制在 5 MB 以内。';
export const k_msg_file_type = '请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。';

export const k_template_students: readonly StudentDraft[] = [
  { name: '示例学生甲', number: '01' },
  { name: '示例学生乙', number: '02' },
];

export type SpreadsheetLoader = () => Promise<unknown>;
type Library = typeof ExcelJS;

async function library(load: SpreadsheetLoader): Promise<Library> {
  const loaded = (await load()) as { default?: Library } & Library;
  return loaded.default ?? loaded;
}

export interface RosterFile {
  readonly name: string;
  readonly size: number;
  arrayBuffer(): Promise<ArrayBuffer>;
}

// `read` turns the bytes into rows: in the page, a worker (read-in-worker.ts); `signal` ends a
// read whose result nobody waits for any more.
export async function readRosterFile(file: RosterFile, read: RosterReader, signal?: AbortSignal): Promise<Outcome<Rows>> {
  if (file.size > k_file_limit_bytes) return failed(k_msg_file_too_large);
  const name = file.name.toLowerCase();
  const kind = name.endsWith('.csv') ? 'csv' : name.endsWith('.xlsx') ? 'xlsx' : undefined;
  if (kind == null) return failed(k_msg_file_type);
  let data: ArrayBuffer;
  try {
    data = await file.arrayBuffer();
  } catch {
    return failed(k_msg_workbook_unreadable);
  }
  if (data.byteLength > k_file_limit_bytes) return failed(k_msg_file_too_large);
  return read(kind, data, signal);
}

export async function writeRosterWorkbook(students: readonly StudentDraft[], load: SpreadsheetLoader): Promise<Blob> {
  const Excel = await library(load);
  const workbook = new Excel.Workbook();
  const sheet = workbook.addWorksheet(k_sheet_name);
  const grouped = students.some((student) => (student.group ?? '') !== '');
  sheet.columns = [
    { header: '姓名', key: 'name', width: 20 },
    { header: '班内编号', key: 'number', width: 20, style: { numFmt: '@' } },
    ...(grouped ? [{ header: '小组（历史资料）', key: 'group', width: 20 }] : []),
  ];
  for (const student of students) {
    // Plain strings throughout: a name such as "=HYPERLINK(…)" stays text, "01" keeps its zero.
    const row = sheet.addRow(
      grouped
        ? { name: student.name, number: student.number ?? '', group: student.group ?? '' }
        : { name: student.name, number: student.number ?? '' },
    );
    row.getCell(2).numFmt = '@';
  }
  const header = sheet.getRow(1);
  header.eachCell((cell) => {
    cell.font = { bold: true, color: { argb: k_header_font } };
    cell.fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: k_header_fill } };
  });
  const buffer = await workbook.xlsx.writeBuffer();
  return new Blob([buffer as ArrayBuffer], { type: k_workbook_type });
}

export async function downloadRosterWorkbook(
  students: readonly StudentDraft[],
  load: SpreadsheetLoader,
  fileName: string = k_template_name,
): Promise<void> {
  saveDataFile(await writeRosterWorkbook(students, load), fileName);
}

export function exportFileName(className: string): string {
  return `${className}-学生名单.xlsx`;
}
