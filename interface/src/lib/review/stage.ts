// Where a note stands, and the small readings every review screen shares.
import { CAUSES, DEVICES, type Cause, type ConsoleError, type FailedRequest, type NoteFile, type ReviewNote } from './notes';

export type Stage = 'open' | 'unpublished' | 'published' | 'store' | 'quenfold' | 'declined' | 'closed';
/** How the reviewed site is reached: a Webflow site, an Astro site online, or its local development server. */
export type Reach = 'webflow' | 'astro' | 'dev';
type Tone = 'orange' | 'green' | 'red' | 'plain';
export type FilterGroup = 'open' | 'review' | 'closed';
type ConfidenceBand = 'sure' | 'likely' | 'unsure';

const timeOf = (iso: string | null | undefined): number => (iso ? Date.parse(iso) : NaN);

export function noteStage(note: ReviewNote, lastPublished: string | null, reach: Reach): Stage {
  if (note.status === 'open') return 'open';
  if (note.status === 'closed') return 'closed';
  const cause = note.resolution?.cause;
  if (cause === 'store') return 'store';
  if (cause && cause !== 'site') return 'quenfold';
  if (note.status === 'rejected') return 'declined';
  if (reach === 'dev') return 'published';
  const fixed = timeOf(note.resolution?.at);
  const published = timeOf(lastPublished);
  if (reach === 'astro' && Number.isNaN(published) && !Number.isNaN(fixed)) return 'unpublished';
  if (Number.isNaN(fixed) || Number.isNaN(published) || published >= fixed) return 'published';
  return 'unpublished';
}

const STAGE_LABELS: Record<Stage, { text: string; tone: Tone }> = {
  open: { text: 'Open', tone: 'orange' },
  unpublished: { text: 'Fixed · publish to see it', tone: 'plain' },
  published: { text: 'Fixed · published', tone: 'green' },
  store: { text: CAUSES.store.short, tone: 'orange' },
  quenfold: { text: "Quenfold's side", tone: 'red' },
  declined: { text: 'Not changed', tone: 'plain' },
  closed: { text: 'Closed', tone: 'plain' },
};

const REACH_LABELS: Record<Reach, Partial<Record<Stage, { text: string; tone: Tone }>>> = {
  webflow: {},
  astro: {
    unpublished: { text: 'Fixed in the code · put the site online to see it', tone: 'plain' },
    published: { text: 'Online · check it', tone: 'green' },
  },
  dev: { published: { text: 'Fixed · check it', tone: 'green' } },
};

/** The stage's label for the note card, the list and the overlay. */
export function stageLabel(stage: Stage, reach: Reach): { text: string; tone: Tone } {
  return REACH_LABELS[reach][stage] ?? STAGE_LABELS[stage];
}

export const percent = (confidence: number) => Math.round(confidence * 100);

/** The cause's short label with " · <n>% sure" when a confidence is known; null without a cause. */
export function causeLabel(resolution: { cause?: Cause; confidence?: number } | null): string | null {
  if (!resolution?.cause) return null;
  const label = CAUSES[resolution.cause].short;
  return resolution.confidence === undefined ? label : `${label} · ${percent(resolution.confidence)}% sure`;
}

export function confidenceBand(confidence: number | undefined): ConfidenceBand | null {
  if (confidence === undefined) return null;
  return confidence >= 0.8 ? 'sure' : confidence >= 0.5 ? 'likely' : 'unsure';
}

export const FILTER_LABELS: Record<FilterGroup, string> = { open: 'Open', review: 'To review', closed: 'Closed' };

export function filterGroup(note: ReviewNote): FilterGroup {
  return note.status === 'open' ? 'open' : note.status === 'closed' ? 'closed' : 'review';
}

/** What the note is about, for the card and the report. */
export function aboutLine(note: ReviewNote): string {
  const { element } = note;
  if (element.kind === 'page') return 'The whole page';
  if (element.kind === 'area') return `An area of ${element.rect.width} × ${element.rect.height}`;
  return element.selector || element.tag;
}

/** The nearest of Quenfold's elements around the note's, by its tag. */
export function insideTag(note: ReviewNote): string | null {
  return note.quenfold.find((q) => q.tag.startsWith('quenfold-'))?.tag ?? null;
}

export const deviceLabel = (note: ReviewNote) => DEVICES[note.window.device].label;

/** Notes are matched to pages by this path, on the origins of the site's review addresses. */
export function pagePath(address: string): string {
  let path: string;
  try {
    path = new URL(address).pathname;
  } catch {
    return address;
  }
  return path.replace(/\/+$/, '') || '/';
}

/** Looked at again after the fix; times compare as texts, a missing resolution time as the earliest. */
export function lookedAgain(note: ReviewNote): boolean {
  return note.after !== null && note.after.at >= (note.resolution?.at ?? '');
}

export function isVerified(note: ReviewNote): boolean {
  return note.replies.some((r) => r.status === 'closed' && r.text.toLowerCase().includes('verified'));
}

/** Fixes that are published and wait to be looked at again. */
export function toLookAgain(notes: ReviewNote[], lastPublished: string | null, reach: Reach): ReviewNote[] {
  return notes.filter((n) => noteStage(n, lastPublished, reach) === 'published' && !lookedAgain(n));
}

export function unpublished(notes: ReviewNote[], lastPublished: string | null, reach: Reach): ReviewNote[] {
  return notes.filter((n) => noteStage(n, lastPublished, reach) === 'unpublished');
}

const EVIDENCE_MS = 120_000;
const EVIDENCE_MAX = 10;

/** Of the recent errors or failed requests, those of the two minutes before the note, the last ten. */
export function evidenceWindow<T extends ConsoleError | FailedRequest>(recent: T[], createdAt: Date): T[] {
  const created = createdAt.getTime();
  return recent.filter((e) => created - timeOf(e.at) < EVIDENCE_MS).slice(-EVIDENCE_MAX);
}

const two = (n: number) => String(n).padStart(2, '0');
const ID_LETTERS = 'abcdefghijklmnopqrstuvwxyz0123456789';

/** The local calendar date, "YYYY-MM-DD": the day folder of a note made then. */
export function localDay(time: Date): string {
  return `${time.getFullYear()}-${two(time.getMonth() + 1)}-${two(time.getDate())}`;
}

/** The local time as HHMMSS, a hyphen and four random characters: unique within its day folder. */
export function noteId(time: Date, random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 4; i++) tail += ID_LETTERS[Math.floor(random() * ID_LETTERS.length) % ID_LETTERS.length];
  return `${two(time.getHours())}${two(time.getMinutes())}${two(time.getSeconds())}-${tail}`;
}

function lastActivity(note: ReviewNote): string {
  const times = [note.createdAt, note.updatedAt ?? '', note.resolution?.at ?? '', note.after?.at ?? ''];
  for (const reply of note.replies) times.push(reply.at);
  return times.reduce((a, b) => (b > a ? b : a), '');
}

/** Unreadable files first by path; then the latest activity first, ties by path descending. */
export function sortNoteFiles(files: NoteFile[]): NoteFile[] {
  const byPath = (a: NoteFile, b: NoteFile) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);
  return [...files].sort((a, b) => {
    if (!a.note || !b.note) return a.note ? 1 : b.note ? -1 : byPath(a, b);
    const [x, y] = [lastActivity(a.note), lastActivity(b.note)];
    return x !== y ? (x < y ? 1 : -1) : byPath(b, a);
  });
}

const agentReplies = (note: ReviewNote) => note.replies.filter((r) => r.by !== 'user').length;

/**
 * The notes the agent answered between two readings, matched by path: an id
 * is unique only within its day folder. A note that wasn't there never counts.
 */
export function answeredNotes(before: NoteFile[], now: NoteFile[]): NoteFile[] {
  const earlier = new Map(before.map((f) => [f.path, f.note]));
  return now.filter((file) => {
    const was = earlier.get(file.path);
    if (!was || !file.note) return false;
    const answered = was.status === 'open' && (file.note.status === 'resolved' || file.note.status === 'rejected');
    return answered || agentReplies(file.note) > agentReplies(was);
  });
}
