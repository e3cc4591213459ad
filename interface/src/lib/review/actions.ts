// What the review screen's actions do: the application page's side of the
// review, between `iterateSession` and its notes, the site's agent terminal,
// Webflow's publish and the maker's chat.
import { addNoteTitles } from '$lib/build/history/after-task';
import { CLAUDE_CODE_FIRST, CLAUDE_MD_FAILED, SITE_FOLDER_FAILED } from '$lib/agent/agent-texts';
import { reviewNotesPrompt } from '$lib/agent/site-prompts';
import { errorText } from '$lib/native/bridge';
import { publishTargetFor, type WebflowClient } from '$lib/services/webflow';
import type { notices as noticeService } from '$lib/shell/notices';
import type { SiteSection } from '$lib/shell/section-switch';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { handToAgent } from '$lib/terminals/hand-off';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import { makerReport } from './maker-report';
import { answeredTitle, type DeviceKey, type NoteFile, type NoteKind, type Severity } from './notes';
import { IDLE, type Live } from './live';
import type { NoteStore, ReviewSite } from './note-store.svelte';
import type { IterateSession } from './session.svelte';
import { toLookAgain } from './stage';

const PUBLISH_CHECKS = 30;
const PUBLISH_CHECK_MS = 3000;
const PUBLISH_SETTLE_MS = 4000;
const DEV_POLLS = 120;
const DEV_POLL_MS = 500;
const ANSWER_TEXT_MAX = 120;
const LOCAL_HOSTS = ['localhost', '127.0.0.1', '[::1]'];

export interface ReviewActionDeps {
  session: IterateSession;
  terminals: Terminals;
  claude: { readonly canRun: boolean; requireCanRun(): boolean; open: boolean };
  fs: WorkspaceFs;
  notices: typeof noticeService;
  /** The selected site. */
  selected(): Site | null;
  /** The selected site's Webflow client, once it is ready. */
  webflow(): WebflowClient | null;
  stagingSuffix: string;
  isWindows(): Promise<boolean>;
  /** Writes the site's CLAUDE.md anew. */
  writeInstructions(site: Site): Promise<void>;
  /** The Astro project's folder, absolute. */
  projectDir(site: Site): Promise<string>;
  startDev(site: Site): Promise<void>;
  copy(text: string): Promise<void>;
  /** "open_chat"; fails with the core's text. */
  openChat(): Promise<void>;
  /** Opens an absolute path with the system's handler. */
  openPath(path: string): Promise<void>;
  version(): Promise<string>;
  showMain(): Promise<void>;
  switchTo(section: SiteSection): boolean;
  /** Selects another site, as the site list does. */
  selectSite(siteId: string): Promise<void>;
  rememberReview(siteId: string, kind: 'domain' | 'deploy' | 'dev'): Promise<void>;
  /** The publish and look-again progress, held by the page. */
  live: { get(): Live; set(live: Live): void };
  /** A desktop notification, when the main window isn't focused. */
  notify?: (title: string, body: string) => void;
  sleep?: (ms: number) => Promise<void>;
  timing?: Partial<{ publishChecks: number; publishCheckMs: number; settleMs: number; devPolls: number; devPollMs: number }>;
}

export const reviewSite = (site: Site): ReviewSite => ({ id: site.id, name: site.name, platform: site.platform });

const hostOf = (address: string) => address.replace(/^https?:\/\//i, '').replace(/\/+$/, '');

function isLocal(address: string): boolean {
  try {
    return LOCAL_HOSTS.includes(new URL(address).hostname);
  } catch {
    return false;
  }
}

/** The note's address moved onto the dev server's origin; null when it doesn't parse. */
export function onDevServer(noteUrl: string, devOrigin: string): string | null {
  try {
    const note = new URL(noteUrl);
    const dev = new URL(devOrigin);
    return `${dev.origin}${note.pathname}${note.search}${note.hash}`;
  } catch {
    return null;
  }
}

/** Only a bare ".png" name of the note's folder, or the note's own file, may be opened. */
export function revealable(file: NoteFile, name: string): boolean {
  const own = file.path.slice(file.path.lastIndexOf('/') + 1);
  if (name === own) return true;
  return /^[^/\\]+\.png$/i.test(name) && !name.startsWith('.') && !name.includes('..');
}

export class ReviewActions {
  readonly #d: ReviewActionDeps;
  readonly #sleep: (ms: number) => Promise<void>;
  readonly #t: Required<NonNullable<ReviewActionDeps['timing']>>;

  constructor(deps: ReviewActionDeps) {
    this.#d = deps;
    this.#sleep = deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
    this.#t = {
      publishChecks: PUBLISH_CHECKS,
      publishCheckMs: PUBLISH_CHECK_MS,
      settleMs: PUBLISH_SETTLE_MS,
      devPolls: DEV_POLLS,
      devPollMs: DEV_POLL_MS,
      ...deps.timing,
    };
  }

  /** The callbacks of the session and its notes; installed once, when the page is built. */
  install(published: (siteId: string) => Promise<string | null>): void {
    const { session } = this.#d;
    session.notes.published(published);
    session.onSend((site, files) => this.#overlaySend(site, files));
    session.notes.onDeliver((site, files) => this.deliver(site, files));
    session.notes.onAnswered((site, files) => this.answered(site, files));
  }

  async #failing<T>(title: string, work: () => Promise<T>): Promise<T | undefined> {
    try {
      return await work();
    } catch (error) {
      this.#d.notices.error(title, { description: errorText(error) });
      return undefined;
    }
  }

  // --- handing notes to the agent ---

  /** Hands the notes to the selected site's agent; false when nothing went. */
  async send(files: NoteFile[]): Promise<boolean> {
    const { terminals, claude, fs, notices } = this.#d;
    const { notes: store } = this.#d.session;
    const site = this.#d.selected();
    const notes = files.flatMap((f) => (f.note ? [f.note] : []));
    if (!site || notes.length === 0) return false;
    if (!claude.requireCanRun()) return false;
    const folder = siteFolderName(site.name);
    let cwd: string;
    try {
      await fs.ensure(folder);
      cwd = await fs.absolute(folder);
    } catch (error) {
      notices.error(SITE_FOLDER_FAILED, { description: errorText(error) });
      return false;
    }
    await this.#d.writeInstructions(site).catch((error) => notices.error(CLAUDE_MD_FAILED, { description: errorText(error) }));
    await store.describe(site).catch((error) => notices.error("Couldn't write notes/README.md", { description: errorText(error) }));
    const platform = site.platform === 'astro' ? 'astro' : 'webflow';
    if (platform === 'astro')
      addNoteTitles(
        folder,
        notes.map((n) => n.title || n.url),
      );
    const prompt = reviewNotesPrompt({
      siteName: site.name,
      paths: files.filter((f) => f.note).map((f) => f.path),
      platform,
      ...(platform === 'astro' ? { projectDir: await this.#d.projectDir(site) } : {}),
    });
    const handed = files.filter((f) => f.note);
    // Marked before the agent has them: a mark written once it runs can land over the answer it just wrote.
    await store.markSent(handed);
    const result = await handToAgent(terminals, {
      owner: { path: folder, title: site.name },
      cwd,
      kind: 'site',
      text: prompt,
      isWindows: await this.#d.isWindows(),
    });
    if (result === 'failed') {
      await store.unmarkSent(handed);
      return false;
    }
    return true;
  }

  async #overlaySend(site: ReviewSite, files: NoteFile[]): Promise<void> {
    const selected = this.#d.selected();
    if (!selected || selected.id !== site.id) throw new Error(`Open ${site.name} in Studio to send its notes.`);
    const wasRunning = this.#d.terminals.running(siteFolderName(site.name)).includes('site');
    if (!(await this.send(files))) throw new Error(`${CLAUDE_CODE_FIRST}: Studio shows what's missing.`);
    if (!wasRunning) await this.#d.showMain().catch(() => {});
  }

  /** A reopened or re-answered note goes on only while the agent runs and isn't asking anything. */
  async deliver(site: ReviewSite, files: NoteFile[]): Promise<boolean> {
    const selected = this.#d.selected();
    if (!selected || selected.id !== site.id) return false;
    const folder = siteFolderName(site.name);
    const { terminals } = this.#d;
    if (!terminals.running(folder).includes('site') || terminals.waitingIn(folder, 'site') !== null) return false;
    return this.send(files);
  }

  answered(site: ReviewSite, files: NoteFile[]): { title: string; description: string } {
    const one = files.length === 1;
    const title = answeredTitle(files.length);
    const words = files[0]?.note?.note ?? '';
    const description = one ? Array.from(words).slice(0, ANSWER_TEXT_MAX).join('') : `${site.name}: they're under Iterate, To review.`;
    this.#d.notices.success(title, {
      description,
      action: { label: 'Show', onClick: () => void this.#showAnswered(site) },
    });
    this.#d.notify?.(title, description);
    return { title, description };
  }

  /** The answered site and its Iterate section, from wherever the merchant is. */
  async #showAnswered(site: ReviewSite): Promise<void> {
    if (this.#d.selected()?.id !== site.id) await this.#d.selectSite(site.id).catch(() => {});
    if (this.#d.selected()?.id === site.id) this.#d.switchTo('iterate');
  }

  // --- the browser ---

  device(key: DeviceKey): Promise<void> {
    return this.#failing("Couldn't change the page's size", () => this.#d.session.setDevice(key)).then(() => {});
  }

  origin(site: Site, address: string, kind: 'domain' | 'deploy' | 'dev' | null): void {
    if (site.platform !== 'astro' || kind === null) return;
    void this.#d.rememberReview(site.id, kind).catch(() => {});
    this.#d.session.dev(kind === 'dev');
  }

  async open(site: Site, address: string): Promise<void> {
    await this.#failing("Couldn't open the site", async () => {
      let at: string | null = address;
      if (site.platform === 'astro' && isLocal(address)) at = await this.devAddress(site);
      if (at === null) return;
      await this.#d.session.openSite(reviewSite(site), `${at.replace(/\/+$/, '')}/`);
    });
  }

  /** The running dev server's address, starting it when it isn't; null when none came up. */
  async devAddress(site: Site): Promise<string | null> {
    const { terminals, notices } = this.#d;
    const folder = siteFolderName(site.name);
    if (!terminals.running(folder).includes('dev')) {
      await this.#d.startDev(site);
      notices('Starting the dev server…', { description: "The page opens as soon as it's up." });
    }
    for (let i = 0; i < this.#t.devPolls; i++) {
      const found = terminals.devUrl(folder);
      if (found) return found.replace(/\/+$/, '');
      await this.#sleep(this.#t.devPollMs);
    }
    const found = terminals.devUrl(folder);
    if (found) return found.replace(/\/+$/, '');
    notices.error("The dev server didn't start", { description: 'Start it from Build, then try again.' });
    return null;
  }

  async dev(site: Site, file: NoteFile): Promise<void> {
    await this.#failing("Couldn't open the dev server", async () => {
      if (!file.note) return;
      const origin = await this.devAddress(site);
      if (origin === null) return;
      const at = onDevServer(file.note.url, origin);
      if (at !== null) await this.#d.session.openSite(reviewSite(site), at);
    });
  }

  // --- publishing and looking again ---

  async publish(site: Site, address: string): Promise<void> {
    const { live } = this.#d;
    const { notes: store } = this.#d.session;
    const client = this.#d.webflow();
    if (live.get().state !== 'idle' || !client) return;
    const host = hostOf(address);
    const before = store.lastPublished;
    live.set({ ...IDLE, state: 'publishing' });
    try {
      const target = publishTargetFor(address, await client.siteData(), this.#d.stagingSuffix);
      if (!target) throw new Error(`${host} isn't one of the site's addresses in Webflow.`);
      await client.publishSite(target);
      live.set({ ...IDLE, state: 'waiting' });
      for (let i = 0; i < this.#t.publishChecks; i++) {
        await this.#sleep(this.#t.publishCheckMs);
        await store.checkPublished();
        if (store.lastPublished !== before) break;
      }
      await this.#sleep(this.#t.settleMs);
    } catch (error) {
      live.set({ ...IDLE, error: `Couldn't publish: ${errorText(error)}` });
      return;
    }
    live.set(IDLE);
    this.#d.notices.success(`Published to ${host}`);
    if (this.#d.selected()?.id === site.id) await this.lookAll();
  }

  async lookAll(): Promise<void> {
    const { session, live, notices } = this.#d;
    const { notes: store } = session;
    const notes = toLookAgain(store.notes, store.lastPublished, session.reach);
    const files = store.files.filter((f) => f.note && notes.includes(f.note));
    if (files.length === 0) return;
    live.set({ ...IDLE, state: 'looking', total: files.length });
    try {
      await session.verifyAll(files, (done, total) => live.set({ ...IDLE, state: 'looking', done, total }));
    } finally {
      live.set(IDLE);
    }
    notices.success(files.length === 1 ? 'Looked at the fix again' : `Looked at ${files.length} fixes again`, {
      description: 'Go through them with the navigator on the site, or here, and mark each one verified.',
    });
  }

  // --- one note ---

  async show(file: NoteFile): Promise<void> {
    const found = await this.#failing("Couldn't show it on the site", () => this.#d.session.show(file));
    if (found === false)
      this.#d.notices("The element isn't on the page now", { description: 'It may sit in a closed popover, or have changed since.' });
  }

  async verify(file: NoteFile): Promise<void> {
    const found = await this.#failing("Couldn't look at it again", () => this.#d.session.verify(file));
    if (found === false) this.#d.notices("The element isn't on the page now", { description: "The window's screenshot is kept instead." });
  }

  async close(file: NoteFile, verified: boolean): Promise<void> {
    await this.#failing("Couldn't close the note", () => this.#d.session.notes.closeNote(file, verified));
  }

  async reopen(file: NoteFile, text: string): Promise<boolean> {
    return (await this.#failing("Couldn't reopen the note", async () => (await this.#d.session.notes.reopen(file, text), true))) ?? false;
  }

  async reply(file: NoteFile, text: string): Promise<boolean> {
    return (await this.#failing("Couldn't save the answer", async () => (await this.#d.session.notes.reply(file, text), true))) ?? false;
  }

  async edit(file: NoteFile, fields: { note: string; type: NoteKind; severity: Severity }): Promise<boolean> {
    return (await this.#failing("Couldn't save the note", async () => (await this.#d.session.notes.edit(file, fields), true))) ?? false;
  }

  async trash(file: NoteFile): Promise<void> {
    const done = await this.#failing("Couldn't move the note to the Trash", async () => (await this.#d.session.notes.trash(file), true));
    if (done) this.#d.notices.success('The note is in the Trash', { description: 'Put it back from there to have it again.' });
  }

  /** The maker report to the clipboard, then the chat. */
  async report(file: NoteFile): Promise<void> {
    const { notices } = this.#d;
    if (!file.note) return;
    let copied = true;
    try {
      await this.#d.copy(makerReport(file.note, await this.#d.version().catch(() => '')));
    } catch {
      copied = false;
      notices.error("Couldn't copy the report", { description: 'The chat opens anyway: describe the problem there.' });
    }
    try {
      await this.#d.openChat();
    } catch (error) {
      notices.error("Couldn't open the chat", { description: errorText(error) });
      return;
    }
    if (copied) notices.success('The report is on the clipboard', { description: "Paste it in the chat, with anything you'd add." });
  }

  /** The name comes from a file the agent edits: only the note's own files open. */
  async reveal(file: NoteFile, name: string): Promise<void> {
    await this.#failing("Couldn't open the file", async () => {
      if (!revealable(file, name)) throw new Error(`${name} isn't one of the note's files.`);
      const folder = file.path.slice(0, file.path.lastIndexOf('/'));
      const path = await this.#d.session.notes.absolute(`${folder}/${name}`);
      if (path === null) throw new Error(`${name} isn't in the site's folder.`);
      await this.#d.openPath(path);
    });
  }

  /** Written is done: a desktop without a handler for the file still has the report. */
  async exportReport(site: Site): Promise<void> {
    const path = await this.#failing("Couldn't export the report", () => this.#d.session.exportReport({ id: site.id, name: site.name }));
    if (path === undefined) return;
    this.#d.notices.success("The report is in the site's folder", { description: 'Under reports/. It prints to PDF from the browser.' });
    await this.#failing("Couldn't open the report", () => this.#d.openPath(path));
  }
}

const POLL_SHOWN_MS = 2000;
const POLL_AWAY_MS = 5000;
const PUBLISHED_MS = 60_000;
const BROWSER_MS = 60_000;

interface PollOptions {
  notes: Pick<NoteStore, 'load' | 'checkPublished'>;
  site: ReviewSite;
  /** The Iterate section is shown. */
  shown: boolean;
  /** The browser's name: asked while shown and unknown (null counts as unknown, so an install is seen). */
  browser: { known(): boolean; ask(): Promise<void> };
  timing?: Partial<{ shownMs: number; awayMs: number; publishedMs: number; browserMs: number }>;
}

/** The notes read again and the publish time asked, until the site or the section changes. */
export function pollReview({ notes, site, shown, browser, timing = {} }: PollOptions): () => void {
  const { shownMs = POLL_SHOWN_MS, awayMs = POLL_AWAY_MS, publishedMs = PUBLISHED_MS, browserMs = BROWSER_MS } = timing;
  let reading = false;
  const read = () => {
    if (reading) return;
    reading = true;
    void notes.load(site).finally(() => (reading = false));
  };
  const timers: ReturnType<typeof setInterval>[] = [];
  read();
  timers.push(setInterval(read, shown ? shownMs : awayMs));
  if (shown) {
    void notes.checkPublished().catch(() => {});
    timers.push(setInterval(() => void notes.checkPublished().catch(() => {}), publishedMs));
    void browser.ask().catch(() => {});
    timers.push(
      setInterval(() => {
        if (!browser.known()) void browser.ask().catch(() => {});
      }, browserMs),
    );
  }
  return () => timers.forEach(clearInterval);
}
