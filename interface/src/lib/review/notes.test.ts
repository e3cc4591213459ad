import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { NOTE_PATH, noteJson, readNote } from '$support/review/notes';
import { save } from './changes';
import { newNoteText, noteText, readReviewNote, type NoteFile } from './notes';

const fixtures = join(import.meta.dirname, '../../../tests/support/review');
const resolution = (over: Record<string, unknown>) => ({ resolution: { at: '2026-03-03T08:00:00Z', text: 'Done.', ...over } });
const read = (input: string | Record<string, unknown>, path = NOTE_PATH): NoteFile =>
  readReviewNote(path, typeof input === 'string' ? input : JSON.stringify(noteJson(input)));

describe('readReviewNote', () => {
  it.each<[string, string | Record<string, unknown>, (f: NoteFile) => unknown, unknown]>([
    ['"Fixed" is resolved', { status: 'Fixed' }, (f) => [f.note?.status, f.problem], ['resolved', undefined]],
    ['"won\'t fix" is rejected', { status: "won't fix" }, (f) => f.note?.status, 'rejected'],
    ['no status is open', { status: undefined }, (f) => [f.note?.status, f.problem], ['open', undefined]],
    [
      '"pending" reads as open with the problem naming it',
      { status: 'Pending' },
      (f) => [f.note?.status, f.problem],
      ['open', 'Its status, "pending", isn\'t one Studio knows: read as open.'],
    ],
    [
      'a status named like an object key',
      { status: 'constructor' },
      (f) => [f.note?.status, f.problem],
      ['open', 'Its status, "constructor", isn\'t one Studio knows: read as open.'],
    ],
    ['a cause named like an object key', resolution({ cause: 'toString' }), (f) => 'cause' in f.note!.resolution!, false],
    ['confidence "85%"', resolution({ confidence: '85%' }), (f) => f.note?.resolution?.confidence, 0.85],
    ['confidence 85', resolution({ confidence: 85 }), (f) => f.note?.resolution?.confidence, 0.85],
    ['confidence 0.4', resolution({ confidence: 0.4 }), (f) => f.note?.resolution?.confidence, 0.4],
    ['confidence -1', resolution({ confidence: -1 }), (f) => 'confidence' in f.note!.resolution!, false],
    ['confidence 250', resolution({ confidence: 250 }), (f) => f.note?.resolution?.confidence, 1],
    ['confidence "abc"', resolution({ confidence: 'abc' }), (f) => 'confidence' in f.note!.resolution!, false],
    ['confidence ""', resolution({ confidence: '' }), (f) => 'confidence' in f.note!.resolution!, false],
    ['cause alias "Feature Request"', resolution({ cause: 'Feature Request' }), (f) => f.note?.resolution?.cause, 'missing-feature'],
    ['cause alias "store_data"', resolution({ cause: 'store_data' }), (f) => f.note?.resolution?.cause, 'store'],
    ['an unknown cause takes the owner', resolution({ cause: 'elves', owner: 'Shopify' }), (f) => f.note?.resolution?.cause, 'store'],
    ['no cause, no owner', resolution({ cause: 'elves' }), (f) => 'cause' in f.note!.resolution!, false],
    ['the resolution by defaults to claude', resolution({}), (f) => f.note?.resolution?.by, 'claude'],
    ['a resolution without text or time', { resolution: { by: 'x' } }, (f) => f.note?.resolution, null],
    [
      'device "phone" is desktop',
      { window: { device: 'phone', width: 'wide' } },
      (f) => f.note?.window,
      {
        device: 'desktop',
        width: 0,
        height: 0,
        dpr: 1,
        scrollX: 0,
        scrollY: 0,
        userAgent: '',
      },
    ],
    ['no id takes the file name', { id: undefined }, (f) => f.note?.id, '103000-abcd'],
    ['not JSON', '{"note": ', (f) => [f.note, f.problem?.startsWith("It isn't valid JSON: ")], [null, true]],
    ['no url', { url: undefined }, (f) => [f.note, f.problem], [null, 'It has no note or no page address.']],
    ['blank words', { note: '  ' }, (f) => [f.note, f.problem], [null, 'It has no note or no page address.']],
    ['a JSON list', '[1]', (f) => f.problem, 'It has no note or no page address.'],
    [
      'screenshot names outside the rule',
      { screenshots: { window: '../x.png', element: 'a/b.png', after: 'a\\b.png' } },
      (f) => f.note?.screenshots,
      { window: null, element: null },
    ],
    [
      'screenshot names that are bare PNG files',
      { screenshots: { window: 'w.png', element: '', after: 'x-after.png' } },
      (f) => f.note?.screenshots,
      { window: 'w.png', element: null, after: 'x-after.png' },
    ],
    ['a control character in a name', { screenshots: { window: 'a\nb.png' } }, (f) => f.note?.screenshots.window, null],
    ['inPopover "true"', { element: { tag: 'a', inPopover: 'true' } }, (f) => f.note?.element.inPopover, false],
    [
      'an area keeps its kind and inside; attributes become text',
      { element: { kind: 'area', tag: 'area', attributes: { n: 3 }, rect: { x: '1' }, inside: ['.a'] } },
      (f) => [f.note?.element.kind, f.note?.element.attributes, f.note?.element.rect, f.note?.element.inside],
      ['area', { n: '3' }, { x: 0, y: 0, width: 0, height: 0 }, ['.a']],
    ],
    ['an unknown element kind', { element: { kind: 'blob' } }, (f) => 'kind' in f.note!.element, false],
    [
      'script version "3.0"',
      { quenfoldScript: { version: '3.0', scripts: ['s'] } },
      (f) => f.note?.quenfoldScript,
      {
        version: null,
        scripts: ['s'],
      },
    ],
    ['an empty script object', { quenfoldScript: {} }, (f) => f.note?.quenfoldScript, null],
    ['kind and severity outside the tables', { type: 'bug', severity: 'urgent' }, (f) => [f.note?.type, f.note?.severity], ['other', 'medium']],
    [
      'evidence entries are normalised',
      { consoleErrors: [{ at: 'a', kind: 'warn', text: 't' }, 'x'], failedRequests: [{ url: 'u', status: '500' }] },
      (f) => [f.note?.consoleErrors, f.note?.failedRequests],
      [[{ at: 'a', kind: 'console', text: 't' }], [{ at: '', url: 'u', status: 0, error: '' }]],
    ],
    [
      'replies keep those with text, statuses through the aliases',
      { replies: [{ at: 't1', text: 'Fixed it', status: 'Done' }, { by: 'user' }, { at: 't2', by: 'user', text: 'No', status: 'later' }] },
      (f) => f.note?.replies,
      [
        { at: 't1', by: 'claude', text: 'Fixed it', status: 'resolved' },
        { at: 't2', by: 'user', text: 'No' },
      ],
    ],
    ['an after without a time', { after: { found: false } }, (f) => f.note?.after, null],
    ['an after found unless false', { after: { at: 't', found: 'no' } }, (f) => f.note?.after, { at: 't', found: true, publishedAt: null }],
    ['empty publish and sent times', { publishedAt: '', sentAt: '' }, (f) => [f.note?.publishedAt, f.note?.sentAt], [null, null]],
  ])('%s', (_name, input, pick, expected) => {
    expect(pick(read(input))).toEqual(expected);
  });
});

describe('writing a note', () => {
  it("rewrites a hand-edited file with exactly the reader's keys, in its order, and a final line feed", () => {
    const edited = noteJson({
      status: 'Fixed',
      extra: 'dropped',
      updatedAt: '2026-03-02T11:00:00.000Z',
      resolution: { text: 'Wrapped the price.', at: '2026-03-03T08:00:00Z', confidence: '90%', cause: 'Site', owner: 'x' },
      replies: [{ text: 'Wrapped the price.', at: '2026-03-03T08:00:00Z', by: 'claude', mood: 'good' }],
    });
    const file = readReviewNote(NOTE_PATH, JSON.stringify(edited));
    expect(noteText(file.note!)).toBe(readFileSync(join(fixtures, 'rewritten-note.json'), 'utf8'));
  });

  it('writes a new note in the order it was first written, consoleErrors before failedRequests', () => {
    const fields = noteJson();
    for (const key of ['version', 'status', 'resolution', 'replies']) delete fields[key];
    const note = save({ ...(fields as Parameters<typeof save>[0]), note: '  The price wraps.  ' });
    const text = newNoteText(note);
    expect(text.endsWith('}\n')).toBe(true);
    expect(text).toContain('\n  "id": "103000-abcd",\n');
    expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(noteJson()));
    expect(JSON.parse(text).note).toBe('The price wraps.');
    expect(readNote(JSON.parse(text))).toEqual(note);
  });
});
