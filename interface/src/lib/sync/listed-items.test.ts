import { describe, expect, it, vi } from 'vitest';
import type { CmsItem, CmsListing } from '$lib/services/webflow';
import { TextDigest } from './compared-values';
import { ListedItems } from './listed-items';

const item = (id: string, fieldData: Record<string, unknown>): CmsItem => ({ id, lastUpdated: '2026-01-01T00:00:00.000Z', fieldData });
const long = 'x'.repeat(300);

describe('ListedItems', () => {
  it("gives a language's pass its items as listed, the last listed under a key, and lets go of them", async () => {
    const listed = new ListedItems(false);
    await listed.add([
      ['en/tee', item('a', { slug: 'tee', body: long })],
      ['fr/tee', item('a', { slug: 'tee', body: 'court' })],
    ]);
    // A later page lists the key again, and one the set no longer holds by that id.
    await listed.add([
      ['en/tee', item('a', { slug: 'tee', body: 'new' })],
      ['en/mug', item('b', { slug: 'mug', body: 'mug' })],
    ]);
    const set: CmsListing = { 'en/tee': item('a', { slug: 'tee' }), 'en/mug': item('c', { slug: 'mug' }), 'fr/tee': item('a', { slug: 'tee' }) };
    await listed.takeInto(set, 'en');
    expect(set['en/tee'].fieldData).toEqual({ slug: 'tee', body: 'new' });
    expect(set['en/mug']).toEqual(item('c', { slug: 'mug' }));
    expect(set['fr/tee'].fieldData).toEqual({ slug: 'tee' });
    await listed.takeInto(set, 'en');
    expect(set['en/tee'].fieldData).toEqual({ slug: 'tee', body: 'new' });
  });

  it('keeps a long text as its digest once taken', async () => {
    const listed = new ListedItems(false);
    await listed.add([['en/tee', item('a', { slug: 'tee', body: long })]]);
    const set: CmsListing = { 'en/tee': item('a', { slug: 'tee' }) };
    await listed.takeInto(set, 'en');
    expect(set['en/tee'].fieldData.body).toBeInstanceOf(TextDigest);
    expect((set['en/tee'].fieldData.body as TextDigest).equals(long)).toBe(true);
  });

  it('keeps every value as listed for a backup, then gives each pass its items as it compares them', async () => {
    const listed = new ListedItems(true);
    await listed.add([
      ['en/tee', item('a', { slug: 'tee', body: long })],
      ['fr/tee', item('a', { slug: 'tee', body: 'court' })],
    ]);
    const whole: unknown[] = [];
    for await (const { file } of listed.whole.ordered()) whole.push(JSON.parse(file));
    expect(whole).toEqual([
      { id: 'a', locale: 'en', fieldData: { slug: 'tee', body: long }, lastUpdated: '2026-01-01T00:00:00.000Z' },
      { id: 'a', locale: 'fr', fieldData: { slug: 'tee', body: 'court' }, lastUpdated: '2026-01-01T00:00:00.000Z' },
    ]);
    const set: CmsListing = { 'en/tee': item('a', { slug: 'tee' }), 'fr/tee': item('a', { slug: 'tee' }) };
    await listed.takeInto(set, 'en');
    expect((set['en/tee'].fieldData.body as TextDigest).equals(long)).toBe(true);
    await listed.takeInto(set, 'fr');
    expect(set['fr/tee'].fieldData).toEqual({ slug: 'tee', body: 'court' });
    expect(() => new ListedItems(false).whole).toThrow();
  });

  it('fails the page it could not pack, and every later one', async () => {
    const listed = new ListedItems(true);
    // Enough to fill a run of ids, which the listing packs at once.
    const page = Array.from({ length: 1_000 }, (_, i): [string, CmsItem] => [`en/p${i}`, item(`p${i}`, { slug: `p${i}` })]);
    vi.stubGlobal('CompressionStream', function () {
      throw new Error('No room to pack it');
    });
    try {
      await expect(listed.add(page)).rejects.toThrow('No room to pack it');
    } finally {
      vi.unstubAllGlobals();
    }
    await expect(listed.add(page)).rejects.toThrow('No room to pack it');
  });
});
