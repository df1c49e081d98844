// Standard base64 for courseware files that cross the native command boundary as text. Both
// directions work slice by slice so that no single conversion receives a whole file of up to
// 300 MiB; the pieces are joined once.

export const k_msg_invalid_data = '本机课件数据无效。';

// The largest multiple of 3 not above 32 KiB: a slice whose length is a multiple of 3 encodes
// without padding, so the joined pieces are the encoding of the whole.
export const k_encode_slice_bytes = 32_766;
// A multiple of 4: every slice but the last is whole base64 quads.
export const k_decode_slice_chars = 32_768;

const k_alphabet = /^[A-Za-z0-9+/]*={0,2}$/;
const k_blanks = /[\t\n\f\r ]/g;

export function encodeBase64(bytes: Uint8Array): string {
  const pieces: string[] = [];
  for (let start = 0; start < bytes.length; start += k_encode_slice_bytes) {
    const slice = bytes.subarray(start, Math.min(bytes.length, start + k_encode_slice_bytes));
    pieces.push(btoa(String.fromCharCode.apply(null, slice as unknown as number[])));
  }
  return pieces.join('');
}

function invalid(): Error {
  return new Error(k_msg_invalid_data);
}

export function decodeBase64(input: string): Uint8Array {
  const text = input.replace(k_blanks, '');
  if (text.length % 4 === 1) throw invalid();
  const padding = text.endsWith('==') ? 2 : text.endsWith('=') ? 1 : 0;
  if (padding > 0 && text.length % 4 !== 0) throw invalid();
  if (text.indexOf('=') !== -1 && text.indexOf('=') < text.length - padding) throw invalid();
  if (!k_alphabet.test(text)) throw invalid();
  const length = Math.floor((text.length * 3) / 4) - padding;
  const out = new Uint8Array(length);
  let at = 0;
  for (let start = 0; start < text.length; start += k_decode_slice_chars) {
    let binary: string;
    try {
      binary = atob(text.slice(start, start + k_decode_slice_chars));
    } catch {
      throw invalid();
    }
    for (let i = 0; i < binary.length; i += 1) out[at + i] = binary.charCodeAt(i);
    at += binary.length;
  }
  if (at !== length) throw invalid();
  return out;
}
