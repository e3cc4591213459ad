import { describe, expect, it } from 'vitest';
import type { CmsItem } from '$lib/services/webflow';
import { PackedListing } from './packed-listing';
import type { SnapshotItem } from './snapshot-item';

const id = (n: number) => `i${String(n).padStart(5, '0')}`;
const row = (n: number, tag: string, note = ''): [string, CmsItem] => [
  `${tag}/s${n}`,
  { id: id(n), lastUpdated: '2026-01-01T00:00:00.000Z', fieldData: { slug: `s${n}`, note } },
];

/** The items of the listing's texts, each checked to be its text without the write stamps too. */
async function orderedItems(listing: PackedListing): Promise<SnapshotItem[]> {
  const items: SnapshotItem[] = [];
  for await (const { file, content } of listing.ordered()) {
    const item = JSON.parse(file) as SnapshotItem;
    expect(JSON.parse(content.join(''))).toEqual({ ...item, lastUpdated: undefined });
    items.push(item);
  }
  return items;
}

describe('PackedListing', () => {
  it('gives back, by id and then language, a listing that came in id order with stragglers and keys listed again', async () => {
    const listing = new PackedListing();
    // Pages of 100 in id order, past several runs' worth, in two languages.
    for (let at = 0; at < 2_600; at += 100) {
      await listing.add(Array.from({ length: 100 }, (_, i) => row(at + i, (at + i) % 2 === 0 ? 'en' : 'fr')));
    }
    // Then an id below those listed, and a key listed again with new values.
    await listing.add([row(-1, 'en'), row(1_500, 'en', 'again')]);
    const got = await orderedItems(listing);
    expect(got.map((item) => item.id)).toEqual([id(-1), ...Array.from({ length: 2_600 }, (_, n) => id(n))]);
    expect(got.find((item) => item.fieldData.slug === 's1500')).toMatchObject({ locale: 'en', fieldData: { note: 'again' } });
    const taken: string[] = [];
    for await (const [key] of listing.take('fr')) taken.push(key);
    expect(taken).toEqual(Array.from({ length: 1_300 }, (_, k) => `fr/s${2 * k + 1}`));
  });
});

describe('PackedListing out of id order', () => {
  it('gives back every language by id, across many batches and rows not packed yet, the last listed under a key', async () => {
    // A fixed shuffle of ids, listed in three languages a page of 100 at a time.
    const order = Array.from({ length: 1_200 }, (_, n) => (n * 7_919) % 1_200);
    const rows = order.flatMap((n) => ['fr', 'de', 'en'].map((tag) => row(n, tag)));
    const listing = new PackedListing();
    for (let at = 0; at < rows.length; at += 100) await listing.add(rows.slice(at, at + 100));
    await listing.add([row(600, 'de', 'again')]);
    const got = (await orderedItems(listing)).map((item) => `${item.id} ${item.locale}/${item.fieldData.slug} ${item.fieldData.note}`);
    const want = Array.from({ length: 1_200 }, (_, n) =>
      ['de', 'en', 'fr'].map((tag) => `${id(n)} ${tag}/s${n} ${n === 600 && tag === 'de' ? 'again' : ''}`),
    );
    expect(got).toEqual(want.flat());
    const taken: string[] = [];
    for await (const [key] of listing.take('de')) taken.push(key);
    expect(taken).toEqual(Array.from({ length: 1_200 }, (_, n) => `de/s${n}`));
    for await (const entry of listing.take('de')) throw new Error(`taken twice: ${entry[0]}`);
  });
});
