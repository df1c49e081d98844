// @vitest-environment node
import ExcelJS from 'exceljs';
import { describe, expect, it } from 'vitest';
import { buildStudents, detectColumns, k_msg_too_many_columns } from './columns';
import { k_msg_field_too_long } from './rules';
import {
  k_msg_file_too_large,
  k_msg_file_type,
  k_msg_workbook_unreadable,
  readRosterFile,
  writeRosterWorkbook,
  type RosterFile,
} from './workbook';
import { readRosterBytes } from './roster-read';

const load = () => import('exceljs');
const readOnThread = readRosterBytes;

function fileOf(name: string, data: Uint8Array | string, size?: number): RosterFile {
  const bytes = typeof data === 'string' ? new TextEncoder().encode(data) : data;
  return {
    name,
    size: size ?? bytes.byteLength,
    arrayBuffer: async () => bytes.slice().buffer,
  };
}

async function workbookFile(fill: (sheet: ExcelJS.Worksheet) => void, name = '名单.xlsx'): Promise<RosterFile> {
  const workbook = new ExcelJS.Workbook();
  fill(workbook.addWorksheet('第一页'));
  workbook.addWorksheet('第二页').addRow(['不读这一页']);
  return fileOf(name, new Uint8Array(await workbook.xlsx.writeBuffer()));
}

async function rowsOf(file: RosterFile): Promise<readonly (readonly string[])[]> {
  const read = await readRosterFile(file, readOnThread);
  if (!read.ok) throw new Error(read.error);
  return read.value;
}

describe('cell texts', () => {
  // Each value written by ExcelJS into A1 of a workbook, read back as the text the sheet shows.
  it.each<[string, ExcelJS.CellValue, string]>([
    ['a formula error result', { formula: '1/0', result: { error: '#DIV/0!' } }, '#DIV/0!'],
    ['a formula with a cached result', { formula: 'A1&"x"', result: '王芳x' }, '王芳x'],
    ['a formula without a cached result', { formula: 'A1' }, ''],
    ['a number formula result', { formula: 'B2', result: 7 }, '7'],
    ['an error cell', { error: '#N/A' }, '#N/A'],
    ['rich text', { richText: [{ text: '王' }, { font: { bold: true }, text: '芳' }] }, '王芳'],
    ['a hyperlink', { text: '李雷', hyperlink: 'https://example.invalid/' }, '李雷'],
    ['a date', new Date(Date.UTC(2026, 0, 5)), '2026-01-05'],
    ['a number', 7, '7'],
    ['a fraction', 0.1, '0.1'],
    ['a boolean', true, 'TRUE'],
    ['markup characters', '<王&芳> "01"', '<王&芳> "01"'],
    ['a line break', '王\r\n芳', '王\r\n芳'],
  ])('%s', async (_name, value, expected) => {
    const rows = await rowsOf(await workbookFile((sheet) => (sheet.getCell('A1').value = value)));
    expect(rows).toEqual([[expected]]);
  });
})

describe('reading roster files', () => {
  it('reads the first worksheet with our own cell texts', async () => {
    const file = await workbookFile((sheet) => {
      sheet.addRow(['姓名', '学号', '生日']);
      sheet.addRow([{ formula: '1/0', result: { error: '#DIV/0!' } }, '01', new Date(Date.UTC(2015, 8, 1))]);
      sheet.addRow([{ richText: [{ text: '王' }, { text: '芳' }] }, { text: '02', hyperlink: 'https://example.invalid/' }]);
    });
    expect(await rowsOf(file)).toEqual([
      ['姓名', '学号', '生日'],
      ['#DIV/0!', '01', '2015-09-01'],
      ['王芳', '02'],
    ]);
  });

  it('takes 1,001 value rows, refuses 1,002, and does not count rows holding only formatting', async () => {
    const sheetOf = (values: number) =>
      workbookFile((sheet) => {
        sheet.addRow(['姓名']);
        for (let index = 1; index < values; index += 1) sheet.addRow([`学生${index}`]);
        for (let index = values + 1; index <= values + 50; index += 1) sheet.getRow(index).getCell(1).fill = { type: 'pattern', pattern: 'solid', fgColor: { argb: 'FFFF0000' } };
      });
    const rows = await rowsOf(await sheetOf(1001));
    const detected = detectColumns(rows);
    if (!detected.ok) throw new Error(detected.error);
    const built = buildStudents(rows, detected.value.settings, detected.value.columns);
    expect(built.ok && built.value.length).toBe(1000);
    expect(await readRosterFile(await sheetOf(1002), readOnThread)).toEqual({ ok: false, error: k_msg_workbook_unreadable });
  });

  it('keeps 51 cells of a row, so a sheet wider than 50 columns meets the column check', async () => {
    const rows = await rowsOf(await workbookFile((sheet) => sheet.addRow(Array.from({ length: 60 }, (_, index) => `c${index}`))));
    expect(rows[0]).toHaveLength(51);
    expect(detectColumns(rows)).toEqual({ ok: false, error: k_msg_too_many_columns });
  });

  it('passes a 32,767-character cell to the rules, which refuse it', async () => {
    const rows = await rowsOf(await workbookFile((sheet) => sheet.addRow(['x'.repeat(32_767)])));
    const detected = detectColumns(rows);
    if (!detected.ok) throw new Error(detected.error);
    expect(buildStudents(rows, detected.value.settings, detected.value.columns)).toEqual({ ok: false, error: k_msg_field_too_long });
  });

  it.each<[string, () => Promise<RosterFile>, string]>([
    ['5,242,881 bytes', async () => fileOf('名单.xlsx', new Uint8Array(4), 5_242_881), k_msg_file_too_large],
    ['an .xls file', async () => fileOf('名单.xls', new Uint8Array(4)), k_msg_file_type],
    ['a file without extension', async () => fileOf('名单', '姓名\n王芳'), k_msg_file_type],
    ['not a zip', async () => fileOf('名单.XLSX', 'not a workbook'), k_msg_workbook_unreadable],
    [
      'a workbook without a worksheet',
      async () => fileOf('名单.xlsx', new Uint8Array(await new ExcelJS.Workbook().xlsx.writeBuffer())),
      k_msg_workbook_unreadable,
    ],
  ])('refuses %s', async (_name, make, expected) => {
    expect(await readRosterFile(await make(), readOnThread)).toEqual({ ok: false, error: expected });
  });

  it('reads a .csv file as UTF-8 delimited text', async () => {
    expect(await rowsOf(fileOf('名单.CSV', '\uFEFF姓名,学号\r\n王芳,01\r\n'))).toEqual([
      ['姓名', '学号'],
      ['王芳', '01'],
    ]);
  });
});

describe('writing roster workbooks', () => {
  async function reopen(blob: Blob): Promise<ExcelJS.Worksheet> {
    const workbook = new ExcelJS.Workbook();
    await workbook.xlsx.load(await blob.arrayBuffer());
    expect(workbook.worksheets).toHaveLength(1);
    return workbook.worksheets[0]!;
  }

  it('writes a styled header, numbers as text and names as plain strings', async () => {
    const blob = await writeRosterWorkbook(
      [
        { name: '=HYPERLINK("https://example.invalid","点我")', number: '01', group: '2' },
        { name: '李雷', number: '', group: '' },
      ],
      load,
    );
    expect(blob.type).toBe('application/vnd.openxmlformats-officedocument.spreadsheetml.sheet');
    const sheet = await reopen(blob);
    expect(sheet.name).toBe('学生名单');
    expect(sheet.getRow(1).values).toEqual([undefined, '姓名', '班内编号', '小组（历史资料）']);
    for (const column of [1, 2, 3]) {
      const cell = sheet.getRow(1).getCell(column);
      expect(cell.font).toMatchObject({ bold: true, color: { argb: 'FFFFFFFF' } });
      expect(cell.fill).toMatchObject({ type: 'pattern', pattern: 'solid', fgColor: { argb: 'FF245B48' } });
      expect(sheet.getColumn(column).width).toBe(20);
    }
    const first = sheet.getRow(2);
    expect(first.getCell(1).type).toBe(ExcelJS.ValueType.String);
    expect(first.getCell(1).value).toBe('=HYPERLINK("https://example.invalid","点我")');
    expect(first.getCell(2).value).toBe('01');
    expect(first.getCell(2).numFmt).toBe('@');
    expect(sheet.getRow(3).getCell(2).numFmt).toBe('@');
    expect(first.getCell(3).value).toBe('2');
  });

  it('leaves out the group column when nobody has a group', async () => {
    const sheet = await reopen(await writeRosterWorkbook([{ name: '王芳', number: '01' }], load));
    expect(sheet.getRow(1).values).toEqual([undefined, '姓名', '班内编号']);
    expect(sheet.columnCount).toBe(2);
  });
});
