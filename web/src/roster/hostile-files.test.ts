// @vitest-environment node
// Roster files made to cost as much as a file of at most 5 MiB can: each ends in the text the
// teacher sees (the refusal of the file, or the roster rule the rows then break) without the
// reader ever holding the content the file claims or implies.
import { constants, deflateRawSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { buildStudents, detectColumns, k_msg_too_many_columns } from './columns';
import { k_msg_too_many_rows } from './delimited';
import { workerReader } from './read-in-worker';
import { k_msg_workbook_unreadable, readRosterBytes } from './roster-read';
import { k_msg_field_too_long } from './rules';
import { k_msg_file_too_large, readRosterFile } from './workbook';

const k_mib = 1024 * 1024;

// A piece of raw deflate that ends on a byte boundary without ending the stream, so pieces can
// be joined: one megabyte of repeated text compressed once stands for a thousand megabytes.
function piece(text: string): Buffer {
  return deflateRawSync(Buffer.from(text), { finishFlush: constants.Z_SYNC_FLUSH });
}
const k_end_of_stream = deflateRawSync(Buffer.alloc(0));

interface Part {
  readonly text?: string;
  readonly repeat?: { readonly text: string; readonly times: number };
}

interface Packed {
  readonly name: string;
  readonly data: Buffer;
  readonly size: number;
  readonly method: number;
}

// The parts deflated into one stream, with their true inflated size.
function deflated(name: string, parts: readonly Part[], declared?: number): Packed {
  const chunks: Buffer[] = [];
  let size = 0;
  for (const part of parts) {
    if (part.text != null) {
      chunks.push(piece(part.text));
      size += Buffer.byteLength(part.text);
    } else if (part.repeat != null) {
      const once = piece(part.repeat.text);
      for (let index = 0; index < part.repeat.times; index += 1) chunks.push(once);
      size += Buffer.byteLength(part.repeat.text) * part.repeat.times;
    }
  }
  chunks.push(k_end_of_stream);
  return { name, data: Buffer.concat(chunks), size: declared ?? size, method: 8 };
}

function stored(name: string, data: Buffer | string): Packed {
  const bytes = Buffer.from(data);
  return { name, data: bytes, size: bytes.byteLength, method: 0 };
}

// A zip archive; `sharing` adds directory entries that all point at the local data of the
// entry named `of`, the shape of a non-recursive zip bomb.
function archive(entries: readonly Packed[], sharing?: { of: string; names: readonly string[] }): Buffer {
  const locals: Buffer[] = [];
  const directory: Buffer[] = [];
  const offsets = new Map<string, number>();
  let offset = 0;
  const directoryEntry = (entry: Packed, name: string, at: number) => {
    const nameBytes = Buffer.from(name);
    const header = Buffer.alloc(46);
    header.writeUInt32LE(0x02014b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(20, 6);
    header.writeUInt16LE(0x800, 8);
    header.writeUInt16LE(entry.method, 10);
    header.writeUInt32LE(entry.data.byteLength, 20);
    header.writeUInt32LE(Math.min(entry.size, 0xfffffffe), 24);
    header.writeUInt16LE(nameBytes.byteLength, 28);
    header.writeUInt32LE(at, 42);
    directory.push(header, nameBytes);
  };
  for (const entry of entries) {
    const nameBytes = Buffer.from(entry.name);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    header.writeUInt16LE(20, 4);
    header.writeUInt16LE(0x800, 6);
    header.writeUInt16LE(entry.method, 8);
    header.writeUInt32LE(entry.data.byteLength, 18);
    header.writeUInt32LE(Math.min(entry.size, 0xfffffffe), 22);
    header.writeUInt16LE(nameBytes.byteLength, 26);
    locals.push(header, nameBytes, entry.data);
    offsets.set(entry.name, offset);
    directoryEntry(entry, entry.name, offset);
    offset += header.byteLength + nameBytes.byteLength + entry.data.byteLength;
  }
  if (sharing != null) {
    const shared = entries.find((entry) => entry.name === sharing.of)!;
    for (const name of sharing.names) directoryEntry(shared, name, offsets.get(sharing.of)!);
  }
  const directoryBytes = Buffer.concat(directory);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  const count = entries.length + (sharing?.names.length ?? 0);
  end.writeUInt16LE(count, 8);
  end.writeUInt16LE(count, 10);
  end.writeUInt32LE(directoryBytes.byteLength, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directoryBytes, end]);
}

const k_sheet_head = '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>';
const k_sheet_tail = '</sheetData></worksheet>';

// A workbook whose first sheet is `sheet`, with the parts every workbook has.
function workbook(sheet: Packed, extra: readonly Packed[] = [], sharing?: { of: string; names: readonly string[] }): Buffer {
  return archive(
    [
      stored('[Content_Types].xml', '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'),
      stored(
        'xl/workbook.xml',
        '<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="名单" sheetId="1" r:id="rId1"/></sheets></workbook>',
      ),
      stored(
        'xl/_rels/workbook.xml.rels',
        '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
      ),
      sheet,
      ...extra,
    ],
    sharing,
  );
}

const k_sheet = 'xl/worksheets/sheet1.xml';
const k_one_mib_of_x = 'x'.repeat(k_mib);
// Rows of one formatted, empty cell: nothing that counts as a row, so only size can stop them.
const k_formatted_rows = '<row r="2"><c r="A2" s="1"/></row>'.repeat(Math.floor(k_mib / 34));

function oneCellSheet(declared?: number): Packed {
  return deflated(k_sheet, [{ text: `${k_sheet_head}<row r="1"><c r="A1" t="inlineStr"><is><t>` }, { repeat: { text: k_one_mib_of_x, times: 300 } }, { text: `</t></is></c></row>${k_sheet_tail}` }], declared);
}

function formattedSheet(declared?: number): Packed {
  return deflated(k_sheet, [{ text: `${k_sheet_head}<row r="1"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c></row>` }, { repeat: { text: k_formatted_rows, times: 1024 } }, { text: k_sheet_tail }], declared);
}

// Rows without their number are numbered one after the other: 420,000 distinct one-cell rows
// in a few kilobytes.
function manyRowsSheet(): Packed {
  const rows = '<row><c r="A1"><v>1</v></c></row>';
  return deflated(k_sheet, [{ text: k_sheet_head }, { repeat: { text: rows.repeat(1000), times: 420 } }, { text: k_sheet_tail }]);
}

// An archive of archives of archives, each last one holding a stream that inflates to 100 MiB.
function nestedArchives(depth: number): Buffer {
  if (depth === 0) return archive([deflated('bomb.xml', [{ repeat: { text: k_one_mib_of_x, times: 100 } }])]);
  const inner = nestedArchives(depth - 1);
  return archive(Array.from({ length: 3 }, (_, index) => stored(`${depth}-${index}.zip`, inner)));
}

const sharedNames = Array.from({ length: 2000 }, (_, index) => `xl/worksheets/sheet${index + 2}.xml`);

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
    ['a single cell inflating to 300 MB, a smaller size declared', () => workbook(oneCellSheet(16 * k_mib - 1)), k_msg_workbook_unreadable],
    ['a sheet inflating to a gigabyte, its size declared', () => workbook(formattedSheet()), k_msg_workbook_unreadable],
    ['a sheet inflating to a gigabyte, 1 MiB declared', () => workbook(formattedSheet(k_mib)), k_msg_workbook_unreadable],
    ['a sheet one byte shorter than declared', () => workbook(deflated(k_sheet, [{ text: `${k_sheet_head}${k_sheet_tail}` }], 200)), k_msg_workbook_unreadable],
    ['420,000 one-cell rows', () => workbook(manyRowsSheet()), k_msg_workbook_unreadable],
    ['a sheet that is an archive of archives', () => workbook(stored(k_sheet, nestedArchives(3))), k_msg_workbook_unreadable],
    [
      'a thousand entries sharing one gigabyte stream with the sheet',
      () => workbook(formattedSheet(), [stored('xl/embeddings/nested.zip', nestedArchives(2))], { of: k_sheet, names: sharedNames }),
      k_msg_workbook_unreadable,
    ],
    ['an entry named twice', () => workbook(stored(k_sheet, `${k_sheet_head}${k_sheet_tail}`), [stored(k_sheet, `${k_sheet_head}${k_sheet_tail}`)]), k_msg_workbook_unreadable],
    ['a document type declaration', () => workbook(stored(k_sheet, `<!DOCTYPE x [<!ENTITY a "aaaa">]>${k_sheet_head}${k_sheet_tail}`)), k_msg_workbook_unreadable],
    ['CSV of 5 MiB in one line', () => Buffer.from('x'.repeat(5 * k_mib)), k_msg_field_too_long],
    ['CSV of 5 MiB of commas', () => Buffer.from(','.repeat(5 * k_mib - 1) + 'x'), k_msg_too_many_columns],
    ['CSV of 5 MiB of short lines', () => Buffer.from('王\n'.repeat(Math.floor((5 * k_mib) / 4))), k_msg_too_many_rows],
    ['a workbook of 5 MiB and one byte', () => workbook(stored(k_sheet, `${k_sheet_head}${' '.repeat(5 * k_mib)}${k_sheet_tail}`)), k_msg_file_too_large],
  ])('%s', async (name, make, expected) => {
    const data = make();
    const t0 = performance.now();
    expect(data.byteLength).toBeLessThanOrEqual(5 * k_mib + 2048);
    expect(await outcome(name.startsWith('CSV') ? '名单.csv' : '名单.xlsx', data)).toBe(expected);
    console.log('TIMING', name, data.byteLength, performance.now() - t0);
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
