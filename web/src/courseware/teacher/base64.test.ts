import { describe, expect, it } from 'vitest';
import { Blob as NodeBlob } from 'node:buffer';
import { base64OfBlob, decodeBase64, encodeBase64, k_decode_slice_chars, k_encode_slice_bytes, k_msg_invalid_data } from './base64';

function bytes(length: number): Uint8Array {
  const out = new Uint8Array(length);
  for (let i = 0; i < length; i += 1) out[i] = (i * 131 + 7) & 0xff;
  return out;
}

describe('base64 in slices', () => {
  // Lengths around the slice edges: a slice of a length that is not a multiple of 3 would put
  // padding inside the text.
  it.each([0, 1, 2, 3, k_encode_slice_bytes - 1, k_encode_slice_bytes, k_encode_slice_bytes + 1, 32_768, 100_001])(
    '%i bytes encode as the whole and decode back',
    (length) => {
      const data = bytes(length);
      const text = encodeBase64(data);
      expect(text).toBe(Buffer.from(data).toString('base64'));
      expect(decodeBase64(text)).toEqual(data);
    },
  );

  it('decodes across its own slices and ignores blanks, tabs and line breaks', () => {
    const data = bytes(k_decode_slice_chars * 2);
    const text = Buffer.from(data).toString('base64');
    const wrapped = text.replace(/(.{76})/g, '$1\r\n').replace(/^/, ' \t\f');
    expect(decodeBase64(wrapped)).toEqual(data);
    expect([...decodeBase64('TWE')]).toEqual([77, 97]);
  });

  it.each([
    ['a remainder of 1', 'TWFuT'],
    ['padding on a length that is not a multiple of 4', 'TWE=='],
    ['"=" before the padding', 'TW=u'],
    ['"=" inside without ending in one', 'TW=uTWFu'],
    ['three padding characters', 'TW==='],
    ['a character outside the alphabet', 'TW-u'],
    ['a URL-safe character', 'TWF_'],
    ['padding alone', '===='],
  ])('refuses %s', (_what, text) => {
    expect(() => decodeBase64(text)).toThrow(k_msg_invalid_data);
  });
});

describe('a file as base64 slices', () => {
  async function slicesOf(blob: Blob, most: number): Promise<string[]> {
    const out: string[] = [];
    for await (const slice of base64OfBlob(blob).slices(most)) out.push(slice);
    return out;
  }

  // The file arrives in pieces of its own sizes (here its parts), which the slices cut across:
  // the slices still join into the whole encoding, each of whole groups within the bound.
  it.each([
    ['empty', [0]],
    ['shorter than a slice', [5]],
    ['pieces shorter than a slice', [2, 2, 2, 2, 1]],
    ['a piece longer than several slices', [1, 20, 4]],
    ['exactly whole slices', [6, 6]],
    ['a last group of one byte', [13]],
  ])('a file %s', async (_name, parts) => {
    let next = 0;
    const pieces = parts.map((length) => bytes(length).map(() => (next++ * 37 + 11) % 256));
    const whole = Buffer.concat(pieces);
    const slices = await slicesOf(new NodeBlob(pieces) as unknown as Blob, 8);
    expect(slices.join('')).toBe(whole.toString('base64'));
    expect(slices.every((slice) => slice.length > 0 && slice.length <= 8)).toBe(true);
    expect(slices.slice(0, -1).every((slice) => !slice.includes('='))).toBe(true);
    expect(base64OfBlob(new NodeBlob(pieces) as unknown as Blob).length).toBe(whole.toString('base64').length);
  });

  it('stops reading the file when the caller stops taking slices', async () => {
    let cancelled = false;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(bytes(6));
      },
      cancel() {
        cancelled = true;
      },
    });
    const endless = { size: 1 << 30, stream: () => stream } as unknown as Blob;
    for await (const slice of base64OfBlob(endless).slices(8)) {
      expect(slice).toBe(Buffer.from(bytes(6)).toString('base64'));
      break;
    }
    expect(cancelled).toBe(true);
  });
});
