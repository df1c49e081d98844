// Pasted spreadsheet text and .csv content as rows of trimmed cells. A tab anywhere makes the
// text tab-separated (what a spreadsheet puts on the clipboard), else commas separate. A
// quotation mark anywhere in a cell switches quoting and is dropped; two inside a quoted
// stretch stand for one.
//
// The text is read once, front to back, whatever it holds: whether a row has text is known from
// the characters as they pass, so a row of a hundred thousand blank cells costs no more than a
// hundred thousand characters of a name.
import { failed, ok, type Outcome } from './rules';

export const k_text_limit = 5_242_880;
export const k_row_limit = 1001;
// Cells kept of a row: one more than the column check allows, so that a wider row still fails
// it with its own message; the row's emptiness is judged on all its cells.
const k_row_cell_keep = 51;

export const k_msg_text_too_long = '名单内容请控制在 5 MB 以内。';
export const k_msg_text_empty = '请先粘贴名单或选择文件。';
export const k_msg_quote_unclosed = '表格引号未闭合，请检查 CSV 内容。';
export const k_msg_too_many_rows = '每次最多导入 1000 名学生。';

export type Rows = readonly (readonly string[])[];

const k_quote = 0x22;
const k_line_feed = 0x0a;
const k_return = 0x0d;

// The white space that trimming removes (the same set as /\s/).
function isBlank(code: number): boolean {
  if (code > 0x20 && code < 0xa0) return false;
  switch (code) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
      return true;
    default:
      return code >= 0x2000 && code <= 0x200a;
  }
}

// A kept cell's text before its last stretch, when quotation marks cut it into pieces. Pieces
// are joined a few hundred at a time, so a cell of a million quoted quotation marks is held as a
// few thousand strings rather than a million.
class CellPieces {
  private joined: string[] = [];
  private recent: string[] = [];

  add(piece: string): void {
    if (piece === '') return;
    this.recent.push(piece);
    if (this.recent.length >= 512) {
      this.joined.push(this.recent.join(''));
      this.recent = [];
    }
  }

  // The whole cell, ending in `last`; the pieces are cleared.
  take(last: string): string {
    if (this.joined.length === 0 && this.recent.length === 0) return last;
    this.recent.push(last);
    const text = this.joined.length === 0 ? this.recent.join('') : this.joined.join('') + this.recent.join('');
    this.clear();
    return text;
  }

  clear(): void {
    if (this.joined.length > 0) this.joined = [];
    if (this.recent.length > 0) this.recent = [];
  }
}

export function parseDelimited(input: string): Outcome<Rows> {
  if (input.length > k_text_limit) return failed(k_msg_text_too_long);
  const text = (input.charCodeAt(0) === 0xfeff ? input.slice(1) : input).trim();
  if (text === '') return failed(k_msg_text_empty);
  const delimiter = text.includes('\t') ? 0x09 : 0x2c;

  const rows: string[][] = [];
  let row: string[] = [];
  // Whether any character kept in the row's cells so far is not white space.
  let rowHasText = false;
  // Past the row limit the text is still read to its end (an unclosed quotation mark is
  // reported first) but no row is kept: 5 MiB of short lines cannot fill the memory.
  let overflow = false;
  // The cell so far: its pieces plus the stretch from `start` to the current character. Only
  // the cells a row keeps are put together.
  const pieces = new CellPieces();
  let start = 0;
  let quoted = false;
  const keeping = () => !overflow && row.length < k_row_cell_keep;
  const endCell = (at: number) => {
    if (keeping()) row.push(pieces.take(text.slice(start, at)).trim());
    else pieces.clear();
  };
  const endRow = () => {
    if (rowHasText) {
      if (rows.length < k_row_limit) rows.push(row);
      else overflow = true;
    }
    row = [];
    rowHasText = false;
  };
  const length = text.length;
  for (let at = 0; at < length; at += 1) {
    const code = text.charCodeAt(at);
    if (code === k_quote) {
      if (quoted && text.charCodeAt(at + 1) === k_quote) {
        // The first of the two is kept, the second dropped.
        if (keeping()) pieces.add(text.slice(start, at + 1));
        rowHasText = true;
        at += 1;
      } else {
        if (keeping()) pieces.add(text.slice(start, at));
        quoted = !quoted;
      }
      start = at + 1;
    } else if (quoted) {
      if (!rowHasText && !isBlank(code)) rowHasText = true;
    } else if (code === delimiter) {
      endCell(at);
      start = at + 1;
    } else if (code === k_line_feed || code === k_return) {
      endCell(at);
      endRow();
      if (code === k_return && text.charCodeAt(at + 1) === k_line_feed) at += 1;
      start = at + 1;
    } else if (!rowHasText && !isBlank(code)) {
      rowHasText = true;
    }
  }
  endCell(length);
  endRow();
  if (quoted) return failed(k_msg_quote_unclosed);
  if (overflow) return failed(k_msg_too_many_rows);
  return ok(rows);
}
