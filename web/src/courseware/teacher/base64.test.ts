import { describe, expect, it } from 'vitest';
import { decodeBase64, encodeBase64, k_decode_slice_chars, k_encode_slice_bytes, k_msg_invalid_data } from './base64';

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
