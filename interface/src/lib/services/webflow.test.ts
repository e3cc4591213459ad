import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { WebflowApiError } from './errors';
import { loadFake, memoryStore, testKeys, testTransport } from '$support/test-support';
import { publishTargetFor, publishTargets, WebflowClient, type WebflowSite } from './webflow';
import { realClock, type Clock } from './transport';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const TOKEN = 'wf-client-token';
let fake: any;
let base: string;

beforeAll(async () => {
  const dir = testKeys();
  const { WebflowFake } = await loadFake('webflow/server.js');
  fake = new WebflowFake();
  base = await fake.listen(0, { cert: readFileSync(join(dir, 'localhost.pem')), key: readFileSync(join(dir, 'localhost.key')) });
});
afterAll(() => fake.close());

let site: any;
let products: any;
const transport = testTransport();
const client = (clock: Clock = realClock, random = Math.random, token = TOKEN) =>
  new WebflowClient({ token, siteId: site.id, fileKVStore: memoryStore(), transport, apiBase: base, clock, random });

beforeEach(() => {
  fake.reset();
  fake.faults = [];
  fake.resetCounters();
  fake.addToken(TOKEN);
  site = fake.addSite({
    shortName: 'demo-site',
    locales: [{ tag: 'en' }, { tag: 'fr' }, { tag: 'de', enabled: false }],
    customDomains: ['www.demo.test'],
    published: true,
  });
  products = fake.addCollection(site.id, { displayName: 'Products', fields: [{ displayName: 'Shopify ID', type: 'PlainText' }] });
  products.unpublishedStructure = false;
});

const [en, fr] = [() => site.locales.primary.cmsLocaleId, () => site.locales.secondary[0].cmsLocaleId];

describe('WebflowClient against the Webflow fake', () => {
  it('keeps the primary and the enabled languages only', async () => {
    expect(await client().getLanguages()).toEqual([
      { id: en(), tag: 'en', enabled: true },
      { id: fr(), tag: 'fr', enabled: true },
    ]);
  });

  it('lists 200 items of one language in three pages, keyed by language and slug', async () => {
    const only = fake.addSite({ locales: [{ tag: 'en' }] });
    const c = fake.addCollection(only.id, { displayName: 'Vendors' });
    for (let i = 0; i < 200; i++) fake.seedItem(c.id, { x: { name: `V ${i}`, slug: `v-${i}` } });
    const one = new WebflowClient({ token: TOKEN, siteId: only.id, fileKVStore: memoryStore(), transport, apiBase: base });
    const progress: number[] = [];
    const listing = await one.getAllCollectionItems(c.id, (n) => progress.push(n));
    expect(Object.keys(listing)).toHaveLength(200);
    expect(listing['en/v-7'].fieldData.name).toBe('V 7');
    expect(progress).toEqual([100, 200, 200]);
    expect(fake.count('GET /v2/collections/:collection/items')).toBe(3);
  });

  it('lists every language and strips the Shopify gid', async () => {
    fake.seedItem(products.id, {
      [en()]: { name: 'Tee', slug: 'tee', 'shopify-id': 'gid://shopify/Product/42' },
      [fr()]: { name: 'T-shirt', slug: 'tee-fr', 'shopify-id': 'gid://shopify/Product/42' },
    });
    const listing = await client().getAllCollectionItems(products.id);
    expect(Object.keys(listing).sort()).toEqual(['en/tee', 'fr/tee-fr']);
    expect(listing['fr/tee-fr']).toMatchObject({ shopify_id: '42', fieldData: { name: 'T-shirt' } });
    expect(listing['en/tee'].id).toBe(listing['fr/tee-fr'].id);
    expect(listing['en/tee'].lastUpdated).not.toBe('');
    expect(listing['en/tee'].isDraft).toBeUndefined();
  });

  it('updates never-published items through the staged items and publishes them', async () => {
    const id = fake.seedItem(products.id, { x: { name: 'Old', slug: 'old' } }, { live: false });
    const c = client();
    const answer = await c.bulkUpdateCollectionItems(products.id, [{ id, cmsLocaleId: en(), fieldData: { name: 'New' } }]);
    expect(answer).toMatchObject({ items: [{ id }] });
    expect(fake.count('PATCH /v2/collections/:collection/items/live')).toBe(1);
    expect(fake.count('PATCH /v2/collections/:collection/items')).toBe(1);
    expect(fake.count('POST /v2/collections/:collection/items/publish')).toBe(1);
    const holders = await c.liveSlugHolders(products.id, en(), ['old'], 1);
    expect(holders).toEqual(new Map([['old', id]]));
  });

  it('paces itself inside the rate limit of the fake: it waits instead of meeting 429s', async () => {
    // A token of its own: its pacer has heard nothing from earlier tests.
    fake.addToken('wf-paced-token', { rateLimit: 3 });
    // Waits move the clock the fake reads instead of taking real time.
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const waits: number[] = [];
      const clock: Clock = {
        now: () => Date.now(),
        sleep: async (ms) => {
          waits.push(ms);
          vi.setSystemTime(Date.now() + ms);
        },
        after: realClock.after,
      };
      const c = client(clock, () => 0.9999, 'wf-paced-token');
      for (let i = 0; i < 7; i++) expect(await c.listCollections()).toHaveLength(1);
      expect(waits.length).toBeGreaterThan(0);
      expect(fake.count('GET /v2/sites/:site/collections')).toBe(7);
    } finally {
      vi.useRealTimers();
    }
  });

  it('remembers slug lookups, misses included, until the cache is cleared', async () => {
    const id = fake.seedItem(products.id, { x: { name: 'Tee', slug: 'tee' } });
    const c = client();
    c.clearCache();
    expect(await c.getCollectionItemBySlug(products.id, 'tee-', en())).toMatchObject({ id });
    expect(await c.getCollectionItemBySlug(products.id, 'nope', en())).toBeNull();
    expect(await c.getCollectionItemBySlug(products.id, 'tee', en())).toMatchObject({ id });
    expect(await c.getCollectionItemBySlug(products.id, 'nope', en())).toBeNull();
    expect(fake.count('GET /beta/collections/:collection/items')).toBe(2);
    c.clearCache();
    await c.getLanguages();
    c.primeSlugIndex(products.id, await c.getAllCollectionItems(products.id));
    expect(await c.getCollectionItemBySlug(products.id, 'tee', fr())).toMatchObject({ id });
    expect(fake.count('GET /beta/collections/:collection/items')).toBe(2);
  });

  it('pages the live items when that costs fewer requests than one per slug', async () => {
    for (let i = 0; i < 3; i++) fake.seedItem(products.id, { x: { name: `P ${i}`, slug: `p-${i}` } });
    const c = client();
    const holders = await c.liveSlugHolders(products.id, en(), ['p-0', 'p-1'], 3);
    expect([...holders.keys()].sort()).toEqual(['p-0', 'p-1', 'p-2']);
    expect(fake.count('GET /v2/collections/:collection/items/live')).toBe(1);
  });

  it('makes, finds and tells apart items', async () => {
    const c = client();
    const id = await c.createItemAs(products.id, en(), { fieldData: { name: 'Cap', slug: 'cap' } });
    expect(await c.stagedItem(products.id, id)).toMatchObject({ id, fieldData: { slug: 'cap' } });
    expect(await c.stagedItem(products.id, 'ffffffffffffffffffffffff')).toBeNull();
    await c.updateItemAs(products.id, en(), id, { fieldData: { name: 'Cap 2' } });
    await expect(c.getCollectionSchema('missing/../x')).rejects.toMatchObject({ status: 404, path: '/collections/missing%2F..%2Fx' });
    expect(await c.hasCmsScopes()).toBe(true);
  });

  it('fails with a 401 for a token Webflow does not know', async () => {
    const c = new WebflowClient({ token: 'unknown', siteId: site.id, fileKVStore: memoryStore(), transport, apiBase: base });
    const error = await c.siteData().catch((e: unknown) => e);
    expect(error).toBeInstanceOf(WebflowApiError);
    expect(error).toMatchObject({ status: 401, method: 'GET', path: `/sites/${site.id}` });
  });

  it('publishes to the targets the site answer names', async () => {
    const c = client();
    const data = await c.siteData();
    expect(data.subdomainPublished).toBe(site.lastPublished);
    const targets = publishTargets(data);
    expect(targets).toEqual({ shortName: 'demo-site', customDomains: ['www.demo.test'] });
    const target = publishTargetFor('HTTPS://WWW.Demo.Test/', data, '.webflow.io');
    expect(target).toEqual({ subdomain: false, customDomains: [site.customDomains[0].id] });
    expect(publishTargetFor('https://demo-site.webflow.io', data, '.webflow.io')).toEqual({ subdomain: true, customDomains: [] });
    expect(publishTargetFor('https://elsewhere.test', data, '.webflow.io')).toBeNull();
    expect(await c.publishSite(target!)).toBeDefined();
  });
});

describe('site answers', () => {
  it('takes the latest publish of the site and its domains', async () => {
    const { latestPublish } = await import('./webflow');
    const answer: WebflowSite = {
      lastPublished: '2025-01-01T00:00:00Z',
      customDomains: [
        { id: 'd1', url: 'a.test', lastPublished: '2025-03-01T00:00:00Z' },
        { id: 'd2', url: 'b.test', lastPublished: 'not a time' },
        { id: 'd3', url: 'c.test', lastPublished: null },
      ],
    };
    expect(latestPublish(answer)).toBe('2025-03-01T00:00:00Z');
    expect(latestPublish({})).toBeNull();
    expect(publishTargets({ shortName: 's', lastPublished: null, customDomains: answer.customDomains })).toEqual({
      shortName: null,
      customDomains: ['a.test', 'b.test'],
    });
  });
});
