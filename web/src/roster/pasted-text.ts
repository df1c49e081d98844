// A pasted text too large for the text area: kept aside, whole, with what the dialog says of it.
//
// WebKit lays out a text area line by line and cell by cell: a million blank lines held the
// window for over a minute and took hundreds of megabytes, and a text at the paste limit up to
// three minutes and gigabytes. Past `k_paste_shown_limit` characters or `k_paste_shown_lines`
// lines the dialog therefore keeps the text here and shows its size instead; "选择导入列" reads
// it whole as it reads the text area's. The text is kept as the text area would have held it:
// its line breaks made line feeds, so that a quoted cell reads the same either way.
import { k_msg_text_too_long, k_text_limit } from './delimited';
import { failed, ok, type Outcome } from './rules';

// The largest text the text area is asked to hold: 32,768 characters in at most 2,048 lines.
// WebKit spends about 40 microseconds and 500 bytes on each line of a text area (a million blank
// lines: 42 s and 550 MB), and wraps a long line into many: 2,048 blank lines or one line of
// 32,768 characters is laid out in a fraction of a second. A roster of 1,000 students with a
// header and a number column (about 1,000 lines of 15,000 characters) still shows as text.
export const k_paste_shown_limit = 32_768;
export const k_paste_shown_lines = 2_048;

export interface HeldText {
  readonly text: string;
  readonly lines: number;
}

// Line breaks as a text area keeps them: a carriage return, alone or before a line feed, becomes
// one line feed. A text without carriage returns is answered as it is.
export function withLineFeeds(text: string): string {
  if (text.indexOf('\r') < 0) return text;
  // One pass into a buffer of code units: replacing millions of matches with a regular
  // expression or joining millions of pieces takes seconds. (The decoder would replace a lone
  // surrogate; a clipboard's text arrives as UTF-8, which cannot carry one.)
  const units = new Uint16Array(text.length);
  let filled = 0;
  for (let at = 0; at < text.length; at += 1) {
    let unit = text.charCodeAt(at);
    if (unit === 0x0d) {
      unit = 0x0a;
      if (text.charCodeAt(at + 1) === 0x0a) at += 1;
    }
    units[filled] = unit;
    filled += 1;
  }
  return new TextDecoder('utf-16le').decode(units.subarray(0, filled));
}

// The lines of a text whose breaks are line feeds; a last line without a break counts too.
export function lineCount(text: string): number {
  if (text === '') return 0;
  let lines = 0;
  for (let at = text.indexOf('\n'); at >= 0; at = text.indexOf('\n', at + 1)) lines += 1;
  return text.endsWith('\n') ? lines : lines + 1;
}

// Whether an edit of the text area brought text in from outside it (a paste, a drop, a
// middle-button paste), as the browser names the edit. Keys, an input method, deletion and undo
// are the teacher's own editing: the text area keeps them whatever their length, since taking
// it away mid-typing would drop the keys that follow.
export function broughtIn(inputType: string | undefined): boolean {
  return inputType != null && inputType.startsWith('insertFrom');
}

// The text area's content once `added` replaces its selection from `start` to `end`: left to the
// text area (null) while it stays within what the text area is asked to hold, else kept aside;
// past the paste limit it is refused as "选择导入列" would refuse it.
export function pasteInto(current: string, start: number, end: number, added: string): Outcome<HeldText | null> {
  // Each line break shrinks by one unit at most: a text this long stays too long.
  if (current.length - (end - start) + added.length > 2 * k_text_limit) return failed(k_msg_text_too_long);
  const text = withLineFeeds(current.slice(0, start) + added + current.slice(end));
  if (text.length > k_text_limit) return failed(k_msg_text_too_long);
  const lines = lineCount(text);
  if (text.length <= k_paste_shown_limit && lines <= k_paste_shown_lines) return ok(null);
  return ok({ text, lines });
}
