// The note store alone, on the fake core's temporary workspace: no review
// browser, only what one would hand it.
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { readNote } from '$support/review/notes';
import { WorkspaceFs } from '$lib/stores/workspace';
import { EMPTY_SAVE } from './changes';
import { NoteStore, type NoteDraft, type NoteShots } from './note-store.svelte';
import type { NoteFile, ReviewNote } from './notes';
import { notesReadme } from './readme';

const SITE = { id: 'site1', name: 'North', platform: 'webflow' } as const;
// Local time, so that the note's id and day folder are known.
const NOW = new Date(2026, 2, 2, 10, 30, 0);
const ago = (ms: number) => new Date(NOW.getTime() - ms).toISOString();

let native: FakeNative;
let store: NoteStore;
let told: NoteFile[][];

beforeEach(() => {
  native = installFakeNative();
  store = new NoteStore(new WorkspaceFs(), { now: () => NOW, random: () => 0 });
  told = [];
  store.onChange(async (answered) => void told.push(answered));
});
afterEach(() => native.cleanup());

function draft(over: Partial<NoteDraft> = {}): NoteDraft {
  const { url, title, window, note, type, severity, element, quenfold, quenfoldScript } = readNote();
  const picked = { url, title, window, note, type, severity, element, quenfold, quenfoldScript };
  return { ...picked, recent: { console: [], failed: [] }, takeShots: () => undefined, ...over };
}

describe('creating a note', () => {
  it('names it, writes it with its screenshots, evidence and publish time, and tells who shows the notes', async () => {
    store.published(() => '2026-03-01T09:00:00.000Z');
    await store.load(SITE);
    told = [];
    const shots: NoteShots = { window: new Uint8Array([1, 2, 3]), element: null };
    const recent = {
      console: [
        { at: ago(180_000), kind: 'console' as const, text: 'Too old' },
        { at: ago(60_000), kind: 'exception' as const, text: 'Kept' },
      ],
      failed: [{ at: ago(1000), url: 'https://north.example/missing.json', status: 404, error: '' }],
    };

    expect(await store.create(SITE, draft({ note: '  The price wraps.  ', recent, takeShots: () => shots }))).toEqual({ id: '103000-aaaa' });

    const folder = join(native.workspace, 'North', 'notes', '2026-03-02');
    const written = JSON.parse(readFileSync(join(folder, '103000-aaaa.json'), 'utf8')) as ReviewNote;
    expect(written).toMatchObject({
      id: '103000-aaaa',
      createdAt: NOW.toISOString(),
      site: { id: 'site1', name: 'North' },
      publishedAt: '2026-03-01T09:00:00.000Z',
      note: 'The price wraps.',
      consoleErrors: [recent.console[1]],
      failedRequests: recent.failed,
      screenshots: { window: '103000-aaaa-window.png', element: null },
      status: 'open',
    });
    expect([...readFileSync(join(folder, '103000-aaaa-window.png'))]).toEqual([1, 2, 3]);
    expect(readFileSync(join(native.workspace, 'North', 'notes', 'README.md'), 'utf8')).toBe(notesReadme('webflow'));
    expect(store.files.map((f) => f.path)).toEqual(['notes/2026-03-02/103000-aaaa.json']);
    expect(told).toEqual([[]]);
  });

  it.each(['', '   '])('refuses the words %j and leaves the screenshots for the next try', async (note) => {
    let taken = 0;
    const takeShots = () => (taken++, { window: new Uint8Array([1]), element: null });
    await expect(store.create(SITE, draft({ note, takeShots }))).rejects.toThrow(EMPTY_SAVE);
    expect(taken).toBe(0);
    expect(existsSync(join(native.workspace, 'North', 'notes'))).toBe(false);
  });
});
