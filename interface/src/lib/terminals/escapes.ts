// Terminal output as plain text, for the tests that read what a program
// printed (a waiting question, a dev server's address, wrangler's answers).

const OSC = /\x1b\][\s\S]*?(?:\x07|\x1b\\)/g;
const CURSOR_FORWARD = /\x1b\[(\d*)C/g;
const CURSOR_POSITION = /\x1b\[\d*;\d*[Hf]/g;
const CONTROL_SEQUENCE = /\x1b\[[0-9;?]*[ -/]*[@-~]/g;
const TWO_CHARACTER = /\x1b[@-Z\\-_]/g;
const CONTROLS = /[\x00-\x08\x0b-\x1f\x7f]/g;
const MOST_SPACES = 200;

export function stripTerminalEscapes(text: string): string {
  return text
    .replace(OSC, '')
    .replace(CURSOR_FORWARD, (_, n: string) => ' '.repeat(Math.min(Number(n) || 1, MOST_SPACES)))
    .replace(CURSOR_POSITION, '\n')
    .replace(CONTROL_SEQUENCE, '')
    .replace(TWO_CHARACTER, '')
    .replace(CONTROLS, '');
}

// Longer unfinished sequences are taken as noise rather than held.
const MOST_HELD = 4096;
const OPEN_CSI = /^\x1b(?:\[[0-9;?]*[ -/]*)?$/;

/** Splits off the end of `text` that begins an escape sequence more output may still complete. */
export function splitOpenEscape(text: string): [done: string, open: string] {
  const from = Math.max(0, text.length - MOST_HELD);
  const osc = text.lastIndexOf('\x1b]');
  if (osc >= from) {
    const rest = text.slice(osc + 2);
    if (!rest.includes('\x07') && !rest.includes('\x1b\\')) return [text.slice(0, osc), text.slice(osc)];
  }
  const last = text.lastIndexOf('\x1b');
  if (last >= from && OPEN_CSI.test(text.slice(last))) return [text.slice(0, last), text.slice(last)];
  return [text, ''];
}
