import { describe, expect, it } from 'vitest';
import { pagedList, pagePosition, startingPage, type StoredPage } from './paged-list';
import { shortTimeLabel } from './time-label';

const items = (count: number) => Array.from({ length: count }, (_, index) => index);

describe('paged list', () => {
  it.each<[string, number, string, StoredPage, { page: number; remembered: number; pages: number; first: number | undefined; next: StoredPage | 'same' }]>([
    ['a new key starts on page 1', 120, 'b', { key: 'a', page: 3 }, { page: 1, remembered: 1, pages: 3, first: 0, next: { key: 'b', page: 1 } }],
    ['the same key keeps its page', 120, 'a', { key: 'a', page: 3 }, { page: 3, remembered: 3, pages: 3, first: 100, next: 'same' }],
    ['a shorter list pulls the page back', 60, 'a', { key: 'a', page: 3 }, { page: 2, remembered: 2, pages: 2, first: 50, next: { key: 'a', page: 2 } }],
    ['an empty list keeps the stored page to remember', 0, 'a', { key: 'a', page: 3 }, { page: 1, remembered: 3, pages: 1, first: undefined, next: 'same' }],
  ])('%s', (_name, count, key, stored, expected) => {
    const view = pagedList(items(count), key, stored);
    expect([view.page, view.rememberedPage, view.pageCount, view.items[0]]).toEqual([expected.page, expected.remembered, expected.pages, expected.first]);
    expect(view.items.length).toBe(Math.min(50, Math.max(0, count - (view.page - 1) * 50)));
    expect(view.nextStored).toEqual(expected.next === 'same' ? null : expected.next);
  });

  it.each([
    [3, 3],
    [0, 1],
    [2.5, 1],
    ['2', 1],
    [undefined, 1],
  ])('starting page %s → %s', (value, expected) => {
    expect(startingPage(value)).toBe(expected);
  });

  it('names the position', () => {
    expect(pagePosition(2, 5, 230)).toBe('第 2 / 5 页 · 共 230 项');
  });
});

describe('short time label', () => {
  it.each<[unknown, string]>([
    ['2026-10-16T16:05:00Z', '10/17 00:05'],
    [Date.UTC(2026, 0, 2, 3, 4), '01/02 11:04'],
    [null, '尚未修改'],
    ['', '尚未修改'],
    ['not a time', '尚未修改'],
  ])('%s → %s', (time, expected) => {
    expect(shortTimeLabel(time)).toBe(expected);
  });
});
