#!/usr/bin/env node
// The local-copy base64 in chromium, on 256 MiB (a courseware file near the store's limit).
// Encoding in slices against the browser's own FileReader.readAsDataURL of the same bytes;
// decoding with the strict checks against a fetch of a data: address holding the same text.
// Both floors are measured in the same page. Medians of the runs (3 by default); goal: at most
// 2x the floor.
// Usage: node bench/web/run_base64_bench.mjs [runs] [MiB]
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const top = fileURLToPath(new URL('../..', import.meta.url));
const runs = Math.max(1, Number(process.argv[2] ?? 3));
const mib = Math.max(1, Number(process.argv[3] ?? 256));

// The module as the program ships it, made plain script for a blank page.
const require = createRequire(`${top}web/package.json`);
const ts = require('typescript');
const source = readFileSync(`${top}web/src/courseware/teacher/base64.ts`, 'utf8');
const script = ts
  .transpileModule(source, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } })
  .outputText.replace(/^export /gm, '');

const { launchBrowser } = await import('../../web/tests/browser/harness.mjs');
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  await page.goto('about:blank');
  await page.addScriptTag({ content: `${script}\nwindow.base64 = { encodeBase64, decodeBase64 };` });
  const figures = await page.evaluate(
    async ({ runs: count, bytes: length }) => {
      const data = new Uint8Array(length);
      for (let i = 0; i < length; i += 65_536) crypto.getRandomValues(data.subarray(i, Math.min(length, i + 65_536)));
      const blob = new Blob([data]);
      const rows = [];
      // Every large value is dropped as soon as it was checked: the page holds the bytes, one
      // text and one result at a time.
      for (let run = 0; run < count; run += 1) {
        let start = performance.now();
        const text = window.base64.encodeBase64(data);
        const encode = performance.now() - start;

        start = performance.now();
        let url = await new Promise((resolve, reject) => {
          const reader = new FileReader();
          reader.onload = () => resolve(reader.result);
          reader.onerror = () => reject(reader.error);
          reader.readAsDataURL(blob);
        });
        const encodeFloor = performance.now() - start;
        if (url.length !== url.indexOf(',') + 1 + text.length || !url.endsWith(text)) throw new Error('the encodings differ');
        url = null;

        start = performance.now();
        let decoded = window.base64.decodeBase64(text);
        const decode = performance.now() - start;
        if (decoded.length !== length || decoded[length - 1] !== data[length - 1] || decoded[12_345] !== data[12_345]) throw new Error('the decoding differs');
        decoded = null;

        start = performance.now();
        let fetched = new Uint8Array(await (await fetch(`data:application/octet-stream;base64,${text}`)).arrayBuffer());
        const decodeFloor = performance.now() - start;
        if (fetched.length !== length) throw new Error('the data: address did not decode');
        fetched = null;
        rows.push({ encode, encodeFloor, decode, decodeFloor });
      }
      return rows;
    },
    { runs, bytes: mib * 1_048_576 },
  );
  const median = (key) => {
    const values = figures.map((row) => row[key]).sort((a, b) => a - b);
    return values[Math.floor(values.length / 2)];
  };
  console.log(`${mib} MiB, ${runs} runs (medians)`);
  console.log(`encode in slices ${median('encode').toFixed(0)} ms, FileReader.readAsDataURL ${median('encodeFloor').toFixed(0)} ms`);
  console.log(`decode strict ${median('decode').toFixed(0)} ms, fetch of a data: address ${median('decodeFloor').toFixed(0)} ms`);
  console.log(`base64-encode ratio ${(median('encode') / median('encodeFloor')).toFixed(2)} (goal <= 2)`);
  console.log(`base64-decode ratio ${(median('decode') / median('decodeFloor')).toFixed(2)} (goal <= 2)`);
} finally {
  await browser.close();
}
