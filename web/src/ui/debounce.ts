// A 150 ms scheduler: `schedule` starts one timer unless one is pending; `flush` runs the
// action at once when a timer is pending; `cancel` drops a pending run.

export interface Debounced {
  schedule(): void;
  flush(): void;
  cancel(): void;
}

export const k_debounce_ms = 150;

export function debounce(action: () => void, delay = k_debounce_ms): Debounced {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const run = () => {
    timer = null;
    action();
  };
  return {
    schedule() {
      if (timer == null) timer = setTimeout(run, delay);
    },
    flush() {
      if (timer == null) return;
      clearTimeout(timer);
      run();
    },
    cancel() {
      if (timer != null) clearTimeout(timer);
      timer = null;
    },
  };
}
