// A kind's Webflow items as listed, held packed until that language's pass
// compares them: the listing gives every language at once, and the run keeps
// in the open only the ids, slugs and names it needs across languages. The
// passes get each item as they compare it, its long texts as digests, packed
// apart from every value as listed, which only a full run's backup reads and
// which goes once it has.
import { PackedListing } from '$lib/reports/packed-listing';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { comparedFromHeld, holdCompared, type HeldCompared } from './compared-values';

type Entry = [key: string, item: CmsItem];

export class ListedItems {
  /** Every value as listed, while a backup is to read it. */
  #whole: PackedListing | null;
  /** The items as the passes compare them, each with its values held by holdCompared. */
  readonly #compared = new PackedListing();

  /** `whole`: keep every value as listed, for a backup. */
  constructor(whole: boolean) {
    this.#whole = whole ? new PackedListing() : null;
  }

  /** Every value as listed; only until `releaseWhole`. */
  get whole(): PackedListing {
    if (!this.#whole) throw new Error('The listing keeps no values for a backup');
    return this.#whole;
  }

  /** One page of the listing, keyed as the listing keys it; fails when it could not be kept. */
  async add(entries: readonly Entry[]): Promise<void> {
    await this.#whole?.add(entries);
    await this.#compared.add(
      entries.map(([key, item]) => [key, { ...item, fieldData: holdCompared(item.fieldData) as unknown as CmsItem['fieldData'] }]),
    );
    // Without what was listed the passes would find every item changed.
    this.#whole?.throwIfFailed();
    this.#compared.throwIfFailed();
  }

  /** The backup has read every value: they go. */
  releaseWhole(): void {
    this.#whole = null;
  }

  /**
   * Puts the language's items into the set as the passes compare them, where
   * the set still holds the item the listing kept under that key; lets go of
   * the packs.
   */
  async takeInto(set: CmsListing, tag: string): Promise<void> {
    for await (const [key, item] of this.#compared.take(tag)) {
      if (set[key]?.id !== item.id) continue;
      item.fieldData = comparedFromHeld(item.fieldData as unknown as HeldCompared);
      set[key] = item;
    }
  }
}
