import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { heldSlugOf, latinSlug, noSlugsHeld, resolveSlugs, slugCandidates, suffixedSlug, withSuffix, type HeldSlugs } from './slugs';

const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');

/** What the CMS holds: slug -> the Shopify id its item stores. */
function held(items: Record<string, string>): HeldSlugs {
  const h = noSlugsHeld();
  for (const [slug, id] of Object.entries(items)) {
    h.bySlug.set(slug, id);
    if (id) h.byShopifyId.set(id, slug);
  }
  return h;
}

describe('latinSlug', () => {
  it.each([
    ['café-noir', 'cafe-noir'],
    ['Summer Sale!--', 'summersale'],
    ['tee-', 'tee'],
    ['ｔシャツ-2', 't-2'],
    ['アロハ-シャツ-2', '2'],
    ['قميص-كتان', ''],
    ['Ⅻ-crème', 'xii-creme'],
  ])('%s gives "%s"', (handle, slug) => {
    expect(latinSlug(handle)).toBe(slug);
  });
});

describe('resolveSlugs', () => {
  const rows: {
    name: string;
    items: [string, string][];
    cms?: Record<string, string>;
    hold?: boolean;
    gone?: string[];
    want: Record<string, string>;
    displaced?: Record<string, string>;
  }[] = [
    {
      name: 'handles in other scripts get the kind and a hash of the handle',
      items: [
        ['قميص-كتان', 'gid:1'],
        ['リネンシャツ', 'gid:2'],
      ],
      want: { 'قميص-كتان': `product-${sha('قميص-كتان').slice(0, 8)}`, リネンシャツ: `product-${sha('リネンシャツ').slice(0, 8)}` },
    },
    {
      name: 'café-noir beside caf-noir, nothing in the CMS: each its own',
      items: [
        ['café-noir', 'gid:1'],
        ['caf-noir', 'gid:2'],
      ],
      want: { 'café-noir': 'cafe-noir', 'caf-noir': 'caf-noir' },
    },
    {
      name: 'two handles that clean alike: the first in code-unit order keeps the plain slug',
      items: [
        ['café-noir', 'gid:1'],
        ['cafe-noir', 'gid:2'],
      ],
      want: { 'cafe-noir': 'cafe-noir', 'café-noir': `cafe-noir-${sha('café-noir').slice(0, 6)}` },
    },
    {
      name: 'the handle with an item keeps the plain slug',
      items: [
        ['café-noir', 'gid:1'],
        ['cafe-noir', 'gid:2'],
      ],
      cms: { 'cafe-noir': 'gid:1' },
      want: { 'café-noir': 'cafe-noir', 'cafe-noir': `cafe-noir-${sha('cafe-noir').slice(0, 6)}` },
    },
    {
      name: 'an item made under the earlier rule keeps its slug; the handle that now wants it is suffixed',
      items: [
        ['café-noir', 'gid:1'],
        ['caf-noir', 'gid:2'],
      ],
      cms: { 'caf-noir': 'gid:1' },
      want: { 'café-noir': 'caf-noir', 'caf-noir': `caf-noir-${sha('caf-noir').slice(0, 6)}` },
    },
    {
      name: 'an item without a Shopify id is found by the earlier rule',
      items: [['été-lin', 'gid:1']],
      cms: { 't-lin': '' },
      want: { 'été-lin': 't-lin' },
    },
    {
      name: 'a suffixed item moves back to its plain slug once no item holds that',
      items: [['café-noir', 'gid:1']],
      cms: { [`cafe-noir-${sha('café-noir').slice(0, 6)}`]: 'gid:1' },
      hold: true,
      want: { 'café-noir': 'cafe-noir' },
    },
    {
      name: 'and stays suffixed while an item of a product Shopify still has holds it',
      items: [['café-noir', 'gid:1']],
      cms: { [`cafe-noir-${sha('café-noir').slice(0, 6)}`]: 'gid:1', 'cafe-noir': 'gid:2' },
      want: { 'café-noir': `cafe-noir-${sha('café-noir').slice(0, 6)}` },
    },
    {
      name: 'and takes it from an item whose product is gone, which moves aside',
      items: [['café-noir', 'gid:1']],
      cms: { [`cafe-noir-${sha('café-noir').slice(0, 6)}`]: 'gid:1', 'cafe-noir': 'gid:2' },
      gone: ['gid:2'],
      want: { 'café-noir': 'cafe-noir' },
      displaced: { 'cafe-noir': 'gid:2' },
    },
    {
      name: 'a handle changed in Shopify: the slug follows it',
      items: [['linen-shirt-2', 'gid:1']],
      cms: { 'linen-shirt': 'gid:1' },
      want: { 'linen-shirt-2': 'linen-shirt-2' },
    },
    {
      name: 'an item no read handle claims holds its slug in a run that leaves it in place',
      items: [['shirt', 'gid:2']],
      cms: { shirt: 'gid:1' },
      hold: true,
      want: { shirt: `shirt-${sha('shirt').slice(0, 6)}` },
    },
    {
      name: 'unless its product is gone: the new product takes the slug, the old item moves aside',
      items: [['shirt', 'gid:2']],
      cms: { shirt: 'gid:1' },
      hold: true,
      gone: ['gid:1'],
      want: { shirt: 'shirt' },
      displaced: { shirt: 'gid:1' },
    },
    {
      name: 'and not in a run that removes it: the new product may take its place',
      items: [['shirt', 'gid:2']],
      cms: { shirt: 'gid:1' },
      want: { shirt: 'shirt' },
    },
  ];
  it.each(rows)('$name', async ({ items, cms, hold, gone, want, displaced }) => {
    const h = held(cms ?? {});
    const asked: string[][] = [];
    const check = async (ids: readonly string[]) => (asked.push([...ids]), new Set((gone ?? []).filter((id) => ids.includes(id))));
    const slugs = await resolveSlugs(
      'product',
      items.map(([handle, id]) => ({ handle, id })),
      h,
      hold ?? false,
      check,
    );
    expect(Object.fromEntries(slugs)).toEqual(want);
    expect(Object.fromEntries(h.displaced)).toEqual(displaced ?? {});
    // Shopify is asked only of items that hold a slug some item of the read wants.
    for (const ids of asked) for (const id of ids) expect(Object.values(cms ?? {})).toContain(id);
  });

  it('cuts a long slug at a character so that its suffix fits in 256, with no hyphen at the cut', async () => {
    const handle = `${'x'.repeat(248)}-é`;
    const slug = await suffixedSlug('product', handle);
    expect(slug).toBe(`${'x'.repeat(248)}-${sha(handle).slice(0, 6)}`);
    expect(withSuffix('ab'.repeat(200), 'abcdef')).toHaveLength(256);
    expect(withSuffix('😀'.repeat(200), 'abcdef')).toBe(`${'😀'.repeat(124)}-abcdef`);
  });

  it('gives the same slugs in any order of the read', async () => {
    const items = ['café-noir', 'cafe-noir', 'caf-noir', 'ラテ'].map((handle, i) => ({ handle, id: `gid:${i}` }));
    const forward = await resolveSlugs('collection', items, noSlugsHeld(), false);
    const backward = await resolveSlugs('collection', [...items].reverse(), noSlugsHeld(), false);
    expect(Object.fromEntries(backward)).toEqual(Object.fromEntries(forward));
    expect(forward.get('ラテ')).toBe(`collection-${sha('ラテ').slice(0, 8)}`);
  });
});

describe('finding an item of a handle outside the read', () => {
  it('by its Shopify id first, then by the slugs its handle may have', async () => {
    const cms = held({ 'caf-noir': 'gid:1', 't-lin': '' });
    expect(await slugCandidates('product', { handle: 'café-noir', id: 'gid:1' }, cms)).toEqual([
      'caf-noir',
      'cafe-noir',
      `cafe-noir-${sha('café-noir').slice(0, 6)}`,
    ]);
    expect(await heldSlugOf('product', { handle: 'café-noir', id: 'gid:1' }, cms)).toBe('caf-noir');
    expect(await heldSlugOf('collection', { handle: 'été-lin', id: 'gid:9' }, cms)).toBe('t-lin');
    expect(await heldSlugOf('product', { handle: 'caf-noir', id: 'gid:2' }, cms)).toBeUndefined();
  });
});
