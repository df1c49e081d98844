// Checks that a build produced exactly the files the program embeds: the two pages, the public
// files and one file per named module (content-hashed names in /assets). Any drift, a missing
// module or an extra chunk fails the build, because the embedded-interface check and the
// content policy's script digests rely on this list.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = fileURLToPath(new URL('..', import.meta.url));
const dist = process.argv[2] ?? process.env.ORVANE_WEB_OUT ?? join(web, 'dist');

const fixed = [
  '/index.html',
  '/pet-desktop.html',
  '/favicon.png',
  '/version.json',
  '/brand/orvane-square.png',
  '/brand/orvane-miniprogram-code.jpg',
  '/pets/manifest.json',
];
const modules = [
  ['main', 'js'],
  ['main', 'css'],
  ['pet-rules', 'js'],
  ['screens', 'js'],
  ['screens', 'css'],
  ['pet', 'js'],
  ['pet', 'css'],
  ['PetSprite', 'js'],
  ['PetSprite', 'css'],
  ['RandomPicker', 'js'],
  ['RandomPicker', 'css'],
  ['Countdown', 'js'],
  ['Countdown', 'css'],
  ['LearningTasks', 'js'],
  ['Pets', 'js'],
  ['Pets', 'css'],
  ['TeachingTools', 'js'],
  ['TeachingTools', 'css'],
  ['exceljs.min', 'js'],
  ['read-worker', 'js'],
  ['icons', 'js'],
];

function listFiles(folder) {
  const out = [];
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) out.push(...listFiles(path));
    else out.push('/' + relative(dist, path).split(sep).join('/'));
  }
  return out;
}

const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const files = new Set(listFiles(dist));
const firstModules = [];
const problems = [];
for (const path of fixed) {
  if (!files.delete(path)) problems.push(`missing ${path}`);
}
for (const [name, ext] of modules) {
  const pattern = new RegExp(`^/assets/${escape(name)}-[A-Za-z0-9_-]{8}\\.${ext}$`);
  const found = [...files].filter((path) => pattern.test(path));
  if (found.length !== 1) problems.push(`expected one ${name}.${ext} module, found ${found.length}`);
  for (const path of found) files.delete(path);
  if (found.length === 1 && ['main', 'pet', 'pet-rules'].includes(name) && ext === 'js') firstModules.push(found[0]);
}
for (const path of files) problems.push(`unexpected ${path}`);
// The whole icon set and the lazily registered screens are fetched on first use only: a module
// the pages start with that imports either outright makes every start wait for it.
for (const path of firstModules) {
  const code = readFileSync(join(dist, path), 'utf8');
  for (const [chunk, what] of [
    ['icons', 'the icon set'],
    ['screens', 'the lazily registered screens'],
  ]) {
    const outright = new RegExp(`(?:from|import)\\s*["']\\./${chunk}-[A-Za-z0-9_-]{8}\\.js["']`);
    if (outright.test(code)) problems.push(`${path} loads ${what} at start`);
  }
}

const version = JSON.parse(readFileSync(join(dist, 'version.json'), 'utf8'));
// The native build passes the program's own version; a bare web build compares with the
// web project's, which carries the same number.
const expectedVersion =
  process.env.ORVANE_PROGRAM_VERSION ?? JSON.parse(readFileSync(join(web, 'package.json'), 'utf8')).version;
if (version.version !== expectedVersion) problems.push(`version.json carries ${version.version}`);
if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/.test(version.date ?? '')) problems.push('version.json date');
if (typeof version.notes !== 'string' || !version.notes.startsWith('## ')) problems.push('version.json notes');

if (problems.length > 0) {
  console.error(`web build output in ${dist} does not match the embedded asset list:`);
  for (const problem of problems) console.error(`  ${problem}`);
  process.exit(1);
}
console.log(`web build output checked: ${fixed.length + modules.length} files`);
