// What a run keeps of the field values Webflow listed, to compare them with
// Shopify's: a long text only as its length and a 53-bit hash of it, so the
// items of every language fit in memory at once. Names and slugs stay as
// they are: the run's logs and vendor slugs read them.
type Json = Record<string, unknown>;

// Shorter texts cost less than their digest.
const LONG = 256;

/** cyrb53 of the text from `from` on: two 32-bit lanes mixed into 53 bits. */
function hash53(text: string, from = 0): number {
  let h1 = 0xdeadbeef;
  let h2 = 0x41c6ce57;
  for (let i = from; i < text.length; i++) {
    const c = text.charCodeAt(i);
    h1 = Math.imul(h1 ^ c, 2654435761);
    h2 = Math.imul(h2 ^ c, 1597334677);
  }
  h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
  h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
  return 4294967296 * (2097151 & h2) + (h1 >>> 0);
}

/** A text's length and hash, as JSON holds a digest. */
type HeldDigest = [length: number, hash: number];

/** A long text that was listed, kept only to tell whether a new value equals it. */
export class TextDigest {
  readonly #length: number;
  readonly #hash: number;

  constructor([length, hash]: HeldDigest) {
    this.#length = length;
    this.#hash = hash;
  }

  static of(text: string): TextDigest {
    return new TextDigest([text.length, hash53(text)]);
  }

  get held(): HeldDigest {
    return [this.#length, this.#hash];
  }

  equals(value: unknown): boolean {
    // Read through a new text around it: a text joined from pieces (the catalogue's image lists) would
    // otherwise be joined into a copy of its own that it keeps.
    return typeof value === 'string' && value.length === this.#length && hash53(' ' + value, 1) === this.#hash;
  }
}

const digested = (key: string, value: unknown): value is string =>
  typeof value === 'string' && value.length >= LONG && key !== 'name' && key !== 'slug';

/** Turns each long text of the field values but the name and slug into its digest; answers the same object. */
export function keepCompared(fieldData: Json): Json {
  for (const [key, value] of Object.entries(fieldData)) if (digested(key, value)) fieldData[key] = TextDigest.of(value);
  return fieldData;
}

/** What keepCompared leaves of the field values, as JSON can hold it: each digest by its key, its place among the values held by a null. */
export interface HeldCompared {
  values: Json;
  digests: Record<string, HeldDigest>;
}

export function holdCompared(fieldData: Json): HeldCompared {
  const held: HeldCompared = { values: {}, digests: {} };
  for (const [key, value] of Object.entries(fieldData)) {
    held.values[key] = digested(key, value) ? null : value;
    if (digested(key, value)) held.digests[key] = TextDigest.of(value).held;
  }
  return held;
}

/** The field values keepCompared leaves, from what holdCompared gave (parsed back from its JSON). */
export function comparedFromHeld(held: HeldCompared): Json {
  const fieldData = held.values;
  for (const [key, digest] of Object.entries(held.digests)) fieldData[key] = new TextDigest(digest);
  return fieldData;
}
