import { afterEach, describe, expect, it, vi } from 'vitest';
import { beijingFormatter, formatBeijing, formatBeijingDateTime, k_formatter_cache_limit } from './beijing-time';
import { shortTimeLabel } from './time-label';

// 2026-12-14 13:30:05 UTC: 21:30:05 in Beijing.
const k_ms = Date.UTC(2026, 11, 14, 13, 30, 5);
// Locales no other case uses, so each is a kind the cache has not seen.
const k_locales = ['af', 'am', 'az', 'be', 'bg', 'bn', 'bs', 'ca', 'cs', 'cy', 'da', 'el', 'et', 'eu', 'fa', 'fi', 'gl', 'gu', 'hr', 'hy'];

afterEach(() => vi.restoreAllMocks());

describe('Beijing time formatting', () => {
  it.each([
    ['a short label', () => shortTimeLabel(k_ms), '12/14 21:30'],
    ['hours and minutes', () => formatBeijing(k_ms, { hour: '2-digit', minute: '2-digit' }), '21:30'],
    ['the full date and time', () => formatBeijingDateTime(k_ms), '2026/12/14 21:30:05'],
  ])('%s reads the same on the thousandth showing, from one formatter', (_name, show, text) => {
    show();
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    for (let i = 0; i < 1000; i += 1) expect(show()).toBe(text);
    expect(made).not.toHaveBeenCalled();
  });

  it('keeps at most its bound of formatters, the newest kinds kept and the oldest let go', () => {
    expect(k_locales.length).toBeGreaterThan(k_formatter_cache_limit);
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    const options = { hour: '2-digit', minute: '2-digit' } as const;
    for (const locale of k_locales) beijingFormatter(locale, options);
    expect(made).toHaveBeenCalledTimes(k_locales.length);
    for (const locale of k_locales.slice(-k_formatter_cache_limit)) beijingFormatter(locale, options);
    expect(made).toHaveBeenCalledTimes(k_locales.length);
    beijingFormatter(k_locales[0]!, options);
    expect(made).toHaveBeenCalledTimes(k_locales.length + 1);
  });
});
