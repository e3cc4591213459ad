// A kind's Webflow items as listed, held packed until that language's pass
// compares them: the listing gives every language at once, and the run keeps
// in the open only the ids, slugs and names it needs across languages. The
// passes get each item as they compare it, its long texts as digests. A full
// run packs every value as listed, which its backup reads first; any other
// run packs only what the passes compare.
import { PackedListing } from '$lib/reports/packed-listing';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { comparedFromHeld, holdCompared, keepCompared, type HeldCompared } from './compared-values';

type Entry = [key: string, item: CmsItem];

export class ListedItems {
  readonly #listing = new PackedListing();
  /** Whether the listing holds every value as listed, for a backup. */
  readonly #whole: boolean;

  /** `whole`: keep every value as listed, for a backup. */
  constructor(whole: boolean) {
    this.#whole = whole;
  }

  /** Every value as listed, while no pass has taken its language. */
  get whole(): PackedListing {
    if (!this.#whole) throw new Error('The listing keeps no values for a backup');
    return this.#listing;
  }

  /** One page of the listing, keyed as the listing keys it; fails when it could not be kept. */
  async add(entries: readonly Entry[]): Promise<void> {
    await this.#listing.add(
      this.#whole
        ? entries
        : entries.map(([key, item]) => [key, { ...item, fieldData: holdCompared(item.fieldData) as unknown as CmsItem['fieldData'] }]),
    );
    // Without what was listed the passes would find every item changed.
    this.#listing.throwIfFailed();
  }

  /**
   * Puts the language's items into the set as the passes compare them, where
   * the set still holds the item the listing kept under that key; lets go of
   * the packs.
   */
  async takeInto(set: CmsListing, tag: string): Promise<void> {
    // The set's item is the one listed last under the key: only its field values were left out.
    for await (const [key, { id, fieldData }] of this.#listing.take(tag)) {
      if (set[key]?.id !== id) continue;
      set[key] = { ...set[key], fieldData: this.#whole ? keepCompared(fieldData) : comparedFromHeld(fieldData as unknown as HeldCompared) };
    }
  }
}
