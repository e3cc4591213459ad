// The Webflow and Storefront fakes in a process of their own, so the
// benchmark's CPU and heap figures are the interface's alone. Driven over the
// IPC channel: seed, mutate, latency, rate limit, counters, advance (time).
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const { WebflowFake } = await import(join(root, 'testing/fakes/webflow/server.js'));
const { StorefrontFake } = await import(join(root, 'testing/fakes/shopify/storefront.js'));

// The rate limiter reads Date.now: the client's waits advance it instead of passing.
let offset = 0;
const realNow = Date.now;
Date.now = () => realNow() + offset;

const keys = process.env.QUENFOLD_TEST_KEYS;
const tls = { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) };
const webflow = new WebflowFake();
const storefront = new StorefrontFake();
const wfBase = await webflow.listen(0, tls);
const sfBase = await storefront.listen(0, tls);
// Each seed has a token of its own, so its bucket starts empty and so does the
// client's picture of it: the client keeps one pacer a token for the life of
// the process, and a bucket emptied behind its back would leave it counting
// requests on their way out that the bucket no longer holds.
let token = '';
let seeds = 0;
let shop;
let cols;

const LONG_AGO = '2020-01-01T00:00:00.000Z';
const commands = {
  seed({ products, languages }) {
    webflow.reset();
    token = `wf-bench-token-${++seeds}`;
    webflow.addToken(token, { rateLimit: 1_000_000 });
    storefront.shops.clear();
    shop = storefront.addShop({ handle: 'bench-store', token: 'sf-bench-token', languages });
    shop.generate({ seed: 11, products, collections: 20, vendors: 10 });
    const site = webflow.addSite({ locales: languages.map((l) => ({ tag: l.toLowerCase() })), published: true });
    const vendor = webflow.addCollection(site.id, { displayName: 'Vendors', createdOn: LONG_AGO });
    const common = [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Image Alt', type: 'PlainText' },
      { displayName: 'SEO Title', type: 'PlainText' },
    ];
    const collection = webflow.addCollection(site.id, { displayName: 'Collections', createdOn: LONG_AGO, fields: common });
    const product = webflow.addCollection(site.id, {
      displayName: 'Products',
      createdOn: LONG_AGO,
      fields: [
        ...common,
        { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
        { displayName: 'Price Formatted', type: 'PlainText' },
        { displayName: 'Compare At Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
        { displayName: 'Compare At Price Formatted', type: 'PlainText' },
        { displayName: 'Is Gift Card', type: 'Switch' },
        { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendor.id } },
        { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collection.id } },
        { displayName: 'Images JSON', type: 'PlainText' },
        { displayName: 'Product Type', type: 'PlainText' },
        { displayName: 'Material', type: 'PlainText' },
      ],
    });
    cols = { vendor, collection, product };
    for (const c of Object.values(cols)) c.unpublishedStructure = false;
    return {
      wfBase, sfBase, token, siteId: site.id,
      ids: { vendor: vendor.id, collection: collection.id, product: product.id },
      vendors: 10, collections: 20,
    };
  },
  // Edits carry the time of now, so an incremental run reads them.
  edit({ count }) {
    const list = [...shop.products.values()].slice(0, count);
    for (const p of list) {
      p.title = `${p.title} (new)`;
      p.variants[0].price = (Number(p.variants[0].price) + 1).toFixed(2);
      p.updatedAt = new Date(Date.now()).toISOString();
    }
    return list.length;
  },
  remove({ count }) {
    const ids = [...shop.products.keys()].slice(0, count);
    for (const id of ids) shop.products.delete(id);
    return ids.length;
  },
  latency({ ms }) {
    webflow.latencyMs = ms;
    storefront.latencyMs = ms;
  },
  rateLimit({ perMinute }) {
    webflow.setRateLimit(token, perMinute);
    webflow.hits.clear();
  },
  // How long ago each request still in the token's minute was counted.
  hits() {
    const now = Date.now();
    return (webflow.hits.get(token) ?? []).map((at) => now - at).filter((ago) => ago < 60_000);
  },
  advance({ ms }) {
    offset += ms;
  },
  items() {
    return Object.fromEntries(Object.entries(cols).map(([k, c]) => [k, c.items.size]));
  },
};

process.on('message', async ({ id, cmd, args }) => {
  try {
    process.send({ id, result: await commands[cmd](args ?? {}) });
  } catch (error) {
    process.send({ id, error: String(error?.stack ?? error) });
  }
});
process.on('disconnect', async () => {
  await webflow.close();
  await storefront.close();
  process.exit(0);
});
process.send({ ready: true });
