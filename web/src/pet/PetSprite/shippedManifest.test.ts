// The web pet manifest shipped in this build and the native manifest embedded in the program
// are made together: every image the pages can ask for is one the native side may fetch.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { k_pet_catalog } from '../rules/catalog';
import { readPetManifest } from './manifest';

// vitest runs in the web folder.
const top = `${resolve(process.cwd(), '..')}/`;
const web = JSON.parse(readFileSync(`${top}web/public/pets/manifest.json`, 'utf8')) as Record<string, unknown>;
const native = readFileSync(`${top}src/pet/pet_asset_manifest_text.cpp`, 'utf8');

describe('shipped pet manifests', () => {
  it('reads whole and lists exactly the native files', () => {
    const read = readPetManifest(web, 'petasset://localhost');
    const used = new Set<string>();
    for (const url of [
      ...Object.values(read.assets),
      ...Object.values(read.motions).map((s) => s.url),
      ...Object.values(read.enhanced).map((s) => s.url),
    ]) {
      used.add(url.slice('petasset://localhost/'.length));
    }
    const listed = new Set([...native.matchAll(/"file": "([0-9a-f]{64}\.webp)"/g)].map((m) => m[1]));
    expect([...used].sort()).toEqual([...listed].sort());
    expect(read.motions.egg).toBeDefined();
    for (const [key, sheet] of Object.entries(read.enhanced)) {
      expect(sheet.frameRects, key).toHaveLength(32);
      expect(read.motions[key]?.frameRects, key).toHaveLength(16);
    }
  });

  it('carries the built-in catalog', () => {
    expect(web.version).toBe(2);
    expect(web.delivery).toBe('content-addressed-on-demand-v1');
    expect(web.catalog).toEqual(k_pet_catalog);
  });
});
