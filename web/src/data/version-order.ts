// The order of program versions: major.minor.patch with an optional "-" pre-release and an
// optional "+" build part, which plays no part in the order. A text of any other form is not
// comparable, so it is never taken for a newer version.

interface ParsedVersion {
  readonly core: readonly [bigint, bigint, bigint];
  readonly pre: readonly string[];
}

const k_form = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?(?:\+([0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*))?$/;
const k_numeric = /^\d+$/;

function parse(text: unknown): ParsedVersion | null {
  if (typeof text !== 'string') return null;
  const match = k_form.exec(text);
  if (match == null) return null;
  // Numbers of any length: a feed's "1.2.99999999999999999999" must not round into an equal.
  return {
    core: [BigInt(match[1]!), BigInt(match[2]!), BigInt(match[3]!)],
    pre: match[4] == null ? [] : match[4].split('.'),
  };
}

function sign(a: bigint, b: bigint): number {
  return a === b ? 0 : a < b ? -1 : 1;
}

function compareIdentifiers(a: string, b: string): number {
  const numericA = k_numeric.test(a);
  const numericB = k_numeric.test(b);
  if (numericA && numericB) return sign(BigInt(a), BigInt(b));
  if (numericA) return -1;
  if (numericB) return 1;
  return a === b ? 0 : a < b ? -1 : 1;
}

// -1, 0 or 1 as `a` is lower, equal or higher than `b`; null when either is not comparable.
export function compareVersions(a: unknown, b: unknown): number | null {
  const left = parse(a);
  const right = parse(b);
  if (left == null || right == null) return null;
  for (let index = 0; index < 3; index += 1) {
    const order = sign(left.core[index]!, right.core[index]!);
    if (order !== 0) return order;
  }
  if (left.pre.length === 0 || right.pre.length === 0) {
    // A release is above its own pre-releases.
    return left.pre.length === right.pre.length ? 0 : left.pre.length === 0 ? 1 : -1;
  }
  const shared = Math.min(left.pre.length, right.pre.length);
  for (let index = 0; index < shared; index += 1) {
    const order = compareIdentifiers(left.pre[index]!, right.pre[index]!);
    if (order !== 0) return order;
  }
  return sign(BigInt(left.pre.length), BigInt(right.pre.length));
}

export function isNewerVersion(candidate: unknown, current: unknown): boolean {
  return compareVersions(candidate, current) === 1;
}

export function isSameVersion(a: unknown, b: unknown): boolean {
  return compareVersions(a, b) === 0;
}
