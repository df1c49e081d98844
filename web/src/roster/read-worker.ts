// The reading worker: one roster file's bytes in, its rows (or the refusal) out. Reading here
// keeps the import dialog responsive, and lets the page end a read that runs too long by
// ending the worker.
import { readRosterBytes, type RosterFileKind } from './roster-read';

interface WorkerScope {
  onmessage: ((event: MessageEvent<{ kind: RosterFileKind; data: ArrayBuffer }>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => {
  void readRosterBytes(event.data.kind, event.data.data).then((outcome) => scope.postMessage(outcome));
};
