// The completion watcher shared by the classroom countdown and the learning-task timer: a
// running timer finishes at its deadline even while no page shows it. One timer at the
// deadline, and a check whenever the window comes back into view, since a hidden window's
// timers run late (or not at all while the page is frozen).
import { useEffect, useRef } from 'react';
import { timerDelay } from '../../lib/timer-limit';

export function useCompletionWatcher(deadline: number | null, revision: number, complete: (revision: number) => void): void {
  const latest = useRef(complete);
  latest.current = complete;
  useEffect(() => {
    if (deadline == null) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      clearTimeout(timer);
      const left = deadline - Date.now();
      // A timer that fired early (a clock set back, a throttled window) is armed again.
      if (left > 0) timer = setTimeout(check, timerDelay(left));
      else latest.current(revision);
    };
    const onVisible = () => {
      if (window.document.visibilityState !== 'hidden') check();
    };
    check();
    window.addEventListener('focus', check);
    window.document.addEventListener('visibilitychange', onVisible);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('focus', check);
      window.document.removeEventListener('visibilitychange', onVisible);
    };
  }, [deadline, revision]);
}
