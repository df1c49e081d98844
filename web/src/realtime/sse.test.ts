import { describe, expect, it } from 'vitest';
import { BlockReader, parseBlock } from './sse';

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
});
