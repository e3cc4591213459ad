// The maker report: the text about one note whose cause lies on Quenfold's
// side, which the merchant pastes into Quenfold's chat.
import { CAUSES, type ReviewNote } from './notes';
import { aboutLine, deviceLabel, insideTag, percent } from './stage';

const CONSOLE_TEXT_MAX = 300;

const cut = (text: string, max: number) => Array.from(text).slice(0, max).join('');

export function makerReport(note: ReviewNote, version: string): string {
  const { resolution, quenfoldScript: script } = note;
  const cause = resolution?.cause;
  const heading = cause === 'missing-feature' ? 'Feature request from Quenfold Studio' : 'Feedback from Quenfold Studio';
  const inside = insideTag(note);
  const scripts = script?.scripts.length ? ` (${script.scripts.join(', ')})` : '';
  const lines = [
    `${heading} ${version}`.trim(),
    '',
    note.note,
    '',
    `Page: ${note.url}`,
    `Element: ${aboutLine(note)}${inside ? ` (inside ${inside})` : ''}`,
    `Seen on: ${deviceLabel(note)}, ${note.window.width}×${note.window.height}`,
    `Site published: ${note.publishedAt ?? 'unknown'}`,
    `Quenfold on the page: ${script?.version ?? 'not found'}${scripts}`,
  ];
  if (note.failedRequests.length) {
    lines.push('', 'Failed requests:');
    for (const r of note.failedRequests) lines.push(`- ${r.status === 0 ? r.error : r.status} ${r.url}`);
  }
  if (note.consoleErrors.length) {
    lines.push('', 'Console errors:');
    for (const e of note.consoleErrors) lines.push(`- ${cut(e.text, CONSOLE_TEXT_MAX)}`);
  }
  if (resolution?.text) lines.push('', `Claude's diagnosis: ${resolution.text}`);
  if (cause && cause !== 'site') {
    const sure = resolution?.confidence === undefined ? '.' : `, ${percent(resolution.confidence)}% sure.`;
    lines.push(`Claude thinks the cause is ${CAUSES[cause].long}${sure}`);
  }
  return lines.join('\n');
}
