// Timers as a value, so stores and flows that wait can be driven by a test's clock, and the one
// race every bounded wait of the interface uses.
import { timerDelay } from './timer-limit';

export interface Timers {
  setTimeout(action: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const k_global_timers: Timers = {
  setTimeout: (action, ms) => globalThis.setTimeout(action, timerDelay(ms)),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// Settles with `work`, or rejects with `text` once `ms` have passed first. The work itself goes
// on; only its answer is no longer waited for.
export function raceAgainst<T>(work: Promise<T>, ms: number, text: string, timers: Timers = k_global_timers): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = timers.setTimeout(() => reject(text), ms);
    work.then(
      (value) => {
        timers.clearTimeout(handle);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimeout(handle);
        reject(error);
      },
    );
  });
}
