// Browsers keep a timer's delay in a signed 32-bit count of milliseconds: anything longer
// fires at once. Waits that come from the service (a Retry-After of weeks, a date years ahead)
// would then turn every retry loop into a busy loop, so each delay handed to a timer passes
// through here first.

export const k_max_timer_ms = 2_147_483_647;

// The delay a timer can really wait: at least 0, at most the timer's limit; not a number
// means no wait.
export function timerDelay(ms: number): number {
  if (Number.isNaN(ms) || ms <= 0) return 0;
  return Math.min(ms, k_max_timer_ms);
}
