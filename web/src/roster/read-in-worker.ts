// Roster files read in a worker of their own, ended when the read takes longer than its budget
// or when the caller gives up (the dialog goes away). One worker per file: nothing of a
// previous read stays behind.
import type { Rows } from './delimited';
import { k_msg_workbook_unreadable, type RosterFileKind } from './roster-read';
import { failed, type Outcome } from './rules';

export type RosterReader = (kind: RosterFileKind, data: ArrayBuffer, signal?: AbortSignal) => Promise<Outcome<Rows>>;

// A valid workbook reads in a fraction of a second; the worst a 5 MiB file can hold in well
// under two. Past this the read is ended whatever it is doing.
export const k_read_budget_ms = 10_000;

function isRows(value: unknown): value is Rows {
  return Array.isArray(value) && value.every((row) => Array.isArray(row) && row.every((cell) => typeof cell === 'string'));
}

function outcomeOf(message: unknown): Outcome<Rows> {
  const outcome = message as { ok?: unknown; value?: unknown; error?: unknown } | null;
  if (outcome?.ok === true && isRows(outcome.value)) return { ok: true, value: outcome.value };
  if (outcome?.ok === false && typeof outcome.error === 'string') return { ok: false, error: outcome.error };
  return failed(k_msg_workbook_unreadable);
}

export function workerReader(start: () => Worker, budgetMs: number = k_read_budget_ms): RosterReader {
  return (kind, data, signal) =>
    new Promise((resolve) => {
      let worker: Worker;
      try {
        worker = start();
      } catch {
        resolve(failed(k_msg_workbook_unreadable));
        return;
      }
      let timer: ReturnType<typeof setTimeout> | undefined;
      const finish = (outcome: Outcome<Rows>) => {
        clearTimeout(timer);
        signal?.removeEventListener('abort', stop);
        worker.terminate();
        resolve(outcome);
      };
      const stop = () => finish(failed(k_msg_workbook_unreadable));
      if (signal?.aborted) {
        stop();
        return;
      }
      timer = setTimeout(stop, budgetMs);
      signal?.addEventListener('abort', stop);
      worker.onmessage = (event: MessageEvent) => finish(outcomeOf(event.data));
      worker.onmessageerror = stop;
      worker.onerror = (event) => {
        event.preventDefault();
        stop();
      };
      worker.postMessage({ kind, data }, [data]);
    });
}

export const readInWorker: RosterReader = workerReader(() => new Worker(new URL('./read-worker.ts', import.meta.url), { type: 'module' }));
