// A monotonic estimate of the classroom service's clock, fed by the `serverTime` member of its
// replies. Replies can arrive out of order and the computer's wall clock can jump; the estimate
// moves only forward and only on replies to requests that are newer than the last one it took.

export type Clock = () => number;

interface Estimate {
  readonly at: number;
  readonly received: number;
}

const monotonicNow: Clock = () => performance.now();
const wallNow: Clock = () => Date.now();

export function parseServiceTime(value: unknown): number | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  const at = Date.parse(value);
  return Number.isFinite(at) ? at : undefined;
}

export class ServerClock {
  readonly #monotonic: Clock;
  readonly #wall: Clock;
  #estimate: Estimate | undefined;
  #sequence = 0;
  #lastAccepted = 0;

  constructor(monotonic: Clock = monotonicNow, wall: Clock = wallNow) {
    this.#monotonic = monotonic;
    this.#wall = wall;
  }

  // Called when a request starts; the number orders its reply against the others.
  begin(): number {
    this.#sequence += 1;
    return this.#sequence;
  }

  accept(sequence: number, serverTime: unknown): void {
    const parsed = parseServiceTime(serverTime);
    if (parsed === undefined || sequence < this.#lastAccepted) return;
    this.#lastAccepted = sequence;
    const received = this.#monotonic();
    const previous = this.#estimate;
    const projected = previous === undefined ? parsed : previous.at + Math.max(0, received - previous.received);
    this.#estimate = { at: Math.max(parsed, projected), received };
  }

  now(): number {
    const estimate = this.#estimate;
    if (estimate === undefined) return this.#wall();
    return estimate.at + Math.max(0, this.#monotonic() - estimate.received);
  }

  // After an identity change nothing begun before it may set the clock: every earlier request
  // now counts as older than the last accepted reply.
  reset(): void {
    this.#estimate = undefined;
    this.#sequence += 1;
    this.#lastAccepted = this.#sequence;
  }
}
