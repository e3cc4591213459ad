// A kind's Webflow items as listed, held packed until that language's pass
// compares them, and until then for a full run's backup: the listing gives
// every language at once, and the run keeps in the open only the ids, slugs
// and names it needs across languages.
import { PackedListing } from '$lib/reports/packed-listing';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { keepCompared } from './compared-values';

type Entry = [key: string, item: CmsItem];

export class ListedItems {
  /** Every value as listed: what the backup reads. */
  readonly packed = new PackedListing();

  /** One page of the listing, keyed as the listing keys it; fails when it could not be kept. */
  async add(entries: readonly Entry[]): Promise<void> {
    await this.packed.add(entries);
    // Without what was listed the passes would find every item changed.
    this.packed.throwIfFailed();
  }

  /**
   * Puts the language's items into the set as the passes compare them, where
   * the set still holds the item the listing kept under that key; lets go of
   * the packs.
   */
  async takeInto(set: CmsListing, tag: string): Promise<void> {
    for await (const [key, item] of this.packed.take(tag)) {
      if (set[key]?.id !== item.id) continue;
      keepCompared(item.fieldData);
      set[key] = item;
    }
  }
}
