import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { languageContext, StorefrontClient, type CatalogueMapping } from './storefront';
import { loadFake, memoryStore, testKeys, testTransport } from '$support/test-support';
import { realClock, type Clock, type Transport } from './transport';

const TOKEN = '0123456789abcdef0123456789abcdef';
const LANGUAGES = ['EN', 'DE', 'FR', 'PT_BR', 'PT_PT', 'ZH_TW', 'ES', 'SR', 'ZH_CN', 'PT'];
let fake: any;
let shop: any;
let suffix: string;
const real = testTransport();

beforeAll(async () => {
  const dir = testKeys();
  const { StorefrontFake } = await loadFake('shopify/storefront.js');
  fake = new StorefrontFake();
  const base: string = await fake.listen(0, { cert: readFileSync(join(dir, 'localhost.pem')), key: readFileSync(join(dir, 'localhost.key')) });
  suffix = `.myshopify.localhost:${new URL(base).port}`;
});
afterAll(() => fake.close());

beforeEach(() => {
  fake.shops.clear();
  fake.faults = [];
  fake.resetCounters();
  shop = fake.addShop({ handle: 'test-store', token: TOKEN, languages: LANGUAGES, moneyFormat: '€{{amount_with_comma_separator}}', currency: 'EUR' });
  shop.generate({ seed: 3, products: 130, collections: 3, vendors: 2 });
});

const requests = () => fake.count('POST /api/:version/graphql.json');

function client(opts: { transport?: Transport; clock?: Clock; store?: string; settings?: ReturnType<typeof memoryStore> } = {}) {
  return new StorefrontClient({
    token: TOKEN,
    store: opts.store ?? 'test-store',
    settings: opts.settings ?? memoryStore(),
    transport: opts.transport ?? real,
    storeDomainSuffix: suffix,
    clock: opts.clock ?? realClock,
  });
}

// Metafields by their keys, so the Reference fragment goes with the query.
const mapping: CatalogueMapping = {
  product: { customFields: { material: { key: 'Material', namespace: 'custom', webflow: 'material', type: 'PlainText', isMetafield: true } } },
  collection: { customFields: { banner: { key: 'bannerImage', namespace: 'custom', webflow: 'banner', type: 'Image', isMetafield: true } } },
};

describe('StorefrontClient against the Storefront fake', () => {
  it('reads every product and collection in pages with queries the schema accepts', async () => {
    const c = client();
    const products = await c.getAllProducts(mapping, 'en');
    expect(products).toHaveLength(130);
    expect(requests()).toBe(2);
    const material = (products[0].metafields as { key: string; value: string }[])[0];
    expect(material.key).toBe('material');
    expect(await c.getAllProducts({}, 'de')).toHaveLength(130);
    expect(await c.getAllCollections(mapping, 'fr')).toHaveLength(3);
    expect(await c.getAllCollections({}, 'fr')).toHaveLength(3);
    const handle = products[5].handle;
    expect((await c.getAllProducts(mapping, 'en', undefined, { handle }))[0].id).toBe(products[5].id);
    expect((await c.getAllProducts({}, 'en', undefined, { id: products[6].id }))[0].handle).toBe(products[6].handle);
  });

  it('reads what changed since a start time, oldest change first', async () => {
    const all = [...shop.products.values()].sort((a: any, b: any) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt));
    const since = all[120].updatedAt;
    const changed = await client().getAllProducts({}, 'en', since);
    expect(changed.map((p) => p.id)).toEqual(all.slice(120).map((p: any) => p.id));
  });

  it.each([
    ['en', 'EN', undefined],
    ['de', 'DE', undefined],
    ['fr-ca', 'FR', 'CA'],
    ['pt-br', 'PT_BR', 'BR'],
    ['pt-pt', 'PT_PT', 'PT'],
    ['zh-hk', 'ZH_TW', 'HK'],
    ['zh-hant', 'ZH_TW', undefined],
    ['zh-hans', 'ZH_CN', undefined],
    ['es-419', 'ES', undefined],
    ['sr-latn', 'SR', undefined],
    ['pt-ao', 'PT', 'AO'],
  ])('reads %s in language %s, country %s', async (tag, language, country) => {
    expect(languageContext(tag)).toEqual(country ? { language, country } : { language });
    const contexts: unknown[] = [];
    const recording: Transport = async (url, init) => {
      const response = await real(url, init);
      contexts.push((await response.clone().json()).extensions?.context);
      return response;
    };
    const products = await client({ transport: recording }).getAllProducts({}, tag);
    expect(contexts[0]).toEqual({ language, country: country ?? 'US' });
    if (language === 'DE') expect(products[0].title).toMatch(/\[de\]$/);
  });

  it('refuses a language tag that is not one', () => {
    expect(() => languageContext('en) { shop { name } } #')).toThrow(/not a language tag/);
  });

  it('leaves out hidden products with their reason', async () => {
    const [first, second, third] = [...shop.products.values()];
    first.metafields.push({ namespace: 'seo', key: 'hidden', type: 'boolean', value: '1' });
    second.metafields.push({ namespace: 'sync', key: 'hidden', type: 'boolean', value: '1' });
    third.handle = 'untitled-draft!';
    const c = client();
    const products = await c.getAllProducts({}, 'en');
    expect(products.map((p) => p.id)).not.toContain(first.id);
    expect(products).toHaveLength(127);
    expect(c.productsSkipped['en|full']).toEqual([
      { slug: first.handle, name: first.title, reason: 'seo.hidden', handle: first.handle, id: first.id },
      { slug: second.handle, name: second.title, reason: 'sync.hidden', handle: second.handle, id: second.id },
      { slug: 'untitled-draft', name: third.title, reason: 'untitled', handle: 'untitled-draft!', id: third.id },
    ]);
    await c.getAllProducts({}, 'en', undefined, { id: first.id });
    expect(c.productsSkipped['en|one']).toEqual([
      { slug: first.handle, name: first.title, reason: 'seo.hidden', handle: first.handle, id: first.id },
    ]);
  });

  it('serves the same language from the cache within 15 minutes and not after', async () => {
    let now = 1_000_000;
    const clock: Clock = { ...realClock, now: () => now };
    const c = client({ clock });
    const read = await c.getAllProducts({}, 'en');
    expect(requests()).toBe(2);
    now += 899_999;
    expect(await c.getAllProducts({}, 'en')).toEqual(read);
    expect(requests()).toBe(2);
    now += 1;
    await c.getAllProducts({}, 'en');
    expect(requests()).toBe(4);
    now += 600_000;
    await c.getAllProducts({}, 'fr');
    now += 600_000;
    await c.getAllProducts({}, 'en');
    expect(requests()).toBe(6);
    c.deleteProductsCache();
    await c.getAllProducts({}, 'en');
    expect(requests()).toBe(8);
  });

  it('packs several pages together in the cache and serves them page by page, in order', async () => {
    shop.generate({ seed: 4, products: 570, collections: 0, vendors: 1 });
    for (const product of shop.products.values()) product.descriptionHtml = `<p>${'long text '.repeat(300)}</p>`;
    const c = client();
    const pages = async () => {
      const got: string[][] = [];
      await c.eachProductPage({}, 'en', undefined, undefined, async (nodes) => void got.push(nodes.map((n) => n.id)));
      return got;
    };
    const read = await pages();
    expect(read.map((page) => page.length)).toEqual([100, 100, 100, 100, 100, 100, 100]);
    expect(c.productsCache['en|full'].length).toBeLessThan(read.length);
    expect(await pages()).toEqual(read);
    expect(requests()).toBe(7);
  });

  it('never serves an empty read from the cache', async () => {
    const c = client();
    const since = '2100-01-01T00:00:00Z';
    expect(await c.getAllProducts({}, 'en', since)).toEqual([]);
    expect(await c.getAllProducts({}, 'en', since)).toEqual([]);
    expect(requests()).toBe(2);
  });

  it('sets up the money format and falls back to the stored one', async () => {
    const settings = memoryStore();
    const c = client({ settings });
    expect(await c.setupFormatter()).toBe('€{{amount_with_comma_separator}}');
    expect(settings.data.moneyFormat).toBe('€{{amount_with_comma_separator}}');
    expect(c.formatMoney('1234.5')).toBe('€1.234,50');
    fake.addFault({ status: 500, body: { errors: [{ message: 'Internal error' }] } });
    const again = client({ settings });
    expect(await again.setupFormatter()).toBe('€{{amount_with_comma_separator}}');
    fake.addFault({ status: 500, body: 'oops' });
    expect(await client().setupFormatter()).toBe('${{amount}}');
  });

  it.each([
    [{ data: null, errors: [{ message: 'Throttled' }, { message: 'Try later' }] }, 'Throttled; Try later'],
    [{ errors: { message: 'One error' } }, 'One error'],
    [{}, 'Shopify returned no data'],
  ])('fails on an answer without data: %j', async (body, message) => {
    fake.addFault({ status: 200, body });
    await expect(client().query('{ shop { name } }')).rejects.toThrow(message);
  });

  it('says Shopify refused the store for a wrong token', async () => {
    const c = new StorefrontClient({ token: 'wrong', store: 'test-store', settings: memoryStore(), transport: real, storeDomainSuffix: suffix });
    await expect(c.query('{ shop { name } }')).rejects.toThrow("Shopify refused the store's access (HTTP 401).");
  });

  it.each([
    [{ status: 502, body: '<html><body>Bad gateway</body></html>', headers: { 'content-type': 'text/html' } }, 'Shopify returned 502'],
    [{ status: 403, body: { errors: [{ message: 'Forbidden' }] } }, "Shopify refused the store's access (HTTP 403)."],
    [{ status: 500, body: {} }, 'Shopify returned 500'],
  ])('names the failure of an answer that is not data: %j', async (fault, message) => {
    fake.addFault(fault);
    await expect(client().query('{ shop { name } }')).rejects.toThrow(message);
  });

  it('refuses a store handle that is not a host label, without a request', async () => {
    await expect(client({ store: 'evil.example.com#' }).query('{ shop { name } }')).rejects.toThrow(/not a Shopify store handle/);
    expect(requests()).toBe(0);
  });

  it('sends a read again, once, when its connection drops before any answer', async () => {
    fake.addFault({ reset: true, times: 1, match: 'graphql' });
    const c = client();
    // The whole read: its first page's connection dropped, then 130 products in two pages.
    expect(await c.getAllProducts(mapping, 'en')).toHaveLength(130);
    expect(requests()).toBe(3);
    fake.addFault({ reset: true, times: 2, match: 'graphql' });
    await expect(client().query('query Shop { shop { name } }')).rejects.toThrow(TypeError);
    expect(requests()).toBe(5);
  });

  it('never sends a mutation again whose connection dropped', async () => {
    fake.addFault({ reset: true, times: 1, match: 'graphql' });
    await expect(client().query('mutation Cart { cartCreate { cart { id } } }')).rejects.toThrow(TypeError);
    expect(requests()).toBe(1);
  });

  it('gives up on a store that does not answer', async () => {
    fake.addFault({ hang: true });
    // The time limit fires at once instead of after 120 s.
    const clock: Clock = { ...realClock, after: (_ms, fn) => realClock.after(20, fn) };
    await expect(client({ clock }).query('{ shop { name } }')).rejects.toThrow("Shopify didn't answer in 120 seconds");
  });
});
