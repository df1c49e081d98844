#!/usr/bin/env node
// The teacher event stream's block reader on hostile streams, against reading the same number of
// bytes of ordinary small events (the floor, measured in the same run):
// - 32 MiB without a blank line: the reader gives up once the unfinished block passes its bound;
//   goal: far below the floor (the rest of the stream is never read);
// - 32 MiB of blocks each just under the bound, in 64 KiB chunks: every character is looked at
//   once; goal at most 3x the floor.
// The reader is the page's own module, bundled for node (same JavaScript engine as the page).
// Medians of the runs (5 by default).
// Usage: node bench/web/event_stream.bench.mjs [runs] (also run by `scripts/bench web`)
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { median } from './pages.mjs';

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { build } = await import(pathToFileURL(join(top, 'web', 'node_modules', 'esbuild', 'lib', 'main.js')).href);
const out = mkdtempSync(join(tmpdir(), 'orvane-sse-bench-'));
const bundle = join(out, 'sse.mjs');
await build({ entryPoints: [join(top, 'web', 'src', 'realtime', 'sse.ts')], bundle: true, format: 'esm', platform: 'node', outfile: bundle, logLevel: 'error' });
const { BlockReader, BlockTooLargeError, k_max_block_chars } = await import(pathToFileURL(bundle).href);
rmSync(out, { recursive: true, force: true });

const k_total = 32 * 1_048_576;
const k_chunk = 65_536;

function chunksOf(text) {
  const chunks = [];
  for (let at = 0; at < text.length; at += k_chunk) chunks.push(text.slice(at, at + k_chunk));
  return chunks;
}

// The same texts for every run; only the reading is timed.
const event = 'event: class-event\nid: 41\ndata: {"classId":"c1","type":"roster.updated","payload":{}}\n\n';
const ordinary = chunksOf(event.repeat(Math.ceil(k_total / event.length)).slice(0, k_total));
const endless = chunksOf(`data: ${'x'.repeat(k_total)}`);
const bigBlock = `data: "${'x'.repeat(k_max_block_chars - 10)}"\n\n`;
const atBound = chunksOf(bigBlock.repeat(Math.ceil(k_total / bigBlock.length)));

function read(chunks) {
  const reader = new BlockReader();
  const started = performance.now();
  let blocks = 0;
  try {
    for (const chunk of chunks) blocks += reader.push(chunk).length;
  } catch (error) {
    if (!(error instanceof BlockTooLargeError)) throw error;
    blocks = -1;
  }
  return { ms: performance.now() - started, blocks };
}

const figures = { floor: [], endless: [], atBound: [] };
for (let run = 0; run < runs; run += 1) {
  figures.floor.push(read(ordinary).ms);
  const refused = read(endless);
  if (refused.blocks !== -1) throw new Error('the endless block was not refused');
  figures.endless.push(refused.ms);
  const large = read(atBound);
  if (large.blocks !== Math.ceil(k_total / bigBlock.length)) throw new Error(`read ${large.blocks} bound-sized blocks`);
  figures.atBound.push(large.ms);
}
const floor = median(figures.floor);
console.log(`floor: 32 MiB of ordinary events ${floor.toFixed(1)} ms`);
for (const [name, values] of [['stream of 32 MiB without a blank line', figures.endless], ['32 MiB of blocks at the size bound', figures.atBound]]) {
  const ms = median(values);
  console.log(`${name} ${ms.toFixed(1)} ms`);
  console.log(`${name} ratio ${(ms / floor).toFixed(2)}`);
}
