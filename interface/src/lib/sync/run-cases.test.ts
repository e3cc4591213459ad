// Whole runs against the Webflow and Storefront fakes, one row per way a
// merchant's catalogue really behaves, each judged by what the CMS holds after.
import { createHash } from 'node:crypto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { installDomParser, seedSite, startFakes, type Fakes, type SeedOptions, type TestSite } from '$support/test-site';
import { listBackups } from '$lib/reports/backups';
import { readRunLog } from '$lib/reports/run-log';
import { SiteSyncModel } from './model.svelte';
import type { SyncReport } from '$lib/reports/sync-report';
import { runSync, type RunOptions } from './run';

await installDomParser();

/** What these tests read and change of the fake shop's collections. */
interface ShopCollection {
  id: string;
  handle: string;
  title: string;
  translations: Record<string, { handle?: string; title?: string; descriptionHtml?: string }>;
}

/** What these tests read and change of the fake shop's products. */
interface ShopProduct extends ShopCollection {
  updatedAt: string;
  vendor: string;
  descriptionHtml: string;
  images: unknown[];
  seo: { title: string | null; description: string | null };
  collections: string[];
  metafields: { namespace: string; key: string; type: string; value: string }[];
}

let fakes: Fakes;
let native: FakeNative;

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

const WRITES = /^(POST|PATCH|DELETE) /;
const writeCount = () =>
  Object.entries(fakes.webflow.counters as Record<string, number>)
    .filter(([route]) => WRITES.test(route))
    .reduce((sum, [, n]) => sum + n, 0);

const now = () => new Date().toISOString();
const sha = (text: string) => createHash('sha256').update(text, 'utf8').digest('hex');
const products = (t: TestSite): ShopProduct[] => [...t.shop.products.values()];
const frHandle = (p: ShopCollection) => p.translations?.FR?.handle ?? p.handle;
const frTitle = (p: ShopCollection) => p.translations?.FR?.title ?? p.title;
const messages = async (t: TestSite, report: SyncReport) => (await readRunLog(t.site.id, report.runId)).map((r) => r.msg);
const errorSlugs = (report: SyncReport) => report.errors.map((e) => [e.locale, e.operation, e.itemRef?.slug]);

/** A field added to a collection that the site has published since. */
function addField(t: TestSite, kind: 'product' | 'collection', field: Record<string, unknown>): void {
  fakes.webflow.addField(t.cols[kind], field);
  t.cols[kind].unpublishedStructure = false;
}

/** Between runs: what the merchant does in Shopify or in the app, and what the test looks at. */
type Step = RunOptions | ((t: TestSite, reports: SyncReport[]) => unknown);

interface Row {
  fault: string;
  seed?: SeedOptions;
  arrange?: (t: TestSite) => void;
  steps: Step[];
  check: (t: TestSite, reports: SyncReport[]) => unknown;
}

const edit =
  (pick: (t: TestSite) => ShopProduct, change: (p: ShopProduct, t: TestSite) => void): Step =>
  (t) => {
    const p = pick(t);
    change(p, t);
    p.updatedAt = now();
  };

/** The first product refers to the second through a "Related" field. */
function relateFirstTwo(t: TestSite): void {
  addField(t, 'product', { displayName: 'Related', type: 'Reference', metadata: { collectionId: t.cols.product.id } });
  const [a, b] = products(t);
  a.metafields.push({ namespace: 'custom', key: 'related', type: 'product_reference', value: b.id });
}

/** Once the first refers to the second in the CMS, the second is hidden in Shopify. */
const hideRelated: Step = (t) => {
  const [a, b] = products(t);
  expect(t.live('product')[`en/${a.handle}`].related).toBe(t.live('product')[`en/${b.handle}`].id);
  b.metafields.push({ namespace: 'seo', key: 'hidden', type: 'boolean', value: '1' });
};

const rows: Row[] = [
  {
    fault: 'a translated handle: three full runs keep one item per product and collection, in both languages',
    arrange(t) {
      for (const p of products(t).slice(0, 3)) p.translations.FR.handle = `fr-${p.handle}`;
      const [collection] = [...t.shop.collections.values()] as ShopCollection[];
      collection.translations.FR.handle = `fr-${collection.handle}`;
      // Every product is in that collection, so each French product refers to it by its French handle.
      for (const p of products(t)) if (!p.collections.includes(collection.id)) p.collections.push(collection.id);
    },
    steps: [{}, {}, () => fakes.webflow.resetCounters(), {}],
    check(t, reports) {
      expect(reports.map((r) => r.outcome)).toEqual(['success', 'success', 'success']);
      expect(t.itemCount('product')).toBe(t.shop.products.size);
      expect(t.itemCount('collection')).toBe(t.shop.collections.size);
      const live = t.live('product');
      const cols = t.live('collection');
      for (const c of t.shop.collections.values() as Iterable<ShopCollection>) {
        expect(cols[`fr/${frHandle(c)}`].id).toBe(cols[`en/${c.handle}`].id);
      }
      const itemOf = (gid: string) => cols[`en/${t.shop.collections.get(gid).handle}`].id;
      for (const p of products(t)) {
        const [en, fr] = [live[`en/${p.handle}`], live[`fr/${frHandle(p)}`]];
        expect(fr.id).toBe(en.id);
        expect([en.name, fr.name]).toEqual([p.title, frTitle(p)]);
        const wanted = p.collections.map(itemOf).sort();
        expect([[...en.collections].sort(), [...fr.collections].sort()]).toEqual([wanted, wanted]);
      }
      // The third run finds everything as it is: nothing written, the site read once.
      expect(writeCount()).toBe(0);
      expect(fakes.webflow.count('GET /v2/sites/:site')).toBe(1);
    },
  },
  {
    fault: 'a description, image, vendor and SEO text cleared in Shopify are cleared in Webflow',
    arrange(t) {
      addField(t, 'product', { displayName: 'SEO Description', type: 'PlainText' });
      products(t)[0].seo = { title: null, description: 'Made by hand in Lyon' };
    },
    steps: [
      {},
      (t) => {
        const p = products(t)[0];
        expect(t.live('product')[`en/${p.handle}`]).toMatchObject({
          'seo-description': 'Made by hand in Lyon',
          image: { fileId: expect.any(String) },
        });
      },
      edit(
        (t) => products(t)[0],
        (p) => {
          p.descriptionHtml = '';
          delete p.translations.FR.descriptionHtml;
          p.images = [];
          p.vendor = '';
          p.seo = { title: null, description: null };
        },
      ),
      { mode: 'incremental' },
    ],
    check(t, reports) {
      const p = products(t)[0];
      const live = t.live('product');
      for (const tag of ['en', 'fr']) {
        expect(live[`${tag}/${p.handle}`]).toMatchObject({ description: '', image: null, 'image-alt': '', vendor: null, 'seo-description': '' });
      }
      // The one item in two languages, nothing else.
      expect(reports[1].totals.product).toMatchObject({ updated: 2, created: 0, failed: 0 });
    },
  },
  {
    fault: 'a product whose referenced product was removed writes its other changes on the next incremental run',
    arrange: relateFirstTwo,
    // The first run makes b after reading a; the second finds it.
    steps: [
      {},
      {},
      hideRelated,
      {},
      edit(
        (t) => products(t)[0],
        (a) => (a.title = 'Linen Shirt, renamed'),
      ),
      { mode: 'incremental' },
    ],
    async check(t, reports) {
      const [a, b] = products(t);
      const live = t.live('product');
      expect(Object.keys(live).filter((k) => k.endsWith(`/${b.handle}`))).toEqual([]);
      expect(reports[3].outcome).toBe('success');
      expect(live[`en/${a.handle}`]).toMatchObject({ name: 'Linen Shirt, renamed', related: null });
      expect(await messages(t, reports[3])).toContain(
        `Product Linen Shirt, renamed: "Related" refers to ${b.handle}, which is not in the CMS: the reference is left out`,
      );
    },
  },
  {
    fault: 'one item Webflow refuses for ever: one full auto turn, then incremental ones, and one backup',
    steps: [
      {},
      edit(
        (t) => products(t)[0],
        (p) => (p.title = 'Long '.repeat(60)),
      ),
      (t) => t.store.set('forceImportNext', true),
      { mode: 'incremental', trigger: 'auto' },
      { mode: 'incremental', trigger: 'auto' },
      { mode: 'incremental', trigger: 'auto' },
    ],
    async check(t, [clean, ...turns]) {
      const p = products(t)[0];
      expect(clean.outcome).toBe('success');
      expect(turns.map((r) => r.mode)).toEqual(['full', 'incremental', 'incremental']);
      for (const turn of turns) expect(errorSlugs(turn)).toEqual([['en', 'update', p.handle]]);
      expect(t.store.data.forceImportNext).toBe(false);
      expect((await listBackups(t.site.id)).map((b) => b.runId)).toEqual([turns[0].runId, clean.runId]);
      // The refused title is not written; the item keeps what it had.
      expect(t.live('product')[`en/${p.handle}`].name).not.toBe(p.title);
    },
  },
  {
    fault: 'a product refused from the very first run: later auto runs stay incremental, read it again, and make it once it is mended',
    arrange(t) {
      products(t)[0].title = 'Long '.repeat(60);
    },
    steps: [
      {},
      { mode: 'incremental', trigger: 'auto' },
      { mode: 'incremental', trigger: 'auto' },
      // Mended in Shopify long ago, as far as a read of what changed can tell.
      (t) => (products(t)[0].title = 'Linen Shirt'),
      { mode: 'incremental', trigger: 'auto' },
    ],
    check(t, [first, ...turns]) {
      const p = products(t)[0];
      expect(first.mode).toBe('full');
      expect(turns.map((r) => r.mode)).toEqual(['incremental', 'incremental', 'incremental']);
      for (const r of [first, turns[0], turns[1]]) expect(errorSlugs(r)).toEqual([['en', 'create', p.handle]]);
      expect(turns[2].outcome).toBe('success');
      expect(turns[2].totals.product.created).toBe(1);
      expect(t.itemCount('product')).toBe(t.shop.products.size);
      expect(t.live('product')[`en/${p.handle}`].name).toBe('Linen Shirt');
      expect((t.store.data.syncState as { refusedProducts: unknown }).refusedProducts).toEqual([]);
    },
  },
  {
    fault: 'a product whose referenced product this full run removes lets go of it in the same run',
    arrange: relateFirstTwo,
    steps: [
      {},
      {},
      hideRelated,
      {},
      (t) => {
        const [a, b] = products(t);
        const live = t.live('product');
        expect(Object.keys(live).filter((k) => k.endsWith(`/${b.handle}`))).toEqual([]);
        for (const tag of ['en', 'fr']) expect(live[`${tag}/${a.handle}`].related).toBeNull();
        fakes.webflow.resetCounters();
      },
      {},
    ],
    check(_t, reports) {
      expect(reports.map((r) => r.outcome)).toEqual(['success', 'success', 'success', 'success']);
      expect(reports[2].totals.product.deleted).toBe(2);
      // Cleared once: the next run finds nothing to write.
      expect(writeCount()).toBe(0);
    },
  },
  {
    fault: 'an auto run the mode rule turns full writes but removes nothing',
    steps: [
      {},
      (t) => {
        t.shop.products.delete(products(t)[0].id);
        return t.store.set('forceImportNext', true);
      },
      { mode: 'incremental', trigger: 'auto' },
      (t) => expect(t.itemCount('product')).toBe(t.shop.products.size + 1),
      {},
    ],
    async check(t, [, auto, manual]) {
      expect(auto.mode).toBe('full');
      expect(auto.totals.product.deleted + auto.totals.collection.deleted + auto.totals.vendor.deleted).toBe(0);
      expect(await messages(t, auto)).toContain('Skipping 1 product deletion(s): auto-sync never removes items, Sync now does');
      // Sync now removes it, in both languages.
      expect(manual.totals.product.deleted).toBe(2);
      expect(t.itemCount('product')).toBe(t.shop.products.size);
    },
  },
  {
    fault: 'an incremental run counts as deletions only what its read says is gone',
    steps: [
      {},
      (t) => {
        const [hidden, deleted] = products(t);
        hidden.metafields.push({ namespace: 'sync', key: 'hidden', type: 'boolean', value: '1' });
        hidden.updatedAt = now();
        // Gone from Shopify: a read of what changed cannot see it.
        t.shop.products.delete(deleted.id);
      },
      { mode: 'incremental' },
    ],
    async check(t, [, one]) {
      expect(one.mode).toBe('incremental');
      // The hidden product, in each language; the deleted one waits for a full sync.
      expect((await messages(t, one)).filter((m) => m.startsWith('Skipping'))).toEqual([
        'Skipping 1 product deletion(s): only a full sync removes items',
        'Skipping 1 product deletion(s): only a full sync removes items',
      ]);
      expect(one.totals.product.deleted + one.totals.collection.deleted + one.totals.vendor.deleted).toBe(0);
      expect(t.itemCount('product')).toBe(t.shop.products.size + 1);
    },
  },
  {
    fault: 'a product whose create fails in the primary language is not made from the second; the next run makes it',
    arrange(t) {
      products(t)[0].title = 'Long '.repeat(60);
    },
    steps: [
      {},
      (t, [first]) => {
        const p = products(t)[0];
        expect(errorSlugs(first)).toEqual([['en', 'create', p.handle]]);
        expect(Object.values(t.live('product')).map((item: { name: string }) => item.name)).not.toContain(frTitle(p));
        expect(t.itemCount('product')).toBe(t.shop.products.size - 1);
      },
      edit(
        (t) => products(t)[0],
        (p) => (p.title = 'Linen Shirt'),
      ),
      {},
    ],
    check(t, reports) {
      const p = products(t)[0];
      const live = t.live('product');
      expect(reports[1].outcome).toBe('success');
      expect([live[`en/${p.handle}`].name, live[`fr/${p.handle}`].name]).toEqual(['Linen Shirt', frTitle(p)]);
      expect(live[`fr/${p.handle}`].id).toBe(live[`en/${p.handle}`].id);
    },
  },
  {
    fault: 'vendor names outside the slug letters, and two names that give one slug',
    arrange(t) {
      const [a, b, c] = products(t);
      [a.vendor, b.vendor, c.vendor] = ['Σπίτι', 'ACME', 'Acme'];
    },
    steps: [{}, () => fakes.webflow.resetCounters(), {}],
    check(t, reports) {
      expect(reports.map((r) => r.outcome)).toEqual(['success', 'success']);
      const vendors = t.live('vendor');
      const slugs = { Σπίτι: `vendor-${sha('Σπίτι').slice(0, 8)}`, ACME: 'acme', Acme: `acme-${sha('Acme').slice(0, 6)}` };
      const live = t.live('product');
      for (const [name, slug] of Object.entries(slugs)) {
        for (const tag of ['en', 'fr']) expect(vendors[`${tag}/${slug}`]).toMatchObject({ name });
        const p = products(t).find((x) => x.vendor === name)!;
        expect(live[`en/${p.handle}`].vendor).toBe(vendors[`en/${slug}`].id);
        expect(live[`fr/${p.handle}`].vendor).toBe(vendors[`en/${slug}`].id);
      }
      // The same slugs the next run: nothing to write.
      expect(writeCount()).toBe(0);
    },
  },
  {
    fault: 'handles in Arabic and Japanese, and café-noir beside caf-noir where café-noir has an item from before',
    arrange(t) {
      const [ar, ja, cafe, caf] = products(t);
      [ar.handle, ja.handle, cafe.handle, caf.handle] = ['قميص-كتان', 'リネンシャツ', 'café-noir', 'caf-noir'];
      const [summer] = [...t.shop.collections.values()] as ShopCollection[];
      summer.handle = 'été-lin';
      // Made before accents were reduced: café-noir's item at "caf-noir", the collection's at "t-lin" with no Shopify id.
      fakes.webflow.seedItem(t.cols.product.id, { x: { name: cafe.title, slug: 'caf-noir', 'shopify-id': cafe.id } });
      fakes.webflow.seedItem(t.cols.collection.id, { x: { name: summer.title, slug: 't-lin' } });
    },
    steps: [{}, () => fakes.webflow.resetCounters(), {}],
    check(t, reports) {
      expect(reports.map((r) => [r.outcome, r.errors.length])).toEqual([
        ['success', 0],
        ['success', 0],
      ]);
      const [ar, ja, cafe, caf] = products(t);
      const slugs = new Map<ShopProduct, string>([
        [ar, `product-${sha('قميص-كتان').slice(0, 8)}`],
        [ja, `product-${sha('リネンシャツ').slice(0, 8)}`],
        [cafe, 'caf-noir'],
        [caf, `caf-noir-${sha('caf-noir').slice(0, 6)}`],
      ]);
      for (const p of products(t).slice(4)) slugs.set(p, p.handle);
      const live = t.live('product');
      const cols = t.live('collection');
      expect(t.itemCount('product')).toBe(t.shop.products.size);
      expect(t.itemCount('collection')).toBe(t.shop.collections.size);
      for (const [p, slug] of slugs) {
        for (const tag of ['en', 'fr'])
          expect(live[`${tag}/${slug}`]).toMatchObject({ name: tag === 'en' ? p.title : frTitle(p), 'shopify-id': p.id });
        const wanted = p.collections
          .map((gid: string) => Object.values(cols).find((c: { id: string; 'shopify-id'?: string }) => c['shopify-id'] === gid)!.id)
          .sort();
        expect([...live[`en/${slug}`].collections].sort()).toEqual(wanted);
      }
      const summer = [...t.shop.collections.values()][0] as ShopCollection;
      expect(cols['en/t-lin']).toMatchObject({ name: summer.title, 'shopify-id': summer.id });
      // The second run finds everything where the first put it.
      expect(writeCount()).toBe(0);
    },
  },
  {
    fault: "a vendor collection the products' Vendor field does not refer to is not saved",
    steps: [
      async (t) => {
        const brands = fakes.webflow.addCollection(t.site.id, { displayName: 'Brands', createdOn: '2020-01-01T00:00:00.000Z' });
        brands.unpublishedStructure = false;
        const before = structuredClone(t.store.data);
        const model = new SiteSyncModel({ storefrontFor: () => t.shopify() });
        model.setStorefront('token', 'run-store.myshopify.com');
        await model.init(t.webflow());
        const problems = await model.saveMapping({ product: t.cols.product.id, collection: t.cols.collection.id, vendor: brands.id });
        expect(problems).toEqual({ product: ['Its Vendor field refers to another collection.'], collection: [], vendor: [] });
        expect(t.store.data.collection_settings).toEqual(before.collection_settings);
      },
      {},
    ],
    check(t, [report]) {
      // The run syncs into the collections still chosen.
      expect(report.outcome).toBe('success');
      expect(t.itemCount('vendor')).toBeGreaterThan(0);
    },
  },
  {
    fault: 'Shopify answering 502 with an HTML page',
    arrange() {
      fakes.storefront.addFault({
        route: 'POST /api/:version/graphql.json',
        status: 502,
        body: '<html><body><h1>502 Bad Gateway</h1></body></html>',
        headers: { 'content-type': 'text/html' },
        times: 10,
      });
    },
    steps: [{}],
    check(t, [report]) {
      expect(report.outcome).toBe('completed_with_errors');
      expect(report.errors.map((e) => [e.locale, e.message])).toEqual([
        ['en', 'Shopify returned 502'],
        ['fr', 'Shopify returned 502'],
      ]);
      expect(t.itemCount('product')).toBe(0);
    },
  },
  {
    fault: 'a language tag Shopify cannot take as it stands (es-419)',
    seed: { languages: ['EN', 'ES'], tags: ['en', 'es-419'] },
    steps: [{}],
    check(t, [report]) {
      expect(report.outcome).toBe('success');
      const live = t.live('product');
      for (const p of products(t)) {
        expect(live[`es-419/${p.handle}`]).toMatchObject({ id: live[`en/${p.handle}`].id, name: p.translations.ES.title });
      }
    },
  },
];

describe('whole runs against the fakes', () => {
  // Each row is several whole runs: a loaded machine needs more than the default time.
  it.each(rows)('$fault', async ({ seed, arrange, steps, check }) => {
    const t = seedSite(fakes, seed);
    arrange?.(t);
    const reports: SyncReport[] = [];
    for (const step of steps) {
      if (typeof step === 'function') await step(t, reports);
      else reports.push(await runSync(t.webflow(), t.shopify(), { siteName: 'Test site', ...step }));
    }
    await check(t, reports);
  });
});
