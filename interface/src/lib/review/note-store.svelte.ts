// The notes of the site shown in the review section, as read from its folder,
// and every change to a note: created from the review browser, changed by the
// screen or the overlay. Whoever shows the notes elsewhere (the review
// browser's overlay) hears of each change through `onChange`.
import { errorText } from '$lib/native/bridge';
import type { Platform } from '$lib/sites/site.svelte';
import { IMAGE_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import * as change from './changes';
import { EMPTY_REOPEN, EMPTY_SAVE, type NewNote } from './changes';
import {
  changeNote,
  inSite,
  noteFiles,
  readNoteTexts,
  readSiteNotes,
  trashNote,
  NOTE_FILE_MAX,
  UNREADABLE_NOTE,
  writeNotesReadme,
  type NoteText,
  type NoteTextCache,
} from './files';
import {
  NOTES_FOLDER,
  SCREENSHOT_KINDS,
  isScreenshotName,
  newNoteText,
  noteStem,
  readReviewNote,
  screenshotName,
  type ConsoleError,
  type FailedRequest,
  type NoteFile,
  type NoteKind,
  type ReviewNote,
  type Severity,
} from './notes';
import type { NoteAct } from './overlay-protocol';
import { exportReviewReport, type ReportReach } from './report';
import { answeredNotes, evidenceWindow, localDay, noteId, type Reach } from './stage';

export const NOT_IN_FOLDER = "The note isn't in the site's folder any more.";

export interface ReviewSite {
  id: string;
  name: string;
  platform: Platform;
}

export type Maybe<T> = T | Promise<T>;

interface NoteStoreOptions {
  now?: () => Date;
  /** Draws the four characters of a new note's id. */
  random?: () => number;
}

/** The screenshots taken for a note not yet saved. */
export interface NoteShots {
  window: Uint8Array;
  element: Uint8Array | null;
}

/** A new note as the review browser gathered it; the store gives it its name, time, publish time and evidence. */
export interface NoteDraft extends Pick<
  NewNote,
  'url' | 'title' | 'window' | 'note' | 'type' | 'severity' | 'element' | 'quenfold' | 'quenfoldScript'
> {
  /** The page's recent errors and failed requests: the note keeps those of its evidence window. */
  recent: { console: ConsoleError[]; failed: FailedRequest[] };
  /** Takes the screenshots held for the note, once its name is known: a save that fails before keeps them for the next try. */
  takeShots(): NoteShots | undefined;
}

const ID_DRAWS = 100;

const sameTexts = (a: NoteText[], b: NoteText[]) =>
  a.length === b.length && a.every((t, i) => t.path === b[i].path && t.text === b[i].text && t.problem === b[i].problem);

export class NoteStore {
  site = $state<ReviewSite | null>(null);
  files = $state<NoteFile[]>([]);
  notes = $derived(this.files.flatMap((f) => (f.note ? [f.note] : [])));
  loading = $state(false);
  error = $state('');
  lastPublished = $state<string | null>(null);
  busy = $state<string | null>(null);

  readonly #ws: WorkspaceFs;
  readonly #now: () => Date;
  readonly #random: () => number;

  #texts: NoteText[] | null = null;
  // The loaded site's files as last read: a polling turn reads only those that changed.
  #read: NoteTextCache = new Map();
  #images = new Map<string, string>();
  #published: ((siteId: string) => Maybe<string | null>) | null = null;
  #onDeliver: ((site: ReviewSite, files: NoteFile[]) => Maybe<boolean>) | null = null;
  #onAnswered: ((site: ReviewSite, files: NoteFile[]) => Maybe<unknown>) | null = null;
  #onChange: ((answered: NoteFile[]) => Promise<void>) | null = null;

  constructor(ws: WorkspaceFs, options: NoteStoreOptions = {}) {
    this.#ws = ws;
    this.#now = options.now ?? (() => new Date());
    this.#random = options.random ?? Math.random;
  }

  // --- the loaded site's notes ---

  async load(site: ReviewSite): Promise<void> {
    if (this.site?.id !== site.id) {
      this.files = [];
      this.#texts = null;
      this.#read = new Map();
      this.lastPublished = null;
      this.error = '';
      this.#releaseImages();
      this.loading = true;
    }
    this.site = site;
    try {
      await this.#refresh();
      if (this.site?.id === site.id) this.error = '';
    } catch (error) {
      if (this.site?.id === site.id) this.error = errorText(error);
    } finally {
      if (this.site?.id === site.id) this.loading = false;
    }
  }

  async checkPublished(): Promise<void> {
    const site = this.site;
    if (!site) return;
    const at = await this.#publishTime(site.id);
    if (this.site !== site || at === this.lastPublished) return;
    this.lastPublished = at;
    await this.#tell([]);
  }

  /** A site's note files: the loaded site's as last read, another's read afresh. */
  async filesOf(site: { id: string; name: string }): Promise<NoteFile[]> {
    if (this.site?.id === site.id && this.#texts !== null) return this.files;
    return readSiteNotes(this.#ws, site.name);
  }

  /** Reads the loaded site's notes; true when they changed. The first reading never counts as answered. */
  async #refresh(): Promise<boolean> {
    const site = this.site;
    if (!site) return false;
    const texts = await readNoteTexts(this.#ws, site.name, this.#read);
    if (this.site !== site || (this.#texts && sameTexts(this.#texts, texts))) return false;
    const before = this.#texts ? this.files : null;
    const files = noteFiles(texts);
    this.#texts = texts;
    this.files = files;
    const answered = before ? answeredNotes(before, files) : [];
    // An answer's stage hangs on the publish time: one not known yet is asked now, not at the next minute's check.
    if (answered.length > 0 && this.lastPublished === null) {
      const at = await this.#publishTime(site.id);
      if (this.site === site) this.lastPublished = at;
    }
    if (answered.length > 0) await Promise.resolve(this.#onAnswered?.(site, answered)).catch(() => {});
    await this.#tell(answered);
    return true;
  }

  async #tell(answered: NoteFile[]): Promise<void> {
    await this.#onChange?.(answered);
  }

  async #publishTime(siteId: string): Promise<string | null> {
    try {
      return (await this.#published?.(siteId)) ?? null;
    } catch {
      return null;
    }
  }

  // --- a new note ---

  /** Writes a new note of the site under review, its screenshots and the README; gives the note's id. */
  async create(site: ReviewSite, draft: NoteDraft): Promise<{ id: string }> {
    if (typeof draft.note !== 'string' || draft.note.trim() === '') throw new Error(EMPTY_SAVE);
    const now = this.#now();
    const folder = `${NOTES_FOLDER}/${localDay(now)}`;
    await this.#ws.ensure(inSite(site.name, folder));
    const id = await this.#newId(site, folder, now);
    const shots = draft.takeShots();
    const names = { window: null as string | null, element: null as string | null };
    if (shots) {
      names.window = screenshotName(id, 'window');
      await this.#ws.writeBytes(inSite(site.name, `${folder}/${names.window}`), shots.window);
      if (shots.element) {
        names.element = screenshotName(id, 'element');
        await this.#ws.writeBytes(inSite(site.name, `${folder}/${names.element}`), shots.element);
      }
    }
    const loaded = this.site?.id === site.id;
    const publishedAt = (await this.#publishTime(site.id)) ?? (loaded ? this.lastPublished : null);
    const note = change.save({
      id,
      createdAt: now.toISOString(),
      site: { id: site.id, name: site.name },
      url: draft.url,
      title: draft.title,
      publishedAt,
      window: draft.window,
      note: draft.note,
      type: draft.type,
      severity: draft.severity,
      element: draft.element,
      quenfold: draft.quenfold,
      consoleErrors: evidenceWindow(draft.recent.console, now),
      failedRequests: evidenceWindow(draft.recent.failed, now),
      quenfoldScript: draft.quenfoldScript,
      screenshots: names,
    });
    const path = `${folder}/${id}.json`;
    // The overlay's fields go through the reader: only the note's own shapes are written.
    const normal = readReviewNote(path, JSON.stringify(note)).note;
    if (!normal) throw new Error(EMPTY_SAVE);
    await this.#ws.write(inSite(site.name, path), newNoteText(normal));
    await this.describe(site).catch(() => {});
    await this.#changed(site);
    return { id };
  }

  /** A new note never replaces a file: the four characters are drawn again. */
  async #newId(site: ReviewSite, folder: string, now: Date): Promise<string> {
    for (let i = 0; i < ID_DRAWS; i++) {
      const id = noteId(now, this.#random);
      if (!(await this.#ws.exists(inSite(site.name, `${folder}/${id}.json`)))) return id;
    }
    throw new Error("Couldn't find a free name for the note: try again.");
  }

  // --- the screen's changes to notes ---

  closeNote(file: NoteFile, verified: boolean): Promise<void> {
    return this.#onFile(file, async (site) => {
      await this.#change(site, file, (n, now) => change.close(n, now, verified));
    });
  }

  reply(file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') return Promise.resolve();
    return this.#onFile(file, (site) => this.#replyTo(site, file, text));
  }

  edit(file: NoteFile, fields: { note: string; type: NoteKind; severity: Severity }): Promise<void> {
    return this.#onFile(file, async (site) => {
      await this.#change(site, file, (n, now) => change.edit(n, fields, now));
    });
  }

  reopen(file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') return Promise.reject(new Error(EMPTY_REOPEN));
    return this.#onFile(file, (site) => this.#reopenWith(site, file, text));
  }

  async describe(site: { name: string; platform: Platform }): Promise<void> {
    await writeNotesReadme(this.#ws, site.name, site.platform === 'astro' ? 'astro' : 'webflow');
  }

  markSent(files: NoteFile[]): Promise<void> {
    return this.#setSent(files, (n) => change.markSent(n, this.#now()));
  }

  /** Each note's `sentAt` back to what the given files held. */
  unmarkSent(files: NoteFile[]): Promise<void> {
    return this.#setSent(files, (n, file) => change.unmarkSent(n, file.note?.sentAt ?? null));
  }

  async #setSent(files: NoteFile[], apply: (note: ReviewNote, file: NoteFile) => ReviewNote): Promise<void> {
    const site = this.site;
    if (!site) return;
    for (const file of files) {
      await changeNote(this.#ws, site.name, file.path, (n) => apply(n, file)).catch(() => {});
    }
    await this.#changed(site).catch(() => {});
  }

  trash(file: NoteFile): Promise<void> {
    return this.#onFile(file, async (site) => {
      await trashNote(this.#ws, site.name, file.path);
      // Exactly this note's three: another note's stem may begin with this one's.
      const folder = file.path.slice(0, file.path.lastIndexOf('/'));
      for (const kind of SCREENSHOT_KINDS) this.#release(`${folder}/${screenshotName(noteStem(file.path), kind)}`);
      await this.#changed(site);
    });
  }

  // --- the overlay's changes to notes ---

  /** What the overlay asks of a note of the site under review. */
  async act(site: ReviewSite, file: NoteFile, act: NoteAct, text: string): Promise<void> {
    switch (act) {
      case 'reply':
        return this.#replyTo(site, file, text);
      case 'close':
      case 'verify':
        return this.#change(site, file, (n, now) => change.close(n, now, act === 'verify'));
      case 'reopen':
        return this.#reopenWith(site, file, text);
      default:
        throw new Error(`Not something to do with a note: ${String(act)}`);
    }
  }

  /** The note looked at again after a fix: the screenshot beside it, named after the file's stem (the agent may have changed the `id`). */
  async lookedAgain(site: ReviewSite, file: NoteFile, look: { shot: Uint8Array; found: boolean }): Promise<void> {
    const stem = noteStem(file.path);
    const folder = file.path.slice(0, file.path.lastIndexOf('/'));
    const name = screenshotName(stem, 'after');
    await this.#ws.writeBytes(inSite(site.name, `${folder}/${name}`), look.shot);
    this.#release(`${folder}/${name}`);
    await this.#change(site, file, (n, now) => change.lookAgain(n, { stem, found: look.found, publishedAt: this.lastPublished }, now));
  }

  /** Writes the site's review report; `reach` is how the loaded site is reached. Gives the report's absolute path. */
  exportReport(site: { id: string; name: string }, reach: Reach): Promise<string> {
    const loaded = this.site?.id === site.id;
    const known: ReportReach = loaded ? { lastPublished: this.lastPublished, reach } : { lastPublished: null, reach: 'webflow' };
    return exportReviewReport(this.#ws, site, known, loaded && this.#texts !== null ? this.files : undefined, this.#now());
  }

  /** An object address for a PNG in the note's folder; null when it can't be read. */
  async image(file: NoteFile, name: string): Promise<string | null> {
    const site = this.site;
    if (!site || !isScreenshotName(name)) return null;
    const key = `${file.path.slice(0, file.path.lastIndexOf('/'))}/${name}`;
    const cached = this.#images.get(key);
    if (cached) return cached;
    let bytes: Uint8Array;
    try {
      bytes = await this.#ws.readBytes(inSite(site.name, key), IMAGE_FILE_MAX);
    } catch {
      return null;
    }
    if (this.site !== site) return null;
    const address = URL.createObjectURL(new Blob([bytes as BlobPart], { type: 'image/png' }));
    this.#images.set(key, address);
    return address;
  }

  async absolute(path: string): Promise<string | null> {
    const site = this.site;
    if (!site) return null;
    try {
      return await this.#ws.absolute(inSite(site.name, path));
    } catch {
      return null;
    }
  }

  // --- the screen's callbacks ---

  published(callback: (siteId: string) => Maybe<string | null>): void {
    this.#published = callback;
  }

  onDeliver(callback: (site: ReviewSite, files: NoteFile[]) => Maybe<boolean>): void {
    this.#onDeliver = callback;
  }

  onAnswered(callback: (site: ReviewSite, files: NoteFile[]) => Maybe<unknown>): void {
    this.#onAnswered = callback;
  }

  /** Installs who hears of every change to the notes or their publish time, with the notes the agent answered since the last reading. */
  onChange(listener: (answered: NoteFile[]) => Promise<void>): void {
    this.#onChange = listener;
  }

  // --- shared steps ---

  /** A readable note of the loaded site, with `busy` naming it while the work runs. */
  withNote<T>(file: NoteFile, work: (site: ReviewSite, note: ReviewNote) => Promise<T>): Promise<T> {
    return this.#onFile(file, (site) => {
      if (!file.note) throw new Error(file.problem ?? UNREADABLE_NOTE);
      return work(site, file.note);
    });
  }

  async #onFile<T>(file: NoteFile, work: (site: ReviewSite) => Promise<T>): Promise<T> {
    const site = this.site;
    if (!site) throw new Error(NOT_IN_FOLDER);
    this.busy = file.path;
    try {
      return await work(site);
    } finally {
      if (this.busy === file.path) this.busy = null;
    }
  }

  async #change(site: ReviewSite, file: NoteFile, apply: (note: ReviewNote, now: Date) => ReviewNote): Promise<void> {
    await changeNote(this.#ws, site.name, file.path, (n) => apply(n, this.#now()));
    await this.#changed(site);
  }

  async #replyTo(site: ReviewSite, file: NoteFile, text: string): Promise<void> {
    let wasOpen = true;
    await this.#change(site, file, (n, now) => {
      wasOpen = n.status === 'open';
      return change.reply(n, text, now);
    });
    if (!wasOpen) await this.#deliver(site, file.path);
  }

  async #reopenWith(site: ReviewSite, file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') throw new Error(EMPTY_REOPEN);
    await this.#change(site, file, (n, now) => change.reopen(n, text, now));
    await this.#deliver(site, file.path);
  }

  async #deliver(site: ReviewSite, path: string): Promise<void> {
    if (!this.#onDeliver) return;
    const file = readReviewNote(path, await this.#ws.read(inSite(site.name, path), NOTE_FILE_MAX));
    if (file.note?.status !== 'open' || file.note.sentAt) return;
    await Promise.resolve(this.#onDeliver(site, [file])).catch(() => false);
  }

  /** After a change: the loaded site's notes are read again; the overlay gets them. */
  async #changed(site: ReviewSite): Promise<void> {
    const refreshed = this.site?.id === site.id ? await this.#refresh() : false;
    if (!refreshed) await this.#tell([]);
  }

  #release(key: string): void {
    const address = this.#images.get(key);
    if (address) URL.revokeObjectURL(address);
    this.#images.delete(key);
  }

  #releaseImages(): void {
    for (const key of [...this.#images.keys()]) this.#release(key);
  }
}
