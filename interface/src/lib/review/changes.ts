// The user's changes to a note. Each takes the note as it is on disk now and
// gives the changed note; a refusal throws its text.
import { KINDS, SEVERITIES, screenshotName, type NoteKind, type ReviewNote, type Severity } from './notes';

export const EMPTY_SAVE = 'The note is empty.';
export const EMPTY_EDIT = 'A note needs its words.';
export const EMPTY_REOPEN = "Say what's still wrong: Claude starts from it.";
export const CLOSED_TEXT = 'Closed without a change.';
export const VERIFIED_TEXT = 'Verified on the site.';

/** The fields of a new note as the overlay and the controller gather them. */
export type NewNote = Omit<ReviewNote, 'version' | 'status' | 'resolution' | 'replies' | 'updatedAt' | 'sentAt' | 'after'>;

export function save(fields: NewNote): ReviewNote {
  const words = fields.note.trim();
  if (words === '') throw new Error(EMPTY_SAVE);
  return {
    version: 1,
    ...fields,
    note: words,
    status: 'open',
    resolution: null,
    replies: [],
    sentAt: null,
    after: null,
  };
}

export function reopen(note: ReviewNote, text: string, now: Date): ReviewNote {
  const words = text.trim();
  if (words === '') throw new Error(EMPTY_REOPEN);
  const at = now.toISOString();
  return {
    ...note,
    status: 'open',
    sentAt: null,
    updatedAt: at,
    replies: [...note.replies, { at, by: 'user', text: words, status: 'open' }],
  };
}

/** A reply to an open note adds to its thread; to any other, it reopens it. */
export function reply(note: ReviewNote, text: string, now: Date): ReviewNote {
  if (note.status !== 'open') return reopen(note, text, now);
  const words = text.trim();
  if (words === '') return note;
  const at = now.toISOString();
  return { ...note, updatedAt: at, replies: [...note.replies, { at, by: 'user', text: words }] };
}

export function close(note: ReviewNote, now: Date, verified = false): ReviewNote {
  const at = now.toISOString();
  const text = verified ? VERIFIED_TEXT : CLOSED_TEXT;
  return { ...note, status: 'closed', updatedAt: at, replies: [...note.replies, { at, by: 'user', text, status: 'closed' }] };
}

export const verify = (note: ReviewNote, now: Date) => close(note, now, true);

export function edit(note: ReviewNote, change: { note: string; type: NoteKind; severity: Severity }, now: Date): ReviewNote {
  const words = change.note.trim();
  if (words === '') throw new Error(EMPTY_EDIT);
  return {
    ...note,
    note: words,
    type: Object.hasOwn(KINDS, change.type) ? change.type : note.type,
    severity: Object.hasOwn(SEVERITIES, change.severity) ? change.severity : note.severity,
    updatedAt: now.toISOString(),
  };
}

/** Handed to the agent: no `updatedAt`, it isn't the user's change to the note. */
export function markSent(note: ReviewNote, now: Date): ReviewNote {
  return { ...note, sentAt: now.toISOString() };
}

/** A hand-off that failed: `sentAt` as it was before the mark. */
export function unmarkSent(note: ReviewNote, was: string | null): ReviewNote {
  return { ...note, sentAt: was };
}

/** Looked at again after a fix; the screenshot is named after the note file's stem. */
export function lookAgain(note: ReviewNote, look: { stem: string; found: boolean; publishedAt: string | null }, now: Date): ReviewNote {
  const at = now.toISOString();
  return {
    ...note,
    updatedAt: at,
    screenshots: { ...note.screenshots, after: screenshotName(look.stem, 'after') },
    after: { at, found: look.found, publishedAt: look.publishedAt },
  };
}
