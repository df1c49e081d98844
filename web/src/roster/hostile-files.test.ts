// @vitest-environment node
// Roster files made to cost as much as a file of at most 5 MiB can: each ends in the text the
// teacher sees (the refusal of the file, or the roster rule the rows then break) without the
// reader ever holding the content the file claims or implies.
import { describe, expect, it } from 'vitest';
import {
  borderedRoster,
  deflated,
  formattedSheet,
  fullPartsWorkbook,
  k_mib,
  k_shared_names,
  k_sheet,
  k_sheet_head,
  k_sheet_tail,
  manyRowsSheet,
  nestedArchives,
  oneCellSheet,
  stored,
  widestRoster,
  workbook,
} from '../../tests/fakes/roster-files.mjs';
import { buildStudents, detectColumns, k_msg_too_many_columns } from './columns';
import { k_msg_too_many_rows } from './delimited';
import { workerReader } from './read-in-worker';
import { k_msg_workbook_unreadable, readRosterBytes } from './roster-read';
import { k_msg_field_too_long } from './rules';
import { k_msg_file_too_large, readRosterFile } from './workbook';
import { k_parts_limit, k_sheet_limit, k_styles_limit } from './xlsx-rows';

// The parts of `fullPartsWorkbook` are sized in units of 64 KiB.
const units = (bytes: number) => Math.floor(bytes / (64 * 1024));

// What the teacher ends with: the file's refusal, or the first rule its rows break.
async function outcome(name: string, data: Buffer): Promise<string> {
  const bytes = new Uint8Array(data);
  const read = await readRosterFile({ name, size: bytes.byteLength, arrayBuffer: async () => bytes.slice().buffer }, readRosterBytes);
  if (!read.ok) return read.error;
  const detected = detectColumns(read.value);
  if (!detected.ok) return detected.error;
  const built = buildStudents(read.value, detected.value.settings, detected.value.columns);
  return built.ok ? `${built.value.length} students` : built.error;
}

describe('hostile roster files', () => {
  it.each<[string, () => Buffer, string]>([
    ['a single cell inflating to 300 MB, its size declared', () => workbook(oneCellSheet()), k_msg_workbook_unreadable],
    ['a single cell inflating to 300 MB, a smaller size declared', () => workbook(oneCellSheet(k_sheet_limit - 1)), k_msg_workbook_unreadable],
    ['a sheet inflating to a gigabyte, its size declared', () => workbook(formattedSheet()), k_msg_workbook_unreadable],
    ['a sheet inflating to a gigabyte, 1 MiB declared', () => workbook(formattedSheet(k_mib)), k_msg_workbook_unreadable],
    ['a sheet one byte shorter than declared', () => workbook(deflated(k_sheet, [{ text: `${k_sheet_head}${k_sheet_tail}` }], 200)), k_msg_workbook_unreadable],
    [
      'a sheet, shared strings and styles each within their limits but too large together',
      () => fullPartsWorkbook({ sheet: units(k_sheet_limit) - 2, strings: 4, styles: units(k_styles_limit) - 2 }),
      k_msg_workbook_unreadable,
    ],
    ['420,000 one-cell rows', () => workbook(manyRowsSheet()), k_msg_workbook_unreadable],
    ['200,000 one-cell rows within the size limit', () => workbook(manyRowsSheet(200)), k_msg_workbook_unreadable],
    ['a sheet that is an archive of archives', () => workbook(stored(k_sheet, nestedArchives(3))), k_msg_workbook_unreadable],
    [
      'a thousand entries sharing one gigabyte stream with the sheet',
      () => workbook(formattedSheet(), [stored('xl/embeddings/nested.zip', nestedArchives(2))], { of: k_sheet, names: k_shared_names }),
      k_msg_workbook_unreadable,
    ],
    ['a cell longer than a sheet can hold', () => workbook(stored(k_sheet, `${k_sheet_head}<row r="1"><c r="A1" t="inlineStr"><is><t>${'x'.repeat(32_768)}</t></is></c></row>${k_sheet_tail}`)), k_msg_workbook_unreadable],
    ['an entry named twice', () => workbook(stored(k_sheet, `${k_sheet_head}${k_sheet_tail}`), [stored(k_sheet, `${k_sheet_head}${k_sheet_tail}`)]), k_msg_workbook_unreadable],
    ['a document type declaration', () => workbook(stored(k_sheet, `<!DOCTYPE x [<!ENTITY a "aaaa">]>${k_sheet_head}${k_sheet_tail}`)), k_msg_workbook_unreadable],
    ['CSV of 5 MiB in one line', () => Buffer.from('x'.repeat(5 * k_mib)), k_msg_field_too_long],
    ['CSV of 5 MiB of commas', () => Buffer.from(','.repeat(5 * k_mib - 1) + 'x'), k_msg_too_many_columns],
    ['CSV of 5 MiB of short lines', () => Buffer.from('王\n'.repeat(Math.floor((5 * k_mib) / 4))), k_msg_too_many_rows],
    ['a workbook of 5 MiB and one byte', () => workbook(stored(k_sheet, `${k_sheet_head}${' '.repeat(5 * k_mib)}${k_sheet_tail}`)), k_msg_file_too_large],
  ])('%s', async (name, make, expected) => {
    const data = make();
    expect(data.byteLength).toBeLessThanOrEqual(5 * k_mib + 2048);
    expect(await outcome(name.startsWith('CSV') ? '名单.csv' : '名单.xlsx', data)).toBe(expected);
  });

  it('reads a workbook whose parts come close to their limits', async () => {
    const parts = { sheet: units(k_parts_limit) / 2, strings: units(k_parts_limit) / 2 - 4, styles: 2 };
    const read = await readRosterBytes('xlsx', new Uint8Array(fullPartsWorkbook(parts)).buffer);
    expect(read).toEqual({ ok: true, value: [['x']] });
  });

  // Workbooks that meet every rule of an import, at its largest: every cell of a thousand rows
  // of fifty columns a different text, and formatting drawn far past the students.
  it.each<[string, () => Promise<Buffer>, string, number[]]>([
    ['1,000 students with an address in each of 48 further columns', widestRoster, '1000 students', [50]],
    ['45 students with borders drawn on A1:H20000', borderedRoster, '45 students', [2]],
  ])('reads %s', async (name, make, expected, widths) => {
    const data = await make();
    expect(data.byteLength).toBeLessThanOrEqual(5 * k_mib);
    expect(await outcome(`${name}.xlsx`, data)).toBe(expected);
    const read = await readRosterBytes('xlsx', new Uint8Array(data).buffer);
    expect(read.ok && [...new Set(read.value.map((row) => row.length))]).toEqual(widths);
  }, 60_000);

  it('keeps no more rows and cells of a long CSV text than the checks need', async () => {
    const wide = await readRosterBytes('csv', new TextEncoder().encode(`${','.repeat(5 * k_mib - 1)}x`).buffer);
    expect(wide.ok && wide.value.map((row) => row.length)).toEqual([51]);
    const rows = await readRosterBytes('csv', new TextEncoder().encode('王\n'.repeat(1002) + '"').buffer);
    // Past the row limit the text is still read to its end: the open quotation mark is reported.
    expect(rows).toEqual({ ok: false, error: '表格引号未闭合，请检查 CSV 内容。' });
  });

  it('reads a crafted workbook whose sheet holds the shapes writers use', async () => {
    const sheet = [
      k_sheet_head,
      '<row r="1" spans="1:3"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c><c r="B1" t="inlineStr"><is><r><t>学</t></r><r><rPr><b/></rPr><t>号</t></r></is></c></row>',
      '<!-- a comment --><row r="3"><c r="A3" t="str"><f>A1</f><v>王&amp;芳</v></c><c r="B3"><v>1.50</v></c></row>',
      '<row r="2"><c r="B2" s="0"/><c r="A2" t="inlineStr"><is><t><![CDATA[李<雷>]]></t></is></c><c r="B2" t="b"><v>1</v></c></row>',
      '<row r="4"><c r="A4" s="1"/></row>',
      k_sheet_tail,
    ].join('');
    const read = await readRosterBytes('xlsx', new Uint8Array(workbook(deflated(k_sheet, [{ text: sheet }]))).buffer);
    expect(read).toEqual({ ok: true, value: [['姓名', '学号'], ['李<雷>', 'TRUE'], ['王&芳', '1.5']] });
  });

  it('ends a read that outlives its budget or its dialog, and ends its worker', async () => {
    // A worker that never answers: what a read stuck in a runaway input looks like from outside.
    const ended: string[] = [];
    const silent = (why: string) => () =>
      ({ postMessage() {}, terminate: () => ended.push(why), onmessage: null, onerror: null, onmessageerror: null }) as unknown as Worker;
    expect(await workerReader(silent('budget'), 50)('xlsx', new ArrayBuffer(4))).toEqual({ ok: false, error: k_msg_workbook_unreadable });
    const controller = new AbortController();
    const reading = workerReader(silent('closed'), 60_000)('xlsx', new ArrayBuffer(4), controller.signal);
    controller.abort();
    expect(await reading).toEqual({ ok: false, error: k_msg_workbook_unreadable });
    expect(ended).toEqual(['budget', 'closed']);
  });
});
