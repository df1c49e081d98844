import { describe, expect, it } from 'vitest';
import type { CoursewareFile } from '../data/service-records';
import type { CacheEntry } from '../native/records';
import { applyLoadRules, reconcileItem } from './reconcile';

function file(overrides: Partial<CoursewareFile> = {}): CoursewareFile {
  return {
    id: 'p1',
    publicationId: 'p1',
    versionId: 'v2',
    classIds: ['c1'],
    sha256: 'aa',
    status: 'ready',
    progress: 100,
    localPath: '/cache/p1/v2.pptx',
    cachedVersionId: 'v2',
    previousLocalPath: '',
    openingPreviousVersion: false,
    transferAvailable: true,
    cacheCheckFailed: false,
    ...overrides,
  } as CoursewareFile;
}

function entry(versionId: string, downloadedAt: string): CacheEntry {
  return { publicationId: 'p1', versionId, localPath: `/cache/p1/${versionId}.pptx`, downloadedAt } as CacheEntry;
}

describe('reconciling an item with the listing', () => {
  it.each([
    { name: 'exact entry', item: file({ status: 'queued', progress: 0 }), entries: [entry('v2', '1')], status: 'ready', path: '/cache/p1/v2.pptx', previous: false },
    { name: 'only an older version', item: file({ status: 'ready' }), entries: [entry('v0', '1'), entry('v1', '2')], status: 'update', path: '/cache/p1/v1.pptx', previous: true },
    { name: 'older version while downloading', item: file({ status: 'downloading', progress: 40 }), entries: [entry('v1', '2')], status: 'downloading', path: '/cache/p1/v1.pptx', previous: true },
    { name: 'nothing, transfer over', item: file({ transferAvailable: false }), entries: [], status: 'expired', path: '', previous: false },
    { name: 'nothing, was ready', item: file(), entries: [], status: 'evicted', path: '', previous: false, progress: 0 },
    { name: 'nothing, paused keeps progress', item: file({ status: 'paused', progress: 30 }), entries: [], status: 'paused', path: '', previous: false, progress: 30 },
  ])('$name', ({ item, entries, status, path, previous, progress }) => {
    const result = reconcileItem({ ...item, cacheCheckFailed: true }, entries);
    expect(result).toMatchObject({ status, localPath: path, openingPreviousVersion: previous, cacheCheckFailed: false });
    if (progress !== undefined) expect(result.progress).toBe(progress);
  });
});

describe('the loads\' rules', () => {
  it('queues a file that vanished from the cache', () => {
    const mapped = reconcileItem(file(), []);
    expect(applyLoadRules([mapped], true, [file()])[0]).toMatchObject({ status: 'queued', progress: 0 });
    // Another version before: not the same file, stays cleared.
    expect(applyLoadRules([mapped], true, [file({ versionId: 'v1' })])[0]?.status).toBe('evicted');
  });

  const unchecked = file({ status: 'queued', progress: 0, localPath: '', cachedVersionId: '' });
  it.each([
    { name: 'same classes, version and digest keep the path', previous: file(), kept: true },
    { name: 'another class set', previous: file({ classIds: ['c1', 'c2'] }), kept: false },
    { name: 'another version', previous: file({ versionId: 'v1' }), kept: false },
    { name: 'another digest', previous: file({ sha256: 'bb' }), kept: false },
    { name: 'a digest missing on one side', previous: file({ sha256: '' }), kept: true },
    { name: 'no path before', previous: file({ localPath: '' }), kept: false },
  ])('a failed listing: $name', ({ previous, kept }) => {
    const [result] = applyLoadRules([unchecked], false, [previous]);
    expect(result?.cacheCheckFailed).toBe(true);
    expect(result?.localPath).toBe(kept ? '/cache/p1/v2.pptx' : '');
    expect(result?.status).toBe(kept ? 'ready' : 'queued');
  });
});
