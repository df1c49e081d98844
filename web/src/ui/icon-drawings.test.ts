import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { allDrawings } from './icon-catalog';
import { k_named_drawings } from './icon-drawings';

// vitest runs in the web folder.
const source = join(process.cwd(), 'src');
const iconFolder = join(process.cwd(), 'node_modules/lucide-react/dist/esm/icons');

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const pascal = (name: string) =>
  name
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');

describe("the interface's own drawings", () => {
  it('hold every icon name the source writes, so no screen of ours waits for the whole set', () => {
    const setNames = new Set(readdirSync(iconFolder).flatMap((file) => (file.endsWith('.mjs') ? [file.slice(0, -4)] : [])));
    setNames.delete('index');
    const written = new Set<string>();
    for (const file of sourceFiles(source)) {
      for (const match of readFileSync(file, 'utf8').matchAll(/['"]([a-z0-9]+(?:-[a-z0-9]+)*)['"]/g)) {
        if (setNames.has(match[1]!)) written.add(match[1]!);
      }
    }
    expect(written.size).toBeGreaterThan(20);
    const missing = [...written].filter((name) => !Object.hasOwn(k_named_drawings, pascal(name)));
    expect(missing).toEqual([]);
  });

  it('are the same drawings the whole set has under those names', () => {
    for (const [name, drawing] of Object.entries(k_named_drawings)) expect(allDrawings[name], name).toBe(drawing);
  });
});
