// Sync cursors are decimal numbers of any size written as text.

const k_digits = /^\d+$/;

export function isDigitCursor(value: unknown): value is string {
  return typeof value === 'string' && k_digits.test(value);
}

// True only when both are digit strings and `a` is the smaller number.
export function cursorLower(a: unknown, b: unknown): boolean {
  return isDigitCursor(a) && isDigitCursor(b) && BigInt(a) < BigInt(b);
}

// Whether a head cursor names another state than the local one; an empty head says nothing.
export function cursorsDiffer(head: string, local: string, numeric: boolean): boolean {
  if (head === '') return false;
  if (numeric && isDigitCursor(head) && isDigitCursor(local)) return BigInt(head) !== BigInt(local);
  return head !== local;
}

export function cursorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

// A delay spread by ±`spread` around `ms`, `random` uniform in [0, 1].
export function jitter(ms: number, random: () => number, spread = 0.2): number {
  return Math.round(ms * (1 - spread + random() * 2 * spread));
}
