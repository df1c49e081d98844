import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeNative, type FakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from '../testing/fake-ipc';
import { readJson, writeJson } from './facade';
import {
  k_entry_lifetime_ms,
  k_event_write_failed,
  k_msg_document_invalid,
  k_msg_not_ready,
  k_msg_not_saved,
  type ProtectedStore,
} from './protected-store';
import { createWindowProtectedStore, createWindowStorage } from './window-store';

const now = Date.UTC(2026, 8, 1);
const day = 86_400_000;
let native: FakeNative;

function doc(entries: Record<string, unknown>): string {
  return JSON.stringify({ schema: 1, entries });
}

function storedEntries(): Record<string, { value: string; at: unknown }> {
  return (JSON.parse(native.state.document ?? 'null') as { entries: Record<string, { value: string; at: unknown }> }).entries;
}

function makeStore(): ProtectedStore {
  return createWindowProtectedStore(() => now);
}

async function openedStore(): Promise<ProtectedStore> {
  const store = makeStore();
  await store.open();
  native.state.writes.length = 0;
  return store;
}

beforeEach(() => {
  localStorage.clear();
  native = createFakeNative();
  native.installInto(new FakeIpc()).install();
});
afterEach(() => {
  removeIpc();
});

describe('opening', () => {
  const local = { 'qv-school-v1': 'local-school', 'qv-plugins-v1': 'local-tools', 'qv-mode': '"teacher"' };
  it.each([
    {
      name: 'no document: local values move in with the current time',
      document: null,
      entries: { 'qv-school-v1': { value: 'local-school', at: now }, 'qv-plugins-v1': { value: 'local-tools', at: now } },
    },
    {
      name: 'an existing document wins over local values, even an empty one',
      document: doc({}),
      entries: {},
    },
    {
      name: 'existing entries are kept; other keys and malformed entries are dropped',
      document: doc({
        'qv-school-v1': { value: 'kept', at: now - day },
        'qv-learning-tasks-v1': { value: 7, at: now },
        'qv-teacher-workspace-v1': { value: 'x', at: 'yesterday' },
        'qv-other': { value: 'x', at: now },
      }),
      entries: { 'qv-school-v1': { value: 'kept', at: now - day } },
    },
    {
      name: 'a 31-day entry expires; a year-old tools entry and one without a time stay',
      document: doc({
        'qv-remote-school-cache': { value: 'old', at: now - 31 * day },
        'qv-plugins-v1': { value: 'tools', at: now - 365 * day },
        'qv-learning-tasks-v1': { value: 'fresh', at: now - k_entry_lifetime_ms },
      }),
      entries: { 'qv-plugins-v1': { value: 'tools', at: now - 365 * day }, 'qv-learning-tasks-v1': { value: 'fresh', at: now - k_entry_lifetime_ms } },
    },
    {
      name: 'tools entry without a time',
      document: doc({ 'qv-plugins-v1': { value: 'tools' } }),
      entries: { 'qv-plugins-v1': { value: 'tools' } },
    },
  ])('$name', async ({ document, entries }) => {
    native.state.document = document;
    for (const [key, value] of Object.entries(local)) {
      localStorage.setItem(key, value);
      localStorage.setItem(`${key}-corrupt`, value);
    }
    const store = makeStore();
    await store.open();
    expect(native.state.writes).toHaveLength(1);
    expect(storedEntries()).toEqual(entries);
    // Protected keys and their companions leave local storage; other keys stay.
    expect(Object.keys({ ...localStorage }).sort()).toEqual(['qv-mode', 'qv-mode-corrupt']);
  });

  it.each([
    ['wrong schema', JSON.stringify({ schema: 2, entries: {} })],
    ['array entries', JSON.stringify({ schema: 1, entries: [] })],
    ['not an object', '[1]'],
    ['not JSON', '{'],
    ['entries missing', JSON.stringify({ schema: 1 })],
  ])('a document with %s fails before anything is written', async (_name, document) => {
    native.state.document = document;
    localStorage.setItem('qv-school-v1', 'local');
    const store = makeStore();
    await expect(store.open()).rejects.toThrow(k_msg_document_invalid);
    expect(native.state.writes).toHaveLength(0);
    expect(native.state.document).toBe(document);
    expect(localStorage.getItem('qv-school-v1')).toBe('local');
    expect(store.opened).toBe(false);
  });

  it('keeps the native text of a refused read and of a refused first write', async () => {
    native.fail('read_student_cache', 'CACHE_DECRYPT_FAILED');
    await expect(makeStore().open()).rejects.toBe('CACHE_DECRYPT_FAILED');

    // The plain copies stay until the first write succeeded: the rebuild relies on it.
    localStorage.setItem('qv-plugins-v1-corrupt', 'old');
    native.fail('write_student_cache', 'CACHE_WRITE_FAILED');
    const store = makeStore();
    await expect(store.open()).rejects.toBe('CACHE_WRITE_FAILED');
    expect(localStorage.getItem('qv-plugins-v1-corrupt')).toBe('old');
    expect(store.opened).toBe(false);
  });
});

describe('reading and writing', () => {
  it('refuses writes before opening and of keys that are not protected; the JSON helper swallows it', async () => {
    const store = makeStore();
    expect(() => store.setItem('qv-school-v1', 'x')).toThrow(k_msg_not_ready);
    expect(store.getItem('qv-school-v1')).toBeNull();
    await store.open();
    expect(() => store.setItem('qv-mode', '"teacher"')).toThrow(k_msg_not_ready);
    const storage = createWindowStorage(makeStore(), () => now);
    expect(() => writeJson(storage, 'qv-plugins-v1', { a: 1 })).not.toThrow();
    // Through the facade "qv-mode" lives in local storage.
    writeJson(createWindowStorage(store, () => now), 'qv-mode', 'teacher');
    expect(localStorage.getItem('qv-mode')).toBe('"teacher"');
  });

  it('answers an entry that expired while open as null and writes it away', async () => {
    let clock = now;
    native.state.document = doc({ 'qv-school-v1': { value: 'v', at: now } });
    const store = createWindowProtectedStore(() => clock);
    await store.open();
    clock = now + k_entry_lifetime_ms + 1;
    expect(store.getItem('qv-school-v1')).toBeNull();
    await store.flush();
    expect(storedEntries()).toEqual({});
  });

  it('sends a same-window storage event per change, after the change', async () => {
    const store = await openedStore();
    const seen: [string | null, string | null][] = [];
    window.addEventListener('storage', (event) => seen.push([event.key, event.newValue]));
    store.setItem('qv-school-v1', 'a');
    localStorage.setItem('qv-learning-tasks-v1', 'plain');
    store.removeItem('qv-learning-tasks-v1');
    store.removeItem('qv-remote-school-cache');
    expect(seen).toEqual([]);
    await Promise.resolve();
    expect(seen).toEqual([['qv-school-v1', 'a']]);
    expect(localStorage.getItem('qv-learning-tasks-v1')).toBeNull();
    store.removeItem('qv-school-v1');
    await Promise.resolve();
    expect(seen.at(-1)).toEqual(['qv-school-v1', null]);
  });
});

describe('coalesced writes', () => {
  it('writes ten changes of one task once, with the last state', async () => {
    const store = await openedStore();
    for (let i = 0; i < 10; i += 1) store.setItem('qv-school-v1', `v${i}`);
    await store.flush();
    expect(native.state.writes).toHaveLength(1);
    expect(storedEntries()['qv-school-v1']?.value).toBe('v9');
  });

  it('writes changes made during a running write exactly once more', async () => {
    const store = await openedStore();
    const held = native.hold('write_student_cache');
    store.setItem('qv-school-v1', 'first');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(held.waiting).toBe(1);
    store.setItem('qv-school-v1', 'second');
    store.setItem('qv-plugins-v1', 'tools');
    held.release();
    await store.flush();
    expect(native.state.writes.map((text) => JSON.parse(text).entries['qv-school-v1'].value)).toEqual(['first', 'second']);
  });

  it('reports each failed write once, keeps memory and retries at the next flush', async () => {
    const store = await openedStore();
    let events = 0;
    window.addEventListener(k_event_write_failed, () => (events += 1));
    native.fail('write_student_cache', 'CACHE_COMMIT_FAILED');
    store.setItem('qv-school-v1', 'kept');
    await expect(store.flush()).rejects.toThrow(k_msg_not_saved);
    expect(events).toBe(1);
    expect(store.getItem('qv-school-v1')).toBe('kept');
    expect(native.state.writes).toHaveLength(0);

    await store.flush();
    expect(events).toBe(1);
    expect(storedEntries()['qv-school-v1']?.value).toBe('kept');
  });

  it('keeps a change the native side refuses as too large in memory and the old file on disk', async () => {
    const store = await openedStore();
    const before = native.state.document;
    native.state.plainLimitBytes = 100;
    store.setItem('qv-school-v1', 'x'.repeat(200));
    await expect(store.flush()).rejects.toThrow(k_msg_not_saved);
    expect(native.state.document).toBe(before);
    expect(store.getItem('qv-school-v1')).toHaveLength(200);
  });
});

describe('JSON helpers', () => {
  it('read defaults for missing and unreadable values', async () => {
    const store = await openedStore();
    const storage = createWindowStorage(store, () => now);
    expect(readJson(storage, 'qv-learning-tasks-v1', 'none')).toBe('none');
    store.setItem('qv-learning-tasks-v1', '{');
    expect(readJson(storage, 'qv-learning-tasks-v1', 'none')).toBe('none');
    writeJson(storage, 'qv-learning-tasks-v1', { a: [1] });
    expect(readJson(storage, 'qv-learning-tasks-v1', null)).toEqual({ a: [1] });
  });
});
