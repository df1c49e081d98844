// The event-stream reader of the teacher channel. The browser's EventSource cannot send an
// Authorization header, so the stream is read from a streamed fetch and cut into blocks here.

export interface StreamBlock {
  readonly type: string;
  readonly id: string | null;
  readonly data: unknown;
}

function parseData(text: string): unknown {
  if (text === '') return {};
  try {
    return JSON.parse(text);
  } catch {
    return {};
  }
}

// One block (the text between two blank lines); null when it carries nothing to hand on.
export function parseBlock(block: string): StreamBlock | null {
  let type = 'message';
  let id: string | null = null;
  const data: string[] = [];
  for (const line of block.split('\n')) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'event') type = value;
    else if (field === 'data') data.push(value);
    else if (field === 'id') id = value;
  }
  if (data.length === 0 && id == null && type === 'message') return null;
  return { type, id, data: parseData(data.join('\n')) };
}

// A block (the text between two blank lines) larger than this is no event of this service:
// the stream is given up rather than held in memory.
export const k_max_block_chars = 1_048_576;

export class BlockTooLargeError extends Error {
  constructor() {
    super(`event-stream block longer than ${k_max_block_chars} characters`);
    this.name = 'BlockTooLargeError';
  }
}

// Collects chunks and gives back the complete blocks; a block split across chunks (even
// between the carriage return and the line feed of one line end) waits for its end. Every
// character is looked at once: the unfinished block is kept as pieces, and only the new chunk
// is searched for the blank line that ends it.
export class BlockReader {
  #pieces: string[] = [];
  #pendingChars = 0;
  // The unfinished block ends with a line feed: a chunk starting with one ends the block.
  #endsWithLineFeed = false;
  // A carriage return at the end of a chunk may be the first half of a CRLF.
  #heldReturn = false;

  // Throws BlockTooLargeError once the unfinished block passes k_max_block_chars.
  push(chunk: string): StreamBlock[] {
    let text = this.#heldReturn ? `\r${chunk}` : chunk;
    this.#heldReturn = text.endsWith('\r');
    if (this.#heldReturn) text = text.slice(0, -1);
    text = text.replace(/\r\n?/g, '\n');
    const blocks: StreamBlock[] = [];
    const take = (block: string) => {
      if (block.length > k_max_block_chars) this.#refuse();
      const parsed = parseBlock(block);
      if (parsed != null) blocks.push(parsed);
    };
    let from = 0;
    if (this.#endsWithLineFeed && text.startsWith('\n')) {
      const pending = this.#pieces.join('');
      take(pending.slice(0, -1));
      this.#clear();
      from = 1;
    }
    for (let end = text.indexOf('\n\n', from); end >= 0; end = text.indexOf('\n\n', from)) {
      const head = text.slice(from, end);
      if (this.#pieces.length > 0) {
        this.#pieces.push(head);
        take(this.#pieces.join(''));
        this.#clear();
      } else {
        take(head);
      }
      from = end + 2;
    }
    const rest = text.slice(from);
    if (rest !== '') {
      this.#pieces.push(rest);
      this.#pendingChars += rest.length;
      this.#endsWithLineFeed = rest.endsWith('\n');
    }
    if (this.#pendingChars > k_max_block_chars) this.#refuse();
    return blocks;
  }

  #refuse(): never {
    this.#clear();
    throw new BlockTooLargeError();
  }

  #clear(): void {
    this.#pieces = [];
    this.#pendingChars = 0;
    this.#endsWithLineFeed = false;
  }
}
