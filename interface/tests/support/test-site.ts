// What the run tests and the benchmark share: a Webflow site with its three
// collections on the Webflow fake, a seeded store on the Storefront fake, the
// clients of both, and readers of what the Webflow fake holds.
import { StorefrontClient } from '$lib/services/storefront';
import { memoryStore, startFake, testTransport } from './test-support';
import { realClock, type Clock } from '$lib/services/transport';
import { WebflowClient } from '$lib/services/webflow';

type Any = any;

// The catalogue's descriptions are cleaned through a DOMParser, which Node lacks.
type Jsdom = { JSDOM: new (html: string) => { window: { DOMParser: typeof DOMParser } } };
export async function installDomParser(): Promise<void> {
  if (globalThis.DOMParser) return;
  const { JSDOM } = (await import('jsdom' as string)) as Jsdom;
  globalThis.DOMParser = new JSDOM('').window.DOMParser;
}

export const WF_TOKEN = 'wf-run-token';
const SF_TOKEN = 'sf-run-token';
const STORE = 'run-store';
/** Before the site's publish, so the collections are live. */
const LONG_AGO = '2020-01-01T00:00:00.000Z';

export interface Fakes {
  webflow: Any;
  storefront: Any;
  apiBase: string;
  suffix: string;
  close(): Promise<void>;
}

export async function startFakes(): Promise<Fakes> {
  const wf = await startFake('webflow/server.js', 'WebflowFake');
  const sf = await startFake('shopify/storefront.js', 'StorefrontFake');
  return {
    webflow: wf.fake,
    storefront: sf.fake,
    apiBase: wf.base,
    suffix: `.myshopify.localhost:${new URL(sf.base).port}`,
    async close() {
      await wf.fake.close();
      await sf.fake.close();
    },
  };
}

export interface SeedOptions {
  languages?: string[];
  /** The Webflow site's language tags, when they are not the store's languages in lower case. */
  tags?: string[];
  products?: number;
  collections?: number;
  vendors?: number;
  seed?: number;
}

export interface TestSite {
  site: Any;
  shop: Any;
  cols: { vendor: Any; collection: Any; product: Any };
  store: ReturnType<typeof memoryStore>;
  /** `apiBase` spelt another way gives a client with a pacer of its own, as another app's. */
  webflow(clock?: Clock, apiBase?: string): WebflowClient;
  shopify(): StorefrontClient;
  /** Live field data the fake holds: "<tag>/<slug>" -> field data. */
  live(kind: 'vendor' | 'collection' | 'product'): Record<string, Any>;
  /** Every item of the collection, staged or live, once each. */
  itemCount(kind: 'vendor' | 'collection' | 'product'): number;
  tags: string[];
}

const noWait: Clock = { ...realClock, sleep: async () => {} };

export function seedSite(fakes: Fakes, options: SeedOptions = {}): TestSite {
  const languages = options.languages ?? ['EN', 'FR'];
  const tags = options.tags ?? languages.map((l) => l.toLowerCase());
  const { webflow: wf, storefront: sf } = fakes;
  wf.reset();
  wf.faults = [];
  wf.resetCounters();
  wf.addToken(WF_TOKEN, { rateLimit: 100_000 });
  sf.shops.clear();
  sf.faults = [];
  sf.resetCounters();
  const shop = sf.addShop({ handle: STORE, token: SF_TOKEN, languages });
  shop.generate({ seed: options.seed ?? 7, products: options.products ?? 6, collections: options.collections ?? 2, vendors: options.vendors ?? 2 });
  return addWebflowSite(fakes, shop, tags);
}

/** One more Webflow site of the same token, for the store `seedSite` made. */
export function addWebflowSite(fakes: Fakes, shop: Any, tags: string[]): TestSite {
  const wf = fakes.webflow;
  const site = wf.addSite({ locales: tags.map((tag) => ({ tag })), published: true });
  const vendor = wf.addCollection(site.id, { displayName: 'Vendors', createdOn: LONG_AGO });
  const collection = wf.addCollection(site.id, {
    displayName: 'Collections',
    createdOn: LONG_AGO,
    fields: [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Image Alt', type: 'PlainText' },
      { displayName: 'SEO Title', type: 'PlainText' },
      { displayName: 'Note', type: 'PlainText' },
    ],
  });
  const product = wf.addCollection(site.id, {
    displayName: 'Products',
    createdOn: LONG_AGO,
    fields: [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Image Alt', type: 'PlainText' },
      { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Price Formatted', type: 'PlainText' },
      { displayName: 'Compare At Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Compare At Price Formatted', type: 'PlainText' },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendor.id } },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collection.id } },
      { displayName: 'Material', type: 'PlainText' },
      { displayName: 'Care Note', type: 'PlainText' },
    ],
  });
  for (const c of [vendor, collection, product]) c.unpublishedStructure = false;
  const store = memoryStore({
    collection_settings: { vendor: { id: vendor.id }, collection: { id: collection.id }, product: { id: product.id } },
  });
  const cols = { vendor, collection, product };
  const transport = testTransport();
  const tagOf = new Map([site.locales.primary, ...site.locales.secondary].map((l: Any) => [l.cmsLocaleId, l.tag]));
  return {
    site,
    shop,
    cols,
    store,
    tags,
    webflow: (clock = noWait, apiBase = fakes.apiBase) =>
      new WebflowClient({ token: WF_TOKEN, siteId: site.id, fileKVStore: store, transport, apiBase, clock }),
    shopify: () => new StorefrontClient({ token: SF_TOKEN, store: STORE, settings: memoryStore(), transport, storeDomainSuffix: fakes.suffix }),
    live(kind) {
      const out: Record<string, Any> = {};
      for (const item of cols[kind].items.values()) {
        for (const [loc, variant] of item.variants) {
          if (variant.live) out[`${tagOf.get(loc)}/${variant.live.fieldData.slug}`] = { id: item.id, ...variant.live.fieldData };
        }
      }
      return out;
    },
    itemCount: (kind) => cols[kind].items.size,
  };
}

/** Products the store carries, in the fake's words: "<tag>/<handle>" -> title. */
export function catalogueTitles(t: TestSite): Record<string, string> {
  const out: Record<string, string> = {};
  for (const p of t.shop.products.values()) {
    t.tags.forEach((tag, i) => {
      const lang = t.shop.languages[i];
      out[`${tag}/${p.handle}`] = p.translations?.[lang]?.title ?? p.title;
    });
  }
  return out;
}

/** The history screen's access to one site's CMS, made from its client. */
