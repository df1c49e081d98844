// The sync decision rule, branch by branch, and the canonical form behind "equal".
import { describe, expect, it } from 'vitest';
import { canonicalJson, decideSync, readMark, type LocalSide } from './decide';

const local = (revision: number, itemCount: number, mark: LocalSide['mark'] = null, hasLocal = true): LocalSide => ({ hasLocal, revision, itemCount, mark });
const mark = (localRevision: number, cloudRevision: number) => ({ localRevision, cloudRevision });

describe('the decision rule', () => {
  it.each([
    { name: 'no local document', local: local(0, 0, null, false), cloud: 5, equal: false, want: 'adopt' },
    { name: 'no mark, equal data: only the mark', local: local(3, 2), cloud: 4, equal: true, want: 'baseline' },
    { name: 'no mark, empty local, cloud revision 5', local: local(0, 0), cloud: 5, equal: false, want: 'adopt' },
    { name: 'no mark, a local item, a different cloud copy', local: local(1, 1), cloud: 5, equal: false, want: 'conflict' },
    { name: 'no mark, no cloud copy', local: local(1, 1), cloud: 0, equal: false, want: 'upload' },
    { name: 'a cloud copy reset below the mark', local: local(4, 1, mark(4, 6)), cloud: 2, equal: true, want: 'conflict' },
    { name: 'a local document older than the mark', local: local(2, 1, mark(4, 6)), cloud: 6, equal: false, want: 'adopt' },
    { name: 'both changed to the same data', local: local(5, 1, mark(4, 6)), cloud: 7, equal: true, want: 'baseline' },
    { name: 'both changed differently', local: local(5, 1, mark(4, 6)), cloud: 7, equal: false, want: 'conflict' },
    { name: 'only local changed', local: local(5, 1, mark(4, 6)), cloud: 6, equal: false, want: 'upload' },
    { name: 'only cloud changed', local: local(4, 1, mark(4, 6)), cloud: 7, equal: false, want: 'adopt' },
    { name: 'neither changed, equal', local: local(4, 1, mark(4, 6)), cloud: 6, equal: true, want: 'synced' },
    { name: 'neither changed, yet different', local: local(4, 1, mark(4, 6)), cloud: 6, equal: false, want: 'conflict' },
  ])('$name → $want', ({ local: side, cloud, equal, want }) => {
    expect(decideSync({ local: side, cloudRevision: cloud, equal })).toBe(want);
  });
});

describe('canonical JSON', () => {
  it('sorts keys at every level and keeps list order', () => {
    expect(canonicalJson({ b: 1, a: { d: [2, { z: 1, y: null }], c: 'x' } })).toBe('{"a":{"c":"x","d":[2,{"y":null,"z":1}]},"b":1}');
    expect(canonicalJson([{ b: 1, a: 2 }])).toBe(canonicalJson([{ a: 2, b: 1 }]));
    expect(canonicalJson([1, 2])).not.toBe(canonicalJson([2, 1]));
  });
});

describe('the mark', () => {
  it.each([
    [{ localRevision: 1, cloudRevision: 0 }, { localRevision: 1, cloudRevision: 0 }],
    [{ localRevision: -1, cloudRevision: 0 }, null],
    [{ localRevision: 1.5, cloudRevision: 0 }, null],
    [{ localRevision: '1', cloudRevision: 0 }, null],
    [[1, 0], null],
  ])('reads %j as %j', (value, want) => {
    expect(readMark(value)).toEqual(want);
  });
});
