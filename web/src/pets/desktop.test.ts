import { describe, expect, it } from 'vitest';
import {
  desktopSnapshot,
  DesktopPublisher,
  featureScope,
  k_default_options,
  k_msg_options_not_saved,
  readOptions,
  seedSequence,
  writeOptions,
  type PetSnapshot,
} from './desktop';
import { k_empty_pet_state, type PetState, type PetStudent } from './records';

const student = (id: string, extra: Partial<PetStudent> = {}): PetStudent => ({
  id,
  name: `名${id}`,
  species: 'cat',
  nickname: `昵${id}`,
  xp: 30,
  peakXp: 40,
  hatched: true,
  lifeGeneration: 2,
  deadAt: null,
  status: 'healthy',
  ...extra,
});

const state: PetState = {
  ...k_empty_pet_state,
  classId: 'c1',
  loaded: true,
  status: 'synced',
  students: [student('a'), student('b'), student('d', { deadAt: 7, status: 'dead' })],
  honors: { total: { studentId: 'a' }, weekly: { studentId: 'b' } },
  event: { id: 'e', kind: 'feed', ids: ['a', 'b'], levels: ['a', 'b'], hatches: ['b'], at: 1, actor: 't1' },
};

const snapshot = (patch: Partial<PetState> = {}, options = k_default_options) =>
  desktopSnapshot({ enabled: true, mode: 'classroom', scope: 's', state: { ...state, ...patch }, options, showToken: 0 });

describe('honour pet', () => {
  it('is the top student of the total ranking, its event cut to it and without the actor', () => {
    expect(snapshot()).toEqual({
      scope: 's',
      pet: { id: 'a', species: 'cat', nickname: '昵a', xp: 30, peakXp: 40, lifeGeneration: 2, hatched: true },
      event: { id: 'e', kind: 'feed', ids: ['a'], levels: ['a'], hatches: [], at: 1 },
      options: k_default_options,
      showToken: 0,
    });
  });

  it('follows a switch to the weekly ranking and shows the name only when asked', () => {
    const shown = snapshot({}, { ...k_default_options, metric: 'weekly', showNames: true });
    expect(shown?.pet).toMatchObject({ id: 'b', name: '名b' });
    expect(shown?.event).toMatchObject({ ids: ['b'], hatches: ['b'] });
    expect(snapshot()?.pet).not.toHaveProperty('name');
  });

  it.each([
    ['a dead top student', { honors: { total: { studentId: 'd' } } }],
    ['no honour', { honors: {} }],
    ['an unknown student', { honors: { total: { studentId: 'x' } } }],
  ])('is null for %s (the class egg), with no event', (_name, patch) => {
    const shown = snapshot(patch as Partial<PetState>);
    expect(shown?.pet).toBeNull();
    expect(shown?.event).toBeNull();
  });

  it.each([
    ['disabled feature', { enabled: false }],
    ['teacher mode', { mode: 'teacher' }],
    ['not loaded', { state: { ...state, loaded: false } }],
    ['option off', { options: { ...k_default_options, enabled: false } }],
  ])('no snapshot with a %s', (_name, patch) => {
    expect(desktopSnapshot({ enabled: true, mode: 'classroom', scope: 's', state, options: k_default_options, showToken: 0, ...patch })).toBeNull();
  });
});

describe('desktop options', () => {
  const memory = (initial: Record<string, string> = {}, failing = false) => {
    const items = new Map(Object.entries(initial));
    return {
      items,
      getItem: (key: string) => items.get(key) ?? null,
      setItem: (key: string, value: string) => {
        if (failing) throw new Error('full');
        items.set(key, value);
      },
    };
  };

  it.each([
    ['nothing stored', {}, k_default_options],
    ['unreadable text', { 'qv-pet-desktop-options:id1': '{bad' }, k_default_options],
    ['a list', { 'qv-pet-desktop-options:id1': '[1]' }, k_default_options],
    ['a patch', { 'qv-pet-desktop-options:id1': '{"size":"large"}' }, { ...k_default_options, size: 'large' }],
  ])('%s reads as expected', (_name, stored, expected) => {
    expect(readOptions(memory(stored), 'id1')).toEqual(expected);
  });

  it('stores under the identity, and says so when it cannot', () => {
    const store = memory();
    expect(writeOptions(store, 'id1', { ...k_default_options, paused: true }).error).toBe('');
    expect(JSON.parse(store.items.get('qv-pet-desktop-options:id1')!)).toMatchObject({ paused: true });
    expect(writeOptions(memory({}, true), 'id1', k_default_options).error).toBe(k_msg_options_not_saved);
  });

  it('scopes by mode, identity, class, revision and availability', () => {
    expect(featureScope('classroom', 'r1', 'c1', 3, true)).toBe('["classroom","r1","c1",3,true]');
  });
});

describe('publish sequence', () => {
  it.each([
    ['the clock alone', 1_700_000_000_000, null, 1_700_000_000_000_000],
    ['a native sequence above the clock (the clock was set back)', 1_000, { sequence: 5_000_000, snapshot: null }, 5_000_001],
    ['a native sequence below the clock', 2_000, { sequence: 10, snapshot: null }, 2_000_000],
    ['an unreadable answer', 2_000, { sequence: 'x' }, 2_000_000],
  ])('seeds from %s', (_name, loaded, last, seed) => {
    expect(seedSequence(loaded, last)).toBe(seed);
  });

  it('numbers publishes in order after reading the last accepted one, and reports a failure', async () => {
    const sent: [number, PetSnapshot | null][] = [];
    const errors: string[] = [];
    let fail = false;
    const publisher = new DesktopPublisher({
      loadedAtMs: 0,
      readLast: () => Promise.resolve({ sequence: 41, snapshot: null }),
      publish: (sequence, shown) => {
        sent.push([sequence, shown]);
        return fail ? Promise.reject('宠物状态过大') : Promise.resolve(null);
      },
      onError: (text) => errors.push(text),
    });
    void publisher.publish(null);
    await publisher.publish(snapshot());
    fail = true;
    await publisher.publish(null);
    expect(sent.map(([sequence]) => sequence)).toEqual([42, 43, 44]);
    expect(errors).toEqual(['宠物状态过大']);
  });
});
