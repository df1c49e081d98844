// A small pull reader for the XML parts of a workbook, fed in pieces as they are inflated. It
// knows elements, attributes, text, character references, comments and CDATA; a document type
// declaration is refused (a workbook never has one). It holds at most one unfinished tag
// between pieces, and a tag longer than any a workbook writes is refused, so its memory stays
// small whatever the input.

export class XmlRefused extends Error {}

export interface XmlHandler {
  // `attributes`: the start tag's text after its name.
  open(name: string, attributes: string, selfClosing: boolean): void;
  close(name: string): void;
  // Text with its references already decoded; one run of text may arrive in several calls.
  text(text: string): void;
}

export const k_tag_limit = 65_536;

const k_named: Readonly<Record<string, string>> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function refuse(why: string): never {
  throw new XmlRefused(why);
}

export function decodeReferences(raw: string): string {
  if (!raw.includes('&')) return raw;
  return raw.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, body: string) => {
    if (body.startsWith('#')) {
      const code = body[1] === 'x' ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return code >= 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return k_named[body] ?? whole;
  });
}

function isSpace(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d;
}

// The value of one attribute in a start tag's text, decoded; undefined when absent.
export function attribute(attributes: string, name: string): string | undefined {
  let from = 0;
  for (;;) {
    const at = attributes.indexOf(name, from);
    if (at < 0) return undefined;
    from = at + name.length;
    // The name must stand alone: "r" must not match inside "spans" or "xr:uid".
    if (!isSpace(attributes.charCodeAt(at - 1))) continue;
    let cursor = from;
    while (isSpace(attributes.charCodeAt(cursor))) cursor += 1;
    if (attributes.charCodeAt(cursor) !== 0x3d) continue;
    cursor += 1;
    while (isSpace(attributes.charCodeAt(cursor))) cursor += 1;
    const quote = attributes[cursor];
    if (quote !== '"' && quote !== "'") return undefined;
    const close = attributes.indexOf(quote, cursor + 1);
    if (close < 0) return undefined;
    return decodeReferences(attributes.slice(cursor + 1, close));
  }
}

export class XmlScanner {
  // Unprocessed input: an unfinished tag, or the tail of a text that may end in a reference.
  private pending = '';
  // Open elements; text outside the root element means this is no XML part of a workbook.
  private depth = 0;
  private rooted = false;

  constructor(private readonly handler: XmlHandler) {}

  push(piece: string): void {
    const input = this.pending + piece;
    this.pending = '';
    const quotes = new QuoteFinder(input);
    let at = 0;
    for (;;) {
      const open = input.indexOf('<', at);
      if (open < 0) {
        this.emitText(input, at, input.length, false);
        return;
      }
      if (open > at) this.emitText(input, at, open, true);
      const end = tagEnd(input, open, quotes);
      if (end < 0) {
        // Comments and CDATA count as tags here: a workbook writes neither at any length.
        if (input.length - open > k_tag_limit) refuse('tag too long');
        this.pending = input.slice(open);
        return;
      }
      this.tag(input, open, end);
      at = end;
    }
  }

  finish(): void {
    if (this.pending.trim() !== '' || this.depth !== 0 || !this.rooted) refuse('unfinished document');
  }

  private emit(text: string): void {
    if (this.depth === 0) {
      if (text.trim() !== '') refuse('text outside the root element');
      return;
    }
    this.handler.text(text);
  }

  // Text from `from` to `to`; when more may follow, a trailing reference cut in half waits.
  private emitText(input: string, from: number, to: number, complete: boolean): void {
    let stop = to;
    if (!complete) {
      const amp = input.lastIndexOf('&', to - 1);
      if (amp >= from && input.indexOf(';', amp) < 0 && to - amp <= 12) stop = amp;
    }
    if (stop > from) this.emit(decodeReferences(input.slice(from, stop)));
    if (stop < to) this.pending = input.slice(stop, to);
  }

  private tag(input: string, open: number, end: number): void {
    if (end - open > k_tag_limit) refuse('tag too long');
    const second = input.charCodeAt(open + 1);
    if (second === 0x21) {
      // "<!": a comment, CDATA, or a document type declaration.
      if (input.startsWith('<![CDATA[', open)) this.emit(input.slice(open + 9, end - 3));
      else if (!input.startsWith('<!--', open)) refuse('document type declaration');
      return;
    }
    if (second === 0x3f) return;
    if (second === 0x2f) {
      if (this.depth === 0) refuse('unbalanced element');
      this.depth -= 1;
      this.handler.close(input.slice(open + 2, nameEnd(input, open + 2, end - 1)));
      return;
    }
    const selfClosing = input.charCodeAt(end - 2) === 0x2f;
    const last = selfClosing ? end - 2 : end - 1;
    const after = nameEnd(input, open + 1, last);
    if (after === open + 1) refuse('empty tag name');
    const name = input.slice(open + 1, after);
    if (this.depth === 0 && this.rooted) refuse('second root element');
    this.rooted = true;
    if (!selfClosing) this.depth += 1;
    // The attributes, with the space before them, so that each name stands after a space.
    this.handler.open(name, after < last ? input.slice(after, last) : '', selfClosing);
    if (selfClosing) this.handler.close(name);
  }
}

function nameEnd(input: string, from: number, to: number): number {
  let at = from;
  while (at < to) {
    const code = input.charCodeAt(at);
    if (code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d || code === 0x2f) break;
    at += 1;
  }
  return at;
}

// The next quotation marks of one input, remembered as the search moves forward, so that
// finding the end of every tag stays linear in the input however its quotes are spread.
class QuoteFinder {
  private double = -2;
  private single = -2;

  constructor(private readonly input: string) {}

  // The first quotation mark at or after `from`, or −1.
  next(from: number): number {
    if (this.double !== -1 && this.double < from) this.double = this.input.indexOf('"', from);
    if (this.single !== -1 && this.single < from) this.single = this.input.indexOf("'", from);
    if (this.double < 0) return this.single;
    if (this.single < 0) return this.double;
    return Math.min(this.double, this.single);
  }
}

// The index just past the tag that begins at `open`, or −1 when it is not complete yet.
function tagEnd(input: string, open: number, quotes: QuoteFinder): number {
  if (input.startsWith('<!--', open)) {
    const close = input.indexOf('-->', open + 4);
    return close < 0 ? -1 : close + 3;
  }
  if (input.startsWith('<![CDATA[', open)) {
    const close = input.indexOf(']]>', open + 9);
    return close < 0 ? -1 : close + 3;
  }
  // A quoted attribute value may hold ">".
  let end = input.indexOf('>', open + 1);
  let at = open + 1;
  while (end >= 0) {
    const quote = quotes.next(at);
    if (quote < 0 || quote > end) return end + 1;
    const close = input.indexOf(input[quote]!, quote + 1);
    if (close < 0) return -1;
    if (close > end) end = input.indexOf('>', close + 1);
    at = close + 1;
  }
  return -1;
}
