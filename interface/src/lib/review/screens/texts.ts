// The review screen's words: pure functions of a note, the site and the
// publish progress, so each text is one table of cases.
import { countLabel } from '$lib/reports/labels';
import { INSTALL_SKILLS, SET_UP_CLAUDE_CODE } from '$lib/agent/agent-texts';
import { PUT_IT_ONLINE } from '$lib/deploy/section-text';
import type { SquareKind } from '$lib/shell/status-square';
import { CAUSES, openNoteLine, SEND_TO_CLAUDE, WHOLE_PAGE, type NoteFile, type ReviewNote } from '../notes';
import type { AgentReadiness, Live } from '../live';
import { confidenceBand, filterGroup, lookedAgain, noteStage, type Reach, type Stage } from '../stage';

/** Longer texts are cut on screen: laying out a huge one would hold the window. The file keeps it whole. */
const SHOWN_TEXT_MAX = 2000;

/** The text, or its first 2,000 characters and "…" (a pair of surrogates is never split). */
export function shownText(text: string): string {
  if (text.length <= SHOWN_TEXT_MAX) return text;
  const end = /[\uD800-\uDBFF]/.test(text[SHOWN_TEXT_MAX - 1]) ? SHOWN_TEXT_MAX - 1 : SHOWN_TEXT_MAX;
  return `${text.slice(0, end)}…`;
}

type ProgressAction = 'confirm' | 'online' | 'publish' | 'look';

export interface ProgressInput {
  live: Live;
  platform: 'webflow' | 'astro';
  reach: Reach;
  /** The chosen address without its scheme; '' without one. */
  host: string;
  staging: boolean;
  confirming: boolean;
  unpublished: number;
  toLook: number;
}

interface ProgressLine {
  text: string;
  action: ProgressAction | null;
}

const fixes = (n: number) => countLabel(n, 'fix', 'fixes');

/** The progress area's line, the first that applies; null when the area has nothing to say. */
export function progressLine(p: ProgressInput): ProgressLine | null {
  const line = (text: string, action: ProgressAction | null = null) => ({ text, action });
  if (p.live.state === 'publishing') return line(`Publishing to ${p.host}…`);
  if (p.live.state === 'waiting') return line('Published: waiting for Webflow to put it live…');
  if (p.live.state === 'looking') {
    if (p.live.total === 1) return line('Looking at the fix again…');
    return line(`Looking at ${Math.min(p.live.done + 1, p.live.total)} of ${p.live.total} fixes again…`);
  }
  if (p.unpublished > 0 && p.confirming) {
    return line(
      p.staging
        ? `Everything changed in Webflow since the last publish goes on ${p.host}, not only Claude's fixes.`
        : `Everything changed in Webflow since the last publish goes live on ${p.host}, the site people visit, not only Claude's fixes.`,
      'confirm',
    );
  }
  const be = (n: number) => (n === 1 ? 'is' : 'are');
  const isnt = (n: number) => (n === 1 ? "isn't" : "aren't");
  if (p.unpublished > 0 && p.platform === 'astro') {
    return line(`${fixes(p.unpublished)} in the code ${isnt(p.unpublished)} online yet.`, 'online');
  }
  if (p.unpublished > 0) return line(`${fixes(p.unpublished)} ${isnt(p.unpublished)} live yet.`, 'publish');
  if (p.toLook > 0) {
    const state = p.reach === 'dev' ? 'fixed' : p.reach === 'astro' ? 'online' : 'live';
    return line(`${fixes(p.toLook)} ${be(p.toLook)} ${state}: look at ${p.toLook === 1 ? 'it' : 'them'} again.`, 'look');
  }
  if (p.live.error) return line('');
  return null;
}

/** The card's status line by stage; null for a closed note. */
export function statusLine(note: ReviewNote, stage: Stage, reach: Reach, sentTime: string): string | null {
  switch (stage) {
    case 'open':
      return openNoteLine(note.sentAt ? sentTime : null);
    case 'unpublished':
      return reach === 'webflow'
        ? 'Fixed in Webflow, not live yet: publish the site, then look at it again.'
        : 'Fixed in the code, not online yet: put the site online, or check it in the dev server.';
    case 'published':
      if (lookedAgain(note)) {
        return note.after?.found
          ? "Looked at again: if it's right now, mark it verified."
          : "Not found on the page any more: look at the window's screenshot, then verify it or reopen it.";
      }
      if (reach === 'dev') return 'Fixed in the code: look at it in the dev server.';
      return reach === 'astro' ? 'Fixed and online: look at it on the site.' : 'Fixed and published: look at it on the site.';
    case 'store':
      return "The site is right; the store's data isn't. Change it in the Shopify admin as Claude says above, then look at it again.";
    case 'quenfold': {
      const cause = note.resolution?.cause;
      const band = confidenceBand(note.resolution?.confidence);
      if (cause === 'missing-feature') {
        return band === 'unsure'
          ? "Claude isn't sure Quenfold can't do it: the site may just need setting up differently."
          : "Quenfold can't do this yet, Claude thinks: ask Quenfold for it.";
      }
      const long = cause ? CAUSES[cause].long : '';
      if (band === 'sure') return `Claude is confident the cause is ${long}, not the site: tell Quenfold.`;
      if (band === 'likely') return `Claude thinks the cause is ${long}, but isn't certain: the site's configuration may still be it.`;
      return `Claude can't rule out the site's configuration: it isn't sure the cause is ${long}. Reopen it to look again before telling Quenfold.`;
    }
    case 'declined':
      return 'Claude left the site as it is, and says why above.';
    case 'closed':
      return null;
  }
}

export type CardAction = 'send' | 'skills' | 'setup' | 'show' | 'edit' | 'close' | 'online' | 'dev' | 'verify' | 'verified' | 'reopen' | 'report';

interface CardButton {
  action: CardAction;
  label: string;
  emphasis?: boolean;
}

/** The buttons of a note's stage, before "Reply" and "Move to Trash". */
export function stageButtons(note: ReviewNote, stage: Stage, platform: 'webflow' | 'astro', claude: AgentReadiness, busy: boolean): CardButton[] {
  const look: CardButton = {
    action: 'verify',
    label: busy ? 'Looking…' : 'Look at it again',
    emphasis: stage === 'published' && !lookedAgain(note),
  };
  const verified: CardButton = { action: 'verified', label: 'Verified', emphasis: lookedAgain(note) };
  const reopen: CardButton = { action: 'reopen', label: 'Reopen' };
  const close: CardButton = { action: 'close', label: 'Close the note' };
  switch (stage) {
    case 'open': {
      const agent: CardButton =
        claude === 'ready'
          ? { action: 'send', label: note.sentAt ? 'Send again' : SEND_TO_CLAUDE }
          : claude === 'skills'
            ? { action: 'skills', label: INSTALL_SKILLS }
            : { action: 'setup', label: SET_UP_CLAUDE_CODE };
      return [agent, { action: 'show', label: 'Show on the site' }, { action: 'edit', label: 'Edit' }, close];
    }
    case 'unpublished':
    case 'published': {
      const astro: CardButton[] =
        stage === 'unpublished' && platform === 'astro'
          ? [
              { action: 'online', label: PUT_IT_ONLINE },
              { action: 'dev', label: 'See it in the dev server' },
            ]
          : [];
      return [...astro, look, verified, reopen];
    }
    case 'store':
      return [{ ...look, emphasis: false }, { ...verified, emphasis: false }, reopen];
    case 'quenfold': {
      const unsure = confidenceBand(note.resolution?.confidence) === 'unsure';
      const label = note.resolution?.cause === 'missing-feature' ? 'Ask Quenfold for it' : 'Send to Quenfold';
      return [{ action: 'report', label, emphasis: !unsure }, { ...reopen, emphasis: unsure }, close];
    }
    case 'declined':
      return [close, reopen];
    case 'closed':
      return [reopen];
  }
}

/** The Iterate tab's mark: lit ("on") while a note waits for review, waiting while an open one isn't sent ("setup"). */
export function iterateMark(files: NoteFile[]): SquareKind | null {
  const notes = files.flatMap((f) => (f.note ? [f.note] : []));
  if (notes.some((n) => filterGroup(n) === 'review')) return 'on';
  if (notes.some((n) => n.status === 'open' && !n.sentAt)) return 'setup';
  return null;
}

/** The row's square: lit ("on"), waiting ("setup"), green ("ok"), red ("bad") or plain. */
export function rowSquare(file: NoteFile, lastPublished: string | null, reach: Reach): SquareKind {
  const note = file.note;
  if (!note) return 'bad';
  const stage = noteStage(note, lastPublished, reach);
  if (stage === 'open') return note.sentAt ? 'on' : 'setup';
  if (stage === 'published') return 'ok';
  if (stage === 'quenfold') return 'bad';
  if (stage === 'store') return 'setup';
  return 'neutral';
}

/** "Send <n new note(s)> to Claude", or "Send <n open note(s)> again" once every open note was sent. */
export function sendAllLabel(open: ReviewNote[]): { label: string; unsent: boolean } {
  const unsent = open.filter((n) => !n.sentAt);
  if (unsent.length > 0) return { label: `Send ${countLabel(unsent.length, 'new note')} to Claude`, unsent: true };
  return { label: `Send ${countLabel(open.length, 'open note')} again`, unsent: false };
}

/** The detail pane's words when the filter has no row. */
export function emptyDetail(filter: 'open' | 'review' | 'closed', waiting: number): string {
  if (filter === 'open') {
    return waiting > 0
      ? `Nothing waits for Claude. ${countLabel(waiting, 'note')} ${waiting === 1 ? 'waits' : 'wait'} for you, under To review.`
      : 'Nothing waits for Claude. Add a note on the site to start.';
  }
  return filter === 'review' ? "Nothing waits for you: Claude's answers show up here." : 'Notes you verify or close end up here.';
}

export const EMPTY_FILTER: Record<'open' | 'review' | 'closed', string> = {
  open: 'Nothing open.',
  review: 'Nothing waits for you.',
  closed: 'Nothing closed yet.',
};

export const authorLabel = (by: string) => (by === 'user' ? 'You' : by === 'claude' ? 'Claude' : shownText(by));

interface ThreadEntry {
  by: string;
  at: string;
  text: string;
  /** " · <cause label>" for the resolution of the cause "site". */
  cause: string;
}

/** The resolution, unless a reply of its author repeats its time or text, then each reply. */
export function threadEntries(note: ReviewNote, causeText: (r: NonNullable<ReviewNote['resolution']>) => string | null): ThreadEntry[] {
  const entries: ThreadEntry[] = [];
  const r = note.resolution;
  if (r?.text) {
    const repeated = note.replies.some((reply) => reply.by === r.by && (reply.at === r.at || reply.text === r.text));
    if (!repeated) entries.push({ by: r.by, at: r.at, text: shownText(r.text), cause: r.cause === 'site' ? (causeText(r) ?? '') : '' });
  }
  for (const reply of note.replies) entries.push({ by: reply.by, at: reply.at, text: shownText(reply.text), cause: '' });
  return entries;
}

const withoutSecureScheme = (address: string) => address.replace(/^https:\/\//i, '');

/** The card's facts, label and value, in their order. */
export function factLines(note: ReviewNote): [string, string][] {
  const facts: [string, string][] = [];
  const { element } = note;
  if (element.kind === 'area') {
    const covers = element.inside?.length ? ` · covers ${element.inside.join(', ')}` : '';
    facts.push(['Area', `${element.rect.width} × ${element.rect.height}${covers}`]);
  } else if (element.kind === 'page') {
    facts.push(['About', WHOLE_PAGE]);
  } else {
    facts.push(['Element', element.selector || element.tag]);
  }
  const inside = note.quenfold.find((q) => q.tag.startsWith('quenfold-'))?.tag;
  if (inside) facts.push(['Inside', inside]);
  const script = note.quenfoldScript;
  const first = script?.scripts[0];
  // A script of the maker's whose address names no version is still on the page.
  const version = script === null ? 'not recorded' : (script.version ?? (first ? 'version unknown' : 'not on the page'));
  facts.push(['Quenfold', first ? `${version} · ${withoutSecureScheme(first)}` : version]);
  if (note.consoleErrors.length > 0) facts.push(['Errors', `${note.consoleErrors.length} on the page when it was picked`]);
  if (note.failedRequests.length > 0) {
    const shown = note.failedRequests
      .slice(0, 2)
      .map((r) => `${r.status === 0 ? r.error : r.status} ${withoutSecureScheme(r.url)}`)
      .join(', ');
    const more = note.failedRequests.length > 2 ? '…' : '';
    facts.push(['Requests', `${note.failedRequests.length} to Quenfold or Shopify failed: ${shown}${more}`]);
  }
  return facts.map(([label, value]) => [label, shownText(value)]);
}
