// The tool document read and changed through the real protected store (fake native side).
import { afterEach, describe, expect, it } from 'vitest';
import { removeIpc } from '../../testing/fake-ipc';
import { emptyToolDocument, k_tools_corrupt_key, k_tools_document_key, readToolDocument, type ToolDocument } from './document';
import { protectedFixture } from './test-fixtures';
import { k_msg_store_not_saved, ToolStore } from './tool-store';

afterEach(() => removeIpc());

const now = Date.UTC(2026, 8, 1);
const day = 86_400_000;

const installed = { schema: 1, devices: { 'classroom-device': { 'classroom.timer': { version: '1.0.0', enabled: true, installedAt: 1 } } }, preferences: {}, activities: {}, teachingSync: {} };

describe('reading the tool document', () => {
  it.each([
    { name: 'schema 2', text: JSON.stringify({ ...installed, schema: 2 }) },
    { name: 'devices as a list', text: JSON.stringify({ ...installed, devices: [] }) },
    { name: 'preferences as a list', text: JSON.stringify({ ...installed, preferences: [] }) },
    { name: 'activities missing', text: JSON.stringify({ schema: 1, devices: {}, preferences: {} }) },
    { name: 'a list', text: '[]' },
    { name: 'not JSON', text: '{"schema":1,' },
  ])('discards $name: the empty document is used and the key removed', async ({ text }) => {
    const { storage } = await protectedFixture(() => now);
    storage.setItem(k_tools_document_key, text);
    expect(readToolDocument(storage)).toEqual(emptyToolDocument());
    expect(storage.getItem(k_tools_document_key)).toBeNull();
  });

  it('keeps a valid document, drops the old corrupt companion and cleans stale draws', async () => {
    const { storage } = await protectedFixture(() => now);
    localStorage.setItem(k_tools_corrupt_key, 'old');
    const key = JSON.stringify(['classroom-device', 'classroom', 'c1']);
    const draw = (at: number) => ({ id: `d${at}`, at, round: 1, students: [{ id: 's1' }] });
    const document = { ...installed, activities: { 'classroom.random-picker': { [key]: { revision: 4, history: [draw(now - day), draw(now - 31 * day)], last: draw(now - day) } } } };
    storage.setItem(k_tools_document_key, JSON.stringify(document));
    const read = readToolDocument(storage);
    expect(read.devices).toEqual(installed.devices);
    expect((read.activities['classroom.random-picker']?.[key] as { history: unknown[] }).history).toEqual([draw(now - day)]);
    expect(localStorage.getItem(k_tools_corrupt_key)).toBeNull();
  });

  it('reads a document without teachingSync as one with an empty one', async () => {
    const { storage } = await protectedFixture(() => now);
    const { teachingSync: _, ...older } = installed;
    storage.setItem(k_tools_document_key, JSON.stringify(older));
    expect(readToolDocument(storage).teachingSync).toEqual({});
  });
});

describe('changing the tool document', () => {
  it('writes compact JSON under the lock and skips the write when the change returns the same document', async () => {
    const { storage, store, locks, ipc } = await protectedFixture(() => now);
    const next = await store.update((document) => ({ ...document, preferences: { 'classroom-device:local': { favorites: ['classroom.pets'] } } }) as ToolDocument);
    expect(storage.getItem(k_tools_document_key)).toBe(JSON.stringify(next));
    expect(storage.getItem(k_tools_document_key)).not.toContain('\n');
    await storage.flush();
    const writes = ipc.commands().filter((command) => command === 'write_student_cache').length;
    const same = await store.update((document) => document);
    await storage.flush();
    expect(same).toEqual(next);
    expect(ipc.commands().filter((command) => command === 'write_student_cache').length).toBe(writes);
    expect(locks.taken).toEqual(['quorvel-plugins', 'quorvel-plugins']);
  });

  it('re-reads inside the lock, so two changes from one snapshot both survive', async () => {
    const { store } = await protectedFixture(() => now);
    const pin = (id: string) => (document: ToolDocument) => {
      const favorites = [...((document.preferences['k']?.favorites as string[] | undefined) ?? []), id];
      return { ...document, preferences: { k: { favorites } } } as ToolDocument;
    };
    store.getSnapshot();
    await Promise.all([store.update(pin('a')), store.update(pin('b'))]);
    expect(store.getSnapshot().preferences['k']?.favorites).toEqual(['a', 'b']);
  });

  it('rejects a throwing change with its message and writes nothing', async () => {
    const { storage, store } = await protectedFixture(() => now);
    await expect(
      store.update(() => {
        throw new Error('不行。');
      }),
    ).rejects.toThrow('不行。');
    expect(storage.getItem(k_tools_document_key)).toBeNull();
  });

  it('reports a refused write and keeps the snapshot', async () => {
    const { storage } = await protectedFixture(() => now);
    const refusing = { ...storage, setItem: () => { throw new Error('CACHE_WRITE_FAILED'); } };
    const store = new ToolStore({ storage: refusing, locks: { request: (_name, work) => work() } });
    const before = store.getSnapshot();
    await expect(store.update((document) => ({ ...document, activities: { x: {} } }) as ToolDocument)).rejects.toThrow(k_msg_store_not_saved);
    expect(store.getSnapshot()).toBe(before);
  });
});

describe('the snapshot', () => {
  it('follows storage events for its key or a clear, and keeps its value when the re-read fails', async () => {
    const { storage } = await protectedFixture(() => now);
    let failing = false;
    const flaky = { ...storage, getItem: (key: string) => { if (failing) throw new Error('gone'); return storage.getItem(key); } };
    const events = new EventTarget();
    const store = new ToolStore({ storage: flaky, events });
    let notified = 0;
    const stop = store.subscribe(() => (notified += 1));
    expect(store.getSnapshot().devices).toEqual({});

    storage.setItem(k_tools_document_key, JSON.stringify(installed));
    events.dispatchEvent(Object.assign(new Event('storage'), { key: 'qv-other' }));
    expect(store.getSnapshot().devices).toEqual({});
    events.dispatchEvent(Object.assign(new Event('storage'), { key: k_tools_document_key }));
    expect(store.getSnapshot().devices).toEqual(installed.devices);

    failing = true;
    events.dispatchEvent(Object.assign(new Event('storage'), { key: null }));
    expect(store.getSnapshot().devices).toEqual(installed.devices);
    expect(notified).toBe(1);
    stop();
  });
});
