// Standard base64 for courseware files that cross the native command boundary as text. Both
// directions work slice by slice so that no single conversion receives a whole file of up to
// 300 MiB; the slices are joined once.

import type { LargeText } from '../../native/ipc';

export const k_msg_invalid_data = '本机课件数据无效。';

// The largest multiple of 3 not above 32 KiB: a slice whose length is a multiple of 3 encodes
// without padding, so the joined pieces are the encoding of the whole.
export const k_encode_slice_bytes = 32_766;
// A multiple of 4: every slice but the last is whole base64 quads.
export const k_decode_slice_chars = 32_768;

const k_alphabet = /^[A-Za-z0-9+/]*={0,2}$/;
const k_blanks = /[\t\n\f\r ]/g;

const k_alphabet_codes = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const k_pad_code = 0x3d;

// One slice of whole 3-byte groups (and at most one short group at the very end) written as
// ASCII codes into `out` at `at`; answers where the next slice goes.
function encodeSlice(bytes: Uint8Array, start: number, end: number, out: Uint8Array, at: number): number {
  let i = start;
  for (; i + 3 <= end; i += 3) {
    const group = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[at] = k_alphabet_codes[group >>> 18]!;
    out[at + 1] = k_alphabet_codes[(group >>> 12) & 63]!;
    out[at + 2] = k_alphabet_codes[(group >>> 6) & 63]!;
    out[at + 3] = k_alphabet_codes[group & 63]!;
    at += 4;
  }
  const rest = end - i;
  if (rest > 0) {
    const group = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[at] = k_alphabet_codes[group >>> 18]!;
    out[at + 1] = k_alphabet_codes[(group >>> 12) & 63]!;
    out[at + 2] = rest === 2 ? k_alphabet_codes[(group >>> 6) & 63]! : k_pad_code;
    out[at + 3] = k_pad_code;
    at += 4;
  }
  return at;
}

// The slices are written into one buffer of ASCII codes that becomes a text once: a file of
// hundreds of MiB makes no thousands of small texts to join, and no text but the result.
export function encodeBase64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let at = 0;
  for (let start = 0; start < bytes.length; start += k_encode_slice_bytes) {
    at = encodeSlice(bytes, start, Math.min(bytes.length, start + k_encode_slice_bytes), out, at);
  }
  // Every code is ASCII, which this decoder maps to itself.
  return new TextDecoder('latin1').decode(out);
}

// A Blob without arrayBuffer (older engines, the test document's) is read by a FileReader.
function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsArrayBuffer(blob);
  });
}

// One slice of a file as base64: its bytes read at once (a reader's data: address costs
// several times as much in the page), then the engine's own encoder where it has one, else the
// slices above.
async function sliceBase64(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await bytesOf(blob));
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  return typeof native === 'function' ? native.call(bytes) : encodeBase64(bytes);
}

// A file's base64 as a text that is produced slice by slice while it is sent: each slice of
// whole 3-byte groups is read from the file and encoded on its own (so the slices join into
// the encoding of the whole), and the whole text never exists on this side.
export function base64OfBlob(blob: Blob): LargeText {
  return {
    length: Math.ceil(blob.size / 3) * 4,
    async *slices(most: number) {
      const step = Math.max(3, Math.floor(most / 4) * 3);
      for (let start = 0; start < blob.size; start += step) {
        yield await sliceBase64(blob.slice(start, Math.min(blob.size, start + step)));
      }
    },
  };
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
