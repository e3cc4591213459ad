// The review actions on the fake core's temporary workspace, the Webflow fake
// and the real terminals store.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { noteJson } from '$support/review/notes';
import { seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';
import overlay from 'virtual:quenfold-overlay';
import { reviewBrowser as browserWith } from '$lib/native/review';
import type { notices as noticeService } from '$lib/shell/notices';
import type { Site } from '$lib/sites/site.svelte';
import { WorkspaceFs } from '$lib/stores/workspace';
import type { TerminalHandle, Terminals } from '$lib/terminals/terminals.svelte';
import { ReviewActions, onDevServer, pollReview, revealable, type ReviewActionDeps } from './actions';
import type { NoteFile } from './notes';
import { IDLE, type Live } from './live';
import { NoteStore } from './note-store.svelte';
import { IterateSession } from './session.svelte';

const reviewBrowser = browserWith(overlay);

const SUFFIX = '.webflow.localhost';
let fakes: Fakes;
let t: TestSite;
let native: FakeNative;
let terminals: Terminals;
let notes: NoteStore;
let session: IterateSession;
let said: string[];
let shown: { kind: string; title: string; description?: string; action?: { label: string; onClick: () => void } }[];
let live: Live;
let opened: string[];
let devStarts: number;
let canRun: boolean;
let switched: string[];

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());

function recordingNotices(): typeof noticeService {
  const at =
    (kind: string) =>
    (title: string, options: { description?: string; action?: { label: string; onClick: () => void } } = {}) => {
      shown.push({ kind, title, description: options.description, ...(options.action ? { action: options.action } : {}) });
      return shown.length;
    };
  return Object.assign(at('plain'), { success: at('success'), info: at('info'), warning: at('warning'), error: at('error'), dismiss: () => {} });
}

function siteOf(platform: 'webflow' | 'astro'): Site {
  return { id: t.site.id, name: 'North', platform, domain: 'north.myshopify.com', siteUrl: null } as unknown as Site;
}

let selected: Site;

function actions(over: Partial<ReviewActionDeps> = {}): ReviewActions {
  const fs = new WorkspaceFs();
  return new ReviewActions({
    session,
    terminals,
    claude: {
      get canRun() {
        return canRun;
      },
      requireCanRun: () => canRun,
      open: false,
    },
    fs,
    notices: recordingNotices(),
    selected: () => selected,
    webflow: () => t.webflow(),
    stagingSuffix: SUFFIX,
    isWindows: async () => false,
    writeInstructions: async (site) => fs.write(`${site.name}/CLAUDE.md`, '# North\n'),
    projectDir: async (site) => fs.absolute(`${site.name}/astro`),
    startDev: async () => void devStarts++,
    copy: async () => {},
    openChat: async () => {},
    openPath: async (path) => void opened.push(path),
    version: async () => '2.1.5',
    showMain: async () => {},
    switchTo: (section) => (switched.push(section), true),
    selectSite: async (siteId) => void (selected = { ...selected, id: siteId } as Site),
    rememberReview: async () => {},
    live: { get: () => live, set: (next) => (live = next) },
    ...over,
  });
}

function putNote(name: string, over: Record<string, unknown> = {}): string {
  const dir = join(native.workspace, 'North', 'notes', '2026-03-02');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.json`), JSON.stringify(noteJson({ id: name, ...over }), null, 2));
  return `notes/2026-03-02/${name}.json`;
}

const fileAt = (path: string): NoteFile => {
  const file = notes.files.find((f) => f.path === path);
  if (!file) throw new Error(`no note at ${path}`);
  return file;
};

beforeEach(async () => {
  t = seedSite(fakes, { products: 1, collections: 1, vendors: 1 });
  native = installFakeNative();
  vi.resetModules();
  const { Terminals } = await import('$lib/terminals/terminals.svelte');
  terminals = new Terminals();
  notes = new NoteStore(new WorkspaceFs());
  session = new IterateSession({ notes, browser: reviewBrowser });
  said = [];
  shown = [];
  live = IDLE;
  opened = [];
  devStarts = 0;
  canRun = true;
  switched = [];
  selected = siteOf('webflow');
});
afterEach(async () => {
  vi.useRealTimers();
  await native.cleanup();
});

describe('publishing', () => {
  it("ends with the host that is not one of the site's, and publishes nothing", async () => {
    await actions().publish(selected, 'https://elsewhere.example/');
    expect(live).toEqual({ ...IDLE, error: "Couldn't publish: elsewhere.example isn't one of the site's addresses in Webflow." });
    expect(fakes.webflow.count('POST /:ver/sites/:site/publish') + fakes.webflow.count('POST /v2/sites/:site/publish')).toBe(0);
  });

  it('still waits when the publish time does not change, says so and looks again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const published = t.site.lastPublished;
    notes.published(async () => published);
    const path = putNote('103000-aaaa', { status: 'resolved', resolution: { at: '2020-01-01T00:00:00.000Z', text: 'Done.' } });
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    await notes.checkPublished();
    const looked: string[] = [];
    vi.spyOn(session, 'verifyAll').mockImplementation(async (files, progress) => {
      looked.push(...files.map((f) => f.path));
      progress(files.length, files.length);
    });
    const states: string[] = [];
    const run = actions({ live: { get: () => live, set: (next) => (states.push(next.state), (live = next)) } }).publish(
      selected,
      `https://${t.site.shortName}${SUFFIX}/`,
    );
    // The publish itself goes to the fake over the network.
    while (!states.includes('waiting')) await new Promise((resolve) => setImmediate(resolve));
    expect(fakes.webflow.sites.get(t.site.id).lastPublishRequest).toBeGreaterThan(0);
    await vi.advanceTimersByTimeAsync(30 * 3000);
    expect(states).toEqual(['publishing', 'waiting']);
    await vi.advanceTimersByTimeAsync(3999);
    expect(shown.map((s) => s.title)).not.toContain(`Published to ${t.site.shortName}${SUFFIX}`);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(shown.map((s) => s.title)).toContain(`Published to ${t.site.shortName}${SUFFIX}`);
    expect(looked).toEqual([path]);
    expect(states.slice(2)).toEqual(['idle', 'looking', 'looking', 'idle']);
    expect(shown.at(-1)?.title).toBe('Looked at the fix again');
  });
});

describe('the dev server', () => {
  it('gives up after 120 polls and opens nothing', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const openSite = vi.spyOn(session, 'openSite');
    const run = actions().open(siteOf('astro'), 'http://localhost:4321');
    await vi.advanceTimersByTimeAsync(119 * 500);
    expect(shown.map((s) => s.title)).toEqual(['Starting the dev server…']);
    await vi.advanceTimersByTimeAsync(1000);
    await run;
    expect(devStarts).toBe(1);
    expect(shown.at(-1)).toEqual({ kind: 'error', title: "The dev server didn't start", description: 'Start it from Build, then try again.' });
    expect(openSite).not.toHaveBeenCalled();
  });

  it("moves a note's page onto the dev server", () => {
    expect(onDevServer('https://dune.example/shop/a?x=1#top', 'http://localhost:4322')).toBe('http://localhost:4322/shop/a?x=1#top');
    expect(onDevServer('not an address', 'http://localhost:4322')).toBeNull();
  });
});

describe('handing notes to the agent', () => {
  const owner = { path: 'North', title: 'North' };
  function recordingHandle(): TerminalHandle {
    return { send: (text) => said.push(text), say: (text) => said.push(text), type: (text) => said.push(text) };
  }

  it('types into the running terminal, opens no second one, and marks the notes sent', async () => {
    const path = putNote('103000-bbbb');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    const running = await terminals.open(owner, join(native.workspace, 'North'), 'site', false);
    terminals.register(running!.id, recordingHandle());

    expect(await actions().send([fileAt(path)])).toBe(true);

    expect(terminals.sessions).toHaveLength(1);
    expect(said).toHaveLength(1);
    const file = /^Read (\S+) and do what it asks\.$/.exec(said[0])?.[1];
    expect(readFileSync(join(native.workspace, 'North', file!), 'utf8')).toContain(path);
    expect(fileAt(path).note?.sentAt).toBeTruthy();
    expect(readFileSync(join(native.workspace, 'North', 'notes', 'README.md'), 'utf8')).not.toBe('');
  });

  it("opens the site's terminal with the prompt when none runs", async () => {
    const path = putNote('103000-cccc');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    expect(await actions().send([fileAt(path)])).toBe(true);
    expect(terminals.sessions.map((s) => s.kind)).toEqual(['site']);
  });

  it('hands nothing over on a reopen while the agent waits on a question', async () => {
    const path = putNote('103000-dddd', { status: 'resolved', resolution: { at: '2026-03-03T00:00:00.000Z', text: 'Done.' } });
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    const running = await terminals.open(owner, join(native.workspace, 'North'), 'site', false);
    terminals.register(running!.id, recordingHandle());
    terminals.setWaiting(running!.id, 'Do you want to proceed?');
    actions().install(async () => null);

    await notes.reopen(fileAt(path), 'Still wraps.');

    expect(said).toEqual([]);
    const note = fileAt(path).note!;
    expect([note.status, note.sentAt]).toEqual(['open', null]);
  });

  it('brings the running terminal forward: the drawer shown, its owner and its tab in front', async () => {
    const path = putNote('103000-bbb2');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    const running = await terminals.open(owner, join(native.workspace, 'North'), 'site', false);
    terminals.register(running!.id, recordingHandle());
    // Another tab of the site in front, then another owner's terminal, then the drawer hidden.
    await terminals.open(owner, join(native.workspace, 'North'), 'shell', false);
    await terminals.open({ path: 'South', title: 'South' }, join(native.workspace, 'South'), 'site', false);
    terminals.hide();

    expect(await actions().send([fileAt(path)])).toBe(true);

    expect(said).toHaveLength(1);
    expect(terminals.visible).toBe(true);
    expect(terminals.current?.id).toBe(running!.id);
  });

  // The agent answers the moment it has the note, as the fake agent does: whatever Studio wrote to the
  // file after that would replace its answer.
  function answerOnDisk(path: string): { sentAt: unknown; text: string } {
    const file = join(native.workspace, 'North', path);
    const note = JSON.parse(readFileSync(file, 'utf8'));
    const text = JSON.stringify({ ...note, status: 'resolved', resolution: { at: '2026-03-03T00:00:00.000Z', by: 'claude', text: 'Done.' } });
    writeFileSync(file, text);
    return { sentAt: note.sentAt, text };
  }

  it.each(['running', 'new'])('marks the notes sent before a %s terminal has them, and writes nothing over the answer', async (terminal) => {
    const path = putNote('103000-ffff');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    let answered: { sentAt: unknown; text: string } | null = null;
    if (terminal === 'running') {
      const running = await terminals.open(owner, join(native.workspace, 'North'), 'site', false);
      terminals.register(running!.id, { ...recordingHandle(), say: () => void (answered = answerOnDisk(path)) });
    } else {
      const open = terminals.open.bind(terminals);
      vi.spyOn(terminals, 'open').mockImplementation(async (...args) => {
        const opened = await open(...args);
        answered = answerOnDisk(path);
        return opened;
      });
    }

    expect(await actions().send([fileAt(path)])).toBe(true);

    expect(answered!.sentAt).toBeTruthy();
    expect(readFileSync(join(native.workspace, 'North', path), 'utf8')).toBe(answered!.text);
  });

  it('gives the notes their earlier sentAt back when the hand-off fails', async () => {
    const fresh = putNote('103000-gggg');
    const again = putNote('103000-hhhh', { sentAt: '2026-03-02T09:00:00.000Z' });
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    vi.spyOn(terminals, 'open').mockResolvedValue(null);

    expect(await actions().send([fileAt(fresh), fileAt(again)])).toBe(false);

    expect([fileAt(fresh).note?.sentAt, fileAt(again).note?.sentAt]).toEqual([null, '2026-03-02T09:00:00.000Z']);
  });

  it('opens the Claude Code page instead when the agent cannot run', async () => {
    canRun = false;
    const path = putNote('103000-eeee');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    expect(await actions().send([fileAt(path)])).toBe(false);
    expect(terminals.sessions).toHaveLength(0);
  });
});

describe('one note', () => {
  it.each([
    ['103000-abcd-element.png', true],
    ['103000-abcd.json', true],
    ['../../CLAUDE.md', false],
    ['../other.png', false],
    ['sub/x.png', false],
    ['..\\x.png', false],
    ['.hidden.png', false],
    ['notes.json', false],
  ])('reveals %s: %s', (name, ok) => {
    expect(revealable({ path: 'notes/2026-03-02/103000-abcd.json', note: null }, name)).toBe(ok);
  });

  it('says "Couldn\'t open the file" for a name outside the note', async () => {
    const path = putNote('103000-ffff');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    await actions().reveal(fileAt(path), '../../CLAUDE.md');
    expect(opened).toEqual([]);
    expect(shown.at(-1)?.title).toBe("Couldn't open the file");
  });

  it('copies the maker report, then opens the chat', async () => {
    const path = putNote('103000-gggg', {
      status: 'resolved',
      resolution: { at: '2026-03-03T00:00:00.000Z', text: 'A bug.', cause: 'runtime', confidence: 0.9 },
    });
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    const copied: string[] = [];
    let chats = 0;
    await actions({ copy: async (text) => void copied.push(text), openChat: async () => void chats++ }).report(fileAt(path));
    expect(copied[0]).toMatch(/^Feedback from Quenfold Studio 2\.1\.5\n/);
    expect(chats).toBe(1);
    expect(shown.at(-1)?.title).toBe('The report is on the clipboard');
  });

  it('says the report is written even when no application opens it, and why it did not open', async () => {
    putNote('103000-hhh2');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    let tried = '';
    await actions({
      openPath: async (path) => {
        tried = path;
        throw 'No application is registered as handling this file';
      },
    }).exportReport(selected);
    expect(readFileSync(tried, 'utf8')).toContain('The price wraps.');
    expect(shown.map(({ kind, title, description }) => ({ kind, title, description }))).toEqual([
      { kind: 'success', title: "The report is in the site's folder", description: 'Under reports/. It prints to PDF from the browser.' },
      { kind: 'error', title: "Couldn't open the report", description: 'No application is registered as handling this file' },
    ]);
  });

  it('exports the report and asks the opener for it', async () => {
    putNote('103000-hhhh');
    await notes.load({ id: selected.id, name: 'North', platform: 'webflow' });
    await actions().exportReport(selected);
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatch(/North\/reports\/.+\.html$/);
    expect(readFileSync(opened[0], 'utf8')).toContain('The price wraps.');
  });
});

describe("Claude's answers", () => {
  it.each([
    ['the answered site', 'North'],
    ['another site', 'South'],
  ])('"Show" goes to the site and its Iterate section while %s is selected', async (_, name) => {
    const answered = siteOf('webflow');
    selected = name === 'North' ? answered : ({ ...answered, id: 'south', name } as Site);
    const path = putNote('103000-kkkk', { status: 'resolved', resolution: { at: '2026-03-03T00:00:00.000Z', text: 'Done.' } });
    await notes.load({ id: answered.id, name: 'North', platform: 'webflow' });
    actions().answered({ id: answered.id, name: 'North', platform: 'webflow' }, [fileAt(path)]);
    const notice = shown.at(-1)!;
    expect([notice.title, notice.description, notice.action?.label]).toEqual(['Claude answered a note', 'The price wraps.', 'Show']);
    notice.action!.onClick();
    await vi.waitFor(() => expect(switched).toEqual(['iterate']));
    expect(selected.id).toBe(answered.id);
  });
});

it('polls the notes and the browser until stopped', async () => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  const calls: string[] = [];
  const stop = pollReview({
    notes: { load: async () => void calls.push('load'), checkPublished: async () => void calls.push('published') },
    site: { id: 's', name: 'North', platform: 'webflow' },
    shown: true,
    browser: { known: () => false, ask: async () => void calls.push('browser') },
  });
  expect(calls).toEqual(['load', 'published', 'browser']);
  await vi.advanceTimersByTimeAsync(60_000);
  expect(calls.filter((c) => c === 'load')).toHaveLength(31);
  expect(calls.filter((c) => c === 'browser')).toHaveLength(2);
  stop();
  await vi.advanceTimersByTimeAsync(60_000);
  expect(calls.filter((c) => c === 'load')).toHaveLength(31);
});
