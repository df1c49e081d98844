// Builds the two pages of the desktop program into the folder that the native build embeds.
// The module layout is part of the program's contract with its embedded-interface check:
// exactly the named modules, the shared `pet-rules` chunk, the lazily loaded screens and tool
// pages and the rest of the icon set.
import react from '@vitejs/plugin-react';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { ManualChunkMeta } from 'rollup';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const here = fileURLToPath(new URL('.', import.meta.url));
const defaults = JSON.parse(readFileSync(`${here}../config/build-defaults.json`, 'utf8')) as {
  classroomOrigin: string;
  updateOrigin: string;
  tokenPrefixes: Record<string, string>;
  siteOrigin: string;
};
const packageVersion = (JSON.parse(readFileSync(`${here}package.json`, 'utf8')) as { version: string }).version;
const classroomOrigin = process.env.ORVANE_CLASSROOM_ORIGIN || defaults.classroomOrigin;
const updateOrigin = process.env.ORVANE_UPDATE_ORIGIN || defaults.updateOrigin;
const siteOrigin = process.env.ORVANE_SITE_ORIGIN || defaults.siteOrigin;

// Everything both pages load goes into one shared chunk, so the pet window does not pull the
// main application and the main page preloads one file for the framework, the component kit,
// the native bridge, the icons the interface names and the pet rules.
const sharedPatterns = [
  /\/node_modules\/(react|react-dom|scheduler|lucide-react)\//,
  /\/src\/(ui|native|pet\/rules)\b/,
  /^\0vite\//,
  /^\0commonjsHelpers/,
  /^\0react/,
];

// The Lucide set is large: only the drawings the interface names itself go into the shared
// chunk with the set's common code; the rest of the set is the "icons" chunk, loaded when a page
// first asks for another name (src/ui/icon-lookup.ts). The interface's own drawings are every
// Lucide name its source writes as a string, gathered at each build into the module
// "virtual:own-icons", so a screen that names a new icon needs no list kept by hand.
const lucideEsm = `${here}node_modules/lucide-react/dist/esm/`;
const ownIconsId = 'virtual:own-icons';

// Every name the set exports a drawing under, with the file that holds the drawing.
function lucideFiles(): Map<string, string> {
  const fileOf = new Map<string, string>();
  for (const line of readFileSync(`${lucideEsm}lucide-react.mjs`, 'utf8').split('\n')) {
    const reexport = /^export \{ (.+) \} from '\.\/icons\/([a-z0-9-]+)\.mjs';$/.exec(line);
    if (reexport == null) continue;
    for (const name of reexport[1]!.matchAll(/default as (\w+)/g)) fileOf.set(name[1]!, reexport[2]!);
  }
  return fileOf;
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = `${folder}/${entry.name}`;
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const pascalCase = (name: string) =>
  name
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join('');

// The set's export names of the drawings the source names by their file names (and the
// fallback circle).
function ownIconNames(fileOf: Map<string, string>): string[] {
  const files = new Set(readdirSync(`${lucideEsm}icons`).flatMap((file) => (file.endsWith('.mjs') ? [file.slice(0, -4)] : [])));
  files.delete('index');
  const names = new Set(['Circle']);
  for (const file of sourceFiles(`${here}src`)) {
    for (const match of readFileSync(file, 'utf8').matchAll(/['"]([a-z0-9]+(?:-[a-z0-9]+)*)['"]/g)) {
      const name = pascalCase(match[1]!);
      if (files.has(match[1]!) && fileOf.has(name)) names.add(name);
    }
  }
  return [...names].sort();
}

const lucideFileOf = lucideFiles();
const ownDrawingFiles = new Set(ownIconNames(lucideFileOf).map((name) => lucideFileOf.get(name)!));

function ownIcons(): Plugin {
  return {
    name: 'orvane-own-icons',
    resolveId: (id) => (id === ownIconsId ? `\0${ownIconsId}` : undefined),
    load(id) {
      if (id !== `\0${ownIconsId}`) return undefined;
      // Read again on every build, so a watching build follows the source.
      const names = ownIconNames(lucideFiles());
      const imports = names.map((name, index) => `${name} as d${index}`).join(', ');
      const entries = names.map((name, index) => `${name}: d${index}`).join(', ');
      return `import { ${imports} } from 'lucide-react';\nexport const k_named_drawings = { ${entries} };\n`;
    },
  };
}

function lucideChunkOf(id: string): string {
  const drawing = /\/dist\/esm\/icons\/([a-z0-9-]+)\.mjs$/.exec(id);
  if (drawing != null) return drawing[1] !== 'index' && ownDrawingFiles.has(drawing[1]!) ? 'pet-rules' : 'icons';
  return id.endsWith('/dist/esm/lucide-react.mjs') ? 'icons' : 'pet-rules';
}

// The screens a "register.ts" registers lazily (src/app/lazy-screen.ts) go into one "screens"
// chunk: every module that only such screens import, whether directly or through other
// modules. What the main page imports at start is named "main" outright: a manual chunk takes
// along every dependency no other manual chunk holds, so without that name the modules the
// screens share with the start would move into "screens" too. What the other named chunks
// import is left to them, as before.
type ModuleInfo = NonNullable<ReturnType<ManualChunkMeta['getModuleInfo']>>;

function reachedFrom(id: string, meta: ManualChunkMeta, isRoot: (info: ModuleInfo) => boolean, seen = new Set<string>()): boolean {
  if (seen.has(id)) return false;
  seen.add(id);
  const info = meta.getModuleInfo(id);
  if (info == null) return false;
  return isRoot(info) || info.importers.some((importer) => reachedFrom(importer, meta, isRoot, seen));
}

const isRegistration = (id: string) => /\/src\/(.+\/)?register\.ts$/.test(id);

const mainPage = `${here}index.html`;
const petPage = `${here}pet-desktop.html`;

function startChunkOf(id: string, meta: ManualChunkMeta): string | undefined {
  if (reachedFrom(id, meta, (info) => info.id === petPage || namedChunkOf(info.id) != null)) return undefined;
  if (reachedFrom(id, meta, (info) => info.id === mainPage)) return 'main';
  if (reachedFrom(id, meta, (info) => info.dynamicImporters.some(isRegistration))) return 'screens';
  return undefined;
}

function namedChunkOf(id: string): string | undefined {
  if (id.includes('/src/pet/PetSprite')) return 'PetSprite';
  if (id.includes('/src/ui/icon-catalog')) return 'icons';
  if (id.includes('/node_modules/lucide-react/')) return lucideChunkOf(id);
  if (sharedPatterns.some((pattern) => pattern.test(id))) return 'pet-rules';
  return undefined;
}

function chunkOf(id: string, meta: ManualChunkMeta): string | undefined {
  return namedChunkOf(id) ?? startChunkOf(id, meta);
}

export default defineConfig({
  base: '/',
  plugins: [react(), ownIcons()],
  define: {
    __ORVANE_CLASSROOM_API_BASE__: JSON.stringify(`${classroomOrigin}/v1`),
    __ORVANE_UPDATE_ORIGIN__: JSON.stringify(updateOrigin),
    __ORVANE_SITE_ORIGIN__: JSON.stringify(siteOrigin),
    __ORVANE_VERSION__: JSON.stringify(packageVersion),
    // The prefixes the service's tokens begin with, so shown messages can hide a bare token.
    __ORVANE_TOKEN_PREFIXES__: JSON.stringify(Object.values(defaults.tokenPrefixes)),
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: process.env.ORVANE_WEB_OUT || 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    chunkSizeWarningLimit: 4096,
    modulePreload: { polyfill: false },
    rollupOptions: {
      input: {
        main: `${here}index.html`,
        pet: `${here}pet-desktop.html`,
      },
      output: {
        manualChunks: chunkOf,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    restoreMocks: true,
    // A deadline, not a measure: the heavier screen tests take seconds on a machine shared with
    // other work, so a test only fails here when it is stuck.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
