// A language's Webflow items as listed, held packed until that language's
// pass compares them: the listing gives every language at once, and the run
// keeps in the open only the ids, slugs and names it needs across languages.
import { pack, unpack, type Packed } from '$lib/services/packed';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { languageOf } from '$lib/reports/packed-listing';
import { keepCompared } from './compared-values';

type Entry = [key: string, item: CmsItem];

export class ListedItems {
  readonly #packs = new Map<string, Packed[]>();

  /** One page of the listing, keyed as the listing keys it. */
  async add(entries: readonly Entry[]): Promise<void> {
    const byLanguage = new Map<string, Entry[]>();
    for (const entry of entries) {
      const tag = languageOf(entry[0]);
      const own = byLanguage.get(tag) ?? [];
      byLanguage.set(tag, own);
      own.push(entry);
    }
    for (const [tag, own] of byLanguage) {
      const packs = this.#packs.get(tag) ?? [];
      this.#packs.set(tag, packs);
      packs.push(await pack(own));
    }
  }

  /**
   * Puts the language's items into the set as the passes compare them, where
   * the set still holds the item the listing kept under that key; lets go of
   * the packs.
   */
  async takeInto(set: CmsListing, tag: string): Promise<void> {
    const packs = this.#packs.get(tag) ?? [];
    this.#packs.delete(tag);
    for (const packed of packs) {
      for (const [key, item] of await unpack<Entry[]>(packed)) {
        if (set[key]?.id !== item.id) continue;
        keepCompared(item.fieldData);
        set[key] = item;
      }
    }
  }
}
