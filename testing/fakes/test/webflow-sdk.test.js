// The Webflow fake driven by Webflow's own SDK: every answer of the
// endpoints the interface uses must satisfy the SDK's response schemas,
// strictly (no unknown keys), so the fake's shapes are the real API's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startWebflow, TOKEN } from './webflow-fixture.js';

const require = createRequire(import.meta.url);
const { WebflowClient } = require('webflow-api');
const serializers = require('webflow-api/serialization');

const strict = { unrecognizedObjectKeys: 'fail', allowUnrecognizedEnumValues: false, allowUnrecognizedUnionMembers: false };

// Which schema the SDK reads each answer with.
const schemaFor = (method, path, body) => {
  const p = path.replace(/^\/v2/, '');
  const table = [
    ['GET', /^\/token\/introspect$/, serializers.Authorization],
    ['GET', /^\/sites\/[^/]+$/, serializers.Site],
    ['POST', /^\/sites\/[^/]+\/publish$/, serializers.sites.SitesPublishResponse],
    ['GET', /^\/sites\/[^/]+\/collections$/, serializers.CollectionList],
    ['POST', /^\/sites\/[^/]+\/collections$/, serializers.Collection],
    ['GET', /^\/collections\/[^/]+$/, serializers.Collection],
    ['POST', /^\/collections\/[^/]+\/fields$/, serializers.Field],
    ['GET', /^\/collections\/[^/]+\/items(\/live)?$/, serializers.CollectionItemList],
    ['GET', /^\/collections\/[^/]+\/items\/[^/]+$/, serializers.CollectionItem],
    ['POST', /^\/collections\/[^/]+\/items(\/live)?$/, body?.items ? serializers.CollectionItemListNoPagination : serializers.CollectionItem],
    ['PATCH', /^\/collections\/[^/]+\/items\/live$/, serializers.CollectionItemListNoPagination],
    ['PATCH', /^\/collections\/[^/]+\/items$/, serializers.collections.ItemsUpdateItemsResponse],
    ['POST', /^\/collections\/[^/]+\/items\/publish$/, serializers.collections.ItemsPublishItemResponse],
  ];
  const hit = table.find(([m, re]) => m === method && re.test(p));
  return hit && hit[2];
};

// The SDK models a field's `validations` as an open map (its keys depend on
// the field type), so only that it is an object is checked there.
const openValidations = (json) => {
  const fields = json?.fields;
  if (!Array.isArray(fields)) return json;
  for (const f of fields) assert.ok(f.validations === null || f.validations === undefined || typeof f.validations === 'object');
  return { ...json, fields: fields.map((f) => ({ ...f, validations: f.validations ? {} : f.validations })) };
};

let w;
const seen = [];
const realFetch = globalThis.fetch;

before(async () => {
  w = await startWebflow();
  // Every answer the SDK receives is checked against its own schema.
  globalThis.fetch = async (url, init = {}) => {
    const res = await realFetch(url, init);
    const text = await res.clone().text();
    const u = new URL(url);
    const sent = init.body ? JSON.parse(init.body) : undefined;
    const json = text ? JSON.parse(text) : undefined;
    const schema = res.ok ? schemaFor(init.method || 'GET', u.pathname, json) : serializers.Error_;
    seen.push({ method: init.method || 'GET', path: u.pathname, status: res.status, sent, json, schema });
    return res;
  };
});

after(async () => {
  globalThis.fetch = realFetch;
  await w.close();
});

test('every answer the SDK reads fits its response schema', async () => {
  const client = new WebflowClient({ accessToken: TOKEN, baseUrl: `${w.base}/v2`, maxRetries: 0 });
  const { site, products, vendors, collections, en, fr } = w;
  const intro = await client.token.introspect();
  assert.match(intro.authorization.scope, /cms:read/);
  const s = await client.sites.get(site.id);
  assert.equal(s.locales.secondary.length, 2);
  await client.collections.list(site.id);
  await client.collections.get(products.id);
  const made = await client.collections.create(site.id, { displayName: 'Extras', singularName: 'Extra' });
  await client.collections.fields.create(made.id, { type: 'PlainText', displayName: 'Material', isRequired: false });
  const v = await client.collections.items.createItemLive(vendors.id, { cmsLocaleId: en, isDraft: false, isArchived: false, fieldData: { name: 'Oak Works', slug: 'oak-works' } });
  const many = await client.collections.items.createItemLive(collections.id, {
    items: [1, 2].map((n) => ({ cmsLocaleId: en, isDraft: false, isArchived: false, fieldData: { name: `C${n}`, slug: `c-${n}`, image: `https://cdn.shopify.com/c${n}.jpg` } })),
  });
  const p = await client.collections.items.createItemLive(products.id, {
    cmsLocaleId: en,
    fieldData: { name: 'Shirt', slug: 'shirt', price: 19.99, vendor: v.id, collections: [many.items[0].id], image: { url: 'https://cdn.shopify.com/shirt.jpg', alt: 'A shirt' } },
  });
  await client.collections.items.listItems(products.id, { cmsLocaleId: `${en},${fr}`, offset: 0, limit: 100 });
  await client.collections.items.listItemsLive(products.id, { cmsLocaleId: fr });
  await client.collections.items.getItem(products.id, p.id, { cmsLocaleId: fr });
  await client.collections.items.updateItemsLive(products.id, { items: [{ id: p.id, cmsLocaleId: fr, isDraft: false, isArchived: false, fieldData: { name: 'Chemise' } }] });
  await client.collections.items.updateItems(products.id, { items: [{ id: p.id, cmsLocaleId: en, fieldData: { price: 21 } }] });
  await client.collections.items.publishItem(products.id, { items: [{ id: p.id, cmsLocaleIds: [en] }] });
  const staged = await client.collections.items.createItem(products.id, { cmsLocaleId: en, isDraft: true, isArchived: false, fieldData: { name: 'Draft', slug: 'draft' } });
  await client.collections.items.deleteItemsLive(products.id, { items: [{ id: p.id, cmsLocaleIds: [fr] }] });
  await client.collections.items.deleteItems(products.id, { items: [{ id: staged.id }] });
  await client.sites.publish(site.id, { publishToWebflowSubdomain: true });
  await assert.rejects(client.collections.items.getItem(products.id, 'ffffffffffffffffffffffff'), (e) => e.statusCode === 404);

  const checked = seen.filter((x) => x.json !== undefined);
  assert.ok(checked.length >= 17, `answers seen: ${checked.length}`);
  for (const x of checked) {
    assert.ok(x.schema, `no schema known for ${x.method} ${x.path}`);
    const json = x.path.endsWith('/fields') ? openValidations({ fields: [x.json] }).fields[0] : openValidations(x.json);
    const r = x.schema.parse(json, strict);
    assert.ok(r.ok, `${x.method} ${x.path} ${x.status}: ${JSON.stringify(r.errors)}\n${JSON.stringify(x.json).slice(0, 400)}`);
  }
});

test('images come back as Webflow-hosted objects that keep the file name', async () => {
  const r = seen.find((x) => x.method === 'POST' && x.sent?.fieldData?.slug === 'shirt');
  const img = r.json.fieldData.image;
  assert.match(img.fileId, /^[0-9a-f]{24}$/);
  assert.equal(img.url.split('/').pop(), `${img.fileId}_shirt.jpg`);
  assert.equal(img.alt, 'A shirt');
});
