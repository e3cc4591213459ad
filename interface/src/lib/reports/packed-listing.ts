// A listing held as it was read, a page at a time gzip'd, for a backup that
// wants every item in every language in its own order (by id, then language)
// while the run keeps only what it compares. Read back, it is first repacked
// into ranges of that order, so only one range is ever unpacked at once,
// whatever order Webflow listed the items in.
import { pack, unpack, type Packed } from '$lib/services/packed';
import type { CmsItem } from '$lib/services/webflow';

type Entry = readonly [key: string, item: CmsItem];

interface Place {
  key: string;
  id: string;
  locale: string;
  /** Where it is in its page. */
  at: number;
  /** Where it is in the snapshot's order; none when a later page listed its key again. */
  rank?: number;
}

type Ranked = [rank: number, key: string, item: CmsItem];

// Items unpacked at once when read back, and items packed together while repacking.
const RANGE = 1_600;
const CHUNK = 50;

export const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
/** A listing key's language: the text before its first "/". */
export const languageOf = (key: string) => (key.includes('/') ? key.slice(0, key.indexOf('/')) : key);

export class PackedListing {
  #pages: { places: Place[]; packed: Packed }[] = [];
  /** Key -> the page that listed it last: a later item with the same key replaces an earlier one. */
  readonly #latest = new Map<string, number>();
  readonly #ids = new Set<string>();
  #ranges: Packed[][] | null = null;
  /** Why a page could not be packed: the backup fails with it, the listing goes on. */
  #failure: unknown = null;

  /** One page of the listing, keyed as the listing keys it. */
  async add(entries: readonly Entry[]): Promise<void> {
    if (this.#failure !== null) return;
    const page = this.#pages.length;
    const last = new Map(entries.map(([key], i) => [key, i]));
    const kept = entries.filter(([key], i) => last.get(key) === i);
    const places = kept.map(([key, item], at) => ({ key, id: item.id, locale: languageOf(key), at }));
    for (const [key, item] of kept) {
      this.#latest.set(key, page);
      this.#ids.add(item.id);
    }
    try {
      this.#pages.push({ places, packed: await pack(kept.map(([, item]) => item)) });
    } catch (error) {
      this.#failure = error;
      this.#pages = [];
    }
  }

  /** Distinct item ids. */
  get count(): number {
    return this.#ids.size;
  }

  /** Every item the listing keeps, by id and then language. */
  async *ordered(): AsyncGenerator<Entry> {
    for (const chunks of await this.#inRanges()) {
      const items: Ranked[] = [];
      for (const chunk of chunks) items.push(...(await unpack<Ranked[]>(chunk)));
      items.sort((a, b) => a[0] - b[0]);
      for (const [, key, item] of items) yield [key, item];
    }
  }

  /** The pages repacked once into ranges of the snapshot's order. */
  async #inRanges(): Promise<Packed[][]> {
    if (this.#failure !== null) throw this.#failure;
    if (this.#ranges) return this.#ranges;
    const order = this.#pages
      .flatMap((p, page) => p.places.filter((place) => this.#latest.get(place.key) === page))
      .sort((a, b) => byText(a.id, b.id) || byText(a.locale, b.locale));
    order.forEach((place, rank) => (place.rank = rank));
    const count = Math.max(1, Math.ceil(order.length / RANGE));
    const ranges: Packed[][] = Array.from({ length: count }, () => []);
    const pending: Ranked[][] = Array.from({ length: count }, () => []);
    const flush = async (r: number) => {
      ranges[r].push(await pack(pending[r]));
      pending[r] = [];
    };
    for (const { places, packed } of this.#pages) {
      const items = await unpack<CmsItem[]>(packed);
      for (const place of places) {
        if (place.rank === undefined) continue;
        const r = Math.floor(place.rank / RANGE);
        pending[r].push([place.rank, place.key, items[place.at]]);
        if (pending[r].length >= CHUNK) await flush(r);
      }
    }
    for (const [r, left] of pending.entries()) if (left.length > 0) await flush(r);
    this.#pages = [];
    this.#ranges = ranges;
    return ranges;
  }
}
