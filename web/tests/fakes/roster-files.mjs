// Roster files made at test time to cost as much as a file of at most 5 MiB can: archives whose
// entries inflate far past what they declare or past any sane size, sheets of 420,000 rows in a
// few kilobytes, archives of archives and directory entries sharing one stream. Used by the
// reader's unit tests, the import page test and the roster-file benchmark.
import { constants, deflateRawSync } from 'node:zlib';

export const k_mib = 1024 * 1024;

// A piece of raw deflate that ends on a byte boundary without ending the stream, so pieces can
// be joined: one megabyte of repeated text compressed once stands for a thousand megabytes.
function piece(text) {
  return deflateRawSync(Buffer.from(text), { finishFlush: constants.Z_SYNC_FLUSH });
}
const k_end_of_stream = deflateRawSync(Buffer.alloc(0));

// The parts deflated into one stream, with their true inflated size.
export function deflated(name, parts, declared) {
  const chunks = [];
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

export function stored(name, data) {
  const bytes = Buffer.from(data);
  return { name, data: bytes, size: bytes.byteLength, method: 0 };
}

// The fields a local header and its directory entry share, from `at` on: version needed, UTF-8
// names, method, sizes (a size past 32 bits is written as the largest that is not the ZIP64 mark)
// and the name's length.
function writeCommonFields(header, at, entry, nameBytes) {
  header.writeUInt16LE(20, at);
  header.writeUInt16LE(0x800, at + 2);
  header.writeUInt16LE(entry.method, at + 4);
  header.writeUInt32LE(entry.data.byteLength, at + 14);
  header.writeUInt32LE(Math.min(entry.size, 0xfffffffe), at + 18);
  header.writeUInt16LE(nameBytes.byteLength, at + 22);
}

// A zip archive; `sharing` adds directory entries that all point at the local data of the
// entry named `of`, the shape of a non-recursive zip bomb.
export function archive(entries, sharing) {
  const locals = [];
  const directory = [];
  const offsets = new Map();
  let offset = 0;
  const directoryEntry = (entry, name, at) => {
    const nameBytes = Buffer.from(name);
    const header = Buffer.alloc(46);
    header.writeUInt32LE(0x02014b50, 0);
    header.writeUInt16LE(20, 4);
    writeCommonFields(header, 6, entry, nameBytes);
    header.writeUInt32LE(at, 42);
    directory.push(header, nameBytes);
  };
  for (const entry of entries) {
    const nameBytes = Buffer.from(entry.name);
    const header = Buffer.alloc(30);
    header.writeUInt32LE(0x04034b50, 0);
    writeCommonFields(header, 4, entry, nameBytes);
    locals.push(header, nameBytes, entry.data);
    offsets.set(entry.name, offset);
    directoryEntry(entry, entry.name, offset);
    offset += header.byteLength + nameBytes.byteLength + entry.data.byteLength;
  }
  if (sharing != null) {
    const shared = entries.find((entry) => entry.name === sharing.of);
    for (const name of sharing.names) directoryEntry(shared, name, offsets.get(sharing.of));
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

export const k_sheet_head = '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>';
export const k_sheet_tail = '</sheetData></worksheet>';

// A workbook whose first sheet is `sheet`, with the parts every workbook has.
export function workbook(sheet, extra = [], sharing) {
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

export const k_sheet = 'xl/worksheets/sheet1.xml';
const k_one_mib_of_x = 'x'.repeat(k_mib);
// Rows of one formatted, empty cell: nothing that counts as a row, so only size can stop them.
const k_formatted_rows = '<row r="2"><c r="A2" s="1"/></row>'.repeat(Math.floor(k_mib / 34));

export function oneCellSheet(declared) {
  return deflated(k_sheet, [{ text: `${k_sheet_head}<row r="1"><c r="A1" t="inlineStr"><is><t>` }, { repeat: { text: k_one_mib_of_x, times: 300 } }, { text: `</t></is></c></row>${k_sheet_tail}` }], declared);
}

export function formattedSheet(declared, megabytes = 1024) {
  return deflated(k_sheet, [{ text: `${k_sheet_head}<row r="1"><c r="A1" t="inlineStr"><is><t>姓名</t></is></c></row>` }, { repeat: { text: k_formatted_rows, times: megabytes } }, { text: k_sheet_tail }], declared);
}

// Rows without their number are numbered one after the other: 420,000 distinct one-cell rows
// (by default) in a few kilobytes.
export function manyRowsSheet(thousands = 420) {
  const rows = '<row><c r="A1"><v>1</v></c></row>';
  return deflated(k_sheet, [{ text: k_sheet_head }, { repeat: { text: rows.repeat(1000), times: thousands } }, { text: k_sheet_tail }]);
}

// An archive of archives of archives, each last one holding a stream that inflates to 100 MiB.
export function nestedArchives(depth) {
  if (depth === 0) return archive([deflated('bomb.xml', [{ repeat: { text: k_one_mib_of_x, times: 100 } }])]);
  const inner = nestedArchives(depth - 1);
  return archive(Array.from({ length: 3 }, (_, index) => stored(`${depth}-${index}.zip`, inner)));
}

export const k_shared_names = Array.from({ length: 2000 }, (_, index) => `xl/worksheets/sheet${index + 2}.xml`);


// A workbook whose sheet, shared strings and styles come to about the sizes asked for (in
// units of 64 KiB): one cell that uses all three (the last of the strings, so all are read), the
// rest formatting and strings no cell shows.
export function fullPartsWorkbook({ sheet, strings, styles }) {
  const unit = 64 * 1024;
  const fill = (text) => text.repeat(Math.floor(unit / Buffer.byteLength(text)));
  const xf = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>';
  const last = strings * Math.floor(unit / Buffer.byteLength('<si><t>x</t></si>'));
  return workbook(
    deflated(k_sheet, [
      { text: `${k_sheet_head}<row r="1"><c r="A1" s="1" t="s"><v>${last}</v></c></row>` },
      { repeat: { text: fill('<row r="2"><c r="A2" s="1"/></row>'), times: sheet } },
      { text: k_sheet_tail },
    ]),
    [
      deflated('xl/sharedStrings.xml', [
        { text: '<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>姓名</t></si>' },
        { repeat: { text: fill('<si><t>x</t></si>'), times: strings } },
        { text: '</sst>' },
      ]),
      deflated('xl/styles.xml', [
        { text: `<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><cellXfs>${xf}<xf numFmtId="14"/>` },
        { repeat: { text: fill(xf), times: styles } },
        { text: '</cellXfs></styleSheet>' },
      ]),
    ],
  );
}

// The largest rosters a teacher makes, written by a spreadsheet library as a teacher's program
// writes them: 1,000 students with 48 further columns holding a different address of about 20
// characters in each cell, and 45 students with thin borders drawn over the print area A1:H20000.
async function writtenWorkbook(fill) {
  const { default: ExcelJS } = await import('exceljs');
  const book = new ExcelJS.Workbook();
  fill(book.addWorksheet('学生名单'));
  return Buffer.from(await book.xlsx.writeBuffer());
}

export function widestRoster() {
  return writtenWorkbook((sheet) => {
    sheet.addRow(['姓名', '学号', ...Array.from({ length: 48 }, (_, column) => `备注${column + 1}`)]);
    for (let student = 0; student < 1000; student += 1) {
      const addresses = Array.from({ length: 48 }, (_, column) => `北京市海淀区中关村大街${String(student * 48 + column).padStart(6, '0')}号院`);
      sheet.addRow([`学生${student}`, String(student + 1).padStart(4, '0'), ...addresses]);
    }
  });
}

export function borderedRoster() {
  return writtenWorkbook((sheet) => {
    sheet.addRow(['姓名', '学号']);
    for (let student = 0; student < 45; student += 1) sheet.addRow([`学生${student}`, String(student + 1).padStart(2, '0')]);
    const thin = { style: 'thin' };
    for (let row = 1; row <= 20_000; row += 1) {
      for (let column = 1; column <= 8; column += 1) sheet.getCell(row, column).border = { top: thin, left: thin, bottom: thin, right: thin };
    }
  });
}
