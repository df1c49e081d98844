// The rows of a workbook's first worksheet, read from the .xlsx bytes under fixed bounds: the
// archive is checked before anything is inflated, each part the rows need (workbook, its
// relationships, the first sheet, the shared strings, the styles) is inflated under its own
// limit, the sheet is read as it inflates and given up as soon as it holds more value rows than
// an import may have, and a cell's text is bounded. Whatever a file of at most 5 MiB holds,
// reading it costs at most a few tens of megabytes and well under a second.
//
// The texts are the ones the sheet shows: a formula's kept result (never the formula), a
// number as written, a date-formatted number as its date, TRUE/FALSE, an error code, shared
// and inline strings with their rich runs joined. Rows holding only formatting do not count.
import { type Archive, type ArchiveEntry, entryText, openArchive } from './zip-archive';
import { XmlScanner, attribute, type XmlHandler } from './xml-scan';

export class WorkbookRefused extends Error {}

export const k_value_row_limit = 1001;
export const k_row_cell_limit = 51;
// Excel keeps at most 32,767 characters in a cell; the sheet's XML may spell each one as a
// "_xHHHH_" escape.
export const k_cell_text_limit = 32_767;
const k_cell_markup_limit = k_cell_text_limit * 7;
// All kept cell texts together, so that one long shared string used in every cell cannot
// multiply into gigabytes.
export const k_kept_text_limit = 4 * 1024 * 1024;
// Inflated sizes, from the largest roster an import takes: 1,001 rows (a header and 1,000
// students) of at most 51 cells read. Its cells take about 2 MB of sheet; a different text of
// about 20 characters in every cell (an address in each further column), 3 MB of shared
// strings. Borders a teacher draws over a print area of 8 columns and 20,000 rows take 4.4 MB
// of sheet. Each part may hold either with room to spare; together the parts read may hold
// about one such workbook, which keeps the worst read within a few times a valid one.
export const k_sheet_limit = 6 * 1024 * 1024;
export const k_shared_strings_limit = 6 * 1024 * 1024;
// About 15,000 cell formats; the styles are read only when a kept cell uses one.
export const k_styles_limit = 2 * 1024 * 1024;
export const k_workbook_part_limit = 1024 * 1024;
// All parts read, together.
export const k_parts_limit = 6 * 1024 * 1024;

const k_workbook_path = 'xl/workbook.xml';
const k_workbook_rels_path = 'xl/_rels/workbook.xml.rels';
const k_shared_strings_path = 'xl/sharedStrings.xml';
const k_styles_path = 'xl/styles.xml';
const k_sheet_path = /^xl\/worksheets\/sheet\d+\.xml$/;

// Built-in number formats that show a date or a time.
const k_date_formats = new Set([14, 15, 16, 17, 18, 19, 20, 21, 22, 45, 46, 47]);

function refuse(why: string): never {
  throw new WorkbookRefused(why);
}

function dateFormatCode(code: string): boolean {
  const bare = code.replace(/\[[^\]]*]/g, '').replace(/"[^"]*"/g, '');
  return /[ymdhMsb]/.test(bare);
}

// "_x000D_" and its kind stand for characters XML cannot hold.
function unescapeCharacters(text: string): string {
  return text.includes('_x') ? text.replace(/_x([0-9A-F]{4})_/g, (_whole, hex: string) => String.fromCharCode(parseInt(hex, 16))) : text;
}

// Formula string results pass through one more entity decoding, as the sheets we accepted
// before were read.
function decodeFormulaText(text: string): string {
  return text.replace(/&([a-z]*);/g, (whole) => ({ '&lt;': '<', '&gt;': '>', '&amp;': '&', '&apos;': "'", '&quot;': '"' })[whole] ?? whole);
}

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

// A sheet's serial day as the date it shows.
function serialDateText(serial: number, date1904: boolean): string {
  const date = new Date(Math.round((serial - 25569 + (date1904 ? 1462 : 0)) * 86_400_000));
  if (Number.isNaN(date.getTime())) return '';
  return `${date.getUTCFullYear()}-${twoDigits(date.getUTCMonth() + 1)}-${twoDigits(date.getUTCDate())}`;
}

function numberText(value: number): string {
  return Number.isFinite(value) ? String(value) : '';
}

class TextBudget {
  private used = 0;
  add(text: string): string {
    this.used += text.length;
    if (this.used > k_kept_text_limit) refuse('too much text');
    return text;
  }
}

// Collects text into a bounded string.
class CellText {
  private parts: string[] = [];
  private length = 0;
  started = false;
  add(text: string): void {
    this.started = true;
    this.length += text.length;
    if (this.length > k_cell_markup_limit) refuse('cell text too long');
    this.parts.push(text);
  }
  take(): string {
    this.started = false;
    if (this.parts.length === 0) return '';
    const text = this.parts.length === 1 ? this.parts[0]! : this.parts.join('');
    this.parts = [];
    this.length = 0;
    this.started = false;
    return text;
  }
}

function bounded(text: string): string {
  if (text.length > k_cell_text_limit) refuse('cell text too long');
  return text;
}

// The archive and what the parts read so far have left of their common limit.
interface Source {
  readonly archive: Archive;
  remaining: number;
}

async function readPart(source: Source, entry: ArchiveEntry, limit: number, handler: XmlHandler): Promise<void> {
  // The declared size is what inflation may reach (it stops past it), so it is counted up front.
  if (entry.size > source.remaining) refuse('parts too large together');
  source.remaining -= entry.size;
  const scanner = new XmlScanner(handler);
  for await (const piece of entryText(source.archive, entry, limit)) scanner.push(piece);
  scanner.finish();
}

function entry(archive: Archive, path: string): ArchiveEntry | undefined {
  return archive.entries.get(path);
}

// --- the workbook: which part is the first worksheet, and the date system ---

interface WorkbookFacts {
  readonly sheetIds: readonly string[];
  readonly date1904: boolean;
}

async function readWorkbook(source: Source): Promise<WorkbookFacts> {
  const part = entry(source.archive, k_workbook_path) ?? refuse('no workbook');
  const sheetIds: string[] = [];
  let date1904 = false;
  await readPart(source, part, k_workbook_part_limit, {
    open(name, tag) {
      if (name === 'workbookPr') date1904 = attribute(tag, 'date1904') === '1';
      else if (name === 'sheet') sheetIds.push(attribute(tag, 'r:id') ?? '');
    },
    close() {},
    text() {},
  });
  return { sheetIds, date1904 };
}

async function firstSheetPath(source: Source, sheetIds: readonly string[]): Promise<string> {
  const part = entry(source.archive, k_workbook_rels_path) ?? refuse('no workbook relationships');
  const targets = new Map<string, string>();
  await readPart(source, part, k_workbook_part_limit, {
    open(name, tag) {
      if (name !== 'Relationship') return;
      const id = attribute(tag, 'Id');
      const target = attribute(tag, 'Target');
      if (id != null && target != null && !targets.has(id)) targets.set(id, target);
    },
    close() {},
    text() {},
  });
  for (const id of sheetIds) {
    const target = targets.get(id);
    if (target == null) continue;
    const path = `xl/${target.replace(/^(\s|\/xl\/)+/, '')}`;
    // A chart sheet or a missing part is passed over, as before.
    if (k_sheet_path.test(path) && source.archive.entries.has(path)) return path;
  }
  return refuse('no worksheet');
}

// --- the cells of the first sheet, kept raw until the strings and styles are known ---

interface RawCell {
  readonly column: number;
  readonly type: string;
  readonly style: number;
  readonly formula: boolean;
  // Undefined: no value written. Runs: rich text of an inline string.
  readonly value: string | undefined;
  readonly runs: readonly string[] | undefined;
}

interface RawRow {
  readonly number: number;
  readonly cells: readonly RawCell[];
  readonly width: number;
}

// `r="…"` written first, as every writer does: read without the general attribute search.
function leadingNumber(attributes: string, name: string): number | undefined {
  if (!attributes.startsWith(` ${name}="`)) return undefined;
  let at = name.length + 3;
  let value = 0;
  for (let code = attributes.charCodeAt(at); code >= 0x30 && code <= 0x39; code = attributes.charCodeAt(at)) {
    value = value * 10 + code - 0x30;
    at += 1;
  }
  return attributes.charCodeAt(at) === 0x22 && at > name.length + 3 ? value : undefined;
}

// The column of a cell's reference; undefined when the cell has none.
function leadingColumn(attributes: string): number | undefined {
  if (attributes.startsWith(' r="')) {
    let column = 0;
    let at = 4;
    for (let code = attributes.charCodeAt(at); code >= 0x41 && code <= 0x5a && at < 7; code = attributes.charCodeAt(at)) {
      column = column * 26 + code - 0x40;
      at += 1;
    }
    const next = attributes.charCodeAt(at);
    if (column > 0 && column <= 16_384 && next >= 0x30 && next <= 0x39) return column;
  }
  const reference = attribute(attributes, 'r');
  return reference == null ? undefined : columnNumber(reference);
}

function columnNumber(reference: string): number {
  const letters = /^([A-Z]{1,3})[0-9]+$/.exec(reference)?.[1] ?? refuse('bad cell reference');
  let column = 0;
  for (const letter of letters) column = column * 26 + letter.charCodeAt(0) - 64;
  if (column > 16_384) refuse('bad cell reference');
  return column;
}

class SheetReader implements XmlHandler {
  readonly rows = new Map<number, RawRow>();
  private readonly kept = new TextBudget();
  readonly sharedUsed = new Set<number>();
  readonly styleUsed = new Set<number>();
  private inData = false;
  private rowNumber = 0;
  private cells: RawCell[] = [];
  private width = 0;
  private column = 0;
  private cell: { column: number; attributes: string; formula: boolean } | undefined;
  private target: 'value' | 'formula' | 'run' | undefined;
  private inRun = false;
  private readonly valueText = new CellText();
  private readonly runText = new CellText();
  private runs: string[] | undefined;
  private runsLength = 0;
  private formulaText = false;

  open(name: string, tag: string, selfClosing: boolean): void {
    if (name === 'sheetData') {
      this.inData = true;
      return;
    }
    if (!this.inData) return;
    switch (name) {
      case 'row': {
        const number = leadingNumber(tag, 'r') ?? parseInt(attribute(tag, 'r') ?? '', 10);
        this.rowNumber = Number.isInteger(number) && number > 0 ? number : this.rowNumber + 1;
        this.cells = [];
        this.width = 0;
        this.column = 0;
        return;
      }
      case 'c': {
        // Most cells of a large sheet are formatting only: their other attributes are read
        // only once the cell turns out to hold a value.
        const column = leadingColumn(tag);
        this.column = column ?? (this.column > 0 ? this.column + 1 : refuse('cell without reference'));
        if (selfClosing) {
          this.cell = undefined;
          return;
        }
        this.cell = { column: this.column, attributes: tag, formula: false };
        this.valueText.take();
        this.runs = undefined;
        this.runsLength = 0;
        this.formulaText = false;
        return;
      }
      case 'f':
        if (this.cell == null) return;
        // A shared formula's other cells carry only the sharing attributes.
        if (attribute(tag, 't')) this.cell.formula = true;
        this.target = 'formula';
        return;
      case 'v':
        if (this.cell != null) this.target = 'value';
        return;
      case 'r':
        if (this.cell == null) return;
        this.inRun = true;
        this.runText.take();
        return;
      case 't':
        if (this.cell != null) this.target = this.inRun ? 'run' : 'value';
        return;
      default:
    }
  }

  text(text: string): void {
    if (this.target === 'value') {
      if (this.runs == null) this.valueText.add(text);
    } else if (this.target === 'run') {
      this.runText.add(text);
    } else if (this.target === 'formula' && text !== '') {
      this.formulaText = true;
    }
  }

  close(name: string): void {
    if (!this.inData) return;
    switch (name) {
      case 'sheetData':
        this.inData = false;
        return;
      case 'f':
      case 'v':
      case 't':
        this.target = undefined;
        return;
      case 'r':
        if (!this.inRun) return;
        this.inRun = false;
        this.runs ??= [];
        {
          const run = bounded(unescapeCharacters(this.runText.take()));
          this.runsLength += run.length;
          if (this.runsLength > k_cell_text_limit) refuse('cell text too long');
          this.runs.push(run);
        }
        return;
      case 'c':
        this.endCell();
        return;
      case 'row':
        this.endRow();
        return;
      default:
    }
  }

  private endCell(): void {
    const cell = this.cell;
    if (cell == null) return;
    this.cell = undefined;
    this.target = undefined;
    this.inRun = false;
    const formula = cell.formula || this.formulaText;
    const value = this.valueText.started ? this.valueText.take() : undefined;
    const runs = this.runs;
    // Only a value or a formula makes a cell count; an empty cell with a style is formatting.
    if (!formula && value === undefined && runs === undefined) return;
    this.width = Math.max(this.width, cell.column);
    if (cell.column > k_row_cell_limit) return;
    this.kept.add(value ?? '');
    for (const run of runs ?? []) this.kept.add(run);
    const type = attribute(cell.attributes, 't') ?? '';
    const styleNumber = parseInt(attribute(cell.attributes, 's') ?? '', 10);
    const style = Number.isInteger(styleNumber) ? styleNumber : 0;
    if (type === 's' && !formula && value !== undefined) this.sharedUsed.add(parseInt(value, 10));
    this.styleUsed.add(style);
    this.cells.push({ column: cell.column, type, style, formula, value, runs });
  }

  private endRow(): void {
    if (this.width === 0) {
      this.rows.delete(this.rowNumber);
      return;
    }
    this.rows.set(this.rowNumber, { number: this.rowNumber, cells: this.cells, width: this.width });
    // Given up here: no later part of the sheet can make it importable.
    if (this.rows.size > k_value_row_limit) refuse('too many rows');
    this.cells = [];
    this.width = 0;
  }
}

// --- shared strings and styles, only those the kept cells use ---

// Ends a part's reading once everything needed from it is known.
class PartDone extends Error {}

async function readSharedStrings(source: Source, used: ReadonlySet<number>): Promise<Map<number, string>> {
  const strings = new Map<number, string>();
  if (used.size === 0) return strings;
  const part = entry(source.archive, k_shared_strings_path) ?? refuse('no shared strings');
  // The strings after the last one used are never read.
  let last = -1;
  for (const index of used) last = Math.max(last, index);
  let index = -1;
  let wanted = false;
  let depth = 0;
  let inPhonetic = false;
  let target = false;
  let plain: string | undefined;
  let runs = '';
  const text = new CellText();
  try {
    await readPart(source, part, k_shared_strings_limit, {
      open(name) {
        if (name === 'si') {
          index += 1;
          if (index > last) throw new PartDone();
          wanted = used.has(index);
          plain = undefined;
          runs = '';
          depth = 0;
        } else if (!wanted) {
          return;
        } else if (name === 'rPh') {
          inPhonetic = true;
        } else if (name === 'r') {
          depth += 1;
        } else if (name === 't' && !inPhonetic) {
          target = true;
          text.take();
        }
      },
      text(piece) {
        if (target) text.add(piece);
      },
      close(name) {
        if (!wanted) return;
        if (name === 'rPh') {
          inPhonetic = false;
        } else if (name === 't' && target) {
          target = false;
          const value = bounded(unescapeCharacters(text.take()));
          if (depth > 0) runs = bounded(runs + value);
          else plain = value;
        } else if (name === 'r') {
          depth = Math.max(0, depth - 1);
        } else if (name === 'si') {
          strings.set(index, plain ?? runs);
          wanted = false;
        }
      },
    });
  } catch (failure) {
    if (!(failure instanceof PartDone)) throw failure;
  }
  for (const index of used) if (!strings.has(index)) refuse('missing shared string');
  return strings;
}

// The style numbers whose number format shows a date.
async function readDateStyles(source: Source, used: ReadonlySet<number>): Promise<Set<number>> {
  const dates = new Set<number>();
  if (![...used].some((style) => style > 0)) return dates;
  const part = entry(source.archive, k_styles_path);
  if (part == null) return dates;
  const codes = new Map<number, string>();
  const formats: number[] = [];
  let inCellFormats = false;
  let inFormats = false;
  await readPart(source, part, k_styles_limit, {
    open(name, tag) {
      if (name === 'numFmts') {
        inFormats = true;
      } else if (name === 'numFmt' && inFormats) {
        const id = parseInt(attribute(tag, 'numFmtId') ?? '', 10);
        if (Number.isInteger(id)) codes.set(id, attribute(tag, 'formatCode') ?? '');
      } else if (name === 'cellXfs') {
        inCellFormats = true;
      } else if (name === 'xf' && inCellFormats) {
        formats.push(parseInt(attribute(tag, 'numFmtId') ?? '', 10));
      }
    },
    close(name) {
      if (name === 'cellXfs') inCellFormats = false;
      else if (name === 'numFmts') inFormats = false;
    },
    text() {},
  });
  for (const style of used) {
    const format = formats[style];
    // Style 0 and format 0 are never dates.
    if (style === 0 || format == null || !format) continue;
    const code = codes.get(format);
    if (code ? dateFormatCode(code) : k_date_formats.has(format)) dates.add(style);
  }
  return dates;
}

// --- from raw cells to the texts shown ---

function cellText(cell: RawCell, strings: ReadonlyMap<number, string>, dates: ReadonlySet<number>, date1904: boolean): string {
  const isDate = dates.has(cell.style);
  const value = cell.value;
  if (cell.formula) {
    if (value === undefined || value === '') return '';
    if (cell.type === 'str') return isDate ? serialDateText(Number(decodeFormulaText(value)), date1904) : decodeFormulaText(value);
    if (cell.type === 'b') return isDate ? serialDateText(parseInt(value, 10) !== 0 ? 1 : 0, date1904) : parseInt(value, 10) !== 0 ? 'TRUE' : 'FALSE';
    if (cell.type === 'e') return isDate ? '' : value;
    return isDate ? serialDateText(parseFloat(value), date1904) : numberText(parseFloat(value));
  }
  if (cell.runs !== undefined) {
    return cell.type === 'inlineStr' ? cell.runs.join('') : '';
  }
  switch (cell.type) {
    case 's':
      return strings.get(parseInt(value ?? '', 10)) ?? refuse('missing shared string');
    case 'str':
      return decodeFormulaText(value ?? '');
    case 'inlineStr':
      return value ?? '';
    case 'b':
      return parseInt(value ?? '', 10) !== 0 ? 'TRUE' : 'FALSE';
    case 'e':
      return value ?? '';
    default: {
      const number = parseFloat(value ?? '');
      return isDate ? serialDateText(number, date1904) : numberText(number);
    }
  }
}

export async function readWorkbookRows(bytes: Uint8Array): Promise<string[][]> {
  const source: Source = { archive: openArchive(bytes), remaining: k_parts_limit };
  const workbook = await readWorkbook(source);
  const sheetPath = await firstSheetPath(source, workbook.sheetIds);
  const sheet = new SheetReader();
  await readPart(source, source.archive.entries.get(sheetPath)!, k_sheet_limit, sheet);
  const strings = await readSharedStrings(source, sheet.sharedUsed);
  const dates = await readDateStyles(source, sheet.styleUsed);
  const budget = new TextBudget();
  const ordered = [...sheet.rows.values()].sort((a, b) => a.number - b.number);
  return ordered.map((row) => {
    const texts: string[] = Array.from({ length: Math.min(row.width, k_row_cell_limit) }, () => '');
    for (const cell of row.cells) texts[cell.column - 1] = budget.add(bounded(cellText(cell, strings, dates, workbook.date1904)));
    return texts;
  });
}
