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

// Collects chunks and gives back the complete blocks; a block split across chunks (even
// between the carriage return and the line feed of one line end) waits for its end.
export class BlockReader {
  #pending = '';

  push(chunk: string): StreamBlock[] {
    this.#pending += chunk;
    // A trailing carriage return may be the first half of a CRLF.
    const held = this.#pending.endsWith('\r') ? '\r' : '';
    const text = (held ? this.#pending.slice(0, -1) : this.#pending).replace(/\r\n?/g, '\n');
    const parts = text.split('\n\n');
    this.#pending = parts.pop()! + held;
    const blocks: StreamBlock[] = [];
    for (const part of parts) {
      const block = parseBlock(part);
      if (block != null) blocks.push(block);
    }
    return blocks;
  }
}
