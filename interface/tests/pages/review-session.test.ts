// The review controller on a temporary workspace, with the review core
// driving Debian's Chromium on local pages.
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import overlay from 'virtual:quenfold-overlay';
import { reviewBrowser as browserWith } from '$lib/native/review';
import { EMPTY_SAVE } from '$lib/review/changes';
import { readSiteNotes } from '$lib/review/files';
import { notesReadme } from '$lib/review/readme';
import type { NoteFile, ReviewNote } from '$lib/review/notes';
import { NoteStore, type ReviewSite } from '$lib/review/note-store.svelte';
import { IterateSession, PAGE_SLOW, REVIEW_ENDED, elementClip } from '$lib/review/session.svelte';
import { localDay } from '$lib/review/stage';
import { WorkspaceFs } from '$lib/stores/workspace';
import { installFakeNative, type FakeNative } from '../support/fake-native';
import type { FakeChannel } from '../support/fake-bridge';
import { pngSize } from '../support/png';
import { noteJson } from '../support/review/notes';
import { clickOverlay, clickPage, overlayText, startReviewCore, until, writeNoteByHand, type ReviewCore } from '../support/review-core';
import { startReviewPages, type ReviewPages } from '../support/review-pages';

const reviewBrowser = browserWith(overlay);

const SITE: ReviewSite = { id: 'site1', name: 'North', platform: 'webflow' };
// Local time, so that the note's id and day folder are known.
const NOW = new Date(2026, 2, 2, 10, 30, 0);

let core: ReviewCore;
let pages: ReviewPages;
let native: FakeNative;
let session: IterateSession;
let channel: FakeChannel<unknown> | null;
let draws: number[];

beforeAll(async () => {
  [core, pages] = await Promise.all([startReviewCore(), startReviewPages()]);
});
afterAll(async () => {
  await core?.close();
  await pages?.close();
});

function makeSession(pageWaitMs?: number): IterateSession {
  const now = () => NOW;
  return new IterateSession({
    notes: new NoteStore(new WorkspaceFs(), { now, random: () => draws.shift() ?? Math.random() }),
    browser: reviewBrowser,
    now,
    pageWaitMs,
  });
}

beforeEach(() => {
  channel = null;
  draws = [];
  native = installFakeNative({
    ...core.handlers,
    // The review channel, kept to send what the page would.
    iterate_start: (args, call) => {
      channel = call.channel('events');
      return core.handlers.iterate_start(args, call);
    },
  });
  session = makeSession();
});
afterEach(async () => {
  await session.close();
  await native.cleanup();
});

const siteFolder = () => join(native.workspace, 'North');
const dayFolder = () => join(siteFolder(), 'notes', localDay(NOW));

/** A note file in the site's folder, as Studio or the agent left it. */
function putNote(name: string, over: Record<string, unknown>): NoteFile {
  mkdirSync(join(siteFolder(), 'notes/2026-03-01'), { recursive: true });
  const path = `notes/2026-03-01/${name}.json`;
  writeFileSync(join(siteFolder(), path), JSON.stringify(noteJson(over), null, 2));
  return { path, note: null };
}

async function fileOf(path: string): Promise<NoteFile> {
  const found = (await readSiteNotes(new WorkspaceFs(), 'North')).find((f) => f.path === path);
  if (!found?.note) throw new Error(`no note at ${path}`);
  return found;
}

async function openAt(page: string): Promise<void> {
  await session.notes.load(SITE);
  await session.openSite(SITE, pages.at(page));
  await until(() => session.page === pages.at(page) && core.overlayContext(), 'the page to be ready');
}

/** A question as the overlay sends it, through the page's binding. */
async function ask(message: Record<string, unknown>): Promise<void> {
  await reviewBrowser.eval(`window.__quenfoldStudio(${JSON.stringify(JSON.stringify(message))})`, core.overlayContext());
}

/** The answer Studio gave to question `id`, as the expression it evaluated. */
const answerTo = (id: number) =>
  until(
    () => native.bridge.calls.map((c) => String(c.args.expression ?? '')).find((e) => e.startsWith(`window.__studio.answer(${id},`)),
    `the answer to ${id}`,
  );

const readJson = (name: string) => JSON.parse(readFileSync(join(dayFolder(), name), 'utf8')) as ReviewNote;

describe('saving a note', () => {
  it('writes the note, its screenshots, the README and the page evidence', async () => {
    // The first four characters drawn name a note that is there already.
    draws = [0, 0, 0, 0, 1 / 36, 1 / 36, 1 / 36, 1 / 36];
    mkdirSync(dayFolder(), { recursive: true });
    writeFileSync(join(dayFolder(), '103000-aaaa.json'), '{"kept": true}');
    await openAt('shop.html');
    await until(
      () => core.sent.some((e) => e.method === 'Network.failed') && core.sent.some((e) => e.method === 'Runtime.consoleAPICalled'),
      'the page evidence',
    );
    const innerHeight = await core.page().evaluate(() => window.innerHeight);
    await writeNoteByHand(core, clickPage(core, '.price'), '  The price is cut  ');
    // The note, then the README, then the notes read again.
    await until(() => session.notes.files.some((f) => f.path === `notes/${localDay(NOW)}/103000-bbbb.json`), 'the saved note');
    expect(readFileSync(join(dayFolder(), '103000-aaaa.json'), 'utf8')).toBe('{"kept": true}');

    const note = readJson('103000-bbbb.json');
    expect(note).toMatchObject({
      version: 1,
      id: '103000-bbbb',
      createdAt: NOW.toISOString(),
      site: { id: 'site1', name: 'North' },
      url: pages.at('shop.html'),
      title: 'The shop',
      window: { device: 'desktop', width: 1440, height: innerHeight },
      note: 'The price is cut',
      element: { tag: 'span', selector: 'span.price' },
      quenfold: [{ tag: 'quenfold-product' }],
      screenshots: { window: '103000-bbbb-window.png', element: '103000-bbbb-element.png' },
      status: 'open',
      resolution: null,
      replies: [],
    });
    expect(note.consoleErrors).toEqual([{ at: NOW.toISOString(), kind: 'console', text: 'The page broke 42' }]);
    expect(note.failedRequests).toEqual([
      { at: NOW.toISOString(), url: `http://shop.quenfold.localhost:${pages.port}/missing.json`, status: 404, error: '' },
    ]);
    expect(pngSize(readFileSync(join(dayFolder(), '103000-bbbb-window.png')))).toEqual({ width: 1440, height: innerHeight });
    // The element's rectangle grown by 24 pixels, cut at the window's left edge.
    const { x, y, width, height } = note.element.rect;
    const clip = elementClip({ x, y, width, height }, { width: 1440, height: innerHeight }, { x: 0, y: 0 })!;
    expect(x - 24).toBeLessThan(0);
    expect(clip.x).toBe(0);
    expect(pngSize(readFileSync(join(dayFolder(), '103000-bbbb-element.png')))).toEqual({
      width: Math.round(x + width + 24),
      height: Math.round(height + 48),
    });
    expect(readFileSync(join(siteFolder(), 'notes/README.md'), 'utf8')).toBe(notesReadme('webflow'));
    expect(await overlayText(core.cdp(), '.bar .notes')).toBe('Notes1');
  });

  it('refuses an empty note, and any note once the review has ended', async () => {
    await openAt('shop.html');
    await ask({ kind: 'save', id: 501, note: '   ', url: pages.at('shop.html') });
    expect(await answerTo(501)).toBe(`window.__studio.answer(501, false, ${JSON.stringify(EMPTY_SAVE)})`);
    const context = core.overlayContext();
    await session.close();
    expect(session.browser).toBe('closed');
    channel!.send({
      method: 'Runtime.bindingCalled',
      params: { name: '__quenfoldStudio', executionContextId: context, payload: JSON.stringify({ kind: 'save', id: 502, note: 'Late' }) },
    });
    expect(await answerTo(502)).toBe(`window.__studio.answer(502, false, ${JSON.stringify(REVIEW_ENDED)})`);
    expect(existsSync(dayFolder())).toBe(false);
  });

  it('keeps five captures: a save naming an evicted one has no screenshots', async () => {
    await openAt('shop.html');
    for (let id = 1; id <= 6; id++) {
      await ask({
        kind: 'capture',
        id,
        rect: { x: 10, y: 10, width: 50, height: 20 },
        viewport: { width: 1440, height: 900 },
        scroll: { x: 0, y: 0 },
      });
      expect(await answerTo(id)).toBe(`window.__studio.answer(${id}, true, "capture-${id}")`);
    }
    const fields = { url: pages.at('shop.html'), title: 'The shop', element: { tag: 'p', selector: 'p', rect: { x: 0, y: 0, width: 1, height: 1 } } };
    draws = [0, 0, 0, 0, 0.99, 0.99, 0.99, 0.99];
    await ask({ kind: 'save', id: 7, note: 'Evicted', capture: 'capture-1', ...fields });
    await answerTo(7);
    await ask({ kind: 'save', id: 8, note: 'Kept', capture: 'capture-6', ...fields });
    await answerTo(8);
    expect(readJson('103000-aaaa.json').screenshots).toEqual({ window: null, element: null });
    expect(readJson('103000-9999.json').screenshots).toEqual({ window: '103000-9999-window.png', element: '103000-9999-element.png' });
    expect(
      readdirSync(dayFolder())
        .filter((n) => n.endsWith('.png'))
        .sort(),
    ).toEqual(['103000-9999-element.png', '103000-9999-window.png']);
  });
});

describe('notes in the page', () => {
  it('goes to a mobile note of another page: its size, its page, its card', async () => {
    putNote('090000-mob1', {
      id: '090000-mob1',
      url: pages.at('other.html'),
      note: 'The headline is too big',
      window: { device: 'mobile', width: 390, height: 844, dpr: 3, scrollX: 0, scrollY: 0, userAgent: 'UA' },
      element: {
        tag: 'h1',
        selector: 'h1.headline',
        classes: ['headline'],
        attributes: {},
        text: 'Another page',
        html: '',
        rect: { x: 0, y: 0, width: 390, height: 40 },
        inPopover: false,
      },
    });
    await openAt('shop.html');
    await ask({ kind: 'go', id: 1, note: '090000-mob1' });
    expect(await answerTo(1)).toBe('window.__studio.answer(1, true, true)');
    await until(() => overlayText(core.cdp(), '.card').then((t) => t?.includes('The headline is too big')), 'the note card');
    expect(session.page).toBe(pages.at('other.html'));
    expect(session.device).toBe('mobile');
    expect(native.bridge.calls.filter((c) => c.cmd === 'iterate_viewport').map((c) => c.args)).toEqual([{ width: 390, mobile: true }]);
    expect(await core.page().evaluate(() => innerWidth)).toBe(390);
  });

  it('looks at notes again: the "after" screenshot is named from the file, found or not', async () => {
    const resolved = { status: 'resolved', resolution: { at: '2026-03-01T12:00:00.000Z', by: 'claude', text: 'Fixed' } };
    putNote('080000-here', {
      ...resolved,
      id: 'renamed-by-agent',
      url: pages.at('shop.html'),
      window: { device: 'desktop', width: 1440, height: 900, dpr: 1, scrollX: 0, scrollY: 0, userAgent: 'UA' },
    });
    putNote('080000-gone', {
      ...resolved,
      id: 'gone',
      url: pages.at('shop.html'),
      window: { device: 'desktop', width: 1440, height: 900, dpr: 1, scrollX: 0, scrollY: 0, userAgent: 'UA' },
      element: {
        tag: 'aside',
        selector: 'aside.removed',
        classes: [],
        attributes: {},
        text: 'Removed since',
        html: '',
        rect: { x: 0, y: 0, width: 10, height: 10 },
        inPopover: false,
      },
    });
    await session.notes.load(SITE);
    expect(await session.verify(await fileOf('notes/2026-03-01/080000-here.json'))).toBe(true);
    expect(await session.verify(await fileOf('notes/2026-03-01/080000-gone.json'))).toBe(false);
    const folder = join(siteFolder(), 'notes/2026-03-01');
    const here = JSON.parse(readFileSync(join(folder, '080000-here.json'), 'utf8')) as ReviewNote;
    expect(here.screenshots.after).toBe('080000-here-after.png');
    expect(here.after).toEqual({ at: NOW.toISOString(), found: true, publishedAt: null });
    // The element with its margin, not the window.
    expect(pngSize(readFileSync(join(folder, '080000-here-after.png'))).width).toBeLessThan(1440);
    const gone = JSON.parse(readFileSync(join(folder, '080000-gone.json'), 'utf8')) as ReviewNote;
    expect(gone.after).toMatchObject({ found: false });
    const innerHeight = await core.page().evaluate(() => window.innerHeight);
    expect(pngSize(readFileSync(join(folder, '080000-gone-after.png')))).toEqual({ width: 1440, height: innerHeight });
    expect(session.notes.busy).toBeNull();
  });

  it('reopens a note from its card in the page and hands it to the agent', async () => {
    const file = putNote('075000-fix1', {
      id: '075000-fix1',
      url: pages.at('shop.html'),
      window: { device: 'desktop', width: 1440, height: 900, dpr: 1, scrollX: 0, scrollY: 0, userAgent: 'UA' },
      status: 'resolved',
      resolution: { at: '2026-03-01T12:00:00.000Z', by: 'claude', text: 'Made the box wider.' },
    });
    const delivered: string[] = [];
    session.notes.onDeliver((site, files) => {
      delivered.push(...files.map((f) => `${site.id}:${f.note?.status}:${f.path}`));
      return true;
    });
    await session.notes.load(SITE);
    expect(await session.show(await fileOf(file.path))).toBe(true);
    expect(await overlayText(core.cdp(), '.card')).toContain('Made the box wider.');
    await clickOverlay(core.page(), core.cdp(), '.card textarea');
    await core.page().keyboard.type('Still wraps on two lines');
    await clickOverlay(core.page(), core.cdp(), '.card .answer button[title^="Still wrong"]');
    await until(() => overlayText(core.cdp(), '.toast').then((t) => t === 'Reopened'), 'the toast');
    const note = JSON.parse(readFileSync(join(siteFolder(), file.path), 'utf8')) as ReviewNote;
    expect(note.status).toBe('open');
    expect(note.replies.at(-1)).toMatchObject({ by: 'user', text: 'Still wraps on two lines', status: 'open' });
    expect(delivered).toEqual([`site1:open:${file.path}`]);
  });

  it("gives a page the site's notes only on the origins of its review addresses", async () => {
    putNote('065000-orig', { id: '065000-orig', url: pages.at('shop.html'), note: 'The price is cut' });
    const other = (path: string) => `http://localhost:${pages.port}/${path}`;
    const lastPush = () =>
      native.bridge.calls
        .map((c) => String(c.args.expression ?? ''))
        .filter((e) => e.startsWith('window.__studio.notes('))
        .at(-1);
    const pushed = () => {
      const push = JSON.parse(lastPush()!.slice('window.__studio.notes('.length, -1)) as { page: { id: string }[]; nav: unknown[] };
      return { page: push.page.map((n) => n.id), nav: push.nav.length };
    };
    // Chromium sends every name under "localhost" to loopback: one server, three origins.
    const staging = `http://staging.localhost:${pages.port}/shop.html`;
    session.reviewAddresses(SITE.id, [`http://127.0.0.1:${pages.port}`, `http://staging.localhost:${pages.port}/`]);
    await openAt('shop.html');
    await until(() => lastPush(), 'the notes');
    expect(pushed()).toEqual({ page: ['065000-orig'], nav: 1 });
    const follow = async (to: string) => {
      await core.page().evaluate((address) => void (location.href = address), to);
      await until(() => session.page === to && core.overlayContext(), to);
    };
    // Another of the review addresses: its notes by their path.
    await follow(staging);
    await until(() => overlayText(core.cdp(), '.bar').then((t) => t?.includes('Notes1')), 'the note on the staging address');
    // The site sends the person to the same path on another origin: no notes, no count.
    await follow(other('shop.html'));
    await until(() => overlayText(core.cdp(), '.bar').then((t) => t?.includes('Notes0')), 'the empty count');
    expect(pushed()).toEqual({ page: [], nav: 0 });
    // An address Studio opens for the site's review counts as one of its own.
    await session.openSite(SITE, other('shop.html'));
    await until(() => overlayText(core.cdp(), '.bar').then((t) => t?.includes('Notes1')), 'the note on the opened origin');
    expect(pushed()).toEqual({ page: ['065000-orig'], nav: 1 });
  });

  it('tells the page once when the agent answers between two readings', async () => {
    const file = putNote('070000-ask1', { id: '070000-ask1', url: pages.at('shop.html') });
    const answered: string[][] = [];
    session.notes.onAnswered((site, files) => void answered.push(files.map((f) => f.path)));
    // The publish time is not known yet when the section opens; the answer asks for it.
    let publishedAt: string | null = null;
    session.notes.published(() => publishedAt);
    await openAt('shop.html');
    expect(answered).toEqual([]);
    await session.notes.load(SITE);
    expect(answered).toEqual([]);
    writeFileSync(
      join(siteFolder(), file.path),
      JSON.stringify(
        noteJson({ id: '070000-ask1', url: pages.at('shop.html'), status: 'resolved', resolution: { at: '2026-03-02T09:00:00.000Z', text: 'Done' } }),
      ),
    );
    publishedAt = '2026-03-01T08:00:00.000Z';
    await session.notes.load(SITE);
    await session.notes.load(SITE);
    expect(answered).toEqual([[file.path]]);
    expect(session.notes.lastPublished).toBe(publishedAt);
    expect(await overlayText(core.cdp(), '.toast')).toBe('Claude answered a note');
  });
});

describe('the review browser', () => {
  it('ends the review without an error when the browser is closed by hand, and settles the waits', async () => {
    putNote('060000-hang', { id: '060000-hang', url: pages.at('hang.html') });
    await openAt('shop.html');
    const showing = session.show(await fileOf('notes/2026-03-01/060000-hang.json'));
    await until(() => native.bridge.calls.some((c) => c.cmd === 'iterate_navigate'), 'the navigation');
    await core.closeWindow();
    expect(await showing).toBe(false);
    expect(session.browser).toBe('closed');
    expect(session.browserError).toBe('');
    expect(session.reviewing).toBeNull();
    expect(session.page).toBeNull();
  });

  it('fails to open a note whose page never gets ready', async () => {
    session = makeSession(1500);
    putNote('050000-slow', { id: '050000-slow', url: pages.at('hang.html') });
    await session.notes.load(SITE);
    await expect(session.show(await fileOf('notes/2026-03-01/050000-slow.json'))).rejects.toThrow(PAGE_SLOW);
    expect(session.browser).toBe('open');
    expect(session.notes.busy).toBeNull();
  });

  it('opens the site at a page that is slow to get ready: the open resolves before the page says "ready"', async () => {
    session = makeSession(1500);
    await session.notes.load(SITE);
    await session.openSite(SITE, pages.at('hang.html'));
    const ready = core.sent.filter((e) => e.method === 'Runtime.bindingCalled' && /"kind":"ready".*hang\.html/.test(String(e.params?.payload)));
    expect(ready).toEqual([]);
    expect(session.browser).toBe('open');
    expect(session.reviewing).toEqual(SITE);
    expect(session.browserError).toBe('');
  });

  it('keeps a failed start for the screen', async () => {
    await expect(session.openSite(SITE, 'http://example.com/')).rejects.toBe(
      'Only https pages open for a review, or http on this computer (localhost), not http://example.com/',
    );
    expect(session.browser).toBe('closed');
    expect(session.browserError).toContain('Only https pages');
  });
});
