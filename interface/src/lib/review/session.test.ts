import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { noteJson, readNote } from '$support/review/notes';
import { WorkspaceFs } from '$lib/stores/workspace';
import { NoteStore } from './note-store.svelte';
import { elementClip, noteSummary } from './session.svelte';

describe('the element clip', () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    [
      'grown by 24 pixels, in document coordinates',
      { x: 100, y: 100, width: 50, height: 20 },
      { x: 10, y: 300 },
      { x: 86, y: 376, width: 98, height: 68 },
    ],
    ['clamped to the window', { x: 10, y: 790, width: 2000, height: 40 }, { x: 0, y: 0 }, { x: 0, y: 766, width: 1000, height: 34 }],
    ['rounded', { x: 100.4, y: 100.6, width: 10.2, height: 10.2 }, { x: 0.3, y: 0 }, { x: 77, y: 77, width: 58, height: 58 }],
  ])('is %s', (_, rect, scroll, clip) => {
    expect(elementClip(rect, viewport, scroll)).toEqual(clip);
  });

  it('is none when nothing of the element is in the window', () => {
    expect(elementClip({ x: 1100, y: 10, width: 50, height: 50 }, viewport, { x: 0, y: 0 })).toBeNull();
  });
});

describe('a note as the overlay shows it', () => {
  it('carries its stage, label and the nearest Quenfold element', () => {
    const summary = noteSummary(readNote(), null, 'webflow');
    expect(summary).toMatchObject({
      id: '103000-abcd',
      stage: 'open',
      label: 'Open',
      quenfold: 'quenfold-product',
      kind: 'element',
      device: 'tablet',
      answer: '',
    });
  });

  it.each([
    [{ cause: 'store', confidence: 0.9 }, 'store', 'Store (Shopify admin) · 90% sure'],
    [{ cause: 'runtime' }, 'quenfold', 'Quenfold bug'],
    [{ cause: 'site' }, 'published', 'Online · check it'],
  ])('labels an answer of cause %o', (extra, stage, label) => {
    const note = readNote({ status: 'resolved', resolution: { at: '2026-03-02T11:00:00.000Z', text: 'Done', ...extra } });
    expect(noteSummary(note, '2026-03-03T00:00:00.000Z', 'astro')).toMatchObject({ stage, label, answer: 'Done' });
  });
});

describe('trashing a note', () => {
  let native: FakeNative | null = null;
  afterEach(async () => {
    vi.restoreAllMocks();
    await native?.cleanup();
  });

  it('lets go of its own screenshots only, not those of a note whose name begins with its own', async () => {
    native = installFakeNative({ note_trash: () => null });
    const day = join(native.workspace, 'North', 'notes', '2026-03-02');
    mkdirSync(day, { recursive: true });
    for (const stem of ['103000', '103000-abcd']) {
      writeFileSync(join(day, `${stem}.json`), JSON.stringify(noteJson({ id: stem, screenshots: { window: `${stem}-window.png`, element: null } })));
      writeFileSync(join(day, `${stem}-window.png`), 'png');
    }
    const notes = new NoteStore(new WorkspaceFs());
    await notes.load({ id: 'site1', name: 'North', platform: 'webflow' });
    const file = (stem: string) => notes.files.find((f) => f.note?.id === stem)!;
    const own = await notes.image(file('103000'), '103000-window.png');
    const other = await notes.image(file('103000-abcd'), '103000-abcd-window.png');
    const revoked: string[] = [];
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((address) => void revoked.push(address));

    await notes.trash(file('103000'));

    expect(revoked).toEqual([own]);
    expect(await notes.image(file('103000-abcd'), '103000-abcd-window.png')).toBe(other);
  });
});
