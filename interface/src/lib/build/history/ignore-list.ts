// What git is told to leave out of every version: dependencies, builds,
// secret files and Studio's own notes.
export const IGNORE_LIST = ['node_modules', 'dist', '.astro', '.wrangler', '.dev.vars', '.env*', '.quenfold/'] as const;

const bare = (line: string) => line.trim().replace(/^\//, '').replace(/\/$/, '');

/** The ".gitignore" text with every missing entry added; the same text when none is missing. */
export function withIgnoreList(old: string | null): string {
  if (old === null || old.trim() === '') return IGNORE_LIST.join('\n') + '\n';
  const present = new Set(old.split(/\r?\n/).map(bare));
  const missing = IGNORE_LIST.filter((entry) => !present.has(bare(entry)));
  if (!missing.length) return old;
  return `${old.trimEnd()}\n${missing.join('\n')}\n`;
}
