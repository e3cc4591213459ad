// Web addresses in a terminal's wrapped line, as cell ranges.

interface CellRange {
  /** 1-based column and row of the first and the last cell. */
  start: { x: number; y: number };
  end: { x: number; y: number };
}

interface FoundLink {
  text: string;
  range: CellRange;
}

const CANDIDATE = /https?:\/\/[^\s<>"'`\x00-\x1f\x7f]+/g;
const TRAILING = new Set(['.', ',', ';', ':', '!', '?', "'", '"', ']', '}', '>']);

const count = (text: string, c: string) => text.split(c).length - 1;

function trimmed(candidate: string): string {
  let text = candidate;
  for (;;) {
    const last = text.at(-1);
    if (last === undefined) return text;
    const unbalanced = last === ')' && count(text, ')') > count(text, '(');
    if (!TRAILING.has(last) && !unbalanced) return text;
    text = text.slice(0, -1);
  }
}

function hasHost(text: string): boolean {
  try {
    const url = new URL(text);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/**
 * The links of one wrapped line: `rows` are its rows' texts, each the width
 * of the terminal (`cols`), the first at 0-based buffer row `firstRow`.
 */
export function findLinks(rows: readonly string[], cols: number, firstRow: number): FoundLink[] {
  const line = rows.join('').trimEnd();
  const cell = (offset: number) => ({ x: (offset % cols) + 1, y: firstRow + Math.floor(offset / cols) + 1 });
  const links: FoundLink[] = [];
  for (const match of line.matchAll(CANDIDATE)) {
    const text = trimmed(match[0]);
    if (!hasHost(text)) continue;
    links.push({ text, range: { start: cell(match.index), end: cell(match.index + text.length - 1) } });
  }
  return links;
}

/** Whether a link covers the 1-based row. */
export const coversRow = (link: FoundLink, row: number) => link.range.start.y <= row && row <= link.range.end.y;

/** Opens only on a click with Ctrl or Command, and only web addresses. */
export function opensOnClick(event: Pick<MouseEvent, 'ctrlKey' | 'metaKey'>, text: string): boolean {
  return (event.ctrlKey || event.metaKey) && /^https?:\/\//i.test(text);
}
