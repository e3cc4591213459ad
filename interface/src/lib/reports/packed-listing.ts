// A listing held as it was read, gzip'd, for the two that want every value of
// it later: a full run's backup, which takes every item in every language in
// its own order (by id, then language), and each language's pass, which takes
// that language's items. Each language's rows are packed as they come, a
// batch at a time, each batch sorted by id; a reader merges the batches,
// reading each one back a slice at a time. Webflow lists in whatever order it
// likes, and no row is ever unpacked to be packed again.
import { nextTask } from '$lib/services/next-task';
import { packedLines, packText, type Packed } from '$lib/services/packed';
import type { CmsItem } from '$lib/services/webflow';

type Entry = readonly [key: string, item: CmsItem];
/** The order it was listed in, its key and the item. */
type Row = [seq: number, key: string, item: CmsItem];

/** A row not packed yet, as JSON text: the item may change once listed. */
interface OpenRow {
  id: string;
  seq: number;
  text: string;
}

interface Language {
  /** Batches of rows, each sorted by id and then listing order. */
  packs: Packed[];
  open: OpenRow[];
  /** The length of the open rows' texts. */
  openChars: number;
}

// The rows and the text of a batch: each gzip stream holds memory of its own
// until it is collected, far more than a small batch's text, so the listing
// makes few.
const PACK_ROWS = 1_000;
const PACK_CHARS = 1 << 20;

export const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
/** A listing key's language: the text before its first "/". */
export const languageOf = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : key);

const byIdThenSeq = (a: { id: string; seq: number }, b: { id: string; seq: number }) => byText(a.id, b.id) || a.seq - b.seq;

export class PackedListing {
  #languages = new Map<string, Language>();
  /** Key -> the order of the row that listed it last: a later row with the same key replaces an earlier one. */
  readonly #latest = new Map<string, number>();
  readonly #ids = new Set<string>();
  #seq = 0;
  /** Why a page could not be packed: the backup fails with it, the listing goes on. */
  #failure: unknown = null;

  /** One page of the listing, keyed as the listing keys it. */
  async add(entries: readonly Entry[]): Promise<void> {
    if (this.#failure !== null) return;
    const touched = new Set<Language>();
    for (const [key, item] of entries) {
      const seq = this.#seq++;
      this.#latest.set(key, seq);
      this.#ids.add(item.id);
      const tag = languageOf(key);
      let language = this.#languages.get(tag);
      if (!language) this.#languages.set(tag, (language = { packs: [], open: [], openChars: 0 }));
      const text = JSON.stringify([seq, key, item]);
      language.open.push({ id: item.id, seq, text });
      language.openChars += text.length;
      touched.add(language);
    }
    try {
      // Each batch packed in a task of its own: a page of large items packs for a while.
      for (const language of touched) {
        if (language.openChars >= PACK_CHARS || language.open.length >= PACK_ROWS) await this.#packOpen(language);
      }
    } catch (error) {
      this.#failure = error;
      this.#languages = new Map();
    }
  }

  /** Distinct item ids. */
  get count(): number {
    return this.#ids.size;
  }

  /** Throws why a page could not be packed, once one could not. */
  throwIfFailed(): void {
    if (this.#failure !== null) throw this.#failure;
  }

  /** Every item the listing keeps, by id and then language. */
  async *ordered(): AsyncGenerator<Entry> {
    this.throwIfFailed();
    const tags = [...this.#languages.keys()].sort(byText);
    const sources = tags.flatMap((tag, rank) => this.#sources(this.#languages.get(tag)!).map((rows) => ({ rows, rank })));
    for await (const [, key, item] of this.#merged(sources)) yield [key, item];
  }

  /** A language's items the listing keeps, by id; the listing lets go of them. */
  async *take(tag: string): AsyncGenerator<Entry> {
    this.throwIfFailed();
    const language = this.#languages.get(tag);
    this.#languages.delete(tag);
    if (!language) return;
    const sources = this.#sources(language).map((rows) => ({ rows, rank: 0 }));
    // Each batch goes once it has been read through.
    language.packs = [];
    for await (const [, key, item] of this.#merged(sources)) yield [key, item];
  }

  async #packOpen(language: Language): Promise<void> {
    await nextTask();
    const open = language.open.sort(byIdThenSeq);
    language.open = [];
    language.openChars = 0;
    language.packs.push(await packText(open.map((row) => row.text).join('\n')));
  }

  /** The language's batches, and its rows not packed yet, each as rows by id and listing order. */
  #sources(language: Language): AsyncGenerator<Row>[] {
    const open = [...language.open].sort(byIdThenSeq);
    const rowsOf = async function* (packed: Packed): AsyncGenerator<Row> {
      for await (const line of packedLines(packed)) yield JSON.parse(line) as Row;
    };
    const openRows = async function* (): AsyncGenerator<Row> {
      for (const row of open) yield JSON.parse(row.text) as Row;
    };
    return [...language.packs.map(rowsOf), ...(open.length > 0 ? [openRows()] : [])];
  }

  /**
   * The sources' rows that are the last listed under their key, by id, then
   * the source's rank, then listing order; a task of its own now and then.
   */
  async *#merged(sources: { rows: AsyncGenerator<Row>; rank: number }[]): AsyncGenerator<Row> {
    const heads = await Promise.all(sources.map(async ({ rows, rank }) => ({ rows, rank, row: await next(rows) })));
    const before = (a: (typeof heads)[number], b: (typeof heads)[number]) =>
      byText(a.row![2].id, b.row![2].id) || a.rank - b.rank || a.row![0] - b.row![0];
    let live = heads.filter((h) => h.row !== null);
    for (let n = 1; live.length > 0; n++) {
      let first = live[0];
      for (const head of live) if (before(head, first) < 0) first = head;
      const row = first.row!;
      if (this.#latest.get(row[1]) === row[0]) yield row;
      first.row = await next(first.rows);
      if (first.row === null) live = live.filter((h) => h !== first);
      if (n % MERGE_SLICE === 0) await nextTask();
    }
  }
}

// Rows merged in one task.
const MERGE_SLICE = 2_000;

async function next(rows: AsyncGenerator<Row>): Promise<Row | null> {
  const got = await rows.next();
  return got.done ? null : got.value;
}
