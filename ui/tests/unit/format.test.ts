import { describe, expect, it } from 'vitest';
import { formatSize, textOf } from '../../src/format';
import { normalizeNews } from '../../src/news';

describe('formatSize', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    ['1024', '—'],
    [Number.NaN, '—'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1075, '1.0 KB'],
    [1076, '1.1 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1024 ** 3 - 1, '1024.0 MB'],
    [1024 ** 3, '1.0 GB'],
    [5 * 1024 ** 4, '5120.0 GB'],
  ])('formats %s as %s', (input, expected) => {
    expect(formatSize(input)).toBe(expected);
  });
});

describe('host values at the page edge', () => {
  it('shows only texts as texts', () => {
    expect(textOf('abc')).toBe('abc');
    expect(textOf(12)).toBe('—');
    expect(textOf({ a: 1 })).toBe('—');
    expect(textOf(null, '')).toBe('');
  });

  it('keeps only well-formed news items, cut to size', () => {
    const items = [
      { title: 'A', body: 'a', date: '2026-01-01', extra: 1 },
      { title: 'B', body: 5 },
      'not a record',
      null,
      ['x'],
      { title: 'C'.repeat(300), body: 'c'.repeat(13000), date: 7 },
      ...Array.from({ length: 30 }, (_, i) => ({ title: `n${i}`, body: '' })),
    ];
    const news = normalizeNews(items);
    expect(news).toHaveLength(20);
    expect(news[0]).toEqual({ title: 'A', body: 'a', date: '2026-01-01' });
    expect(news[1].title).toHaveLength(200);
    expect(news[1].body).toHaveLength(12000);
    expect('date' in news[1]).toBe(false);
    expect(news[19].title).toBe('n17');
  });

  it.each([[undefined], [null], ['items'], [{ 0: 'x' }]])('turns a feed without a list (%s) into no news', (items) => {
    expect(normalizeNews(items)).toEqual([]);
  });
});
