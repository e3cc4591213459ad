import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { memoryStore } from '$support/test-support';
import type { WebflowClient } from '$lib/services/webflow';
import { SiteSyncModel, NOT_FOUND_NAME } from './model.svelte';
import { installDomParser, seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';

await installDomParser();

let fakes: Fakes;
let native: FakeNative;
let t: TestSite;
let shown: { kind: string; title: string; description?: string; duration?: number }[];

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  t = seedSite(fakes);
  shown = [];
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

const recorder =
  (kind: string) =>
  (title: string, o: { description?: string; duration?: number } = {}) => {
    shown.push({ kind, title, description: o.description, duration: o.duration });
    return 0;
  };

function model(deps: Partial<ConstructorParameters<typeof SiteSyncModel>[0]> = {}) {
  const m = new SiteSyncModel({
    storefrontFor: () => t.shopify(),
    notices: { success: recorder('success'), warning: recorder('warning'), error: recorder('error') },
    ...deps,
  });
  m.setStorefront('token', 'run-store.myshopify.com');
  m.setProjectName('Test site');
  return m;
}

const settled = () => new Promise((r) => setTimeout(r, 50));

describe('binding', () => {
  it('a site without chosen collections lists them and forces the next run full', async () => {
    delete t.store.data.collection_settings;
    const m = model();
    await m.init(t.webflow());
    expect(m.completeSettings).toBe(false);
    expect(m.processing).toBe(false);
    expect(m.collections.map((c) => c.displayName).sort()).toEqual(['Collections', 'Products', 'Vendors']);
    expect(t.store.data.forceImportNext).toBe(true);
  });

  it('a site with all three chosen reads its field settings back without waiting', async () => {
    const m = model();
    await m.init(t.webflow());
    expect(m.completeSettings).toBe(true);
    expect(m.collections).toEqual([]);
    await vi.waitFor(() => expect(m.fieldSettings).not.toBeNull());
    expect(m.imageFields).toEqual({ image: true, url: false });
    expect(m.imageMode).toBe('image');
    expect(t.store.data.image_mode).toBe('image');
  });

  it('a failed listing sets the problem and ends the binding', async () => {
    delete t.store.data.collection_settings;
    fakes.webflow.addFault({ route: 'GET /v2/sites/:site/collections', status: 500, body: { message: 'down' }, times: 10 });
    const m = model();
    await m.init(t.webflow());
    expect(m.problem).not.toBeNull();
    expect(m.processing).toBe(false);
    expect(t.store.data.forceImportNext).toBeUndefined();
  });

  it('an answer for a site no longer bound is dropped', async () => {
    const other = memoryStore({});
    const first = {
      ...t.webflow(),
      fileKVStore: other,
      listCollections: async () => [{ id: 'x', displayName: 'Stale' }],
    } as unknown as WebflowClient;
    const m = model();
    const pending = m.init(first);
    const second = t.webflow();
    await m.init(second);
    await pending;
    expect(m.wfSite).toBe(second);
    expect(m.collections).toEqual([]);
    expect(m.completeSettings).toBe(true);
    expect(other.data.forceImportNext).toBeUndefined();
  });
});

describe('choosing collections', () => {
  it('a product collection without Price gives its problems and stores nothing', async () => {
    const bare = fakes.webflow.addCollection(t.site.id, { displayName: 'Bare', fields: [{ displayName: 'Shopify ID', type: 'PlainText' }] });
    delete t.store.data.collection_settings;
    const m = model();
    await m.init(t.webflow());
    const before = structuredClone(t.store.data);
    const problems = await m.saveMapping({ product: bare.id, collection: t.cols.collection.id, vendor: t.cols.vendor.id });
    expect(problems?.product.some((p) => p.includes('Price'))).toBe(true);
    expect(problems?.vendor).toEqual([]);
    expect(t.store.data).toEqual(before);
    expect(m.completeSettings).toBe(false);
  });

  it('saving again keeps the extra keys of unchanged entries and resets changed ones', async () => {
    const ids = { product: t.cols.product.id, collection: t.cols.collection.id, vendor: t.cols.vendor.id };
    t.store.data.collection_settings = {
      product: { id: ids.product, mapping: { a: 1 } },
      collection: { id: ids.collection, x: 2 },
      vendor: { id: ids.vendor, y: 3 },
    };
    const other = fakes.webflow.addCollection(t.site.id, { displayName: 'Brands' });
    const m = model();
    await m.init(t.webflow());
    await m.loadCollections();
    expect(await m.saveMapping(ids)).toBeNull();
    // The products' Vendor field now points at the new vendor collection.
    t.cols.product.fields.find((f: { displayName: string }) => f.displayName === 'Vendor').validations.collectionId = other.id;
    expect(await m.saveMapping({ ...ids, vendor: other.id })).toBeNull();
    expect(t.store.data.collection_settings).toEqual({
      product: { id: ids.product, mapping: { a: 1 } },
      collection: { id: ids.collection, x: 2 },
      vendor: { id: other.id },
    });
    expect(t.store.data.forceImportNext).toBe(true);
    expect(m.completeSettings).toBe(true);
    expect(m.fieldSettings).not.toBeNull();
    expect(await m.mappingNames()).toEqual({ product: 'Products', collection: 'Collections', vendor: 'Brands' });
  });

  it('names a collection deleted in Webflow "Not found in Webflow"', async () => {
    t.store.data.collection_settings = { product: { id: t.cols.product.id }, collection: { id: t.cols.collection.id }, vendor: { id: 'gone' } };
    const m = model();
    await m.init(t.webflow());
    expect(await m.mappingNames()).toEqual({ product: 'Products', collection: 'Collections', vendor: NOT_FOUND_NAME });
  });
});

describe('runs', () => {
  it('a full sync empties both catalogue caches, keeps the report and tells the count', async () => {
    const m = model();
    await m.init(t.webflow());
    m.storefront!.collectionsCache = { stale: [] };
    m.storefront!.productsCache = { stale: [] };
    const report = await m.sync();
    expect(report?.outcome).toBe('success');
    expect(m.lastReport).toBe(report);
    expect(m.storefront!.collectionsCache.stale).toBeUndefined();
    expect(m.storefront!.productsCache.stale).toBeUndefined();
    expect(m.process).not.toBe('');
    expect(shown).toEqual([
      { kind: 'success', title: expect.stringMatching(/^Synced \d+ items across 2 languages$/), description: undefined, duration: 6000 },
    ]);
    expect(m.syncing || m.processing).toBe(false);
    await m.sync('incremental');
    expect(shown[1].title).toBe('Already up to date');
  });

  it('a one-product sync while a sync runs is refused; afterwards it reports the product', async () => {
    const m = model();
    await m.init(t.webflow());
    await settled();
    const full = m.sync();
    expect(m.syncing).toBe(true);
    expect(await m.syncOne({ handle: 'anything' })).toBeNull();
    await full;
    const handle = [...t.shop.products.values()][0].handle as string;
    const one = await m.syncOne({ handle });
    expect(one?.outcome).toBe('success');
    expect(m.lastReport).not.toBe(one);
    expect(shown.at(-1)?.title).toBe(`${handle} is already up to date`);
  });

  it.each([
    {
      outcome: 'completed_with_errors',
      errors: ['Bad price', 'x'],
      full: ['warning', 'Completed with 2 errors', 'Bad price'],
      one: ['warning', 'p synced with 2 errors', 'Bad price'],
    },
    {
      outcome: 'completed_with_errors',
      errors: ['Bad price'],
      truncated: 54,
      full: ['warning', 'Completed with 55 errors', 'Bad price'],
      one: ['warning', 'p synced with 55 errors', 'Bad price'],
    },
    { outcome: 'failed', errors: ['No token'], full: ['error', 'Sync failed', 'No token'], one: ['error', "Couldn't sync p", 'No token'] },
    { outcome: 'failed', errors: [], full: ['error', 'Sync failed', 'Sync failed'], one: ['error', "Couldn't sync p", undefined] },
    { throws: 'boom', full: ['error', 'Sync failed', 'boom'], one: ['error', "Couldn't sync p", 'boom'] },
    { throws: '', full: ['error', 'Sync failed', 'Failed to Sync'], one: ['error', "Couldn't sync p", ''] },
  ])('notices of $outcome $throws', async ({ outcome, errors, truncated, throws, full, one }) => {
    const run = async () => {
      if (throws !== undefined) throw new Error(throws);
      return { outcome, errors: errors!.map((message) => ({ message })), errorsTruncated: truncated ?? 0, totals: {}, locales: [] } as never;
    };
    const m = model({ run });
    await m.init(t.webflow());
    await m.sync();
    await m.syncOne({ handle: 'p' });
    expect(shown.map((x) => [x.kind, x.title, x.description])).toEqual([full, one]);
    expect(shown.every((x) => x.duration === 12_000)).toBe(true);
    expect(m.syncing).toBe(false);
  });

  it.each([
    { product: { created: 1, updated: 0 }, vendor: 1, languages: 2, text: 'Created in 2 languages, with its vendor.' },
    { product: { created: 0, updated: 1 }, vendor: 0, languages: 1, text: 'Updated in 1 language.' },
  ])('a one-product sync says $text', async ({ product, vendor, languages, text }) => {
    const c = (x: object) => ({ created: 0, updated: 0, deleted: 0, skipped: 0, failed: 0, ...x });
    const run = async () =>
      ({
        outcome: 'success',
        errors: [],
        locales: Array(languages).fill({}),
        totals: { product: c(product), vendor: c({ created: vendor }), collection: c({}) },
      }) as never;
    const m = model({ run });
    await m.init(t.webflow());
    await m.syncOne({ id: 'gid://shopify/Product/42' });
    expect(shown).toEqual([{ kind: 'success', title: 'Synced #42', description: text, duration: 6000 }]);
  });
});

describe('the site described', () => {
  it.each([
    ['linen-shop', 'https://127.0.0.1:47414/designer/linen-shop'],
    ['Linen Shop', null],
    ['x/../y', null],
  ])('short name %j gives the Designer address %j', async (shortName, address) => {
    t.site.shortName = shortName;
    const m = model();
    await m.init(t.webflow());
    expect(await m.designerUrl()).toBe(address);
  });

  it('the Designer address of a site no longer bound is dropped', async () => {
    const m = model();
    await m.init(t.webflow());
    const asked = m.designerUrl();
    await m.init(t.webflow());
    expect(await asked).toBeNull();
  });

  it('tells the scripts the short name, domains, languages and chosen collections', async () => {
    t.site.customDomains = [{ id: 'd1', url: 'shop.example.com', lastPublished: null }];
    t.store.data.collection_settings = { product: { id: t.cols.product.id }, collection: { id: t.cols.collection.id }, vendor: { id: 'gone' } };
    t.store.data.image_mode = 'image';
    const m = model();
    await m.init(t.webflow());
    expect(await m.scriptSite()).toEqual({
      shortName: t.site.shortName,
      customDomains: ['shop.example.com'],
      languages: ['en', 'fr'],
      collections: { product: { name: 'Products', slug: t.cols.product.slug }, collection: { name: 'Collections', slug: t.cols.collection.slug } },
      imageMode: 'image',
    });
  });
});

describe('creating collections', () => {
  it("fails with the plan's first issue and creates nothing", async () => {
    delete t.store.data.collection_settings;
    const m = model();
    await m.init(t.webflow());
    const before = m.collections.length;
    await expect(m.createCollections({ product: 'Items', collection: 'Items', vendor: 'Brands' }, 'url')).rejects.toThrow(
      'Each type needs its own collection',
    );
    expect((await m.loadCollections()).length).toBe(before);
    expect(t.store.data.image_mode).toBeUndefined();
  });

  it('creates them, stores the image mode and lists the site again', async () => {
    delete t.store.data.collection_settings;
    const m = model();
    await m.init(t.webflow());
    const progress: string[] = [];
    const result = await m.createCollections({ product: 'Items', collection: 'Groups', vendor: 'Brands' }, 'url', (p) =>
      progress.push(`${p.kind} ${p.state}`),
    );
    expect(Object.keys(result.ids).sort()).toEqual(['collection', 'product', 'vendor']);
    expect(progress).toContain('product done');
    expect(t.store.data.image_mode).toBe('url');
    expect(m.imageMode).toBe('url');
    expect(m.collections.map((c) => c.displayName)).toEqual(expect.arrayContaining(['Items', 'Groups', 'Brands']));
  });
});
