// The classroom presence poll of the teacher's class list: every 55-65 s while the page is
// visible and online, at once while the call dialog is open, 30 s (or the service's
// Retry-After) after a failure. Only the latest poll's reply is applied; a hidden page aborts
// the running poll and forgets the map.
import { formatBeijingDateTime } from '../lib/beijing-time';

export type PresenceStatus = 'online' | 'offline' | 'uncertain';

export interface PresenceEntry {
  readonly status: PresenceStatus;
  readonly lastSeenAt: string | null;
}

export type PresenceMap = Readonly<Record<string, PresenceEntry>>;

export const k_presence_min_gap_ms = 15_000;
export const k_presence_interval_ms = 55_000;
export const k_presence_spread_ms = 10_000;
export const k_presence_retry_ms = 30_000;

export function presenceLabel(entry: PresenceEntry | undefined): string {
  if (entry == null || entry.status === 'uncertain') return '教室状态待确认';
  if (entry.status === 'online') return '教室在线';
  const seen = entry.lastSeenAt != null ? Date.parse(entry.lastSeenAt) : Number.NaN;
  return Number.isFinite(seen) ? `教室离线 · 最后在线 ${formatBeijingDateTime(seen)}` : '教室离线';
}

export function readPresence(reply: unknown): Record<string, PresenceEntry> {
  const map: Record<string, PresenceEntry> = {};
  const classes = reply !== null && typeof reply === 'object' ? (reply as { classes?: unknown }).classes : null;
  if (!Array.isArray(classes)) return map;
  for (const item of classes) {
    if (item === null || typeof item !== 'object') continue;
    const { classId, status, lastSeenAt } = item as Record<string, unknown>;
    if (typeof classId !== 'string' || classId === '') continue;
    map[classId] = {
      status: status === 'online' || status === 'offline' ? status : 'uncertain',
      lastSeenAt: typeof lastSeenAt === 'string' ? lastSeenAt : null,
    };
  }
  return map;
}

export interface PresencePollDeps {
  readonly list: (signal: AbortSignal) => Promise<unknown>;
  readonly onChange: (map: PresenceMap) => void;
  readonly isHidden: () => boolean;
  readonly isOffline: () => boolean;
  readonly now: () => number;
  readonly random: () => number;
  readonly setTimer: (run: () => void, ms: number) => unknown;
  readonly clearTimer: (timer: unknown) => void;
}

export class PresencePoll {
  readonly #deps: PresencePollDeps;
  #timer: unknown = null;
  #sequence = 0;
  #running: AbortController | null = null;
  #lastStart = Number.NEGATIVE_INFINITY;
  #stopped = true;

  constructor(deps: PresencePollDeps) {
    this.#deps = deps;
  }

  // (Re)starts the schedule; the first poll is at once with the call dialog open, else once
  // 15 s have passed since the previous poll started.
  start(callDialogOpen: boolean): void {
    this.#stopped = false;
    this.#cancelTimer();
    const wait = callDialogOpen ? 0 : Math.max(0, this.#lastStart + k_presence_min_gap_ms - this.#deps.now());
    this.#schedule(wait);
  }

  stop(): void {
    this.#stopped = true;
    this.#cancelTimer();
    this.#abort();
  }

  onVisibilityChange(): void {
    if (this.#stopped) return;
    if (this.#deps.isHidden()) {
      this.#cancelTimer();
      this.#abort();
      this.#deps.onChange({});
      return;
    }
    this.#cancelTimer();
    this.#schedule(0);
  }

  #schedule(ms: number): void {
    this.#timer = this.#deps.setTimer(() => {
      this.#timer = null;
      void this.#poll();
    }, ms);
  }

  #cancelTimer(): void {
    if (this.#timer != null) this.#deps.clearTimer(this.#timer);
    this.#timer = null;
  }

  #abort(): void {
    this.#sequence += 1;
    this.#running?.abort();
    this.#running = null;
  }

  async #poll(): Promise<void> {
    if (this.#stopped) return;
    if (this.#deps.isHidden() || this.#deps.isOffline()) {
      this.#deps.onChange({});
      return;
    }
    this.#abort();
    const sequence = this.#sequence;
    const controller = new AbortController();
    this.#running = controller;
    this.#lastStart = this.#deps.now();
    try {
      const reply = await this.#deps.list(controller.signal);
      if (sequence !== this.#sequence || this.#stopped || this.#deps.isHidden()) return;
      this.#deps.onChange(readPresence(reply));
      this.#schedule(k_presence_interval_ms + Math.floor(this.#deps.random() * k_presence_spread_ms));
    } catch (error) {
      if (sequence !== this.#sequence || this.#stopped) return;
      this.#deps.onChange({});
      const retryAfter = Number((error as { retryAfterMs?: unknown })?.retryAfterMs) || 0;
      this.#schedule(Math.max(k_presence_retry_ms, retryAfter));
    } finally {
      if (this.#running === controller) this.#running = null;
    }
  }
}
