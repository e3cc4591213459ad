import { describe, expect, it } from 'vitest';
import { coversRow, findLinks, opensOnClick } from './links';

const rowsOf = (text: string, cols: number) => {
  const rows: string[] = [];
  for (let i = 0; i < text.length; i += cols) rows.push(text.slice(i, i + cols).padEnd(cols));
  return rows;
};

describe('findLinks', () => {
  it('offers an address wrapped over three rows on each of them', () => {
    const text = `see ${'x'.repeat(16)}https://example.com/a/very/long/path/that/wraps?q=1 and more`;
    const [link] = findLinks(rowsOf(text, 20), 20, 9);
    expect(link.text).toBe('https://example.com/a/very/long/path/that/wraps?q=1');
    expect(link.range).toEqual({ start: { x: 1, y: 11 }, end: { x: 11, y: 13 } });
    expect([10, 11, 12, 13, 14].map((row) => coversRow(link, row))).toEqual([false, true, true, true, false]);
  });

  it.each([
    ['a closing parenthesis and a full stop', 'see https://x.dev/a).', ['https://x.dev/a']],
    ['balanced parentheses', 'see https://en.wikipedia.org/wiki/Fish_(food)', ['https://en.wikipedia.org/wiki/Fish_(food)']],
    [
      'quotes and brackets around it',
      `["https://x.dev/a", 'http://localhost:4321/'] <https://y.dev>`,
      ['https://x.dev/a', 'http://localhost:4321/', 'https://y.dev'],
    ],
    ['trailing punctuation', 'go to https://x.dev/?a=b!?;: now, https://z.dev}.', ['https://x.dev/?a=b', 'https://z.dev']],
    ['no host', 'http:// and https://) and ftp://x.dev', []],
  ])('%s', (_, text, found) => {
    expect(findLinks([text], 200, 0).map((l) => l.text)).toEqual(found);
  });

  it('opens only web addresses, only with Ctrl or Command', () => {
    expect(opensOnClick({ ctrlKey: true, metaKey: false }, 'https://x.dev')).toBe(true);
    expect(opensOnClick({ ctrlKey: false, metaKey: true }, 'http://x.dev')).toBe(true);
    expect(opensOnClick({ ctrlKey: false, metaKey: false }, 'https://x.dev')).toBe(false);
    expect(opensOnClick({ ctrlKey: true, metaKey: false }, 'file:///etc/passwd')).toBe(false);
  });
});
