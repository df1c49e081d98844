import { describe, expect, it } from 'vitest';
import { BlockReader, BlockTooLargeError, k_max_block_chars, parseBlock } from './sse';

describe('event-stream blocks', () => {
  it.each([
    ['typed event with id', 'event: class-event\nid: 7\ndata: {"a":1}', { type: 'class-event', id: '7', data: { a: 1 } }],
    ['multi-line data joined by line feeds', 'data: [1,\ndata: 2]', { type: 'message', id: null, data: [1, 2] }],
    ['comments and empty lines skipped', ': keep-alive\n\nevent: ready\ndata: {}', { type: 'ready', id: null, data: {} }],
    ['unparsable data reads as an empty object', 'event: class-event\nid: 3\ndata: {oops', { type: 'class-event', id: '3', data: {} }],
    ['one leading blank only', 'event:ready\ndata:  "x"', { type: 'ready', id: null, data: 'x' }],
    ['typed block without data', 'event: sync-required', { type: 'sync-required', id: null, data: {} }],
    ['id without data', 'id: 9', { type: 'message', id: '9', data: {} }],
  ])('%s', (_name, text, expected) => {
    expect(parseBlock(text)).toEqual(expected);
  });

  it.each([['only a comment', ': ping'], ['message without data and id', 'retry: 10']])('skips %s', (_name, text) => {
    expect(parseBlock(text)).toBeNull();
  });

  it('cuts CRLF streams into blocks across chunk borders', () => {
    const reader = new BlockReader();
    const chunks = ['event: ready\r', '\ndata: {}\r\n\r', '\nid: 4\r\nevent: class-', 'event\r\ndata: {"k":', '2}\r\n\r\n: tail'];
    const blocks = chunks.flatMap((chunk) => reader.push(chunk));
    expect(blocks).toEqual([
      { type: 'ready', id: null, data: {} },
      { type: 'class-event', id: '4', data: { k: 2 } },
    ]);
  });

  // A data line of `size` characters cut into chunks of `chunk`, ended by a blank line.
  const blockOf = (size: number) => `data: "${'x'.repeat(size - 'data: ""'.length)}"`;
  const feed = (reader: BlockReader, text: string, chunk: number) => {
    const blocks = [];
    for (let at = 0; at < text.length; at += chunk) blocks.push(...reader.push(text.slice(at, at + chunk)));
    return blocks;
  };

  it.each([
    ['at the bound in one chunk is read', k_max_block_chars, k_max_block_chars + 2, true],
    ['at the bound in small chunks is read', k_max_block_chars, 4_096, true],
    ['one past the bound in one chunk is refused', k_max_block_chars + 1, k_max_block_chars + 3, false],
    ['one past the bound in small chunks is refused', k_max_block_chars + 1, 4_096, false],
  ])('a block %s', (_name, size, chunk, taken) => {
    const reader = new BlockReader();
    const run = () => feed(reader, `${blockOf(size)}\n\nevent: ready\ndata: {}\n\n`, chunk);
    if (taken) {
      const blocks = run();
      expect(blocks.map((block) => block.type)).toEqual(['message', 'ready']);
      expect((blocks[0]!.data as string).length).toBe(size - 'data: ""'.length);
    } else {
      expect(run).toThrow(BlockTooLargeError);
    }
  });

  it('counts the unfinished block only: many bound-sized blocks in a row all pass', () => {
    const reader = new BlockReader();
    const text = `${blockOf(k_max_block_chars)}\r\n\r\n`.repeat(4);
    expect(feed(reader, text, 65_536)).toHaveLength(4);
  });
});

