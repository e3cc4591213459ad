// The notes of the site shown in the review section, as read from its folder,
// and the screen's changes to them. Whoever shows the notes elsewhere (the
// review browser's overlay) hears of each change through `notesChanged`.
import { errorText } from '$lib/native/bridge';
import type { Platform } from '$lib/sites/site.svelte';
import { IMAGE_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import * as change from './changes';
import { EMPTY_REOPEN } from './changes';
import {
  changeNote,
  inSite,
  noteFiles,
  readNoteTexts,
  trashNote,
  NOTE_FILE_MAX,
  UNREADABLE_NOTE,
  writeNotesReadme,
  type NoteText,
  type NoteTextCache,
} from './files';
import {
  SCREENSHOT_KINDS,
  isScreenshotName,
  noteStem,
  readReviewNote,
  screenshotName,
  type NoteFile,
  type NoteKind,
  type ReviewNote,
  type Severity,
} from './notes';
import { answeredNotes } from './stage';

export const NOT_IN_FOLDER = "The note isn't in the site's folder any more.";

export interface ReviewSite {
  id: string;
  name: string;
  platform: Platform;
}

export type Maybe<T> = T | Promise<T>;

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

  protected readonly ws: WorkspaceFs;
  protected readonly now: () => Date;

  #texts: NoteText[] | null = null;
  // The loaded site's files as last read: a polling turn reads only those that changed.
  #read: NoteTextCache = new Map();
  #images = new Map<string, string>();
  #published: ((siteId: string) => Maybe<string | null>) | null = null;
  #onDeliver: ((site: ReviewSite, files: NoteFile[]) => Maybe<boolean>) | null = null;
  #onAnswered: ((site: ReviewSite, files: NoteFile[]) => Maybe<unknown>) | null = null;

  constructor(ws: WorkspaceFs, now: () => Date) {
    this.ws = ws;
    this.now = now;
  }

  /** The notes or their publish time changed; `answered` are those the agent answered since the last reading. */
  // Nothing to tell while no one else shows the notes.
  protected async notesChanged(_answered: NoteFile[]): Promise<void> {}

  /** The loaded site's notes have been read at least once. */
  protected get hasRead(): boolean {
    return this.#texts !== null;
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
    const at = await this.publishTime(site.id);
    if (this.site !== site || at === this.lastPublished) return;
    this.lastPublished = at;
    await this.notesChanged([]);
  }

  /** Reads the loaded site's notes; true when they changed. The first reading never counts as answered. */
  async #refresh(): Promise<boolean> {
    const site = this.site;
    if (!site) return false;
    const texts = await readNoteTexts(this.ws, site.name, this.#read);
    if (this.site !== site || (this.#texts && sameTexts(this.#texts, texts))) return false;
    const before = this.#texts ? this.files : null;
    const files = noteFiles(texts);
    this.#texts = texts;
    this.files = files;
    const answered = before ? answeredNotes(before, files) : [];
    // An answer's stage hangs on the publish time: one not known yet is asked now, not at the next minute's check.
    if (answered.length > 0 && this.lastPublished === null) {
      const at = await this.publishTime(site.id);
      if (this.site === site) this.lastPublished = at;
    }
    if (answered.length > 0) await Promise.resolve(this.#onAnswered?.(site, answered)).catch(() => {});
    await this.notesChanged(answered);
    return true;
  }

  protected async publishTime(siteId: string): Promise<string | null> {
    try {
      return (await this.#published?.(siteId)) ?? null;
    } catch {
      return null;
    }
  }

  // --- the screen's changes to notes ---

  closeNote(file: NoteFile, verified: boolean): Promise<void> {
    return this.onFile(file, async (site) => {
      await this.change(site, file, (n, now) => change.close(n, now, verified));
    });
  }

  reply(file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') return Promise.resolve();
    return this.onFile(file, (site) => this.replyTo(site, file, text));
  }

  edit(file: NoteFile, fields: { note: string; type: NoteKind; severity: Severity }): Promise<void> {
    return this.onFile(file, async (site) => {
      await this.change(site, file, (n, now) => change.edit(n, fields, now));
    });
  }

  reopen(file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') return Promise.reject(new Error(EMPTY_REOPEN));
    return this.onFile(file, (site) => this.reopenWith(site, file, text));
  }

  async describe(site: { name: string; platform: Platform }): Promise<void> {
    await writeNotesReadme(this.ws, site.name, site.platform === 'astro' ? 'astro' : 'webflow');
  }

  markSent(files: NoteFile[]): Promise<void> {
    return this.#setSent(files, (n) => change.markSent(n, this.now()));
  }

  /** Each note's `sentAt` back to what the given files held. */
  unmarkSent(files: NoteFile[]): Promise<void> {
    return this.#setSent(files, (n, file) => change.unmarkSent(n, file.note?.sentAt ?? null));
  }

  async #setSent(files: NoteFile[], apply: (note: ReviewNote, file: NoteFile) => ReviewNote): Promise<void> {
    const site = this.site;
    if (!site) return;
    for (const file of files) {
      await changeNote(this.ws, site.name, file.path, (n) => apply(n, file)).catch(() => {});
    }
    await this.changed(site).catch(() => {});
  }

  trash(file: NoteFile): Promise<void> {
    return this.onFile(file, async (site) => {
      await trashNote(this.ws, site.name, file.path);
      // Exactly this note's three: another note's stem may begin with this one's.
      const folder = file.path.slice(0, file.path.lastIndexOf('/'));
      for (const kind of SCREENSHOT_KINDS) this.release(`${folder}/${screenshotName(noteStem(file.path), kind)}`);
      await this.changed(site);
    });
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
      bytes = await this.ws.readBytes(inSite(site.name, key), IMAGE_FILE_MAX);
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
      return await this.ws.absolute(inSite(site.name, path));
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

  // --- shared steps ---

  /** A note of the loaded site, with `busy` naming it while the work runs. */
  protected async onFile<T>(file: NoteFile, work: (site: ReviewSite) => Promise<T>): Promise<T> {
    const site = this.site;
    if (!site) throw new Error(NOT_IN_FOLDER);
    this.busy = file.path;
    try {
      return await work(site);
    } finally {
      if (this.busy === file.path) this.busy = null;
    }
  }

  protected onNote<T>(file: NoteFile, work: (site: ReviewSite, note: ReviewNote) => Promise<T>): Promise<T> {
    return this.onFile(file, (site) => {
      if (!file.note) throw new Error(file.problem ?? UNREADABLE_NOTE);
      return work(site, file.note);
    });
  }

  protected async change(site: ReviewSite, file: NoteFile, apply: (note: ReviewNote, now: Date) => ReviewNote): Promise<void> {
    await changeNote(this.ws, site.name, file.path, (n) => apply(n, this.now()));
    await this.changed(site);
  }

  protected async replyTo(site: ReviewSite, file: NoteFile, text: string): Promise<void> {
    let wasOpen = true;
    await this.change(site, file, (n, now) => {
      wasOpen = n.status === 'open';
      return change.reply(n, text, now);
    });
    if (!wasOpen) await this.#deliver(site, file.path);
  }

  protected async reopenWith(site: ReviewSite, file: NoteFile, text: string): Promise<void> {
    if (text.trim() === '') throw new Error(EMPTY_REOPEN);
    await this.change(site, file, (n, now) => change.reopen(n, text, now));
    await this.#deliver(site, file.path);
  }

  async #deliver(site: ReviewSite, path: string): Promise<void> {
    if (!this.#onDeliver) return;
    const file = readReviewNote(path, await this.ws.read(inSite(site.name, path), NOTE_FILE_MAX));
    if (file.note?.status !== 'open' || file.note.sentAt) return;
    await Promise.resolve(this.#onDeliver(site, [file])).catch(() => false);
  }

  /** After a change: the loaded site's notes are read again; the overlay gets them. */
  protected async changed(site: ReviewSite): Promise<void> {
    const refreshed = this.site?.id === site.id ? await this.#refresh() : false;
    if (!refreshed) await this.notesChanged([]);
  }

  protected release(key: string): void {
    const address = this.#images.get(key);
    if (address) URL.revokeObjectURL(address);
    this.#images.delete(key);
  }

  #releaseImages(): void {
    for (const key of [...this.#images.keys()]) this.release(key);
  }
}
