// Roster files in and out: an .xlsx workbook or a UTF-8 .csv file read into rows, and the
// template and export written as an .xlsx workbook. ExcelJS arrives through the lazy module
// table on first use, so the main module never carries it.
//
// Cell texts are made here rather than taken from ExcelJS's own `text`, which renders a
// formula's error result as "[object Object]": a name the roster rules would accept.
import type ExcelJS from 'exceljs';
import { saveDataFile } from '../ui/save-file';
import { parseDelimited, k_row_limit, type Rows } from './delimited';
import { failed, ok, type Outcome, type StudentDraft } from './rules';

export const k_file_limit_bytes = 5_242_880;
export const k_row_cell_limit = 51;
export const k_sheet_name = '学生名单';
export const k_template_name = '学生名单模板.xlsx';
export const k_workbook_type = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const k_header_fill = 'FF245B48';
export const k_header_font = 'FFFFFFFF';

export const k_msg_file_too_large = '名单文件请控制在 5 MB 以内。';
export const k_msg_file_type = '请选择 .xlsx 或 UTF-8 .csv 文件，也可直接粘贴 Excel 表格。';
export const k_msg_workbook_unreadable = '无法读取名单。请检查文件格式和行数，并重新保存为 .xlsx；每次最多 1000 名学生。';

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

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

// ExcelJS hands dates as the UTC instant of the sheet's serial day, so the UTC fields are the
// date the sheet shows.
function dateText(date: Date): string {
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getUTCFullYear()}-${twoDigits(date.getUTCMonth() + 1)}-${twoDigits(date.getUTCDate())}`;
}

export function cellText(value: unknown): string {
  if (value == null) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  if (typeof value === 'boolean') return value ? 'TRUE' : 'FALSE';
  if (value instanceof Date) return dateText(value);
  if (typeof value !== 'object') return '';
  const cell = value as Record<string, unknown>;
  if (Array.isArray(cell.richText)) {
    return cell.richText.map((run) => (typeof run?.text === 'string' ? run.text : '')).join('');
  }
  // A formula shows its cached result; it is never evaluated here.
  if ('formula' in cell || 'sharedFormula' in cell) return cellText(cell.result);
  if (typeof cell.error === 'string') return cell.error;
  if ('hyperlink' in cell || 'text' in cell) return cellText(cell.text);
  return '';
}

function sheetRows(sheet: ExcelJS.Worksheet): string[][] {
  const rows: string[][] = [];
  sheet.eachRow((row) => {
    const values = row.values as readonly unknown[];
    const width = Math.min(values.length - 1, k_row_cell_limit);
    const cells: string[] = [];
    for (let column = 1; column <= width; column += 1) cells.push(cellText(values[column]));
    rows.push(cells);
  });
  return rows;
}

async function readWorkbookRows(data: ArrayBuffer, load: SpreadsheetLoader): Promise<Outcome<Rows>> {
  try {
    const Excel = await library(load);
    const workbook = new Excel.Workbook();
    await workbook.xlsx.load(data);
    const sheet = workbook.worksheets[0];
    // Counted before any row is converted; rows holding only formatting do not count.
    if (sheet == null || sheet.actualRowCount > k_row_limit) return failed(k_msg_workbook_unreadable);
    return ok(sheetRows(sheet));
  } catch {
    return failed(k_msg_workbook_unreadable);
  }
}

export interface RosterFile {
  readonly name: string;
  readonly size: number;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export async function readRosterFile(file: RosterFile, load: SpreadsheetLoader): Promise<Outcome<Rows>> {
  if (file.size > k_file_limit_bytes) return failed(k_msg_file_too_large);
  const name = file.name.toLowerCase();
  if (name.endsWith('.csv')) return parseDelimited(await file.text());
  if (!name.endsWith('.xlsx')) return failed(k_msg_file_type);
  let data: ArrayBuffer;
  try {
    data = await file.arrayBuffer();
  } catch {
    return failed(k_msg_workbook_unreadable);
  }
  return readWorkbookRows(data, load);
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
