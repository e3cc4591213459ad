// Note files as Studio first writes them, for the review tests.
import { readReviewNote, type NoteFile, type ReviewNote } from '$lib/review/notes';

/** A saved element note, as plain JSON, with `over` laid on top. */
export function noteJson(over: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    version: 1,
    id: '103000-abcd',
    createdAt: '2026-03-02T10:30:00.000Z',
    site: { id: 'site-1', name: 'North' },
    url: 'https://north.example/shop/',
    title: 'Shop',
    publishedAt: '2026-03-01T09:00:00.000Z',
    window: { device: 'tablet', width: 768, height: 1024, dpr: 2, scrollX: 0, scrollY: 120, userAgent: 'UA' },
    note: 'The price wraps.',
    type: 'design',
    severity: 'high',
    element: {
      tag: 'span',
      selector: '.price',
      classes: ['price'],
      attributes: { 'data-x': '1' },
      text: '€10',
      html: '<span class="price">€10</span>',
      rect: { x: 10, y: 20, width: 30, height: 40 },
      inPopover: false,
    },
    quenfold: [{ tag: 'quenfold-product', attributes: { handle: 'mug' }, classes: [] }],
    consoleErrors: [],
    failedRequests: [],
    quenfoldScript: { version: '2.0', scripts: ['https://cdn.quenfold.example/v2.js'] },
    screenshots: { window: '103000-abcd-window.png', element: '103000-abcd-element.png' },
    status: 'open',
    resolution: null,
    replies: [],
    ...over,
  };
}

export const NOTE_PATH = 'notes/2026-03-02/103000-abcd.json';

/** The note as the reader gives it; fails the test when the file isn't readable. */
export function readNote(over: Record<string, unknown> = {}, path = NOTE_PATH): ReviewNote {
  const file: NoteFile = readReviewNote(path, JSON.stringify(noteJson(over)));
  if (!file.note) throw new Error(`unreadable test note: ${file.problem}`);
  return file.note;
}
