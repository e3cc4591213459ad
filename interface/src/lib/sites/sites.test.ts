// The site registry against the fakes of the customer account, the account
// shop's Storefront, the maker's token service and Webflow, with the fake
// core's files in a temporary folder.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeHttpHandlers } from '$support/fake-http';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { fetch as pluginFetch } from '$lib/native/http';
import { StorefrontClient } from '$lib/services/storefront';
import {
  loadFake,
  memoryStore,
  startFake,
  testKeys,
  testTransport,
  type AccountTokens,
  type FakeServer,
  type MakerFake,
} from '$support/test-support';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { AppState, type AppStateOptions, type SyncModelPort } from './app-state.svelte';
import { NO_SHOPIFY_TEXT, NO_TOKEN_TEXT, UNSUPPORTED_PROBLEM, UNUSABLE_ID_PROBLEM } from './site.svelte';
import { CUSTOMER_RETRY_WAITS_MS, loadSites, sitesQuery } from './site-records';
import { SiteTokenError, SiteTokens } from './site-tokens';

let native: FakeNative;
/** What these tests use of the fakes: the account's customer, the account shop, site tokens and Webflow sites. */
type Account = FakeServer & AccountTokens & { shopId: string; customer: { sites: string[] } };
type Catalog = { addMetaobject(metaobject: { fields: { key: string; value: string }[] }): string };
type Storefront = FakeServer & { addShop(shop: { handle: string; token: string; languages: string[] }): Catalog };
type Maker = MakerFake & { siteTokens: Record<string, string> };
type Webflow = FakeServer & {
  addSite(site: { displayName: string }): { id: string };
  addToken(token: string, options: { siteIds: string[]; scopes?: string[] }): void;
};
let account: Account, storefront: Storefront, maker: Maker, webflow: Webflow;
let accountBase: string, storefrontBase: string, makerBase: string, webflowBase: string;
const CUSTOMER_TOKEN = 'customer-access-token';
const sitesStore = new FileKVStore('sites');

// Token protection as the core gives it: opaque base64 behind the protected mark.
const MARK = 'QFSEAL';
const protection = {
  'plugin:secrets|protect': (a: Record<string, unknown>) =>
    Buffer.from(MARK + Buffer.from(String(a.text)).reverse().toString('latin1'), 'latin1').toString('base64'),
  'plugin:secrets|unprotect': (a: Record<string, unknown>) =>
    Buffer.from(Buffer.from(String(a.data), 'base64').toString('latin1').slice(MARK.length), 'latin1')
      .reverse()
      .toString(),
};

let signedIn = true;
function accountClient(): AppStateOptions['account'] {
  const shop = new StorefrontClient({
    token: 'account-storefront-token',
    store: 'quenfold',
    settings: memoryStore(),
    transport: pluginFetch,
    storeDomainSuffix: `.myshopify.localhost:${new URL(storefrontBase).port}`,
  });
  const endpoint = `${accountBase}/90417263358/account/customer/api/2026-10/graphql`;
  return {
    accessToken: async () => (signedIn ? CUSTOMER_TOKEN : null),
    query: (text, variables) => shop.query(text, variables),
    async queryCustomerWithCustomerAccountAPI(token, query, variables = {}) {
      const answer = await pluginFetch(endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: token },
        body: JSON.stringify({ query, variables }),
      });
      return JSON.parse(await answer.text()).data;
    },
    customer: async () => ({ displayName: ' Ada Merchant ', emailAddress: { emailAddress: 'ada@example.test' } }),
    logout: async () => {},
  };
}

const tokens = () =>
  new SiteTokens({
    accessToken: async () => (signedIn ? CUSTOMER_TOKEN : null),
    serviceBase: makerBase,
    transport: pluginFetch,
    cache: sitesStore,
    webflow: { apiBase: webflowBase, transport: pluginFetch },
  });

const idle: SyncModelPort = { running: false, point: async () => {}, retryInit: async () => {} };

function appState(sync: SyncModelPort = idle) {
  return new AppState({
    account: accountClient(),
    tokens: tokens(),
    tokenCache: sitesStore,
    studio: new FileKVStore('studio.json'),
    lastRun: async () => null,
    sync,
  });
}

let shopCatalog: Catalog;
function addRecord(fields: Record<string, string>): string {
  return shopCatalog.addMetaobject({ fields: Object.entries(fields).map(([key, value]) => ({ key, value })) });
}

let ready: string, setup: string, noToken: string, cmsless: string;
const store = { shopify_domain: 'demo-store', shopify_token: 'sf-token' };

beforeAll(async () => {
  native = installFakeNative({ ...fakeHttpHandlers(testTransport()), ...protection });
  ({ fake: account, base: accountBase } = await startFake('shopify/account.js', 'AccountFake'));
  account.shopId = '90417263358';
  ({ fake: storefront, base: storefrontBase } = await startFake('shopify/storefront.js', 'StorefrontFake'));
  const { MakerFake } = await loadFake('maker/service.js');
  maker = new MakerFake({ account });
  const keys = testKeys();
  makerBase = await maker.listen(0, { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) });
  ({ fake: webflow, base: webflowBase } = await startFake('webflow/server.js', 'WebflowFake'));
  account.accessTokens.set(CUSTOMER_TOKEN, { clientId: 'test-client-id', expiresAt: Date.now() + 86_400_000 });
  shopCatalog = storefront.addShop({ handle: 'quenfold', token: 'account-storefront-token', languages: ['en'] });

  ready = webflow.addSite({ displayName: 'Ready' }).id;
  setup = webflow.addSite({ displayName: 'Setup' }).id;
  noToken = webflow.addSite({ displayName: 'No token' }).id;
  cmsless = webflow.addSite({ displayName: 'No CMS' }).id;
  webflow.addToken('wf-ready', { siteIds: [ready] });
  webflow.addToken('wf-setup', { siteIds: [setup] });
  webflow.addToken('wf-cmsless', { siteIds: [cmsless], scopes: ['sites:read'] });
  maker.siteTokens = { [ready]: 'wf-ready', [setup]: 'wf-setup', [cmsless]: 'wf-cmsless' };
  await new FileKVStore(`webflow/${ready}.json`).set('collection_settings', {
    product: { id: 'p' },
    collection: { id: 'c' },
    vendor: { id: 'v' },
  });
  const ids = [
    addRecord({ project_id: ready, name: 'Ready shop', ...store, platform: '0', webflow_domain: 'ready.example' }),
    'gid://shopify/Metaobject/999999',
    addRecord({ project_id: setup, name: 'Setup shop', ...store }),
    addRecord({ project_id: 'astro1', name: 'Astro shop', ...store, platform: '1', webflow_domain: 'http://localhost:4321' }),
    addRecord({ project_id: 'bare1', name: '42', platform: '0' }),
    addRecord({ project_id: 'odd1', name: 'Odd', ...store, platform: '2' }),
    addRecord({ project_id: noToken, name: '', ...store }),
    addRecord({ project_id: cmsless, name: 'No CMS', ...store }),
    addRecord({ project_id: '../etc', name: 'Unsafe', ...store }),
  ];
  account.customer.sites = ids;
});

afterAll(async () => {
  for (const f of [account, storefront, maker, webflow]) await f?.close?.();
  await native?.cleanup();
});

beforeEach(() => {
  signedIn = true;
  maker.faults = [];
});

describe('site records', () => {
  it('passes the ids as variables, never in the query text', () => {
    const { text, variables } = sitesQuery(['a"){ shop { name } }#']);
    expect(text).not.toContain('shop {');
    expect(variables).toEqual({ id0: 'a"){ shop { name } }#' });
  });

  it('retries a missing customer record twice, 2 s then 4 s apart, then answers nothing', async () => {
    const sleeps: number[] = [];
    let asks = 0;
    const client = {
      accessToken: async () => 't',
      query: async <T>() => ({}) as T,
      queryCustomerWithCustomerAccountAPI: async <T>() => (asks++, { customer: null }) as T,
    };
    const clock = { now: Date.now, sleep: async (ms: number) => void sleeps.push(ms), after: () => () => {} };
    vi.spyOn(console, 'error').mockImplementationOnce(() => {});
    expect(await loadSites(client, clock)).toEqual([]);
    expect([asks, sleeps]).toEqual([3, CUSTOMER_RETRY_WAITS_MS]);
  });

  it('answers nothing signed out, and skips a metaobject Shopify does not answer, keeping the order', async () => {
    signedIn = false;
    expect(await loadSites(accountClient())).toEqual([]);
    signedIn = true;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const records = await loadSites(accountClient());
    expect(records.map((r) => r.project_id)).toEqual([ready, setup, 'astro1', 'bare1', 'odd1', noToken, cmsless, '../etc']);
    expect(records[0].platform).toBe(0);
    expect(records[0].shopify_domain).toBe('demo-store');
    expect(warn.mock.calls[0][0]).toContain('Shopify returns nothing for it: left out.');
    warn.mockRestore();
  });
});

describe('site record fields', () => {
  // The client as the registry reads it: one listed metaobject with these fields.
  const clientWith = (fields: Record<string, string>) => ({
    accessToken: async () => 't',
    queryCustomerWithCustomerAccountAPI: async <T>() => ({ customer: { sites: { value: '["gid://one"]' } } }) as T,
    query: async <T>() => ({ site_0: { fields: Object.entries(fields).map(([key, value]) => ({ key, value })) } }) as T,
  });

  it.each([
    ['an id that reads as an endless number', 'project_id', '273736213891021147e42737', '273736213891021147e42737'],
    ['an id too long for a number', 'project_id', '123456789012345678901234', '123456789012345678901234'],
    ['a token in exponent form', 'shopify_token', '1e30', '1e30'],
    ['a plain number', 'platform', '1', 1],
    ['a boolean', 'auto', 'true', true],
    ['a list', 'tags', '["a"]', ['a']],
    ['a text that is no JSON', 'name', 'Shop', 'Shop'],
  ])('%s keeps its meaning', async (_, key, value, expected) => {
    const [record] = await loadSites(clientWith({ [key]: value }));
    expect(record[key]).toEqual(expected);
  });
});

describe('site statuses', () => {
  it('shows every status with its texts, and keeps no plain token on disk', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const state = appState();
    await state.load();
    expect(state.loadError).toBe('');
    expect(state.customerName).toBe('Ada Merchant');
    const by = Object.fromEntries(state.sites.map((s) => [s.id, s]));
    expect(state.sites.map((s) => [s.name, s.status])).toEqual([
      ['Ready shop', 'ready'],
      ['Setup shop', 'setup'],
      ['Astro shop', 'code'],
      ['42', 'no-shopify'],
      ['Odd', 'problem'],
      ['Untitled site', 'no-token'],
      ['No CMS', 'setup'],
      ['Unsafe', 'problem'],
    ]);
    expect(by[ready].siteUrl).toBe('https://ready.example');
    expect(by.astro1.siteUrl).toBe('http://localhost:4321');
    expect(by.bare1.note).toBe(NO_SHOPIFY_TEXT);
    expect([by.odd1.problem, by.odd1.problemTag, by.odd1.autoSync]).toEqual([UNSUPPORTED_PROBLEM, 'Quenfold', false]);
    expect(by[noToken].note).toBe(NO_TOKEN_TEXT);
    expect(by['../etc'].problem).toEqual(UNUSABLE_ID_PROBLEM);
    expect(state.selected?.id).toBe(ready);
    expect(state.autoSyncSites.map((s) => s.id)).toEqual([ready]);

    // The first site was selected and checked: its token has the CMS scopes.
    expect(state.verified.has(ready)).toBe(true);
    // A token without CMS access, and the service's fresh one lacks it too.
    await state.select(cmsless);
    expect([by[cmsless].status, by[cmsless].note]).toEqual([
      'no-token',
      "This site's Webflow token can't create CMS items. Reconnect it in the Quenfold dashboard and grant CMS access.",
    ]);

    const file = readFileSync(join(native.appData, 'stores', 'sites'), 'utf8');
    for (const plain of ['wf-ready', 'wf-setup', 'wf-cmsless']) expect(file).not.toContain(plain);
    expect(JSON.parse(file)[`tokens/${ready}`]).toMatch(/^UUZTRUFM/);
  });

  it('takes the problem tagged Quenfold when the service fails, and a cached token still gives a client', async () => {
    await sitesStore.clear();
    await sitesStore.set(`tokens/${ready}`, 'wf-ready');
    maker.addFault({ status: 502, body: 'Bad gateway', times: 100 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const state = appState();
    await state.load();
    const by = Object.fromEntries(state.sites.map((s) => [s.id, s]));
    expect(by[ready].status).toBe('ready');
    expect([by[setup].status, by[setup].problemTag, by[setup].problem?.title]).toEqual(['problem', 'Quenfold', "Couldn't get the Webflow token"]);
    expect(by[setup].problem?.message).toContain('(Backend returned 502)');
    maker.faults = [];
    await state.retry(by[setup]);
    expect(by[setup].status).toBe('setup');
  });
});

describe('site tokens', () => {
  it.each([
    ['signed out', () => (signedIn = false), 'Not signed in', 401],
    ['401', () => maker.addFault({ status: 401, body: { error: 'Token expired' } }), 'Token expired', 401],
    ['403 with an error', () => maker.addFault({ status: 403, body: { error: 'Not your site' } }), 'Not your site', 403],
    ['502 not JSON', () => maker.addFault({ status: 502, body: '<html>oops</html>' }), 'Backend returned 502', 502],
  ])('%s', async (_name, arrange, message, status) => {
    arrange();
    const error = await tokens()
      .fetchSiteTokens([ready])
      .catch((e) => e);
    expect(error).toBeInstanceOf(SiteTokenError);
    expect([error.name, error.message, error.status]).toEqual(['SiteTokenError', message, status]);
  });

  it('answers the empty object for a 200 without tokens, and asks for all sites with an empty list', async () => {
    maker.addFault({ status: 200, body: {} });
    expect(await tokens().fetchSiteTokens([ready])).toEqual({});
    expect(Object.keys(await tokens().fetchSiteTokens([])).sort()).toEqual([ready, setup, cmsless].sort());
  });
});
