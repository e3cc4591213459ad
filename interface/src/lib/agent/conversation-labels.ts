// How a conversation's opening question shows in the list.
const INTRO_SHOWN = 140;

/** The first non-empty line, trimmed; a longer one cut to 139 characters and "…". */
export function introLine(intro: string | undefined): string | null {
  const line = (intro ?? '')
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l);
  if (!line) return null;
  return line.length > INTRO_SHOWN ? `${line.slice(0, INTRO_SHOWN - 1).trimEnd()}…` : line;
}
