import { describe, expect, it } from 'vitest';
import { k_class_name_unread, shownText, typedNameMatches } from './shown-text';

describe('shownText', () => {
  it.each([
    ['a text', '高一（1）班', '高一（1）班'],
    ['an empty text', '', ''],
    ['a class number sent as a number', 100001, '100001'],
    ['a call text sent as a number', 302, '302'],
    ['zero', 0, '0'],
    ['a negative fraction', -1.5, '-1.5'],
    ['NaN', Number.NaN, '—'],
    ['an infinity', Number.POSITIVE_INFINITY, '—'],
    ['an object', { zh: '对象' }, '—'],
    ['a list', ['高一'], '—'],
    ['a flag', true, '—'],
    ['null', null, '—'],
    ['nothing', undefined, '—'],
  ])('%s reads as %j', (_, value, shown) => {
    expect(shownText(value, '—')).toBe(shown);
  });

  it('never yields the text of an object', () => {
    expect(shownText({ toString: () => '[object Object]' })).toBe('');
    expect(`即将解除本机与${shownText({ zh: '对象' }) || k_class_name_unread}的连接`).toBe('即将解除本机与当前班级的连接');
  });
});

describe('typed class name check', () => {
  it.each([
    ['the exact name', '高一（1）班', '高一（1）班', true],
    ['another text', '高一', '高一（1）班', false],
    ['an empty field against an empty name', '', '', false],
    ['a typed text against an empty name', '当前班级', '', false],
    ['a number name typed as its text', '302', shownText(302), true],
  ])('%s', (_, typed, name, matches) => {
    expect(typedNameMatches(typed, name)).toBe(matches);
  });
});
