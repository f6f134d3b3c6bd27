import { describe, expect, it } from 'vitest';
import { formatDuration, formatRelativeTime, formatTimestamp, formatTokenRate, formatTokens } from './format.js';

const MIN = 60_000;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);

describe('formatters', () => {
  it.each([
    [999, '999'],
    [0, '0'],
    [1000, '1K'],
    [1499, '1K'],
    [1500, '2K'],
    [999_999, '1000K'],
    [1_000_000, '1.0M'],
    [1_250_000, '1.3M'],
  ])('formatTokens(%i) is %s', (n, text) => expect(formatTokens(n)).toBe(text));

  it.each([
    [3_660_000, '1h 1m'],
    [7_200_000, '2h 0m'],
    [90_000, '1m'],
    [59_999, '59s'],
    [0, '0s'],
  ])('formatDuration(%i) is %s', (ms, text) => expect(formatDuration(ms)).toBe(text));

  it.each([
    [NOW + 5000, 'just now'],
    [NOW - 59_999, 'just now'],
    [NOW - MIN, '1m'],
    [NOW - 59 * MIN - 59_999, '59m'],
    [NOW - HOUR, '1h'],
    [NOW - DAY + 1, '23h'],
    [NOW - 6 * DAY - 23 * HOUR, '6d'],
    [NOW - 7 * DAY, '1w'],
    [NOW - 20 * DAY, '2w'],
  ])('formatRelativeTime(%i) is %s', (time, text) => expect(formatRelativeTime(time, NOW)).toBe(text));

  it.each([
    [1000, 4999, '—'],
    [0, 120_000, '—'],
    [1000, 120_000, '500 tok/min'],
    [1000, 5000, '12000 tok/min'],
  ])('formatTokenRate(%i, %i) is %s', (tokens, ms, text) => expect(formatTokenRate(tokens, ms)).toBe(text));

  it('formatTimestamp shows the clock today and the date with the clock on other days', () => {
    const now = new Date(2026, 5, 15, 18, 30).getTime();
    const today = new Date(2026, 5, 15, 9, 5).getTime();
    const earlier = new Date(2026, 2, 3, 9, 5).getTime();
    const clock = new Date(today).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    expect(formatTimestamp(today, now)).toBe(clock);
    expect(formatTimestamp(earlier, now)).toMatch(new RegExp(`^Mar 3 ${clock}$`));
  });
});
