// The Shopify fakes on Shopify's own schemas: Storefront queries as the
// interface sends them, the customer sign-in with PKCE, the Customer
// Account API, and the maker's service and update manifest beside them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { startAll } from '../all.js';
import { request } from './helpers.js';

let env, demo, settings;
before(async () => {
  settings = JSON.parse(fs.readFileSync(new URL('../../settings.json', import.meta.url), 'utf8'));
  settings.accountShop.clientId = 'test-client-id';
  env = await startAll({ keysDir: process.env.QUENFOLD_TEST_KEYS, settings, demo: true, anyPort: true });
  demo = env.demo;
});
after(() => env.close());

const sf = (query, variables, { store = 'demo-store', token = 'demo0000000000000000000000000000', version = '2026-10' } = {}) =>
  request(`${env.bases.storefront}/api/${version}/graphql.json`, { method: 'POST', host: `${store}.myshopify.localhost`, headers: { 'x-shopify-storefront-access-token': token }, body: { query, variables } });

const PRODUCTS = `
fragment Reference on MetafieldReference {
  ... on GenericFile { url alt }
  ... on MediaImage { alt image { url thumbhash } }
  ... on Product { id handle }
  ... on Collection { id handle }
}
fragment ProductVariant on ProductVariant { compareAtPrice { amount currencyCode } id price { amount currencyCode } }
fragment Product on Product {
  id title vendor handle isGiftCard descriptionHtml description(truncateAt: 120) updatedAt
  metafields(identifiers: [{key: "material", namespace: "custom"}]) { type value key namespace references(first: 15) { nodes { ...Reference } } reference { ...Reference } }
  seo { title description }
  isHidden: metafield(namespace: "seo", key: "hidden") { value }
  importHidden: metafield(namespace: "sync", key: "hidden") { value }
  productType
  collections(first: 100) { nodes { id handle title updatedAt seo { title description } image { url altText } } }
  featuredImage { url thumbhash altText }
  images(first: 5) { nodes { id thumbhash altText url } }
  variants(first: 1) { nodes { ...ProductVariant } }
}
query Products($first: Int = 100, $after: String, $query: String, $sortKey: ProductSortKeys) @inContext(country: CA, language: FR) {
  products(first: $first, after: $after, query: $query, sortKey: $sortKey) { nodes { ...Product } pageInfo { hasNextPage endCursor } }
}`;

async function readAll(variables) {
  const nodes = [];
  let after = null;
  for (let page = 0; page < 50; page++) {
    const r = await sf(PRODUCTS, { ...variables, after });
    assert.equal(r.status, 200);
    assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
    nodes.push(...r.json.data.products.nodes);
    if (!r.json.data.products.pageInfo.hasNextPage) return { nodes, pages: page + 1, last: r };
    after = r.json.data.products.pageInfo.endCursor;
  }
  throw new Error('paging did not end');
}

test('the products read pages by cursor, in the asked language', async () => {
  const { nodes, pages, last } = await readAll({ first: 10, sortKey: 'ID' });
  assert.equal(nodes.length, 24);
  assert.equal(pages, 3);
  assert.equal(new Set(nodes.map((n) => n.id)).size, 24);
  assert.deepEqual(last.json.extensions.context, { country: 'CA', language: 'FR' });
  const english = await sf('query { products(first: 1, sortKey: ID) { nodes { title } } }');
  assert.notEqual(nodes[0].title, english.json.data.products.nodes[0].title, 'French titles differ from English ones');
  const n = nodes[0];
  assert.equal(typeof n.variants.nodes[0].price.amount, 'string');
  assert.equal(n.metafields.length, 1);
  assert.equal(n.isHidden, null);
  assert.ok(n.description.length <= 120);
});

test('edits and deletions between runs show in the updated_at filter', async () => {
  const store = env.fakes.storefront.shop('demo-store');
  const since = new Date(store.clock + 1000).toISOString();
  const { edited, deleted } = store.mutate({ seed: 3, edits: 3, deletions: 2 });
  const { nodes } = await readAll({ first: 100, query: `updated_at:>='${since}'`, sortKey: 'UPDATED_AT' });
  const stillThere = edited.filter((id) => !deleted.includes(id));
  assert.deepEqual(nodes.map((x) => x.id).sort(), [...new Set(stillThere)].sort());
  const stamps = nodes.map((x) => Date.parse(x.updatedAt));
  assert.deepEqual(stamps, [...stamps].sort((a, b) => a - b));
  const all = await readAll({ first: 100, sortKey: 'ID' });
  assert.equal(all.nodes.length, 24 - deleted.length);
});

test('a store seeded over HTTPS keeps the handles it was given, in any script', async () => {
  const handles = ['アロハシャツ', 'قميص-قطني', 'café-noir', 'caf-noir'];
  const seeded = await request(`${env.bases.storefront}/__control/seed`, {
    method: 'POST',
    body: { handle: 'handles-store', token: 'handles000000000000000000000000', products: 6, collections: 1, vendors: 1, handles },
  });
  assert.deepEqual(seeded.json, { handle: 'handles-store', products: 6, collections: 1 });
  const r = await sf('query { products(first: 10, sortKey: ID) { nodes { handle images(first: 1) { nodes { url } } } } }', undefined, { store: 'handles-store', token: 'handles000000000000000000000000' });
  const nodes = r.json.data.products.nodes;
  assert.deepEqual(nodes.slice(0, 4).map((n) => n.handle), handles);
  assert.match(nodes[4].handle, /^[a-z]+-[a-z]+-5$/);
  // Image addresses stay ASCII whatever the handle.
  for (const n of nodes) assert.match(n.images.nodes[0].url, /^[\x21-\x7e]+$/);
});

test('queries are validated as the real schema does', async () => {
  const cases = [
    ['an unknown field', 'query { products(first: 1) { nodes { nope } } }', undefined, /Cannot query field "nope"/],
    ['an invalid language', 'query @inContext(language: XX) { shop { name } }', undefined, /LanguageCode/],
    ['an invalid country', 'query @inContext(country: QQ) { shop { name } }', undefined, /CountryCode/],
    ['an invalid sort key variable', 'query($s: ProductSortKeys) { products(first: 1, sortKey: $s) { nodes { id } } }', { s: 'NAME' }, /ProductSortKeys/],
    ['a page over 250', 'query { products(first: 251) { nodes { id } } }', undefined, /at most 250/],
  ];
  for (const [what, query, variables, pattern] of cases) {
    const r = await sf(query, variables);
    assert.equal(r.status, 200, what);
    assert.ok(r.json.errors?.length, what);
    assert.match(r.json.errors.map((e) => e.message).join('\n'), pattern, what);
  }
  const unauthorised = await sf('query { shop { name } }', undefined, { token: 'wrong' });
  assert.equal(unauthorised.status, 401);
});

test('a translated handle is the handle in its language, of a product and of its collections', async () => {
  const store = env.fakes.storefront.shop('demo-store');
  const product = [...store.products.values()].find((p) => p.collections.length > 0);
  const collection = store.collections.get(product.collections[0]);
  product.translations.FR.handle = `fr-${product.handle}`;
  collection.translations.FR.handle = `fr-${collection.handle}`;
  try {
    const query = (language) => `query @inContext(language: ${language}) { product(id: "${product.id}") { handle collections(first: 5) { nodes { id handle } } } }`;
    const [en, fr] = [await sf(query('EN')), await sf(query('FR'))];
    assert.equal(en.json.data.product.handle, product.handle);
    assert.equal(fr.json.data.product.handle, `fr-${product.handle}`);
    assert.equal(fr.json.data.product.collections.nodes.find((c) => c.id === collection.id).handle, `fr-${collection.handle}`);
    const byHandle = await sf(`query @inContext(language: FR) { product(handle: "fr-${product.handle}") { id } }`);
    assert.equal(byHandle.json.data.product.id, product.id);
  } finally {
    delete product.translations.FR.handle;
    delete collection.translations.FR.handle;
  }
});

test('a language the store does not carry falls back to its default', async () => {
  const r = await sf('query @inContext(language: DE) { shop { moneyFormat } }');
  assert.equal(r.json.data.shop.moneyFormat, '€{{amount_with_comma_separator}}');
  assert.equal(r.json.extensions.context.language, 'EN');
});

test('a sized demo seeds that many products in that many languages, on both sides', async () => {
  const sized = await startAll({ keysDir: process.env.QUENFOLD_TEST_KEYS, settings, demo: true, demoSize: { products: 260, languages: 3 }, anyPort: true });
  try {
    const query = 'query($after: String) @inContext(language: DE) { products(first: 250, after: $after) { nodes { title } pageInfo { hasNextPage endCursor } } }';
    const at = { host: 'demo-store.myshopify.localhost', headers: { 'x-shopify-storefront-access-token': 'demo0000000000000000000000000000' } };
    const first = await request(`${sized.bases.storefront}/api/2026-10/graphql.json`, { method: 'POST', ...at, body: { query } });
    const next = await request(`${sized.bases.storefront}/api/2026-10/graphql.json`, { method: 'POST', ...at, body: { query, variables: { after: first.json.data.products.pageInfo.endCursor } } });
    const titles = [...first.json.data.products.nodes, ...next.json.data.products.nodes].map((n) => n.title);
    assert.equal(titles.length, 260);
    assert.ok(titles.every((t) => t.endsWith(' [de]')), titles[0]);
    assert.equal(first.json.extensions.context.language, 'DE');
    const site = await request(`${sized.bases.webflow}/v2/sites/${sized.demo.webflowSiteId}`, { headers: { authorization: `Bearer ${sized.demo.webflowToken}` } });
    assert.deepEqual([site.json.locales.primary, ...site.json.locales.secondary].map((l) => l.tag), ['en', 'fr', 'de']);
  } finally {
    await sized.close();
  }
});

test('the account shop answers the Sites query from the customer\'s metaobjects', async () => {
  const ids = demo.siteRecords;
  const fields = ids.map((id, i) => `site_${i}: metaobject(id: ${JSON.stringify(id)}) { fields { key value } }`).join('\n');
  const r = await sf(`query Sites {\n${fields}\n}`, undefined, { store: 'quenfold', token: settings.accountShop.storefrontToken });
  assert.equal(r.json.errors, undefined, JSON.stringify(r.json.errors));
  const rec = Object.fromEntries(r.json.data.site_0.fields.map((f) => [f.key, f.value]));
  assert.equal(rec.project_id, demo.webflowSiteId);
  assert.equal(r.json.data.site_1.fields.find((f) => f.key === 'platform').value, '1');
});

// --- sign-in ---

const acct = (p) => `${env.bases.account}${p}`;
const redirect = 'shop.90417263358.desktop://auth/callback';
const b64url = (b) => Buffer.from(b).toString('base64url');

function authorizeUrl(over = {}) {
  const verifier = b64url(crypto.randomBytes(32));
  const q = new URLSearchParams({
    scope: 'openid email customer-account-api:full',
    client_id: 'test-client-id',
    response_type: 'code',
    redirect_uri: redirect,
    state: b64url(crypto.randomBytes(32)),
    nonce: b64url(crypto.randomBytes(16)),
    code_challenge: b64url(crypto.createHash('sha256').update(verifier).digest()),
    code_challenge_method: 'S256',
    ...over,
  });
  for (const [k, v] of Object.entries(over)) if (v === null) q.delete(k);
  return { url: acct(`/authentication/90417263358/oauth/authorize?${q}`), verifier, q };
}

const tokenCall = (fields) =>
  request(acct('/authentication/90417263358/oauth/token'), { method: 'POST', headers: { 'content-type': 'application/x-www-form-urlencoded', 'content-length': Buffer.byteLength(new URLSearchParams(fields).toString()) }, body: new URLSearchParams(fields).toString() });

async function signIn() {
  const a = authorizeUrl();
  const r = await request(a.url);
  assert.equal(r.status, 302);
  const cb = new URL(r.headers.location);
  assert.equal(`${cb.protocol}//${cb.host}${cb.pathname}`, redirect);
  assert.equal(cb.searchParams.get('state'), a.q.get('state'));
  const code = cb.searchParams.get('code');
  const t = await tokenCall({ grant_type: 'authorization_code', client_id: 'test-client-id', redirect_uri: redirect, code, code_verifier: a.verifier });
  return { a, code, t };
}

test('the code exchange checks S256 of the verifier and takes each code once', async () => {
  const { a, code, t } = await signIn();
  assert.equal(t.status, 200);
  for (const k of ['access_token', 'expires_in', 'id_token', 'refresh_token']) assert.ok(t.json[k], k);
  const payload = JSON.parse(Buffer.from(t.json.id_token.split('.')[1], 'base64url').toString());
  assert.equal(payload.nonce, a.q.get('nonce'));
  const again = await tokenCall({ grant_type: 'authorization_code', client_id: 'test-client-id', redirect_uri: redirect, code, code_verifier: a.verifier });
  assert.equal(again.status, 400);
  assert.equal(again.json.error, 'invalid_grant');

  const b = authorizeUrl();
  const code2 = new URL((await request(b.url)).headers.location).searchParams.get('code');
  const wrong = await tokenCall({ grant_type: 'authorization_code', client_id: 'test-client-id', redirect_uri: redirect, code: code2, code_verifier: a.verifier });
  assert.equal(wrong.json.error, 'invalid_grant');
  const late = await tokenCall({ grant_type: 'authorization_code', client_id: 'test-client-id', redirect_uri: redirect, code: code2, code_verifier: b.verifier });
  assert.equal(late.json.error, 'invalid_grant', 'a code that failed once is spent');
});

test('the authorize page checks its parameters', async () => {
  const bad = [
    [{ code_challenge: null }, 'invalid_request'],
    [{ code_challenge_method: 'plain' }, 'invalid_request'],
    [{ response_type: 'token' }, 'unsupported_response_type'],
    [{ scope: 'email' }, 'invalid_scope'],
  ];
  for (const [over, error] of bad) {
    const r = await request(authorizeUrl(over).url);
    assert.equal(r.status, 302, JSON.stringify(over));
    assert.equal(new URL(r.headers.location).searchParams.get('error'), error);
  }
  for (const over of [{ client_id: 'nope' }, { redirect_uri: 'https://evil.test/cb' }]) {
    const r = await request(authorizeUrl(over).url);
    assert.equal(r.status, 400, 'no redirect to an address the client did not register');
  }
  env.fakes.account.callbackBy = 'script';
  const page = await request(authorizeUrl().url);
  env.fakes.account.callbackBy = '302';
  assert.equal(page.status, 200);
  assert.match(page.text, /window\.location\.href = "shop\.90417263358\.desktop:\/\/auth\/callback\?code=/);
});

test('refresh gives a new token without id_token and spends the old refresh token', async () => {
  const { t } = await signIn();
  const r = await tokenCall({ grant_type: 'refresh_token', client_id: 'test-client-id', refresh_token: t.json.refresh_token });
  assert.equal(r.status, 200);
  assert.ok(r.json.access_token && r.json.refresh_token);
  assert.equal(r.json.id_token, undefined);
  const old = await tokenCall({ grant_type: 'refresh_token', client_id: 'test-client-id', refresh_token: t.json.refresh_token });
  assert.equal(old.status, 400);
  assert.equal(old.json.error, 'invalid_grant');
});

test('scripted token endpoint failures', async () => {
  const route = 'POST /authentication/:shop/oauth/token';
  const f = env.fakes.account;
  f.addFault({ route, status: 400, body: { error: 'invalid_client', error_description: 'Client misconfigured' } });
  assert.equal((await tokenCall({ grant_type: 'refresh_token' })).json.error, 'invalid_client');
  f.addFault({ route, status: 500 });
  assert.equal((await tokenCall({ grant_type: 'refresh_token' })).status, 500);
  f.addFault({ route, status: 200, body: '<html>not json</html>' });
  const html = await tokenCall({ grant_type: 'refresh_token' });
  assert.equal(html.json, undefined);
  f.addFault({ route, status: 401, body: { error: 'invalid_request', error_description: 'Access token request error.' } });
  assert.equal((await tokenCall({ grant_type: 'refresh_token' })).status, 401);
  f.addFault({ route, reset: true });
  await assert.rejects(tokenCall({ grant_type: 'refresh_token' }));
});

const customerQuery = (authorization, query = '{ customer { displayName id firstName lastName emailAddress { emailAddress } sites: metafield(namespace: "custom", key: "sites") { value } } }') =>
  request(acct('/90417263358/account/customer/api/2026-10/graphql'), { method: 'POST', headers: { authorization }, body: { query, variables: {} } });

test('the Customer Account API takes the bare token only, and refuses stale ones', async () => {
  const { t } = await signIn();
  const ok = await customerQuery(t.json.access_token);
  assert.equal(ok.status, 200);
  assert.equal(ok.json.data.customer.displayName, 'Ada Merchant');
  assert.deepEqual(JSON.parse(ok.json.data.customer.sites.value), demo.siteRecords);
  assert.equal((await customerQuery(`Bearer ${t.json.access_token}`)).status, 401);
  const invalid = await customerQuery(t.json.access_token, '{ customer { nope } }');
  assert.match(invalid.json.errors[0].message, /nope/);
  env.fakes.account.expireAccessTokens();
  assert.equal((await customerQuery(t.json.access_token)).status, 401);
});

// --- the maker's service ---

test('the maker hands the signed-in customer the Webflow tokens of their sites', async () => {
  const { t } = await signIn();
  const ask = (body, authorization = t.json.access_token) => request(`${env.bases.maker}/desktop/webflow-tokens`, { method: 'POST', headers: { authorization }, body });
  assert.deepEqual((await ask({})).json, { tokens: { [demo.webflowSiteId]: demo.webflowToken } });
  assert.deepEqual((await ask({ siteIds: ['astrodemo1'] })).json, { tokens: {} });
  const anon = await ask({}, 'nope');
  assert.equal(anon.status, 401);
  assert.equal(typeof anon.json.error, 'string');
  env.fakes.maker.addFault({ route: 'POST /desktop/webflow-tokens', status: 502, body: 'Bad gateway' });
  const down = await ask({});
  assert.equal(down.status, 502);
  assert.equal(down.json, undefined);
});

test('the update manifest offers a package signed with the test key as its release', async () => {
  const m = await request(`${env.bases.updater}/updater.json`);
  const { version, platforms } = m.json;
  assert.equal(version, '2.1.6');
  const { url, signature } = platforms['linux-x86_64'];
  const pkg = await request(url);
  assert.equal(pkg.status, 200);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-pkg-'));
  try {
    fs.writeFileSync(path.join(dir, 'pkg'), pkg.text);
    const minisig = Buffer.from(signature, 'base64').toString('utf8');
    // Signed as the release it is offered as.
    assert.match(minisig, /^trusted comment: version:2\.1\.6 platform:linux-x86_64 file:\S+$/m);
    fs.writeFileSync(path.join(dir, 'pkg.minisig'), minisig);
    const pub = path.join(process.env.QUENFOLD_TEST_KEYS, 'updater.pub');
    execFileSync('minisign', ['-V', '-q', '-p', pub, '-m', path.join(dir, 'pkg')]);
    fs.appendFileSync(path.join(dir, 'pkg'), 'x');
    assert.throws(() => execFileSync('minisign', ['-V', '-q', '-p', pub, '-m', path.join(dir, 'pkg')], { stdio: 'ignore' }));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  // The package is fetched: nothing more to offer until the next publish.
  assert.equal((await request(`${env.bases.updater}/updater.json`)).status, 204);
  env.fakes.updater.publish({ version: '2.1.6' });
  assert.equal((await request(`${env.bases.updater}/updater.json`)).json.version, '2.1.6');
});
