// Whether the main window is shown once the runtime is built: every start but a background
// launch of a bound, signed-in classroom computer with no live call.
import type { CallRecord } from '../data/service-records';

export interface RevealFacts {
  readonly background: boolean;
  readonly mode: string;
  readonly authenticated: boolean;
  readonly classroomBound: boolean;
  readonly calls: readonly CallRecord[];
  readonly now: number;
}

export function isLiveCall(call: CallRecord, now: number): boolean {
  return (
    typeof call.expiresAt === 'number' &&
    call.expiresAt > now &&
    call.cancelledAt == null &&
    call.ackAt == null &&
    call.dismissedAt == null
  );
}

export function shouldReveal(facts: RevealFacts): boolean {
  const staysInTray =
    facts.background &&
    facts.mode === 'classroom' &&
    facts.authenticated &&
    facts.classroomBound &&
    !facts.calls.some((call) => isLiveCall(call, facts.now));
  return !staysInTray;
}
