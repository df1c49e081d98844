// The entries of a zip archive held in memory, and the inflating of one entry under a hard
// limit. Nothing here trusts the archive: the central directory is checked before any entry is
// touched, an entry whose declared size passes its limit is never inflated, and inflation stops
// as soon as the output passes the declared size, so a crafted archive of a few hundred
// kilobytes cannot make us hold hundreds of megabytes.

export class ArchiveRefused extends Error {}

export interface ArchiveEntry {
  readonly name: string;
  readonly method: number;
  readonly flags: number;
  readonly compressedSize: number;
  readonly size: number;
  readonly localOffset: number;
}

export interface Archive {
  readonly bytes: Uint8Array;
  readonly entries: ReadonlyMap<string, ArchiveEntry>;
  // Where the central directory starts: no entry's data may reach into it.
  readonly directoryOffset: number;
}

// A workbook has a few dozen entries; ten thousand leaves room for sheets full of images while
// keeping the directory walk short.
export const k_entry_limit = 10_000;

const k_end_signature = 0x06054b50;
const k_directory_signature = 0x02014b50;
const k_local_signature = 0x04034b50;
const k_end_size = 22;
const k_directory_header_size = 46;
const k_local_header_size = 30;
const k_method_stored = 0;
const k_method_deflated = 8;
const k_flag_encrypted = 0x1;
// Input is handed to the inflater in small slices: deflate expands at most about 1,032 to 1, so
// one slice can never produce more than a few megabytes before the limit is checked again.
const k_input_slice = 4096;

function refuse(why: string): never {
  throw new ArchiveRefused(why);
}

function findEnd(view: DataView): number {
  const last = view.byteLength - k_end_size;
  const first = Math.max(0, last - 0xffff);
  for (let at = last; at >= first; at -= 1) {
    if (view.getUint32(at, true) === k_end_signature && at + k_end_size + view.getUint16(at + 20, true) <= view.byteLength) return at;
  }
  return refuse('no end of central directory');
}

export function openArchive(bytes: Uint8Array): Archive {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < k_end_size) refuse('too short');
  const end = findEnd(view);
  const disk = view.getUint16(end + 4, true);
  const directoryDisk = view.getUint16(end + 6, true);
  const onDisk = view.getUint16(end + 8, true);
  const count = view.getUint16(end + 10, true);
  const directorySize = view.getUint32(end + 12, true);
  const directoryOffset = view.getUint32(end + 16, true);
  // Split and 64-bit archives: never needed for a file of a few megabytes.
  if (disk !== 0 || directoryDisk !== 0 || onDisk !== count || count === 0xffff || directoryOffset === 0xffffffff) refuse('unsupported archive');
  if (count > k_entry_limit) refuse('too many entries');
  if (directoryOffset + directorySize > end) refuse('directory out of range');

  const names = new TextDecoder('utf-8');
  const entries = new Map<string, ArchiveEntry>();
  let at = directoryOffset;
  for (let index = 0; index < count; index += 1) {
    if (at + k_directory_header_size > directoryOffset + directorySize || view.getUint32(at, true) !== k_directory_signature) refuse('bad directory entry');
    const nameLength = view.getUint16(at + 28, true);
    const extraLength = view.getUint16(at + 30, true);
    const commentLength = view.getUint16(at + 32, true);
    const next = at + k_directory_header_size + nameLength + extraLength + commentLength;
    if (next > directoryOffset + directorySize) refuse('bad directory entry');
    const name = names.decode(bytes.subarray(at + k_directory_header_size, at + k_directory_header_size + nameLength));
    // Two entries of one name could show a checker one content and a reader another.
    if (entries.has(name)) refuse('repeated entry');
    entries.set(name, {
      name,
      flags: view.getUint16(at + 8, true),
      method: view.getUint16(at + 10, true),
      compressedSize: view.getUint32(at + 20, true),
      size: view.getUint32(at + 24, true),
      localOffset: view.getUint32(at + 42, true),
    });
    at = next;
  }
  return { bytes, entries, directoryOffset };
}

// The entry's compressed data, after checking its local header against the directory.
function entryData(archive: Archive, entry: ArchiveEntry): Uint8Array {
  const { bytes } = archive;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const at = entry.localOffset;
  if (at + k_local_header_size > archive.directoryOffset || view.getUint32(at, true) !== k_local_signature) refuse('bad local header');
  const start = at + k_local_header_size + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  const end = start + entry.compressedSize;
  if (end > archive.directoryOffset) refuse('entry data out of range');
  return bytes.subarray(start, end);
}

// The entry's content in pieces, in order; refused when it is encrypted, packed in a way we do
// not read, declared larger than `limit`, or inflates to anything but its declared size.
export async function* inflateEntry(archive: Archive, entry: ArchiveEntry, limit: number): AsyncGenerator<Uint8Array> {
  if ((entry.flags & k_flag_encrypted) !== 0) refuse('encrypted entry');
  if (entry.size > limit) refuse('entry too large');
  const data = entryData(archive, entry);
  if (entry.method === k_method_stored) {
    if (data.byteLength !== entry.size) refuse('stored size differs');
    for (let at = 0; at < data.byteLength; at += 1 << 16) yield data.subarray(at, Math.min(data.byteLength, at + (1 << 16)));
    return;
  }
  if (entry.method !== k_method_deflated) refuse('unsupported method');

  const inflater = new DecompressionStream('deflate-raw');
  const writer = inflater.writable.getWriter();
  const reader = inflater.readable.getReader();
  // Fed one slice at a time as the reader asks, so the inflater never runs far ahead of the
  // size check below.
  const feeding = (async () => {
    for (let at = 0; at < data.byteLength; at += k_input_slice) {
      await writer.ready;
      await writer.write(data.slice(at, Math.min(data.byteLength, at + k_input_slice)));
    }
    await writer.close();
  })();
  feeding.catch(() => undefined);
  let produced = 0;
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      produced += value.byteLength;
      if (produced > entry.size) refuse('entry larger than declared');
      yield value;
    }
    await feeding;
    if (produced !== entry.size) refuse('entry smaller than declared');
    finished = true;
  } catch (failure) {
    if (failure instanceof ArchiveRefused) throw failure;
    refuse('damaged entry');
  } finally {
    if (!finished) {
      reader.cancel().catch(() => undefined);
      writer.abort().catch(() => undefined);
    }
  }
}

// The entry's content as text, decoded as UTF-8, in pieces.
export async function* entryText(archive: Archive, entry: ArchiveEntry, limit: number): AsyncGenerator<string> {
  const decoder = new TextDecoder('utf-8');
  for await (const piece of inflateEntry(archive, entry, limit)) {
    const text = decoder.decode(piece, { stream: true });
    if (text !== '') yield text;
  }
  const rest = decoder.decode();
  if (rest !== '') yield rest;
}
