// What a run keeps of the field values Webflow listed, to compare them with
// Shopify's: a long text only as its length and a 53-bit hash of it, so the
// items of every language fit in memory at once. Names and slugs stay as
// they are: the run's logs and vendor slugs read them.
type Json = Record<string, unknown>;

// Shorter texts cost less than their digest.
const LONG = 256;

/** cyrb53: two 32-bit lanes fed a code unit at a time, mixed into 53 bits. */
class Hash53 {
  #h1 = 0xdeadbeef;
  #h2 = 0x41c6ce57;

  add(c: number): void {
    this.#h1 = Math.imul(this.#h1 ^ c, 2654435761);
    this.#h2 = Math.imul(this.#h2 ^ c, 1597334677);
  }

  value(): number {
    const h1 = Math.imul(this.#h1 ^ (this.#h1 >>> 16), 2246822507) ^ Math.imul(this.#h2 ^ (this.#h2 >>> 13), 3266489909);
    const h2 = Math.imul(this.#h2 ^ (this.#h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    return 4294967296 * (2097151 & h2) + (h1 >>> 0);
  }
}

/** cyrb53 of the text from `from` on. */
function hash53(text: string, from = 0): number {
  const hash = new Hash53();
  for (let i = from; i < text.length; i++) hash.add(text.charCodeAt(i));
  return hash.value();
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

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const ESCAPED: Record<string, number> = { '"': 0x22, '\\': 0x5c, '/': 0x2f, b: 0x08, f: 0x0c, n: 0x0a, r: 0x0d, t: 0x09 };

/** Where the JSON string that opens at `at` ends: just after its closing quote. */
function stringEnd(text: string, at: number): number {
  let end = at;
  for (;;) {
    end = text.indexOf('"', end + 1);
    if (end < 0) throw new SyntaxError('Unterminated JSON text');
    let slashes = 0;
    while (text.charCodeAt(end - 1 - slashes) === BACKSLASH) slashes++;
    if (slashes % 2 === 0) return end + 1;
  }
}

/** Where the JSON value at `at` of an object's member ends. */
function valueEnd(text: string, at: number): number {
  const first = text[at];
  if (first === '"') return stringEnd(text, at);
  if (first !== '{' && first !== '[') {
    let end = at;
    while (end < text.length && text[end] !== ',' && text[end] !== '}') end++;
    return end;
  }
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text[i];
    if (c === '"') i = stringEnd(text, i) - 1;
    else if (c === '{' || c === '[') depth++;
    else if ((c === '}' || c === ']') && --depth === 0) return i + 1;
  }
  throw new SyntaxError('Unterminated JSON text');
}

/** The digest of the JSON string text[from, to) (its quotes left out) as its value would give, without making the value. */
function digestOfJsonString(text: string, from: number, to: number): TextDigest {
  const hash = new Hash53();
  let length = 0;
  for (let i = from; i < to; i++, length++) {
    let c = text.charCodeAt(i);
    if (c === BACKSLASH) {
      const e = text[++i];
      if (e === 'u') {
        c = parseInt(text.slice(i + 1, i + 5), 16);
        i += 4;
      } else c = ESCAPED[e];
    }
    hash.add(c);
  }
  return new TextDigest([length, hash.value()]);
}

/**
 * What keepCompared leaves of the field values in an item's JSON text, read
 * off the text: a long text is hashed where it stands, never made.
 */
export function comparedFromText(text: string): Json {
  const fieldData: Json = {};
  const open = text.indexOf(',"fieldData":{');
  if (open < 0) return keepCompared((JSON.parse(text) as { fieldData?: Json }).fieldData ?? {});
  let at = open + ',"fieldData":{'.length;
  if (text[at] === '}') return fieldData;
  for (;;) {
    const keyEnd = stringEnd(text, at);
    const key = JSON.parse(text.slice(at, keyEnd)) as string;
    const valueAt = keyEnd + 1;
    const end = valueEnd(text, valueAt);
    // A text shorter than LONG in JSON is shorter as a value too.
    const digest =
      text.charCodeAt(valueAt) === QUOTE && end - valueAt - 2 >= LONG && key !== 'name' && key !== 'slug'
        ? digestOfJsonString(text, valueAt + 1, end - 1)
        : null;
    const value = digest && digest.held[0] >= LONG ? digest : JSON.parse(text.slice(valueAt, end));
    // As JSON.parse makes it: a key "__proto__" is a value like any other.
    Object.defineProperty(fieldData, key, { value, enumerable: true, writable: true, configurable: true });
    if (text[end] === '}') return fieldData;
    at = end + 1;
  }
}
