// A whole-system benchmark's own command line: the flags it names and at most the counts of
// runs it takes. Anything else ends the run before the system starts, with the benchmark's
// usage and status 2: a flag meant for another benchmark (`--hours` given to the download
// journey) must not be read as a run count or silently dropped.
import { parseArgs } from 'node:util';

export class UsageError extends Error {}

// Reads `args` for the flags `known` names ({ name: { type: 'number' | 'string' | 'boolean',
// multiple? } }) and up to `positionals` plain arguments, each a positive number. Answers
// { values, positionals } or throws UsageError.
export function readOptions(args, known, { positionals = 0 } = {}) {
  const options = {};
  for (const [name, { type, multiple = false }] of Object.entries(known)) {
    options[name] = { type: type === 'boolean' ? 'boolean' : 'string', multiple };
  }
  let parsed;
  try {
    parsed = parseArgs({ args, options, allowPositionals: true, strict: true });
  } catch (error) {
    throw new UsageError(error.message);
  }
  const values = {};
  for (const [name, given] of Object.entries(parsed.values)) {
    values[name] = known[name].type === 'number' ? positive(`--${name}`, given) : given;
  }
  if (parsed.positionals.length > positionals) {
    throw new UsageError(`unexpected argument '${parsed.positionals[positionals]}'`);
  }
  return { values, positionals: parsed.positionals.map((text) => positive('a run count', text)) };
}

function positive(what, text) {
  const value = Number(text);
  if (!(value > 0)) throw new UsageError(`${what} takes a positive number, not '${text}'`);
  return value;
}

// readOptions over this process's arguments; a refusal is printed with `usage` and ends the
// process with status 2.
export function benchOptions(usage, known, settings) {
  try {
    return readOptions(process.argv.slice(2), known, settings);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    console.error(`${error.message}\nusage: ${usage}`);
    process.exit(2);
  }
}
