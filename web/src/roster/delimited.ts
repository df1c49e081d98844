// Pasted spreadsheet text and .csv content as rows of trimmed cells. A tab anywhere makes the
// text tab-separated (what a spreadsheet puts on the clipboard), else commas separate. A
// quotation mark anywhere in a cell switches quoting and is dropped; two inside a quoted
// stretch stand for one.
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

const k_non_space = /\S/g;

// Whether text[from, to) holds anything but white space, without copying it.
function hasText(text: string, from: number, to: number): boolean {
  if (from >= to) return false;
  k_non_space.lastIndex = from;
  const found = k_non_space.exec(text);
  return found != null && found.index < to;
}

export function parseDelimited(input: string): Outcome<Rows> {
  if (input.length > k_text_limit) return failed(k_msg_text_too_long);
  const text = (input.charCodeAt(0) === 0xfeff ? input.slice(1) : input).trim();
  if (text === '') return failed(k_msg_text_empty);
  const delimiter = text.includes('\t') ? 0x09 : 0x2c;

  const rows: string[][] = [];
  let row: string[] = [];
  let rowHasText = false;
  // Past the row limit the text is still read to its end (an unclosed quotation mark is
  // reported first) but no row is kept: 5 MiB of short lines cannot fill the memory.
  let overflow = false;
  // The cell so far: finished pieces plus the stretch from `start` to the current character.
  let pieces = '';
  let start = 0;
  let quoted = false;
  const endCell = (at: number) => {
    if (!overflow && row.length < k_row_cell_keep) {
      const cell = (pieces + text.slice(start, at)).trim();
      rowHasText ||= cell !== '';
      row.push(cell);
    } else if (!overflow && !rowHasText) {
      rowHasText = pieces.trim() !== '' || hasText(text, start, at);
    }
    pieces = '';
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
      pieces += text.slice(start, at);
      if (quoted && text.charCodeAt(at + 1) === k_quote) {
        pieces += '"';
        at += 1;
      } else {
        quoted = !quoted;
      }
      start = at + 1;
    } else if (quoted) {
      continue;
    } else if (code === delimiter) {
      endCell(at);
      start = at + 1;
    } else if (code === k_line_feed || code === k_return) {
      endCell(at);
      endRow();
      if (code === k_return && text.charCodeAt(at + 1) === k_line_feed) at += 1;
      start = at + 1;
    }
  }
  endCell(length);
  endRow();
  if (quoted) return failed(k_msg_quote_unclosed);
  if (overflow) return failed(k_msg_too_many_rows);
  return ok(rows);
}
