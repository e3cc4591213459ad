// What Webflow's documentation says its CMS does, checked on the fake:
// staged and live per locale, slugs, paging, bulk limits, rate limits
// and the scripted faults tests use.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startWebflow, TOKEN } from './webflow-fixture.js';
import { request } from './helpers.js';

let w;
beforeEach(async () => (w = await startWebflow()));
afterEach(async () => w.close());

const api = (method, path, body, token = TOKEN) =>
  request(`${w.base}/v2${path}`, { method, body, headers: { authorization: `Bearer ${token}` } });
const createLive = (cid, items) => api('POST', `/collections/${cid}/items/live`, { items });
const list = (cid, q, live = false) => api('GET', `/collections/${cid}/items${live ? '/live' : ''}?${q}`);
const vendor = (slug, loc) => ({ cmsLocaleId: loc, isDraft: false, isArchived: false, fieldData: { name: slug, slug } });

test('an item made in one locale exists in every locale with one id, staged and live', async () => {
  const made = await createLive(w.vendors.id, [vendor('oak', w.en)]);
  assert.equal(made.status, 202);
  const id = made.json.items[0].id;
  for (const live of [false, true]) {
    const r = await list(w.vendors.id, `cmsLocaleId=${w.en},${w.fr}`, live);
    assert.deepEqual(r.json.items.map((i) => [i.id, i.cmsLocaleId]), [[id, w.en], [id, w.fr]]);
  }
  const fr = await api('PATCH', `/collections/${w.vendors.id}/items`, { items: [{ id, cmsLocaleId: w.fr, fieldData: { name: 'chêne' } }] });
  assert.equal(fr.status, 200);
  const staged = await list(w.vendors.id, `cmsLocaleId=${w.fr}`);
  const live = await list(w.vendors.id, `cmsLocaleId=${w.fr}`, true);
  assert.equal(staged.json.items[0].fieldData.name, 'chêne');
  assert.equal(live.json.items[0].fieldData.name, 'oak', 'a staged edit is not live until published');
});

test('a create with a taken slug gets a suffixed copy; an update to a taken slug fails', async () => {
  await createLive(w.vendors.id, [vendor('oak', w.en), vendor('elm', w.en)]);
  const again = await createLive(w.vendors.id, [vendor('oak', w.en)]);
  assert.equal(again.status, 202);
  assert.match(again.json.items[0].fieldData.slug, /^oak-[a-z0-9]+$/);
  const elm = (await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=elm`)).json.items[0];
  const clash = await api('PATCH', `/collections/${w.vendors.id}/items/live`, { items: [{ id: elm.id, cmsLocaleId: w.en, fieldData: { slug: 'oak' } }] });
  assert.equal(clash.status, 400);
  assert.equal(clash.json.code, 'validation_error');
  assert.match(clash.json.details[0].param, /slug/);
});

test('a renamed item frees its old slug in that locale only', async () => {
  const id = (await createLive(w.vendors.id, [vendor('oak', w.en)])).json.items[0].id;
  const renamed = await api('PATCH', `/collections/${w.vendors.id}/items/live`, { items: [{ id, cmsLocaleId: w.en, fieldData: { slug: 'ash' } }] });
  assert.equal(renamed.status, 200, renamed.text);
  assert.deepEqual((await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=ash`, true)).json.items.map((i) => i.id), [id]);
  assert.equal((await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=oak`)).json.items.length, 0);
  assert.equal((await createLive(w.vendors.id, [vendor('oak', w.en)])).json.items[0].fieldData.slug, 'oak');
  assert.match((await createLive(w.vendors.id, [vendor('oak', w.fr)])).json.items[0].fieldData.slug, /^oak-/, 'still held in French');
});

test('a deleted staged item still holds its slug live until it is unpublished', async () => {
  const id = (await createLive(w.vendors.id, [vendor('oak', w.en)])).json.items[0].id;
  const del = await api('DELETE', `/collections/${w.vendors.id}/items`, { items: [{ id, cmsLocaleIds: [w.en, w.fr] }] });
  assert.equal(del.status, 204, del.text);
  assert.equal((await api('GET', `/collections/${w.vendors.id}/items/${id}`)).status, 404);
  const held = await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=oak`, true);
  assert.equal(held.json.items[0].id, id);
  assert.match((await createLive(w.vendors.id, [vendor('oak', w.en)])).json.items[0].fieldData.slug, /^oak-/);
  assert.equal((await api('DELETE', `/collections/${w.vendors.id}/items/live`, { items: [{ id, cmsLocaleIds: [w.en, w.fr] }] })).status, 204);
  assert.equal((await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=oak`, true)).json.items.length, 0);
  const free = await createLive(w.vendors.id, [vendor('oak', w.en)]);
  assert.equal(free.json.items[0].fieldData.slug, 'oak', 'the slug is free once unpublished');
});

test('a site publish takes a deleted item off the live site', async () => {
  const id = (await createLive(w.vendors.id, [vendor('oak', w.en)])).json.items[0].id;
  await api('DELETE', `/collections/${w.vendors.id}/items`, { items: [{ id, cmsLocaleIds: [w.en, w.fr] }] });
  const pub = await api('POST', `/sites/${w.site.id}/publish`, { publishToWebflowSubdomain: true });
  assert.equal(pub.status, 202);
  assert.equal((await list(w.vendors.id, `cmsLocaleId=${w.en}`, true)).json.items.length, 0);
  const site = await api('GET', `/sites/${w.site.id}`);
  assert.ok(Date.parse(site.json.lastPublished) > Date.now() - 5000);
  const soon = await api('POST', `/sites/${w.site.id}/publish`, { publishToWebflowSubdomain: true });
  assert.equal(soon.status, 429, 'one site publish a minute');
  assert.equal((await api('POST', `/sites/${w.site.id}/publish`, {})).status, 400);
});

test('a live write to a never-published item is refused with 409', async () => {
  const staged = await api('POST', `/collections/${w.vendors.id}/items`, { cmsLocaleId: w.en, isDraft: false, fieldData: { name: 'x', slug: 'x' } });
  assert.equal(staged.status, 202);
  const r = await api('PATCH', `/collections/${w.vendors.id}/items/live`, { items: [{ id: staged.json.id, cmsLocaleId: w.en, fieldData: { name: 'y' } }] });
  assert.equal(r.status, 409);
  assert.match(r.json.message, /never been published/);
});

test('live writes to a collection made after the last publish are refused until the site is published', async () => {
  const c = (await api('POST', `/sites/${w.site.id}/collections`, { displayName: 'Later', singularName: 'Later' })).json;
  assert.equal((await createLive(c.id, [vendor('a', w.en)])).status, 409);
  await api('POST', `/sites/${w.site.id}/publish`, { publishToWebflowSubdomain: true });
  assert.equal((await createLive(c.id, [vendor('a', w.en)])).status, 202);
});

test('listings page with offset and limit of at most 100, over several locales', async () => {
  for (let b = 0; b < 2; b++) {
    const r = await createLive(w.vendors.id, Array.from({ length: 100 }, (_, i) => vendor(`v-${b}-${i}`, w.en)));
    assert.equal(r.status, 202);
  }
  const cases = [
    [`offset=0&limit=100&cmsLocaleId=${w.en}`, 200, 100, 200],
    [`offset=100&limit=100&cmsLocaleId=${w.en}`, 200, 100, 200],
    [`offset=200&limit=100&cmsLocaleId=${w.en}`, 200, 0, 200],
    [`offset=350&limit=100&cmsLocaleId=${w.en},${w.fr}`, 200, 50, 400],
    [`limit=101&cmsLocaleId=${w.en}`, 400],
    [`cmsLocaleId=nope`, 400],
  ];
  for (const [q, status, n, total] of cases) {
    const r = await list(w.vendors.id, q);
    assert.equal(r.status, status, q);
    if (status === 200) {
      assert.equal(r.json.items.length, n, q);
      assert.equal(r.json.pagination.total, total, q);
    }
  }
  const disabledLocale = await list(w.vendors.id, `cmsLocaleId=${w.de}`);
  assert.equal(disabledLocale.status, 200, 'a disabled locale still has its items');
});

test('bulk writes take at most 100 items, and one invalid item fails the whole request', async () => {
  assert.equal((await createLive(w.vendors.id, Array.from({ length: 101 }, (_, i) => vendor(`v${i}`, w.en)))).status, 400);
  const items = Array.from({ length: 5 }, (_, i) => ({ cmsLocaleId: w.en, fieldData: { name: `P${i}`, slug: `p${i}`, price: 10 } }));
  items[3].fieldData.price = 'ten';
  const r = await createLive(w.products.id, items);
  assert.equal(r.status, 400);
  assert.equal(r.json.code, 'validation_error');
  assert.deepEqual(r.json.details.map((d) => d.param), ['items[3].fieldData.price']);
  assert.equal((await list(w.products.id, `cmsLocaleId=${w.en}`)).json.items.length, 0, 'nothing was made');
  const unknown = await createLive(w.products.id, [{ cmsLocaleId: w.en, fieldData: { name: 'a', slug: 'a', colour: 'red' } }]);
  assert.equal(unknown.status, 400);
  const badRef = await createLive(w.products.id, [{ cmsLocaleId: w.en, fieldData: { name: 'a', slug: 'a', vendor: 'ffffffffffffffffffffffff' } }]);
  assert.equal(badRef.status, 400);
});

test('field slugs are never given twice', async () => {
  const add = (n) => api('POST', `/collections/${w.vendors.id}/fields`, { type: 'PlainText', displayName: n, isRequired: false });
  const f = (await add('Field 1')).json;
  assert.equal(f.slug, 'field-1');
  await api('DELETE', `/collections/${w.vendors.id}/fields/${f.id}`);
  assert.equal((await add('Field 1')).json.slug, 'field-1-1');
});

test('the token answers its scopes; unknown tokens get 401', async () => {
  const r = await api('GET', '/token/introspect');
  assert.deepEqual(r.json.authorization.scope.split(',').slice(0, 2), ['cms:read', 'cms:write']);
  assert.equal((await api('GET', '/token/introspect', undefined, 'nope')).status, 401);
  w.fake.addToken('read-only', { scopes: ['cms:read', 'sites:read'] });
  const refused = await api('POST', `/collections/${w.vendors.id}/items/live`, { items: [vendor('b', w.en)] }, 'read-only');
  assert.equal(refused.status, 403);
  assert.equal(refused.json.code, 'missing_scopes');
});

test('after the set rate a token gets 429 with Retry-After', async () => {
  for (const perMinute of [60, 120]) {
    const token = `t${perMinute}`;
    w.fake.addToken(token, { rateLimit: perMinute });
    for (let i = 0; i < perMinute; i++) {
      // Every answer, a failed one too, says the bucket and what is left of it.
      const answer = await api('GET', i % 2 ? `/sites/${w.site.id}` : '/collections/none', undefined, token);
      assert.equal(answer.status, i % 2 ? 200 : 404);
      assert.equal(answer.headers['x-ratelimit-limit'], String(perMinute));
      assert.equal(answer.headers['x-ratelimit-remaining'], String(perMinute - i - 1));
    }
    const r = await api('GET', `/sites/${w.site.id}`, undefined, token);
    assert.equal(r.status, 429);
    assert.equal(r.headers['x-ratelimit-remaining'], '0');
    assert.ok(Number(r.headers['retry-after']) > 0 && Number(r.headers['retry-after']) <= 60);
    assert.equal(r.json.code, 'too_many_requests');
  }
  assert.equal((await api('GET', `/sites/${w.site.id}`)).status, 200, 'limits are per token');
});

test('scripted faults, counters and latency', async () => {
  const route = 'POST /v2/collections/:collection/items/live';
  w.fake.addFault({ route, status: 503 });
  assert.equal((await createLive(w.vendors.id, [vendor('a', w.en)])).status, 503);
  w.fake.addFault({ route, dropAfterApply: true });
  await assert.rejects(createLive(w.vendors.id, [vendor('lost', w.en)]));
  const held = await list(w.vendors.id, `cmsLocaleId=${w.en}&slug=lost`, true);
  assert.equal(held.json.items.length, 1, 'the create was applied though its answer was lost');
  w.fake.addFault({ route, reset: true });
  await assert.rejects(createLive(w.vendors.id, [vendor('b', w.en)]));
  w.fake.addFault({ route, code: 'internal_error', message: 'x' });
  const coded = await createLive(w.vendors.id, [vendor('c', w.en)]);
  assert.equal(coded.status, 200);
  assert.equal(coded.json.code, 'internal_error');
  w.fake.addFault({ route: 'GET /v2/sites/:site', hang: true });
  await assert.rejects(request(`${w.base}/v2/sites/${w.site.id}`, { headers: { authorization: `Bearer ${TOKEN}` }, timeoutMs: 300 }), /timed out/);
  w.fake.addFault({ match: '/token/introspect', status: 408, times: 2 });
  assert.equal((await api('GET', '/token/introspect')).status, 408);
  assert.equal((await api('GET', '/token/introspect')).status, 408);
  assert.equal((await api('GET', '/token/introspect')).status, 200);
  assert.equal(w.fake.count(route), 4);
  const counters = await request(`${w.base}/__control/counters`);
  assert.equal(counters.json[route], 4);
  w.fake.latencyMs = 150;
  const t0 = Date.now();
  await api('GET', '/token/introspect');
  assert.ok(Date.now() - t0 >= 150);
});

test("the Designer's address of a site is a page of the fake that names it", async () => {
  const page = await request(`${w.base}/designer/demo-site`);
  assert.equal(page.status, 200);
  assert.match(page.text, /<h1>[^<]+<\/h1>/);
  assert.equal((await request(`${w.base}/designer/no-such-site`)).status, 404);
});
