// The maker's webhook service: ownership from the account's site records,
// the refusals in the service's order, topics per content, metaobjects it
// skips, and codes issued once and rotated.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { AccountFake } from '../shopify/account.js';
import { StorefrontFake } from '../shopify/storefront.js';
import { MakerFake, WEBHOOK_CODE, accountSiteRecords } from '../maker/service.js';
import { keys, request } from './helpers.js';

const TOKEN = 'customer-token';
let account, storefront, maker, base;

before(async () => {
  account = new AccountFake({ shopId: '1' });
  storefront = new StorefrontFake();
  const shop = storefront.addShop({ handle: 'quenfold', token: 'sf' });
  const record = (fields) => shop.addMetaobject({ fields: Object.entries(fields).map(([key, value]) => ({ key, value })) });
  account.customer.sites = [
    record({ project_id: 'astro1', platform: '1', shopify_domain: 'dune', shopify_token: 't' }),
    record({ project_id: 'webflow1', platform: '0', shopify_domain: 'dune', shopify_token: 't' }),
    record({ project_id: 'bare1', platform: '1', shopify_domain: '' }),
    record({ project_id: 'other1', platform: '1', shopify_domain: 'other', shopify_token: 't' }),
  ];
  account.accessTokens.set(TOKEN, { clientId: 'c', expiresAt: Date.now() + 3_600_000 });
  maker = new MakerFake({ account, siteRecords: accountSiteRecords(storefront, 'quenfold') });
  base = await maker.listen(0, keys());
});
after(() => maker.close());
beforeEach(() => {
  maker.webhooks.clear();
  maker.unauthorized.clear();
  maker.definitions = { dune: { faq_items: 'public', lookbook: 'private', secretThing: 'refused' } };
});

const call = (path, body, headers = { authorization: TOKEN }) =>
  request(`${base}/desktop/sites/webhooks${path}`, { method: 'POST', body, headers });
const content = (extra = {}) => ({ articles: false, blogs: false, pages: false, metaobjects: [], ...extra });

test('refuses in order: sign-in, body, ownership, platform, connection, authorization', async () => {
  maker.unauthorized.add('other');
  const cases = [
    [{ siteId: 'astro1' }, {}, 401, 'UNAUTHENTICATED'],
    ['not json', undefined, 400, 'INVALID_BODY'],
    [{ siteId: 'nobody' }, undefined, 403, 'NOT_OWNER'],
    [{ siteId: 'webflow1' }, undefined, 409, 'NOT_ASTRO'],
    [{ siteId: 'bare1' }, undefined, 409, 'NOT_CONNECTED'],
    [{ siteId: 'other1' }, undefined, 403, 'APP_NOT_AUTHORIZED'],
  ];
  for (const [body, headers, status, error] of cases) {
    const answer = await call('/get', body, headers);
    assert.deepEqual([answer.status, answer.json], [status, { error }], JSON.stringify(body));
  }
});

test('registers once with a new code, keeps it on a refresh, and rotates it', async () => {
  assert.deepEqual((await call('/get', { siteId: 'astro1' })).json, { url: null });
  const first = await call('', { siteId: 'astro1', url: 'https://dune.example.workers.dev/', content: content({ articles: true }) });
  assert.equal(first.status, 200);
  assert.match(first.json.token, WEBHOOK_CODE);
  assert.equal(first.json.url, 'https://dune.example.workers.dev');
  assert.deepEqual(first.json.topics.filter((t) => t.endsWith('/create')), ['products/create', 'collections/create', 'articles/create']);
  const again = await call('', { siteId: 'astro1', url: 'https://shop.example', content: content() });
  assert.equal(again.json.token, null);
  assert.equal(maker.webhooks.get('astro1').token, first.json.token);
  assert.deepEqual((await call('/get', { siteId: 'astro1' })).json, { url: 'https://shop.example', content: content(), topics: again.json.topics });
  const rotated = await call('/rotate', { siteId: 'astro1' });
  assert.match(rotated.json.token, WEBHOOK_CODE);
  assert.notEqual(rotated.json.token, first.json.token);
  assert.equal((await call('/remove', { siteId: 'astro1' })).status, 200);
  assert.deepEqual((await call('/rotate', { siteId: 'astro1' })).json, { error: 'NOT_REGISTERED' });
});

test('follows public metaobjects and skips the others with their reason', async () => {
  const answer = await call('', { siteId: 'astro1', url: 'https://shop.example', content: content({ metaobjects: ['faq_items', 'lookbook', 'secretThing', 'gone', 'faq_items'] }) });
  assert.deepEqual(answer.json.skipped, [
    { type: 'lookbook', reason: 'NOT_PUBLIC' },
    { type: 'secretThing', reason: 'REFUSED' },
    { type: 'gone', reason: 'NOT_FOUND' },
  ]);
  assert.ok(answer.json.topics.includes('metaobjects/update'));
  assert.deepEqual(maker.webhooks.get('astro1').content.metaobjects, ['faq_items']);
});

test('takes only public https addresses and well-formed content', async () => {
  for (const url of ['http://shop.example', 'https://me:pw@shop.example', 'https://localhost', 'shop.example']) {
    assert.deepEqual((await call('', { siteId: 'astro1', url, content: content() })).json, { error: 'INVALID_URL' }, url);
  }
  for (const bad of [null, { articles: 'yes', blogs: false, pages: false, metaobjects: [] }, content({ metaobjects: [3] })]) {
    assert.deepEqual((await call('', { siteId: 'astro1', url: 'https://shop.example', content: bad })).json, { error: 'INVALID_CONTENT' });
  }
  assert.equal(maker.webhooks.size, 0);
});
