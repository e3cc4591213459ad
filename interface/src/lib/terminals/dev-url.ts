// The local address a dev server prints on its "Local" line.
import { stripTerminalEscapes } from './escapes';

const LOCAL = /\bLocal[ \t]+(https?:\/\/(?:localhost|127\.0\.0\.1):\d+)\/?/gi;

/** The last address found, without its final slash. */
export function findDevUrl(text: string): string | null {
  let found: string | null = null;
  for (const match of stripTerminalEscapes(text).matchAll(LOCAL)) found = match[1];
  return found;
}
