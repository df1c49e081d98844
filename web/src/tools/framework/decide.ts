// The three-way rule that decides what one sync of a teaching tool does, from the local
// document, the cloud copy and the mark (the pair of revisions at which both were last known to
// hold the same data). A cloud copy replaces local data only when the local side did not change
// since the mark, or had nothing; every other disagreement is the teacher's to settle.

export type SyncDecision = 'adopt' | 'baseline' | 'upload' | 'conflict' | 'synced';

export interface SyncMark {
  readonly localRevision: number;
  readonly cloudRevision: number;
}

export interface LocalSide {
  readonly hasLocal: boolean;
  readonly revision: number;
  readonly itemCount: number;
  readonly mark: SyncMark | null;
}

export interface DecisionInput {
  readonly local: LocalSide;
  readonly cloudRevision: number;
  // Whether both sides hold the same data (canonical JSON of the compared fields).
  readonly equal: boolean;
}

export function decideSync({ local, cloudRevision, equal }: DecisionInput): SyncDecision {
  if (!local.hasLocal) return 'adopt';
  const mark = local.mark;
  if (mark == null) {
    if (equal) return 'baseline';
    if (cloudRevision === 0) return 'upload';
    return local.revision === 0 && local.itemCount === 0 ? 'adopt' : 'conflict';
  }
  if (cloudRevision < mark.cloudRevision) return 'conflict';
  if (local.revision < mark.localRevision) return 'adopt';
  const localChanged = local.revision !== mark.localRevision;
  const cloudChanged = cloudRevision !== mark.cloudRevision;
  if (localChanged && cloudChanged) return equal ? 'baseline' : 'conflict';
  if (localChanged) return 'upload';
  if (cloudChanged) return 'adopt';
  return equal ? 'synced' : 'conflict';
}

// JSON with the keys of every object in ascending order and lists in their order, so two
// values holding the same data give the same text whatever order their keys were written in.
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map((item) => canonicalJson(item === undefined ? null : item)).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const entries = Object.keys(value as object)
      .filter((key) => (value as Record<string, unknown>)[key] !== undefined)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson((value as Record<string, unknown>)[key])}`);
    return `{${entries.join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

export function readMark(value: unknown): SyncMark | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const { localRevision, cloudRevision } = value as Record<string, unknown>;
  const count = (n: unknown) => Number.isSafeInteger(n) && (n as number) >= 0;
  return count(localRevision) && count(cloudRevision) ? { localRevision: localRevision as number, cloudRevision: cloudRevision as number } : null;
}

export function sameMark(a: SyncMark | null, b: SyncMark | null): boolean {
  if (a == null || b == null) return a === b;
  return a.localRevision === b.localRevision && a.cloudRevision === b.cloudRevision;
}
