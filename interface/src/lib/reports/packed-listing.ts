// A listing held as it was read, gzip'd, for the two that want every value of
// it later: a full run's backup, which takes every item in every language in
// its own order (by id, then language), and each language's pass, which takes
// that language's items. Each language's items are kept in runs of ids, each
// run split in two as it grows (a listing in id order only adds runs), so the
// listing is sorted as it arrives, in whatever order Webflow lists it, and
// read back one run at a time per language, never unpacked whole nor
// repacked before the backup.
import { nextTask } from '$lib/services/next-task';
import { packText, unpack, type Packed } from '$lib/services/packed';
import type { CmsItem } from '$lib/services/webflow';

type Entry = readonly [key: string, item: CmsItem];
/** The order it was listed in, its key and the item. */
type Row = [seq: number, key: string, item: CmsItem];

interface Run {
  /** The least id it may hold; the first run of a language holds from "". */
  low: string;
  /** The greatest id it holds, "" while it holds none. */
  high: string;
  packs: Packed[];
  /** Rows not packed yet, as JSON text: the item may change once listed. */
  open: string[];
  /** The length of their texts. */
  openChars: number;
  rows: number;
}

// Rows of a language's run before it splits. The text of a pack, of a run's
// open rows before they are packed (and of a full run's, at once), and of all
// runs' open rows before every one is packed: each gzip stream holds memory
// of its own until it is collected, far more than a small pack's text, so the
// listing makes few.
const SPLIT_ROWS = 1_000;
const PACK_CHARS = 1 << 20;
const OPEN_CHARS = 8 << 20;

export const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
/** A listing key's language: the text before its first "/". */
export const languageOf = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : key);

const byId = (a: Row, b: Row) => byText(a[2].id, b[2].id) || a[0] - b[0];

export class PackedListing {
  /** Language -> its runs by their least id. */
  #languages = new Map<string, Run[]>();
  /** Key -> the order of the row that listed it last: a later row with the same key replaces an earlier one. */
  readonly #latest = new Map<string, number>();
  readonly #ids = new Set<string>();
  #seq = 0;
  #openChars = 0;
  /** Why a page could not be packed: the backup fails with it, the listing goes on. */
  #failure: unknown = null;

  /** One page of the listing, keyed as the listing keys it. */
  async add(entries: readonly Entry[]): Promise<void> {
    if (this.#failure !== null) return;
    const touched = new Set<Run>();
    for (const [key, item] of entries) {
      const seq = this.#seq++;
      this.#latest.set(key, seq);
      this.#ids.add(item.id);
      const run = this.#runOf(languageOf(key), item.id);
      if (byText(item.id, run.high) > 0) run.high = item.id;
      const text = JSON.stringify([seq, key, item]);
      run.open.push(text);
      run.openChars += text.length;
      this.#openChars += text.length;
      run.rows++;
      touched.add(run);
    }
    try {
      // Each pack and each split in a task of its own: a page of large items packs for a while.
      for (const run of touched) if (run.openChars >= PACK_CHARS || run.rows >= SPLIT_ROWS) await this.#packOpen(run);
      if (this.#openChars > OPEN_CHARS) for (const runs of this.#languages.values()) for (const run of runs) await this.#packOpen(run);
      for (const [tag, runs] of this.#languages) {
        for (let i = 0; i < runs.length; i++) if (runs[i].rows > SPLIT_ROWS) i += (await this.#split(tag, i)) - 1;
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
    const heads = tags.map((tag) => this.#rows(this.#languages.get(tag) ?? []));
    const next = async (i: number) => {
      const got = await heads[i].next();
      return got.done ? null : got.value;
    };
    const current = await Promise.all(heads.map((_, i) => next(i)));
    for (;;) {
      // Languages in text order: at the same id the first one found goes first.
      let at = -1;
      let first: Row | null = null;
      for (const [i, row] of current.entries()) {
        if (row && (!first || byText(row[2].id, first[2].id) < 0)) [at, first] = [i, row];
      }
      if (!first) return;
      yield [first[1], first[2]];
      current[at] = await next(at);
    }
  }

  /** A language's items the listing keeps, by id; the listing lets go of them as it goes. */
  async *take(tag: string): AsyncGenerator<Entry> {
    this.throwIfFailed();
    const runs = this.#languages.get(tag) ?? [];
    this.#languages.delete(tag);
    for await (const [, key, item] of this.#rows(runs, true)) yield [key, item];
  }

  /** The run of the language that holds the id. */
  #runOf(tag: string, id: string): Run {
    let runs = this.#languages.get(tag);
    if (!runs) {
      runs = [{ low: '', high: '', packs: [], open: [], openChars: 0, rows: 0 }];
      this.#languages.set(tag, runs);
    }
    let lo = 0;
    let hi = runs.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (runs[mid].low <= id) lo = mid;
      else hi = mid - 1;
    }
    const run = runs[lo];
    // Listed in id order, as Webflow lists, later ids start a run of their own rather than split a full one.
    if (lo === runs.length - 1 && run.rows >= SPLIT_ROWS && byText(id, run.high) > 0) {
      const next: Run = { low: id, high: '', packs: [], open: [], openChars: 0, rows: 0 };
      runs.push(next);
      return next;
    }
    return run;
  }

  async #packOpen(run: Run): Promise<void> {
    if (run.open.length === 0) return;
    await nextTask();
    const open = run.open;
    run.open = [];
    this.#openChars -= run.openChars;
    run.openChars = 0;
    run.packs.push(await packText(`[${open.join(',')}]`));
  }

  /** The run's rows that are the last listed under their key, by id; each pack unpacked in a task of its own. */
  async #unpacked(run: Run): Promise<Row[]> {
    const rows: Row[] = [];
    for (const packed of run.packs) {
      await nextTask();
      for (const row of await unpack<Row[]>(packed)) rows.push(row);
    }
    if (run.open.length > 0) rows.push(...(JSON.parse(`[${run.open.join(',')}]`) as Row[]));
    return rows.filter(([seq, key]) => this.#latest.get(key) === seq).sort(byId);
  }

  /** Its rows are taken out of the run: it holds nothing after. */
  #empty(run: Run): void {
    this.#openChars -= run.openChars;
    run.openChars = 0;
    run.open = [];
    run.packs = [];
    run.rows = 0;
  }

  /** Splits the language's i-th run at an id in the middle; answers how many runs it became. */
  async #split(tag: string, i: number): Promise<number> {
    const runs = this.#languages.get(tag)!;
    const rows = await this.#unpacked(runs[i]);
    const { low } = runs[i];
    this.#empty(runs[i]);
    let cut = rows.length >> 1;
    while (cut > 0 && cut < rows.length && rows[cut][2].id === rows[cut - 1][2].id) cut++;
    const parts = cut > 0 && cut < rows.length ? [rows.slice(0, cut), rows.slice(cut)] : [rows];
    const made: Run[] = [];
    for (const [p, part] of parts.entries()) {
      const packs: Packed[] = [];
      let texts: string[] = [];
      let chars = 0;
      const packTexts = async () => {
        await nextTask();
        packs.push(await packText(`[${texts.join(',')}]`));
        texts = [];
        chars = 0;
      };
      for (const row of part) {
        const text = JSON.stringify(row);
        texts.push(text);
        chars += text.length;
        if (chars >= PACK_CHARS) await packTexts();
      }
      if (texts.length > 0) await packTexts();
      made.push({ low: p === 0 ? low : part[0][2].id, high: part.at(-1)?.[2].id ?? '', packs, open: [], openChars: 0, rows: part.length });
    }
    runs.splice(i, 1, ...made);
    return made.length;
  }

  /** The runs' rows in order, one run unpacked at a time, each in a task of its own; `release` lets go of each run read. */
  async *#rows(runs: readonly Run[], release = false): AsyncGenerator<Row> {
    for (const run of runs) {
      await nextTask();
      const rows = await this.#unpacked(run);
      if (release) this.#empty(run);
      yield* rows;
    }
  }
}
