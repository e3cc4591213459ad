// The one controller of the review for the whole interface: the review
// browser and the page in it, and the overlay's questions. The notes are the
// note store's: the session hands it what the page gathered and shows the
// page what the store holds.
import { errorText } from '$lib/native/bridge';
import type { Rect, ReviewBrowser, ReviewEvent } from '$lib/native/review';
import { setFocus, show } from '$lib/native/window';
import { studioCall, type Located, type NavEntry, type NoteSummary, type PageMessage, type Point, type Size } from './overlay-protocol';
import { NOT_IN_FOLDER, type Maybe, type NoteShots, type NoteStore, type ReviewSite } from './note-store.svelte';
import { answeredTitle, DEVICES, type ConsoleError, type DeviceKey, type FailedRequest, type NoteFile, type ReviewNote } from './notes';
import { causeLabel, insideTag, noteStage, pagePath, stageLabel, type Reach } from './stage';

export const REVIEW_ENDED = 'The review has ended.';
const CANT_SEND = "Studio can't send notes right now.";
export const PAGE_SLOW = 'The page took too long to load.';
const PAGE_WAIT_MS = 20_000;
const RECENT_MAX = 50;
const CAPTURES_MAX = 5;
const EVENT_TEXT_MAX = 2000;
const CLIP_MARGIN = 24;
const SUMMARY_TEXT_MAX = 120;

/** An address's origin; null when it has none to compare (not an address, or opaque). */
function originOf(address: string): string | null {
  try {
    const { origin } = new URL(address);
    return origin === 'null' ? null : origin;
  } catch {
    return null;
  }
}

export type BrowserState = 'closed' | 'starting' | 'open';

interface SessionParts {
  /** The notes of the site shown in the review section. */
  notes: NoteStore;
  /** The core's review browser. */
  browser: ReviewBrowser;
  /** Stamps the page's errors and failed requests. */
  now?: () => Date;
  /** How long a page may take to send "ready". */
  pageWaitMs?: number;
  /** Shows the application's main window and gives it the focus. */
  showMain?: () => Promise<void>;
}

interface Waiter {
  resolve(): void;
}

type Question = Extract<PageMessage, { id: number }>;

const LOCAL_HOSTS = ['localhost', '127.0.0.1', '[::1]'];

function hostOf(address: string): string | null {
  try {
    return new URL(address).hostname;
  } catch {
    return null;
  }
}

/**
 * The element's rectangle (window coordinates) grown by 24 pixels and kept
 * inside the window, as a clip in document coordinates; null when nothing
 * of it is left.
 */
export function elementClip(rect: Rect, viewport: Size, scroll: Point): Rect | null {
  const left = Math.max(0, rect.x - CLIP_MARGIN);
  const top = Math.max(0, rect.y - CLIP_MARGIN);
  const right = Math.min(viewport.width, rect.x + rect.width + CLIP_MARGIN);
  const bottom = Math.min(viewport.height, rect.y + rect.height + CLIP_MARGIN);
  const [width, height] = [right - left, bottom - top];
  if (width < 2 || height < 2) return null;
  return {
    x: Math.round(left + scroll.x),
    y: Math.round(top + scroll.y),
    width: Math.round(width),
    height: Math.round(height),
  };
}

/** One note as the overlay shows it. */
export function noteSummary(note: ReviewNote, lastPublished: string | null, reach: Reach): NoteSummary {
  const stage = noteStage(note, lastPublished, reach);
  const own = stageLabel(stage, reach).text;
  const { element } = note;
  return {
    id: note.id,
    note: note.note,
    type: note.type,
    severity: note.severity,
    status: note.status,
    stage,
    label: stage === 'quenfold' || stage === 'store' ? (causeLabel(note.resolution) ?? own) : own,
    selector: element.selector,
    tag: element.tag,
    text: element.text.slice(0, SUMMARY_TEXT_MAX),
    quenfold: insideTag(note),
    answer: note.resolution?.text ?? '',
    replies: note.replies.map((r) => ({ by: r.by, text: r.text, ...(r.status ? { status: r.status } : {}) })),
    device: note.window.device,
    kind: element.kind ?? 'element',
    rect: element.rect,
    sentAt: note.sentAt,
  };
}

const keep = <T>(list: T[], entry: T) => {
  list.push(entry);
  if (list.length > RECENT_MAX) list.splice(0, list.length - RECENT_MAX);
};

const asText = (value: unknown) => (typeof value === 'string' ? value : '');
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

function argumentText(arg: unknown): string {
  if (!isObject(arg)) return '';
  const value = arg.value ?? arg.description;
  if (value === undefined || value === null) return '';
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function pageWindow(value: unknown): Omit<ReviewNote['window'], 'device'> {
  const w = isObject(value) ? value : {};
  const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
  return {
    width: num(w.width),
    height: num(w.height),
    dpr: num(w.dpr, 1),
    scrollX: num(w.scrollX),
    scrollY: num(w.scrollY),
    userAgent: asText(w.userAgent),
  };
}

export class IterateSession {
  readonly notes: NoteStore;
  browser = $state<BrowserState>('closed');
  browserError = $state('');
  reviewing = $state<ReviewSite | null>(null);
  page = $state<string | null>(null);
  device = $state<DeviceKey>('desktop');
  #devFlag = $state(false);

  readonly #api: ReviewBrowser;
  readonly #now: () => Date;
  readonly #pageWaitMs: number;
  readonly #showMain: () => Promise<void>;

  #context: number | null = null;
  #console: ConsoleError[] = [];
  #failed: FailedRequest[] = [];
  #captures = new Map<string, NoteShots>();
  #captureCount = 0;
  #waiters = new Set<Waiter>();
  #sizes: Promise<void> = Promise.resolve();
  // Each start's channel is its own: a "closed" from the review it replaced is not this one's end.
  #generation = 0;
  #onSend: ((site: ReviewSite, files: NoteFile[]) => Maybe<unknown>) | null = null;
  // Where a site's notes may show: its review addresses' origins, and those Studio opened for its review.
  #addressOrigins = new Map<string, Set<string>>();
  #openedOrigins = new Map<string, Set<string>>();

  constructor({ notes, browser, now, pageWaitMs, showMain }: SessionParts) {
    this.notes = notes;
    this.#api = browser;
    this.#now = now ?? (() => new Date());
    this.#pageWaitMs = pageWaitMs ?? PAGE_WAIT_MS;
    this.#showMain =
      showMain ??
      (async () => {
        await show();
        await setFocus();
      });
    notes.onChange((answered) => this.#notesChanged(answered));
  }

  /** How the reviewed site is reached: an Astro site on this computer is its dev server. */
  get reach(): Reach {
    if (this.notes.site?.platform !== 'astro') return 'webflow';
    if (this.page !== null) return LOCAL_HOSTS.includes(hostOf(this.page) ?? '') ? 'dev' : 'astro';
    return this.#devFlag ? 'dev' : 'astro';
  }

  /** The overlay hears of every change to the notes, and of the agent's answers. */
  async #notesChanged(answered: NoteFile[]): Promise<void> {
    if (answered.length > 0) {
      const text = answeredTitle(answered.length);
      await this.#evaluate(studioCall('say', text)).catch(() => {});
    }
    await this.#push();
  }

  /** The site's review addresses, as the application page works them out. */
  reviewAddresses(siteId: string, addresses: readonly string[]): void {
    this.#addressOrigins.set(siteId, new Set(addresses.flatMap((a) => originOf(a) ?? [])));
  }

  #opened(siteId: string, address: string): void {
    const origin = originOf(address);
    if (!origin) return;
    const set = this.#openedOrigins.get(siteId) ?? new Set<string>();
    this.#openedOrigins.set(siteId, set.add(origin));
  }

  /** A page of another origin gets none of the site's notes, whatever its path. */
  #isReviewOrigin(siteId: string, page: string): boolean {
    const origin = originOf(page);
    return origin !== null && !!(this.#addressOrigins.get(siteId)?.has(origin) || this.#openedOrigins.get(siteId)?.has(origin));
  }

  /** The notes of the site under review. */
  async #reviewedFiles(): Promise<NoteFile[]> {
    const site = this.reviewing;
    return site ? this.notes.filesOf(site) : [];
  }

  async #push(): Promise<void> {
    const site = this.reviewing;
    const page = this.page;
    if (this.browser !== 'open' || !site || page === null || this.#context === null) return;
    let files: NoteFile[];
    try {
      files = await this.#reviewedFiles();
    } catch {
      return;
    }
    const loaded = this.notes.site?.id === site.id;
    const lastPublished = loaded ? this.notes.lastPublished : null;
    const reach = loaded ? this.reach : 'webflow';
    const open = this.#isReviewOrigin(site.id, page) ? files.flatMap((f) => (f.note && f.note.status !== 'closed' ? [f.note] : [])) : [];
    const here = pagePath(page);
    const sorted = open
      .map((note) => ({ note, path: pagePath(note.url) }))
      .sort((a, b) =>
        a.path !== b.path ? (a.path < b.path ? -1 : 1) : a.note.createdAt < b.note.createdAt ? -1 : a.note.createdAt > b.note.createdAt ? 1 : 0,
      );
    const nav: NavEntry[] = sorted.map(({ note, path }) => ({
      id: note.id,
      page: path,
      device: note.window.device,
      unsent: note.status === 'open' && !note.sentAt,
    }));
    const summaries = open.filter((n) => pagePath(n.url) === here).map((n) => noteSummary(n, lastPublished, reach));
    await this.#evaluate(studioCall('notes', { page: summaries, nav })).catch(() => {});
  }

  /** Evaluates in the overlay's world; nothing while there is none. */
  async #evaluate(expression: string): Promise<unknown> {
    if (this.browser !== 'open' || this.#context === null) return undefined;
    return this.#api.eval(expression, this.#context);
  }

  // --- the review browser ---

  async openSite(site: ReviewSite, url: string): Promise<void> {
    this.#opened(site.id, url);
    if (this.browser === 'open' && this.reviewing?.id === site.id) {
      const wait = this.#waitForPage();
      await this.#api.navigate(url);
      await this.#api.front().catch(() => {});
      await wait.catch(() => {});
      return;
    }
    // A slow page is no failure to open: the browser shows it when it comes.
    await this.#start(site, url);
  }

  async setDevice(device: DeviceKey): Promise<void> {
    this.device = device;
    if (this.browser !== 'open') return;
    await this.#applySize();
    await this.#api.front();
  }

  front(): Promise<void> {
    return this.#api.front();
  }

  async close(): Promise<void> {
    await this.#api.stop().catch(() => {});
    this.#end(false);
  }

  dev(flag: boolean): void {
    this.#devFlag = flag;
  }

  async tellWaiting(question: string | null): Promise<void> {
    await this.#evaluate(studioCall('waiting', question)).catch(() => {});
  }

  /**
   * Starts a review; resolves once the browser is open, with the wait for its
   * page, which the caller may leave (wrapped: an awaited promise would be
   * waited for too).
   */
  async #start(site: ReviewSite, url: string): Promise<{ page: Promise<void> }> {
    this.#opened(site.id, url);
    const generation = ++this.#generation;
    this.browser = 'starting';
    this.browserError = '';
    const wait = this.#waitForPage();
    try {
      await this.#api.start(site.id, url, (event) => {
        if (generation === this.#generation) void this.#onEvent(event);
      });
    } catch (error) {
      if (generation === this.#generation) {
        this.browser = 'closed';
        this.reviewing = null;
        this.browserError = errorText(error);
        this.#settleWaits();
      }
      throw error;
    }
    this.reviewing = site;
    this.browser = 'open';
    if (this.device !== 'desktop') await this.#applySize().catch(() => {});
    await this.#push();
    return { page: wait };
  }

  /** Resolves at the next "ready"; a caller that leaves it never sees an unhandled failure. */
  #waitForPage(): Promise<void> {
    const wait = new Promise<void>((resolve, reject) => {
      const waiter: Waiter = {
        resolve: () => {
          clearTimeout(timer);
          this.#waiters.delete(waiter);
          resolve();
        },
      };
      const timer = setTimeout(() => {
        this.#waiters.delete(waiter);
        reject(new Error(PAGE_SLOW));
      }, this.#pageWaitMs);
      this.#waiters.add(waiter);
    });
    wait.catch(() => {});
    return wait;
  }

  #settleWaits(): void {
    for (const waiter of [...this.#waiters]) waiter.resolve();
  }

  /** Device sizes go to the browser one after the other; a failed one doesn't stop the next. */
  #applySize(): Promise<void> {
    const { width, mobile } = DEVICES[this.device];
    const run = this.#sizes.then(() => this.#api.viewport(width, mobile));
    this.#sizes = run.catch(() => {});
    return run;
  }

  #end(stop = true): void {
    if (this.browser === 'closed') return;
    this.browser = 'closed';
    this.reviewing = null;
    this.page = null;
    this.#context = null;
    this.#captures.clear();
    this.#settleWaits();
    if (stop) void this.#api.stop().catch(() => {});
  }

  // --- events from the review browser ---

  async #onEvent(event: ReviewEvent): Promise<void> {
    const params = event.params ?? {};
    const at = this.#now().toISOString();
    switch (event.method) {
      case 'Runtime.bindingCalled': {
        let message: unknown;
        try {
          message = JSON.parse(asText(params.payload));
        } catch {
          return;
        }
        if (!isObject(message)) return;
        const context = typeof params.executionContextId === 'number' ? params.executionContextId : null;
        this.#context = context;
        await this.#onMessage(message as unknown as PageMessage, context);
        return;
      }
      case 'Runtime.consoleAPICalled': {
        if (params.executionContextId === this.#context && this.#context !== null) return;
        const args = Array.isArray(params.args) ? params.args : [];
        keep(this.#console, { at, kind: 'console', text: args.map(argumentText).join(' ').slice(0, EVENT_TEXT_MAX) });
        return;
      }
      case 'Runtime.exceptionThrown': {
        const details = isObject(params.exceptionDetails) ? params.exceptionDetails : {};
        const exception = isObject(details.exception) ? details.exception : {};
        const text = asText(exception.description) || asText(details.text);
        keep(this.#console, { at, kind: 'exception', text: text.slice(0, EVENT_TEXT_MAX) });
        return;
      }
      case 'Network.failed':
        keep(this.#failed, {
          at,
          url: asText(params.url),
          status: typeof params.status === 'number' ? params.status : 0,
          error: asText(params.error),
        });
        return;
      case 'Page.frameNavigated': {
        const frame = isObject(params.frame) ? params.frame : {};
        if (typeof frame.url === 'string') this.page = frame.url;
        this.#console = [];
        this.#failed = [];
        this.#context = null;
        return;
      }
      case 'Target.detachedFromTarget':
      case 'closed':
        this.#end();
        return;
    }
  }

  async #onMessage(message: PageMessage, context: number | null): Promise<void> {
    if (message.kind === 'ready') {
      this.page = asText(message.url);
      this.#settleWaits();
      await this.#push();
      return;
    }
    if (typeof (message as { id?: unknown }).id !== 'number') return;
    const question = message as Question;
    let ok = true;
    let value: unknown;
    try {
      value = (await this.#answer(question)) ?? null;
    } catch (error) {
      ok = false;
      value = errorText(error);
    }
    if (context === null) return;
    await this.#api.eval(studioCall('answer', question.id, ok, value), context).catch(() => {});
  }

  async #answer(question: Question): Promise<unknown> {
    switch (question.kind) {
      case 'capture':
        return this.#capture(question);
      case 'save':
        return this.#save(question);
      case 'act':
        return this.#act(question);
      case 'send':
        return this.#send(question);
      case 'front':
        await this.#showMain();
        return null;
      case 'go':
        void this.#goTo(asText(question.note)).catch(() => {});
        return true;
      default:
        throw new Error(`Not a question Studio knows: ${String((question as { kind: unknown }).kind)}`);
    }
  }

  async #capture(question: Extract<Question, { kind: 'capture' }>): Promise<string> {
    const window = await this.#api.screenshot(null);
    let element: Uint8Array | null = null;
    const clip = question.rect ? elementClip(question.rect, question.viewport, question.scroll) : null;
    if (clip) element = await this.#api.screenshot(clip).catch(() => null);
    const key = `capture-${++this.#captureCount}`;
    this.#captures.set(key, { window, element });
    while (this.#captures.size > CAPTURES_MAX) this.#captures.delete(this.#captures.keys().next().value!);
    return key;
  }

  #underReview(): ReviewSite {
    if (this.browser !== 'open' || !this.reviewing) throw new Error(REVIEW_ENDED);
    return this.reviewing;
  }

  async #save(question: Extract<Question, { kind: 'save' }>): Promise<{ id: string }> {
    const site = this.#underReview();
    const { capture } = question;
    return this.notes.create(site, {
      url: asText(question.url),
      title: asText(question.title),
      window: { device: this.device, ...pageWindow(question.window) },
      note: question.note,
      type: question.type,
      severity: question.severity,
      element: question.element,
      quenfold: question.quenfold ?? [],
      quenfoldScript: question.quenfoldScript ?? null,
      recent: { console: this.#console, failed: this.#failed },
      takeShots: () => {
        if (typeof capture !== 'string') return undefined;
        const shots = this.#captures.get(capture);
        this.#captures.delete(capture);
        return shots;
      },
    });
  }

  async #act(question: Extract<Question, { kind: 'act' }>): Promise<null> {
    const site = this.#underReview();
    const file = (await this.#reviewedFiles()).find((f) => f.note?.id === question.note);
    if (!file) throw new Error(NOT_IN_FOLDER);
    await this.notes.act(site, file, question.act, asText(question.text));
    return null;
  }

  async #send(question: Extract<Question, { kind: 'send' }>): Promise<true> {
    if (this.browser !== 'open' || !this.reviewing || !this.#onSend) throw new Error(CANT_SEND);
    const site = this.reviewing;
    const files = await this.#reviewedFiles();
    const ids = Array.isArray(question.notes) ? question.notes : [];
    const chosen = ids.map((id) => {
      const file = files.find((f) => f.note?.id === id);
      if (!file) throw new Error(NOT_IN_FOLDER);
      return file;
    });
    await this.#onSend(site, chosen);
    return true;
  }

  async #goTo(id: string): Promise<void> {
    const site = this.reviewing;
    if (this.browser !== 'open' || !site) return;
    const file = (await this.#reviewedFiles()).find((f) => f.note?.id === id);
    if (!file?.note) return;
    await this.#showNote(site, file.note);
  }

  // --- showing a note and looking at it again ---

  async #openNotePage(site: ReviewSite, note: ReviewNote): Promise<void> {
    if (note.window.device !== this.device) {
      this.device = note.window.device;
      if (this.browser === 'open') await this.#applySize().catch(() => {});
    }
    if (this.browser !== 'open' || this.reviewing?.id !== site.id) {
      await (
        await this.#start(site, note.url)
      ).page;
    } else if (
      this.page === null ||
      pagePath(this.page) !== pagePath(note.url) ||
      !this.#isReviewOrigin(site.id, this.page) ||
      this.#context === null
    ) {
      this.#opened(site.id, note.url);
      const wait = this.#waitForPage();
      await this.#api.navigate(note.url);
      await wait;
    }
    await this.#api.front().catch(() => {});
  }

  async #showNote(site: ReviewSite, note: ReviewNote): Promise<boolean> {
    await this.#openNotePage(site, note);
    const shown = (await this.#evaluate(studioCall('focus', note.id))) as { found?: unknown } | undefined;
    return shown?.found === true;
  }

  show(file: NoteFile): Promise<boolean> {
    return this.notes.withNote(file, (site, note) => this.#showNote(site, note));
  }

  verify(file: NoteFile): Promise<boolean> {
    return this.notes.withNote(file, async (site, note) => {
      await this.#openNotePage(site, note);
      const { element } = note;
      let shot: Uint8Array;
      let found: boolean;
      try {
        const located = (await this.#evaluate(
          studioCall(
            'locate',
            {
              kind: element.kind ?? 'element',
              selector: element.selector,
              tag: element.tag,
              text: element.text,
              rect: element.rect,
              scrollY: note.window.scrollY,
            },
            true,
          ),
        )) as Located | undefined;
        found = located?.found === true;
        const clip =
          found && located?.rect && located.viewport && located.scroll ? elementClip(located.rect, located.viewport, located.scroll) : null;
        shot = await this.#api.screenshot(clip);
      } finally {
        await this.#evaluate(studioCall('restore')).catch(() => {});
      }
      await this.notes.lookedAgain(site, file, { shot, found });
      return found;
    });
  }

  async verifyAll(files: NoteFile[], progress: (done: number, total: number) => void): Promise<void> {
    progress(0, files.length);
    for (let i = 0; i < files.length; i++) {
      await this.verify(files[i]).catch(() => {});
      progress(i + 1, files.length);
    }
  }

  exportReport(site: { id: string; name: string }): Promise<string> {
    return this.notes.exportReport(site, this.reach);
  }

  // --- the screen's callbacks ---

  onSend(callback: (site: ReviewSite, files: NoteFile[]) => Maybe<unknown>): void {
    this.#onSend = callback;
  }
}
