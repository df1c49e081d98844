// Whether a Node version meets a package.json's "engines".node range. scripts/bootstrap runs it
// with whatever node the system has (Debian 12's is 18), so it keeps to what any node since 12
// reads: no dependencies, no newer syntax.
//   node node-satisfies.mjs PACKAGE_JSON [VERSION]
// VERSION defaults to the running node's. Exit 0: met; 1: not met (the range is printed);
// 2: the range is of a form this reader does not know, or the file cannot be read.
// The ranges read are alternatives joined by "||", each of comparators (>=, >, <=, <, =, ^, ~,
// or a bare version) with missing minor or patch parts taken as 0, as npm reads them.
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const k_comparator = /^(>=|<=|>|<|=|\^|~)?v?(\d+)(?:\.(\d+|x|\*))?(?:\.(\d+|x|\*))?$/;

function parts(text) {
  const match = /^v?(\d+)\.(\d+)\.(\d+)/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}

function compare(a, b) {
  for (let at = 0; at < 3; at += 1) if (a[at] !== b[at]) return a[at] < b[at] ? -1 : 1;
  return 0;
}

// One comparator as a test of a version, or null when its form is unknown.
function comparator(text) {
  const match = k_comparator.exec(text);
  if (!match) return null;
  const op = match[1] || '';
  const given = [match[2], match[3], match[4]].map((part) => (part === undefined || part === 'x' || part === '*' ? null : Number(part)));
  // How many parts are numbers; a number after a wildcard ("1.x.3") is no form npm writes.
  const count = given.indexOf(null) < 0 ? 3 : given.indexOf(null);
  if (given.slice(count).some((part) => part !== null)) return null;
  const floor = given.map((part) => (part === null ? 0 : part));
  // Versions from the floor up to the next value of part `at`.
  const upTo = (at) => {
    const ceiling = floor.map((part, index) => (index < at ? part : index === at ? part + 1 : 0));
    return (version) => compare(version, floor) >= 0 && compare(version, ceiling) < 0;
  };
  switch (op) {
    case '^': {
      const nonZero = floor.findIndex((part, index) => index < count && part !== 0);
      return upTo(nonZero >= 0 ? nonZero : count - 1);
    }
    case '~': return upTo(count >= 2 ? 1 : 0);
    case '>=': return (version) => compare(version, floor) >= 0;
    case '<': return (version) => compare(version, floor) < 0;
    case '>': return count === 3 ? (version) => compare(version, floor) > 0 : null;
    case '<=': return count === 3 ? (version) => compare(version, floor) <= 0 : null;
    default: return count === 3 ? (version) => compare(version, floor) === 0 : upTo(count - 1);
  }
}

// The range as a test of a version, or null when any part of it is of an unknown form.
export function readRange(range) {
  const alternatives = [];
  for (const alternative of String(range).split('||')) {
    const tests = alternative.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1').split(/\s+/).filter(Boolean).map(comparator);
    if (tests.length === 0 || tests.includes(null)) return null;
    alternatives.push(tests);
  }
  return (version) => alternatives.some((tests) => tests.every((test) => test(version)));
}

export function satisfies(version, range) {
  const test = readRange(range);
  const parsed = parts(version);
  if (!test || !parsed) return null;
  return test(parsed);
}

function main(argv) {
  const [file, version = process.versions.node] = argv;
  let range;
  try {
    range = JSON.parse(readFileSync(file, 'utf8')).engines.node;
  } catch (error) {
    console.error(`node-satisfies: no engines.node in ${file}: ${error.message}`);
    return 2;
  }
  const met = satisfies(version, range);
  if (met === null) {
    console.error(`node-satisfies: cannot read node ${version} against engines.node "${range}"`);
    return 2;
  }
  if (!met) console.error(`node ${version} does not meet engines.node "${range}" of ${file}`);
  return met ? 0 : 1;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) process.exitCode = main(process.argv.slice(2));
