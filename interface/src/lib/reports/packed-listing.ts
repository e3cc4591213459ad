// A listing held as it was read, gzip'd, for the two that want every value of
// it later: a full run's backup, which takes every item's snapshot text in
// every language in its own order (by id, then language), and each language's
// pass, which takes that language's items. Each language's rows are packed as
// they come, a batch at a time, each batch sorted by id; a reader merges the
// batches, reading each one back a slice at a time. Webflow lists in whatever
// order it likes, and no row is ever unpacked to be packed again. A row holds
// the item's snapshot texts, made once as it is listed: the backup reads them
// as they are, with no item made from them.
import { nextTask } from '$lib/services/next-task';
import { packedLines, packText, type Packed } from '$lib/services/packed';
import type { CmsItem } from '$lib/services/webflow';
import { byText, languageOf, stampedTexts, type SnapshotItem, type SnapshotTexts } from './snapshot-item';

type Entry = readonly [key: string, item: CmsItem];

/** A row read back: the order it was listed in, its key and id, and the item's texts. */
interface Row extends SnapshotTexts {
  seq: number;
  key: string;
  id: string;
}

/** A row not packed yet, and its line. */
interface OpenRow {
  id: string;
  seq: number;
  line: string;
}

interface Language {
  /** Batches of rows, each sorted by id and then listing order. */
  packs: Packed[];
  open: OpenRow[];
  /** The length of the open rows' lines. */
  openChars: number;
}

// The rows and the text of a batch: each gzip stream holds memory of its own
// until it is collected, far more than a small batch's text, so the listing
// makes few.
const PACK_ROWS = 1_000;
const PACK_CHARS = 2 << 20;
// Rows merged in one task, and batches first read back in one.
const MERGE_SLICE = 250;
const OPEN_SLICE = 4;

const byIdThenSeq = (a: { id: string; seq: number }, b: { id: string; seq: number }) => byText(a.id, b.id) || a.seq - b.seq;

// The stretch of an item's file text that its content text leaves out, as [start, end), when
// that is all that differs: Webflow's write time, kept beside the field values. Else null.
function stampCut(file: string, content: string): [number, number] | null {
  if (file.length === content.length) return file === content ? [0, 0] : null;
  const start = file.lastIndexOf(',"lastUpdated":"');
  const end = start + file.length - content.length;
  if (start < 0 || end > file.length) return null;
  return file.startsWith(content.slice(0, start)) && file.endsWith(content.slice(start)) ? [start, end] : null;
}

// A row's line: its order, key, id, the stamp cut and the texts, apart by tabs, which no JSON text holds
// unescaped. The content text is only there when it is more than the file text with the cut left out.
function lineOf(seq: number, key: string, item: CmsItem): string {
  const [file, content] = stampedTexts(key, item);
  const cut = stampCut(file, content);
  return `${seq}\t${JSON.stringify(key)}\t${JSON.stringify(item.id)}\t${cut?.join(',') ?? '-'}\t${file}\t${cut ? '' : content}`;
}

function rowOf(line: string): Row {
  const [seq, key, id, cut, file, content] = line.split('\t');
  const [start, end] = cut === '-' ? [] : cut.split(',').map(Number);
  return {
    seq: Number(seq),
    key: JSON.parse(key) as string,
    id: JSON.parse(id) as string,
    file,
    content: start === undefined ? [content] : [file.slice(0, start), file.slice(end)],
  };
}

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
      const line = lineOf(seq, key, item);
      language.open.push({ id: item.id, seq, line });
      language.openChars += line.length;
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

  /** The snapshot texts of every item the listing keeps, by id and then language. */
  async *ordered(): AsyncGenerator<SnapshotTexts> {
    this.throwIfFailed();
    const tags = [...this.#languages.keys()].sort(byText);
    const sources = tags.flatMap((tag, rank) => this.#sources(this.#languages.get(tag)!).map((rows) => ({ rows, rank })));
    for await (const { file, content } of this.#merged(sources)) yield { file, content };
  }

  /** A language's items the listing keeps, by id, as the snapshot has them; the listing lets go of them. */
  async *take(tag: string): AsyncGenerator<readonly [key: string, item: SnapshotItem]> {
    this.throwIfFailed();
    const language = this.#languages.get(tag);
    this.#languages.delete(tag);
    if (!language) return;
    const sources = this.#sources(language).map((rows) => ({ rows, rank: 0 }));
    // Each batch goes once it has been read through.
    language.packs = [];
    for await (const row of this.#merged(sources)) yield [row.key, JSON.parse(row.file) as SnapshotItem];
  }

  async #packOpen(language: Language): Promise<void> {
    await nextTask();
    const open = language.open.sort(byIdThenSeq);
    language.open = [];
    language.openChars = 0;
    language.packs.push(await packText(open.map((row) => row.line).join('\n')));
  }

  /** The language's batches, and its rows not packed yet, each as rows by id and listing order. */
  #sources(language: Language): AsyncGenerator<Row>[] {
    const open = [...language.open].sort(byIdThenSeq);
    const rowsOf = async function* (packed: Packed): AsyncGenerator<Row> {
      for await (const line of packedLines(packed)) yield rowOf(line);
    };
    const openRows = async function* (): AsyncGenerator<Row> {
      for (const row of open) yield rowOf(row.line);
    };
    return [...language.packs.map(rowsOf), ...(open.length > 0 ? [openRows()] : [])];
  }

  /**
   * The sources' rows that are the last listed under their key, by id, then
   * the source's rank, then listing order; a task of its own now and then.
   */
  async *#merged(sources: { rows: AsyncGenerator<Row>; rank: number }[]): AsyncGenerator<Row> {
    // Each source's first slice read back in turn, a few to a task.
    const heads: { rows: AsyncGenerator<Row>; rank: number; row: Row | null }[] = [];
    for (const { rows, rank } of sources) {
      if (heads.length % OPEN_SLICE === 0) await nextTask();
      heads.push({ rows, rank, row: await next(rows) });
    }
    const before = (a: (typeof heads)[number], b: (typeof heads)[number]) =>
      byText(a.row!.id, b.row!.id) || a.rank - b.rank || a.row!.seq - b.row!.seq;
    let live = heads.filter((h) => h.row !== null);
    for (let n = 1; live.length > 0; n++) {
      let first = live[0];
      for (const head of live) if (before(head, first) < 0) first = head;
      const row = first.row!;
      if (this.#latest.get(row.key) === row.seq) yield row;
      first.row = await next(first.rows);
      if (first.row === null) live = live.filter((h) => h !== first);
      if (n % MERGE_SLICE === 0) await nextTask();
    }
  }
}

async function next(rows: AsyncGenerator<Row>): Promise<Row | null> {
  const got = await rows.next();
  return got.done ? null : got.value;
}
