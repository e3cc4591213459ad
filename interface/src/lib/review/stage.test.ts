import { afterEach, describe, expect, it } from 'vitest';
import { readNote } from '$support/review/notes';
import { readReviewNote, type Cause, type NoteFile } from './notes';
import {
  aboutLine,
  answeredNotes,
  causeLabel,
  confidenceBand,
  evidenceWindow,
  localDay,
  lookedAgain,
  noteId,
  noteStage,
  pagePath,
  sortNoteFiles,
  stageLabel,
  toLookAgain,
  unpublished,
  type Reach,
} from './stage';

const FIXED = '2026-03-03T08:00:00.000Z';
const BEFORE = '2026-03-02T08:00:00.000Z';
const AFTER = '2026-03-04T08:00:00.000Z';
const resolved = (over: Record<string, unknown> = {}, status = 'resolved') => readNote({ status, resolution: { at: FIXED, text: 'Done.', ...over } });

describe('noteStage', () => {
  it.each<[string, ReturnType<typeof readNote>, string | null, Reach, string]>([
    ['open', readNote(), AFTER, 'webflow', 'open'],
    ['closed', resolved({}, 'closed'), null, 'webflow', 'closed'],
    ['fixed after the last publish', resolved(), BEFORE, 'webflow', 'unpublished'],
    ['published after the fix', resolved(), AFTER, 'webflow', 'published'],
    ['published at the fix', resolved(), FIXED, 'webflow', 'published'],
    ['never published (Webflow)', resolved(), null, 'webflow', 'published'],
    ['a publish time that is not one', resolved(), 'soon', 'webflow', 'published'],
    ['a resolution without a time', resolved({ at: '' }), BEFORE, 'webflow', 'published'],
    ['Astro online without a deploy time', resolved(), null, 'astro', 'unpublished'],
    ['Astro online, no deploy time, no resolution time', resolved({ at: undefined }), null, 'astro', 'published'],
    ['Astro online, deployed after the fix', resolved(), AFTER, 'astro', 'published'],
    ['Astro online, deployed before the fix', resolved(), BEFORE, 'astro', 'unpublished'],
    ['Astro in the dev server', resolved(), BEFORE, 'dev', 'published'],
    ['rejected', resolved({}, 'rejected'), AFTER, 'webflow', 'declined'],
    ['rejected in the dev server', resolved({}, 'rejected'), null, 'dev', 'declined'],
    ['cause site', resolved({ cause: 'site' }), BEFORE, 'webflow', 'unpublished'],
    ['cause store', resolved({ cause: 'store' }, 'rejected'), AFTER, 'webflow', 'store'],
    ['cause runtime', resolved({ cause: 'runtime' }), AFTER, 'webflow', 'quenfold'],
    ['cause annotate-skill', resolved({ cause: 'annotate-skill' }, 'rejected'), AFTER, 'dev', 'quenfold'],
    ['cause build-skill', resolved({ cause: 'build-skill' }), AFTER, 'astro', 'quenfold'],
    ['cause missing-feature', resolved({ cause: 'missing-feature' }, 'rejected'), AFTER, 'webflow', 'quenfold'],
    ['a closed note with a cause', resolved({ cause: 'runtime' }, 'closed'), AFTER, 'webflow', 'closed'],
  ])('%s', (_name, note, lastPublished, reach, stage) => {
    expect(noteStage(note, lastPublished, reach)).toBe(stage);
  });

  it.each<[Parameters<typeof stageLabel>[0], Reach, string, string]>([
    ['open', 'webflow', 'Open', 'orange'],
    ['unpublished', 'webflow', 'Fixed · publish to see it', 'plain'],
    ['published', 'webflow', 'Fixed · published', 'green'],
    ['unpublished', 'astro', 'Fixed in the code · put the site online to see it', 'plain'],
    ['published', 'astro', 'Online · check it', 'green'],
    ['published', 'dev', 'Fixed · check it', 'green'],
    ['store', 'astro', 'Store (Shopify admin)', 'orange'],
    ['quenfold', 'dev', "Quenfold's side", 'red'],
    ['declined', 'webflow', 'Not changed', 'plain'],
    ['closed', 'astro', 'Closed', 'plain'],
  ])('labels %s on %s', (stage, reach, text, tone) => {
    expect(stageLabel(stage, reach)).toEqual({ text, tone });
  });

  it('labels causes with their confidence and bands', () => {
    const causes: [Cause, number | undefined, string][] = [
      ['store', 0.855, 'Store (Shopify admin) · 86% sure'],
      ['runtime', undefined, 'Quenfold bug'],
      ['missing-feature', 1, 'Feature request · 100% sure'],
    ];
    for (const [cause, confidence, label] of causes) expect(causeLabel({ cause, confidence })).toBe(label);
    expect(causeLabel(null)).toBeNull();
    expect([0.8, 0.79, 0.5, 0.49, undefined].map(confidenceBand)).toEqual(['sure', 'likely', 'likely', 'unsure', null]);
  });

  it('tells what is looked at again, what waits to be looked at and what to publish', () => {
    const looked = readNote({ status: 'resolved', resolution: { at: FIXED, text: 'x' }, after: { at: AFTER } });
    const early = readNote({ status: 'resolved', resolution: { at: FIXED, text: 'x' }, after: { at: BEFORE } });
    const noTime = readNote({ status: 'resolved', resolution: { text: 'x' }, after: { at: BEFORE } });
    expect([looked, early, noTime, resolved()].map(lookedAgain)).toEqual([true, false, true, false]);
    expect(toLookAgain([looked, early, resolved()], AFTER, 'webflow')).toEqual([early, resolved()]);
    expect(unpublished([looked, readNote()], BEFORE, 'webflow')).toEqual([looked]);
  });
});

describe('note readings', () => {
  it.each([
    ['https://a.example/x/', '/x'],
    ['https://b.example/x', '/x'],
    ['https://a.example//', '/'],
    ['https://a.example', '/'],
    ['not an address', 'not an address'],
  ])('page path of %s is %s', (address, path) => {
    expect(pagePath(address)).toBe(path);
  });

  it.each([
    [{ kind: 'page', tag: 'page' }, 'The whole page'],
    [{ kind: 'area', tag: 'area', rect: { x: 0, y: 0, width: 300, height: 120 } }, 'An area of 300 × 120'],
    [{ tag: 'div', selector: '#hero' }, '#hero'],
    [{ tag: 'div', selector: '' }, 'div'],
  ])('about line of %j', (element, line) => {
    expect(aboutLine(readNote({ element }))).toBe(line);
  });

  it('keeps the evidence of the two minutes before the note, the last ten', () => {
    const created = new Date('2026-03-02T10:30:00.000Z');
    const at = (msBefore: number) => new Date(created.getTime() - msBefore).toISOString();
    const old = { at: at(120_000), kind: 'console' as const, text: 'old' };
    const bad = { at: 'never', kind: 'console' as const, text: 'bad' };
    const recent = Array.from({ length: 12 }, (_, i) => ({ at: at(119_999 - i), kind: 'console' as const, text: `e${i}` }));
    const kept = evidenceWindow([old, bad, ...recent], created);
    expect(kept.map((e) => e.text)).toEqual(recent.slice(2).map((e) => e.text));
  });
});

describe('note ids and day folders', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ;
    else process.env.TZ = zone;
  });

  it('go by local time: 00:30 in a zone east of UTC is that day, while createdAt is the UTC day before', () => {
    process.env.TZ = 'Asia/Tokyo';
    const now = new Date(2026, 2, 2, 0, 30, 5);
    expect(now.toISOString()).toBe('2026-03-01T15:30:05.000Z');
    expect(localDay(now)).toBe('2026-03-02');
    expect(noteId(now, () => 0)).toBe('003005-aaaa');
  });

  it('differ in the same second only by their four random characters', () => {
    const now = new Date(2026, 0, 9, 7, 8, 9);
    const draws = [0, 0.5, 0.99, 0.1, 0.2, 0.3, 0.4, 0.6];
    const random = () => draws.shift()!;
    const [a, b] = [noteId(now, random), noteId(now, random)];
    expect([a, b]).toEqual(['070809-as9d', '070809-hkov']);
    expect(noteId(now)).toMatch(/^070809-[a-z0-9]{4}$/);
  });
});

describe('list order and answered notes', () => {
  const file = (path: string, over: Record<string, unknown> | null): NoteFile =>
    over === null ? readReviewNote(path, '{') : { path, note: readNote(over) };

  it('puts unreadable files first, then the latest activity of any kind, ties by path descending', () => {
    const files = [
      file('notes/d/a.json', { createdAt: '2026-03-01T00:00:00Z' }),
      file('notes/d/b.json', { createdAt: '2026-03-01T00:00:00Z', updatedAt: '2026-03-05T00:00:00Z' }),
      file('notes/d/c.json', { createdAt: '2026-03-01T00:00:00Z', resolution: { at: '2026-03-06T00:00:00Z', text: 'x' } }),
      file('notes/d/d.json', { createdAt: '2026-03-01T00:00:00Z', after: { at: '2026-03-07T00:00:00Z' } }),
      file('notes/d/e.json', { createdAt: '2026-03-01T00:00:00Z', replies: [{ at: '2026-03-08T00:00:00Z', text: 'y' }] }),
      file('notes/d/f.json', { createdAt: '2026-03-04T00:00:00Z' }),
      file('notes/z/broken.json', null),
      file('notes/a/broken.json', null),
    ];
    expect(sortNoteFiles(files).map((f) => f.path)).toEqual([
      'notes/a/broken.json',
      'notes/z/broken.json',
      'notes/d/e.json',
      'notes/d/d.json',
      'notes/d/c.json',
      'notes/d/b.json',
      'notes/d/f.json',
      'notes/d/a.json',
    ]);
  });

  it('counts a note resolved since, or with a new agent reply, matched by path; never a new one', () => {
    const reply = (by: string) => ({ at: 't', by, text: 'r' });
    const before = [
      file('notes/d1/x.json', {}),
      file('notes/d1/y.json', { status: 'resolved', resolution: { at: 't', text: 'x' } }),
      file('notes/d1/z.json', { replies: [reply('user')] }),
      file('notes/d1/w.json', {}),
    ];
    const after = [
      file('notes/d1/x.json', { status: 'resolved', resolution: { at: 't', text: 'x' } }),
      file('notes/d1/y.json', { status: 'resolved', resolution: { at: 't', text: 'x' }, replies: [reply('claude')] }),
      file('notes/d1/z.json', { replies: [reply('user'), reply('user')] }),
      file('notes/d1/w.json', { status: 'rejected', resolution: { at: 't', text: 'no' } }),
      file('notes/d2/x.json', { status: 'resolved', resolution: { at: 't', text: 'x' }, replies: [reply('claude')] }),
    ];
    expect(answeredNotes(before, after).map((f) => f.path)).toEqual(['notes/d1/x.json', 'notes/d1/y.json', 'notes/d1/w.json']);
  });
});
