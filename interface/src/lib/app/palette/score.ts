// The palette's fuzzy score: characters of the query in order, with more for
// runs and word starts, and shorter texts ahead on ties.

/** The fields of a command that the query is scored against. */
export interface Scored {
  label: string;
  group: string;
  keywords?: string;
}

const WORD_BREAK = /[\s/·&-]/u;

/** The query's score against the text, or null when it does not match. */
export function paletteScore(query: string, text: string): number | null {
  const wanted = query.trim().toLowerCase();
  if (wanted === '') return 0;
  const haystack = text.toLowerCase();
  let score = 0;
  let previous = -1;
  for (const char of wanted) {
    if (char === ' ') continue;
    const at = haystack.indexOf(char, previous + 1);
    if (at < 0) return null;
    score += 1;
    if (previous >= 0 && at === previous + 1) score += 3;
    if (at === 0 || WORD_BREAK.test(haystack[at - 1])) score += 2;
    previous = at;
  }
  return score - 0.01 * haystack.length;
}

/** A command's score: its label, or its group and keywords 2 lower; −1 when neither matches. */
export function commandScore(query: string, command: Scored): number {
  const label = paletteScore(query, command.label);
  const words = paletteScore(query, `${command.group} ${command.keywords ?? ''}`);
  return Math.max(label ?? -1, words === null ? -1 : words - 2);
}

/** The commands that match, best first; list order between equal scores. */
export function paletteFilter<T extends Scored>(query: string, commands: readonly T[]): T[] {
  if (query.trim() === '') return [...commands];
  return commands
    .map((command, index) => ({ command, index, score: commandScore(query, command) }))
    .filter((c) => c.score >= 0)
    .sort((a, b) => b.score - a.score || a.index - b.index)
    .map((c) => c.command);
}
