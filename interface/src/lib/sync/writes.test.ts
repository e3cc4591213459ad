import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { memoryStore, startFake, testTransport } from '$support/test-support';
import { realClock } from '$lib/services/transport';
import { WebflowClient, type CmsListing } from '$lib/services/webflow';
import { emptyCounts, SyncErrorList } from '$lib/reports/sync-report';
import {
  checkLiveSlugs,
  copiedSlug,
  createWithRecovery,
  deleteItems,
  removeOrphans,
  removeSlugCopies,
  writeBatch,
  type SyncLog,
  type WriteContext,
} from './writes';

const TOKEN = 'wf-writes-token';
const LIVE_CREATE = 'POST /v2/collections/:collection/items/live';
let fake: any;
let base: string;
let site: any;
let products: any;
const transport = testTransport();
// Retries of a rate limit wait no real time here.
const clock = { ...realClock, sleep: async () => {} };

beforeAll(async () => {
  ({ fake, base } = await startFake('webflow/server.js', 'WebflowFake'));
});
afterAll(() => fake.close());

const en = () => ({ tag: 'en', id: site.locales.primary.cmsLocaleId as string });
const fr = () => ({ tag: 'fr', id: site.locales.secondary[0].cmsLocaleId as string });

function recordingLog() {
  const records: { level: string; message: string }[] = [];
  const log: SyncLog = {
    debug: (message) => records.push({ level: 'debug', message }),
    info: (message) => records.push({ level: 'info', message }),
    warn: (message) => records.push({ level: 'warn', message }),
  };
  return { log, records };
}

let ctx: WriteContext;
let records: { level: string; message: string }[];

function context(over: Partial<WriteContext> = {}): WriteContext {
  const client = new WebflowClient({ token: TOKEN, siteId: site.id, fileKVStore: memoryStore(), transport, apiBase: base, clock });
  const made = recordingLog();
  records = made.records;
  return {
    client,
    errors: new SyncErrorList(),
    log: made.log,
    localeIds: [en().id, fr().id],
    mode: 'full',
    trigger: 'manual',
    oneProduct: false,
    startIds: new Set(),
    ...over,
  };
}

beforeEach(() => {
  fake.reset();
  fake.faults = [];
  fake.resetCounters();
  fake.addToken(TOKEN);
  site = fake.addSite({ locales: [{ tag: 'en' }, { tag: 'fr' }], published: true });
  products = fake.addCollection(site.id, {
    displayName: 'Products',
    fields: [{ displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } }],
  });
  products.unpublishedStructure = false;
  ctx = context();
});

const item = (i: number, price: unknown = i) => ({ name: `Shirt ${i}`, slug: `shirt-${i}`, price });
const describeItem = (data: Record<string, unknown>) => ({ slug: String(data.slug), name: String(data.name) });
const createOp = (counts = emptyCounts()) => ({
  entity: 'product' as const,
  operation: 'create' as const,
  locale: 'en',
  counts,
  describe: describeItem,
});
const bulkCreate = (part: readonly Record<string, unknown>[]) => ctx.client.bulkCreateCollectionItems(products.id, en().id, false, false, part);
const liveItems = () => [...products.items.values()].filter((i: any) => i.variants.get(en().id).live);

describe('writeBatch', () => {
  it('finds one bad item in 100 in 7 splits, writes 99 and records 1 with its own reference', async () => {
    const items = Array.from({ length: 100 }, (_, i) => item(i, i === 0 ? 'oops' : i));
    const counts = emptyCounts();
    const answered: unknown[] = [];
    const written = await writeBatch(ctx, createOp(counts), items, bulkCreate, (a) => answered.push(...a));
    expect(written).toHaveLength(99);
    expect(answered).toHaveLength(99);
    expect(counts).toMatchObject({ created: 99, failed: 1 });
    expect(fake.count(LIVE_CREATE)).toBe(1 + 2 * 7);
    expect(ctx.errors.kept).toHaveLength(1);
    expect(ctx.errors.kept[0]).toMatchObject({ code: 'webflow_fetch', httpStatus: 400, itemRef: { slug: 'shirt-0', name: 'Shirt 0' } });
    expect(records.filter((r) => r.message === 'Created 1 product')).not.toHaveLength(0);
  });

  it('stops splitting a batch that is refused whole after 16 splits', async () => {
    const items = Array.from({ length: 100 }, (_, i) => item(i, 'oops'));
    const counts = emptyCounts();
    expect(await writeBatch(ctx, createOp(counts), items, bulkCreate)).toEqual([]);
    expect(fake.count(LIVE_CREATE)).toBe(1 + 2 * 16);
    expect(counts).toMatchObject({ created: 0, failed: 100 });
    const batches = ctx.errors.kept.filter((e) => /\(batch of \d+: shirt-\d+/.test(e.message));
    expect(batches.length).toBeGreaterThan(0);
    expect(ctx.errors.kept.length).toBe(17);
  });

  it.each([
    [429, 6, 'webflow_rate_limited'],
    [503, 1, 'webflow_fetch'],
  ])('does not split a %i', async (status, requests, code) => {
    fake.addFault({ route: LIVE_CREATE, status, times: 10, headers: { 'retry-after': '1' } });
    const items = Array.from({ length: 12 }, (_, i) => item(i));
    const counts = emptyCounts();
    await writeBatch(ctx, createOp(counts), items, bulkCreate);
    expect(fake.count(LIVE_CREATE)).toBe(requests);
    expect(counts.failed).toBe(12);
    expect(ctx.errors.kept).toHaveLength(1);
    expect(ctx.errors.kept[0].code).toBe(code);
    expect(ctx.errors.kept[0].message).toMatch(/\(batch of 12: shirt-0, shirt-1, .*shirt-9, …\)$/);
  });
});

describe('live slugs', () => {
  it('takes a deleted but still live holder off the live site before creating its slug', async () => {
    const old = fake.seedItem(products.id, { x: { name: 'Old', slug: 'shirt', price: 1 } });
    await ctx.client.bulkDeleteCollectionItems(products.id, [{ id: old, cmsLocaleIds: [en().id, fr().id] }]);
    const check = await checkLiveSlugs(ctx, 'product', products.id, en(), [{ name: 'Shirt', slug: 'shirt', price: 2 }], {}, new Set());
    expect(check.residues).toEqual([old]);
    expect(check.create).toHaveLength(1);
    expect(records).toContainEqual({
      level: 'info',
      message: 'Took 1 product off the live site, published with its draft gone, to free its slug: shirt',
    });
    const made = await createWithRecovery(ctx, 'product', products.id, en(), {}, check.held, check.create);
    expect(made.items.map((i: any) => i.fieldData.slug)).toEqual(['shirt']);
  });

  it('rewrites in the second language the item created in the first', async () => {
    const itemSet: CmsListing = {};
    const made = await createWithRecovery(ctx, 'product', products.id, en(), itemSet, new Map(), [item(1)]);
    const created = made.items[0] as any;
    itemSet['en/shirt-1'] = { id: created.id, lastUpdated: '', fieldData: created.fieldData };
    const check = await checkLiveSlugs(ctx, 'product', products.id, fr(), [item(1, 3)], itemSet, new Set());
    expect(check.update).toEqual([{ item: item(1, 3), id: created.id }]);
    expect(check.create).toEqual([]);
    // An item read at the start of the run is not taken over.
    const started = context({ startIds: new Set([created.id]) });
    expect((await checkLiveSlugs(started, 'product', products.id, fr(), [item(1)], itemSet, new Set())).create).toHaveLength(1);
  });

  it("rewrites the item that holds the slug with this item's own Shopify id, whichever run made it", async () => {
    fake.addField(products, { displayName: 'Shopify ID', type: 'PlainText' });
    const other = fake.seedItem(products.id, { x: { name: 'Shirt', slug: 'shirt', 'shopify-id': 'gid://shopify/Product/1' } });
    fake.seedItem(products.id, { x: { name: 'Coat', slug: 'coat', 'shopify-id': 'gid://shopify/Product/2' } });
    const wanted = [
      { name: 'Shirt', slug: 'shirt', 'shopify-id': 'gid://shopify/Product/1' },
      { name: 'Coat', slug: 'coat', 'shopify-id': 'gid://shopify/Product/3' },
    ];
    const check = await checkLiveSlugs(ctx, 'product', products.id, en(), wanted, {}, new Set(), 'shopify-id');
    expect(check.update).toEqual([{ item: wanted[0], id: other }]);
    expect([check.create, check.residues]).toEqual([[wanted[1]], []]);
  });

  it('counts a timed-out create found live as created', async () => {
    const check = await checkLiveSlugs(ctx, 'product', products.id, en(), [item(1), item(2)], {}, new Set());
    fake.addFault({ route: LIVE_CREATE, dropAfterApply: true });
    const made = await createWithRecovery(ctx, 'product', products.id, en(), {}, check.held, check.create);
    const ids = liveItems()
      .map((i: any) => i.id)
      .sort();
    expect(made.items.map((i: any) => i.id).sort()).toEqual(ids);
    expect(made.items.map((i: any) => i.fieldData.slug)).toEqual(['shirt-1', 'shirt-2']);
    expect(records.at(-1)?.message).toMatch(
      /^Webflow made 2 products without answering \(Could not reach Webflow: .*\): found on the live site, counted as created$/,
    );
    // Without a slug check there is nothing to compare with: the failure stands.
    fake.addFault({ route: LIVE_CREATE, dropAfterApply: true });
    await expect(createWithRecovery(ctx, 'product', products.id, en(), {}, null, [item(3)])).rejects.toThrow(/Could not reach/);
  });

  it('removes the copy Webflow made under a suffixed slug and records the conflict', async () => {
    expect(copiedSlug('shirt-1a2b3', new Set(['shirt']))).toBe('shirt');
    expect(copiedSlug('shirt', new Set(['shirt']))).toBeUndefined();
    expect(copiedSlug('shirt-XY', new Set(['shirt']))).toBeUndefined();
    fake.seedItem(products.id, { x: { name: 'Draft', slug: 'shirt', price: 1 } }, { live: false, isDraft: true });
    const wanted = [{ name: 'Shirt', slug: 'shirt', price: 2 }];
    const counts = emptyCounts();
    const itemSet: CmsListing = {};
    const created: any[] = [];
    await writeBatch(ctx, createOp(counts), wanted, bulkCreate, (a) => created.push(...a));
    const copy = created[0];
    expect(copy.fieldData.slug).toMatch(/^shirt-[a-z0-9]{5}$/);
    itemSet[`en/${copy.fieldData.slug}`] = { id: copy.id, lastUpdated: '', fieldData: copy.fieldData };
    await removeSlugCopies(ctx, 'product', products.id, en(), wanted, created, itemSet, counts);
    expect(counts).toMatchObject({ created: 0, failed: 1 });
    expect(itemSet).toEqual({});
    expect(products.items.has(copy.id)).toBe(false);
    expect(ctx.errors.kept).toHaveLength(1);
    expect(ctx.errors.kept[0]).toMatchObject({
      code: 'webflow_slug_conflict',
      operation: 'create',
      itemRef: { slug: 'shirt', name: 'Shirt', webflowId: copy.id },
      message: `"shirt" is still taken by another item in Webflow, so this product wasn't created: it would have been a copy at "${copy.fieldData.slug}". Publish the Webflow site, or change the item that holds the slug, then sync again.`,
    });
  });
});

describe('orphans', () => {
  it('removes an orphan in one language and leaves it in the other', async () => {
    const id = fake.seedItem(products.id, { x: { name: 'Gone', slug: 'gone', price: 1 } });
    const itemSet = await ctx.client.getAllCollectionItems(products.id);
    const counts = emptyCounts();
    await removeOrphans(ctx, 'product', products.id, fr(), [id], itemSet, counts);
    expect(counts).toMatchObject({ deleted: 1, failed: 0 });
    expect(records.at(-1)?.message).toBe('Removed from the CMS, no longer synced from Shopify: 1 product: Gone (gone)');
    const after = await ctx.client.getAllCollectionItems(products.id);
    expect(Object.keys(after)).toEqual(['en/gone']);
    expect(products.items.get(id).variants.get(en().id).live).not.toBeNull();
  });

  it('leaves orphans alone in incremental and one-product runs', async () => {
    const id = fake.seedItem(products.id, { x: { name: 'Gone', slug: 'gone', price: 1 } });
    const incremental = context({ mode: 'incremental' });
    await removeOrphans(incremental, 'product', products.id, en(), [id], {}, emptyCounts());
    expect(records).toEqual([{ level: 'warn', message: 'Skipping 1 product deletion(s): only a full sync removes items' }]);
    await removeOrphans(context({ oneProduct: true }), 'product', products.id, en(), [id], {}, emptyCounts());
    expect(fake.count('DELETE /v2/collections/:collection/items/live')).toBe(0);
  });

  it('counts a 404 on deleting one item as deleted', async () => {
    await expect(deleteItems(ctx.client, products.id, [{ id: 'f'.repeat(24) }])).resolves.toBeUndefined();
    await expect(deleteItems(ctx.client, products.id, [{ id: 'f'.repeat(24) }, { id: 'e'.repeat(24) }])).rejects.toThrow();
  });
});
