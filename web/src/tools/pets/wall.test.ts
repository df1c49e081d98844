import { describe, expect, it } from 'vitest';
import type { PetStudent } from '../../pets/records';
import { feedablePets, feedCheck, lifeLabel, OperationKey, pageOf, participants, recordAmount, recordSplit } from './wall';

const pet = (id: string, extra: Partial<PetStudent> = {}): PetStudent => ({
  id,
  name: id,
  species: 'cat',
  hatched: true,
  status: 'healthy',
  adopted: true,
  deadAt: null,
  ...extra,
});

describe('wall paging', () => {
  it('splits 81 students into 40, 40 and 1', () => {
    const students = Array.from({ length: 81 }, (_, i) => pet(`s${i}`));
    expect([1, 2, 3].map((page) => pageOf(students, page).items.length)).toEqual([40, 40, 1]);
    expect(pageOf(students, 9)).toMatchObject({ page: 3, pages: 3 });
    expect(pageOf([], 1)).toMatchObject({ page: 1, pages: 1 });
  });
});

describe('feeding', () => {
  const wallet = { free: 5, dailyLimit: 10, paid: 15 };
  it('counts only ticked pets still adopted and alive', () => {
    const students = [pet('a'), pet('b', { status: 'dead', deadAt: 1 }), pet('c', { adopted: false, species: null }), pet('d')];
    expect(feedablePets(students, new Set(['a', 'b', 'c'])).map((s) => s.id)).toEqual(['a']);
  });

  it.each([
    ['3 × 7 with 20 available is refused', 3, 7, '认真学习', true, 21, false],
    ['3 × 6 fits', 3, 6, '认真学习', true, 18, true],
    ['an empty reason', 1, 1, '  ', true, 1, false],
    ['offline', 1, 1, '认真学习', false, 1, false],
    ['21 portions each', 1, 21, '认真学习', true, 0, false],
    ['a reason of 101 units', 1, 1, 'x'.repeat(101), true, 1, false],
  ])('%s', (_name, count, amount, reason, writable, total, allowed) => {
    const pets = Array.from({ length: count }, (_, i) => pet(`p${i}`));
    expect(feedCheck(pets, amount, reason, wallet, writable)).toEqual({ total, available: 20, allowed });
  });
});

describe('activity participants', () => {
  const students = [pet('a', { group: '3' }), pet('b', { group: '03' }), pet('c', { group: '4' }), pet('d', { group: '' })];
  it.each([
    ['０３', ['a', 'b'], ''],
    ['', ['a', 'b', 'c', 'd'], ''],
    ['1.5', [], '请输入整数小组编号，留空表示未分组。'],
  ])('group %j', (typed, ids, error) => {
    const result = participants(students, typed);
    expect(result.students.map((s) => s.id)).toEqual(ids);
    expect(result.error).toBe(error);
  });
});

describe('labels', () => {
  it.each([
    [pet('a', { status: 'hungry' }), '饥饿'],
    [pet('a', { status: 'danger', paused: true }), '待救助 · 暂停计时'],
    [pet('a', { status: 'egg', hatched: false, paused: true }), '孵化中'],
    [pet('a', { species: null }), ''],
  ])('life status %#', (student, label) => {
    expect(lifeLabel(student)).toBe(label);
  });

  it.each([
    ['goal', '已发放 5份', ''],
    ['refund', '+5份', ''],
    ['admin_grant', '+5份', ''],
    ['feed', '−5份', ' · 免费 2 · 长期 3'],
  ])('record %s', (kind, amount, split) => {
    const record = { id: 'r', kind, at: 0, total: 5, free: 2, paid: 3 };
    expect(recordAmount(record)).toBe(amount);
    expect(recordSplit(record)).toBe(split);
  });
});

describe('operation key', () => {
  it('reuses the key for a retry, draws a new one for a change, forgets it on success', () => {
    let n = 0;
    const keys = new OperationKey(() => `k${++n}`);
    const first = keys.keyFor('feed', { studentIds: ['a'], amount: 1, reason: '认真学习' });
    expect(keys.keyFor('feed', { studentIds: ['a'], amount: 1, reason: '认真学习' })).toBe(first);
    const changed = keys.keyFor('feed', { studentIds: ['a'], amount: 1, reason: '积极发言' });
    expect(changed).not.toBe(first);
    keys.clear();
    expect(keys.keyFor('feed', { studentIds: ['a'], amount: 1, reason: '积极发言' })).not.toBe(changed);
  });
});
