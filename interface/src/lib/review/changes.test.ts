import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, symlinkSync, truncateSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { NOTE_PATH, noteJson, readNote } from '$support/review/notes';
import { WorkspaceFs } from '$lib/stores/workspace';
import * as change from './changes';
import {
  LEADS_OUT,
  NOTE_FILE_MAX,
  NOT_A_FILE,
  changeNote,
  readNoteTexts,
  readSiteNotes,
  sizeLabel,
  trashNote,
  writeNotesReadme,
  type NoteTextCache,
} from './files';
import { noteText, readReviewNote } from './notes';

const now = new Date('2026-03-05T12:00:00.000Z');
const at = now.toISOString();

describe('note changes', () => {
  it('a reply to a closed note reopens it and clears sentAt', () => {
    const closed = readNote({ status: 'closed', sentAt: '2026-03-04T00:00:00.000Z' });
    const replied = change.reply(closed, '  Still wraps on mobile. ', now);
    expect(replied).toMatchObject({ status: 'open', sentAt: null, updatedAt: at });
    expect(replied.replies.at(-1)).toEqual({ at, by: 'user', text: 'Still wraps on mobile.', status: 'open' });
  });

  it('a reply to an open note joins its thread without a status, and an empty one changes nothing', () => {
    const open = readNote({ sentAt: '2026-03-04T00:00:00.000Z' });
    const replied = change.reply(open, 'Only on Safari.', now);
    expect(replied).toMatchObject({ status: 'open', sentAt: '2026-03-04T00:00:00.000Z', updatedAt: at });
    expect(replied.replies).toEqual([{ at, by: 'user', text: 'Only on Safari.' }]);
    expect(change.reply(open, '  ', now)).toBe(open);
  });

  it.each([
    ['an empty edit', () => change.edit(readNote(), { note: ' \n', type: 'design', severity: 'low' }, now), change.EMPTY_EDIT],
    ['an empty reopen', () => change.reopen(readNote({ status: 'resolved' }), '  ', now), change.EMPTY_REOPEN],
    ['an empty reply to a fixed note', () => change.reply(readNote({ status: 'resolved' }), '', now), change.EMPTY_REOPEN],
    ['an empty new note', () => change.save({ ...readNote(), note: '   ' }), change.EMPTY_SAVE],
  ])('refuses %s', (_name, act, text) => {
    expect(act).toThrow(text);
  });

  it('closes, verifies, edits, marks sent and looks again as the table says', () => {
    const note = readNote({ id: 'renamed-by-hand' });
    expect(change.close(note, now)).toMatchObject({ status: 'closed', updatedAt: at });
    expect(change.close(note, now).replies).toEqual([{ at, by: 'user', text: 'Closed without a change.', status: 'closed' }]);
    expect(change.verify(note, now).replies.at(-1)?.text).toBe('Verified on the site.');
    expect(change.edit(note, { note: ' Wraps. ', type: 'behaviour', severity: 'low' }, now)).toMatchObject({
      note: 'Wraps.',
      type: 'behaviour',
      severity: 'low',
      updatedAt: at,
    });
    const sent = change.markSent(note, now);
    expect([sent.sentAt, sent.updatedAt]).toEqual([at, undefined]);
    const looked = change.lookAgain(note, { stem: '103000-abcd', found: false, publishedAt: null }, now);
    expect(looked.screenshots.after).toBe('103000-abcd-after.png');
    expect([looked.after, looked.updatedAt]).toEqual([{ at, found: false, publishedAt: null }, at]);
  });
});

describe('notes on disk', () => {
  let native: FakeNative;
  const site = (path: string) => join(native.workspace, 'North- EU', path);
  const put = (path: string, text: string) => {
    mkdirSync(dirname(site(path)), { recursive: true });
    writeFileSync(site(path), text);
  };
  beforeEach(() => {
    native = installFakeNative({ note_trash: () => null });
  });
  afterEach(() => native.cleanup());

  it('reads every ".json" entry of the day folders and lists what the file system refuses with the reason', async () => {
    put('notes/2026-03-02/b.json', JSON.stringify(noteJson({ createdAt: '2026-03-02T00:00:00Z' })));
    put('notes/2026-03-01/a.json', JSON.stringify(noteJson({ createdAt: '2026-03-01T00:00:00Z' })));
    put('notes/2026-03-01/a-window.png', 'png');
    put('notes/2026-03-01/broken.json', 'nope');
    put('notes/README.md', '# Review notes');
    put('notes/loose.json', '{}');
    mkdirSync(site('notes/2026-03-01/folder.json'));
    const files = await readSiteNotes(new WorkspaceFs(), 'North: EU');
    expect(files.map((f) => [f.path, f.problem ?? null])).toEqual([
      ['notes/2026-03-01/broken.json', expect.stringMatching(/^It isn't valid JSON: /)],
      ['notes/2026-03-01/folder.json', NOT_A_FILE],
      ['notes/2026-03-02/b.json', null],
      ['notes/2026-03-01/a.json', null],
    ]);
    expect(files[0].note).toBeNull();
    expect(files[3].note?.id).toBe('103000-abcd');
  });

  it('takes size and kind from the opened file: a FIFO, a link to a large file and a link out of the workspace are listed unread', async () => {
    const day = 'notes/2026-03-01';
    put(`${day}/103000-good.json`, JSON.stringify(noteJson({ id: '103000-good' })));
    execFileSync('mkfifo', [site(`${day}/103000-fifo.json`)]);
    put('big.bin', '');
    truncateSync(site('big.bin'), 2 * 1024 ** 3);
    symlinkSync('../../big.bin', site(`${day}/103000-big.json`));
    const store = join(native.appData, 'stores/quenfold-app-data.json');
    mkdirSync(dirname(store), { recursive: true });
    writeFileSync(store, JSON.stringify({ note: 'the session', url: 'https://a.example/' }));
    symlinkSync(store, site(`${day}/103000-app.json`));
    const files = await readSiteNotes(new WorkspaceFs(), 'North: EU');
    expect(files.map((f) => [f.path, f.note?.id ?? null, f.problem ?? null])).toEqual([
      [`${day}/103000-app.json`, null, LEADS_OUT],
      [`${day}/103000-big.json`, null, "It's too large to read (2048 MB)."],
      [`${day}/103000-fifo.json`, null, NOT_A_FILE],
      [`${day}/103000-good.json`, '103000-good', null],
    ]);
    const reads = native.bridge.calls.filter((c) => c.cmd === 'plugin:fs|read_text_file');
    expect(reads.map((c) => c.args.maxBytes)).toEqual([NOTE_FILE_MAX, NOTE_FILE_MAX, NOTE_FILE_MAX, NOTE_FILE_MAX]);
  });

  it('lists a file over 1 MiB by its size, unread, and reads the note beside it', async () => {
    const words = 'The hero image is blurry on the shop page. '.repeat(50_000);
    put('notes/2026-03-01/103000-huge.json', JSON.stringify(noteJson({ id: '103000-huge', note: words })));
    // Exactly 1 MiB is still read.
    const edge = JSON.stringify(noteJson({ id: '103000-edge', note: 'x' }));
    put('notes/2026-03-01/103000-edge.json', edge + ' '.repeat(NOTE_FILE_MAX - Buffer.byteLength(edge)));
    put('notes/2026-03-01/103000-small.json', JSON.stringify(noteJson({ id: '103000-small' })));
    const files = await readSiteNotes(new WorkspaceFs(), 'North: EU');
    expect(files.map((f) => [f.path, f.note?.id ?? null, f.problem ?? null])).toEqual([
      ['notes/2026-03-01/103000-huge.json', null, "It's too large to read (2.1 MB)."],
      ['notes/2026-03-01/103000-small.json', '103000-small', null],
      ['notes/2026-03-01/103000-edge.json', '103000-edge', null],
    ]);
    const read = native.bridge.calls.filter((c) => c.cmd === 'plugin:fs|read_text_file');
    expect(read.every((c) => c.args.maxBytes === NOTE_FILE_MAX)).toBe(true);
  });

  it.each([
    [1024 * 1024 + 1, '1 MB'],
    [1.5 * 1024 * 1024, '1.5 MB'],
    [60 * 1024 * 1024, '60 MB'],
    [60_000_000, '57.2 MB'],
  ])('gives %d bytes as %s', (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });

  it('reads again only the files whose size or modification time changed since the cache was filled', async () => {
    for (const id of ['a', 'b', 'c']) put(`notes/2026-03-01/${id}.json`, JSON.stringify(noteJson({ id })));
    const cache: NoteTextCache = new Map();
    const ws = new WorkspaceFs();
    const reads = () => native.bridge.calls.filter((c) => c.cmd === 'plugin:fs|read_text_file').length;
    const turn = async () => {
      const before = reads();
      const texts = await readNoteTexts(ws, 'North: EU', cache);
      return { ids: texts.map((t) => JSON.parse(t.text).id), reads: reads() - before };
    };
    expect(await turn()).toEqual({ ids: ['a', 'b', 'c'], reads: 3 });
    expect(await turn()).toEqual({ ids: ['a', 'b', 'c'], reads: 0 });
    // Same size, later time: the agent's answer of the same length.
    put('notes/2026-03-01/b.json', JSON.stringify(noteJson({ id: 'B' })));
    utimesSync(site('notes/2026-03-01/b.json'), new Date(Date.now() + 5000), new Date(Date.now() + 5000));
    rmSync(site('notes/2026-03-01/c.json'));
    expect(await turn()).toEqual({ ids: ['a', 'B'], reads: 1 });
    expect([...cache.keys()]).toEqual(['notes/2026-03-01/a.json', 'notes/2026-03-01/b.json']);
  });

  it("keeps an answer the agent wrote after the file was read through the user's edit", async () => {
    put(NOTE_PATH, JSON.stringify(noteJson()));
    const ws = new WorkspaceFs();
    const [seen] = await readSiteNotes(ws, 'North: EU');
    const answer = { at: '2026-03-05T11:00:00Z', by: 'claude', text: 'Wrapped it.' };
    put(NOTE_PATH, JSON.stringify(noteJson({ status: 'resolved', resolution: answer, replies: [answer] })));
    const edited = await changeNote(ws, 'North: EU', seen.path, (n) =>
      change.edit(n, { note: 'The price wraps on tablets.', type: 'design', severity: 'high' }, now),
    );
    const onDisk = readFileSync(site(NOTE_PATH), 'utf8');
    expect(onDisk).toBe(noteText(edited.note!));
    expect(readReviewNote(NOTE_PATH, onDisk).note).toMatchObject({
      note: 'The price wraps on tablets.',
      status: 'resolved',
      resolution: answer,
      replies: [answer],
      updatedAt: at,
    });
  });

  it.each([
    ['no longer parses', '{"note": "x",', /^It isn't valid JSON: /],
    ['has lost its address', JSON.stringify(noteJson({ url: '' })), /^It has no note or no page address\.$/],
  ])('refuses a change to a file that %s and leaves it byte for byte', async (_name, text, error) => {
    put(NOTE_PATH, text);
    await expect(changeNote(new WorkspaceFs(), 'North: EU', NOTE_PATH, (n) => change.close(n, now))).rejects.toThrow(error);
    expect(readFileSync(site(NOTE_PATH), 'utf8')).toBe(text);
  });

  it('writes the README for the platform and trashes a note by its absolute path', async () => {
    const ws = new WorkspaceFs();
    await writeNotesReadme(ws, 'North: EU', 'astro');
    expect(readFileSync(site('notes/README.md'), 'utf8')).toMatch(/^# Review notes\n/);
    await trashNote(ws, 'North: EU', NOTE_PATH);
    expect(native.bridge.calls.filter((c) => c.cmd === 'note_trash')).toEqual([{ cmd: 'note_trash', args: { path: site(NOTE_PATH) } }]);
  });
});
