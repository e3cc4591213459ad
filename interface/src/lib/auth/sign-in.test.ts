// The sign-in against the Customer Account fake, through the fake core's
// HTTP plug-in and files in a temporary folder, with fake timers.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fetch as pluginFetch } from '$lib/native/http';
import { loadFake, testKeys, testTransport } from '$support/test-support';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { AccountShop } from './account-shop';
import { CLIENT_ID, REDIRECT_URI, SHOP_ID, APP_DATA_STORE } from './config';
import { base64url, codeChallenge } from './pkce';
import { PENDING_KEY, SignInModel, defaultFlow, exchangeCode, listenForCallbacks, type FlowOptions } from './sign-in.svelte';
import { installAuthNative, type AuthNative } from '$support/test-native';

let native: AuthNative;
/** What these tests use of the customer account fake. */
interface AccountFake {
  faults: unknown[];
  deny: boolean;
  expiresIn: number;
  refreshTokens: Map<string, unknown>;
  listen(port: number, keys: { cert: Buffer; key: Buffer }): Promise<string>;
  close(): Promise<void>;
  token(ctx: { raw: Buffer }): unknown;
  addFault(fault: { route: string } & Record<string, unknown>): void;
  customerFor(token: string | null): unknown;
  expireAccessTokens(): void;
}
let fake: AccountFake;
let base: string;
let tokenRequests: { body: string }[];
const store = new FileKVStore(APP_DATA_STORE);
const browser = testTransport();

function makeShop(): AccountShop {
  return new AccountShop({
    token: 'test-storefront-token',
    store: 'quenfold',
    storeDomainSuffix: '.myshopify.localhost:1',
    settings: store,
    transport: pluginFetch,
    customerApiEndpoint: `${base}/${SHOP_ID}/account/customer/api/2026-10/graphql`,
    tokenEndpoint: `${base}/authentication/${SHOP_ID}/oauth/token`,
    fallbackClientId: 'test-fallback-client-id',
    leave: () => {},
  });
}

function makeFlow(): FlowOptions {
  return {
    ...defaultFlow(store, pluginFetch),
    authorizeEndpoint: `${base}/authentication/${SHOP_ID}/oauth/authorize`,
    tokenEndpoint: `${base}/authentication/${SHOP_ID}/oauth/token`,
  };
}

/** What the merchant's browser does: Shopify's page sends it to the callback. */
async function authorize(url: string): Promise<string> {
  const answer = await browser(url, { redirect: 'manual' });
  const to = answer.headers.get('location');
  if (!to) throw new Error(`no redirect from the sign-in page: ${answer.status}`);
  return to;
}

const tokenFile = () => readFileSync(join(native.appData, 'stores', APP_DATA_STORE), 'utf8');

beforeAll(async () => {
  native = installAuthNative();
  const { AccountFake } = await loadFake('shopify/account.js');
  fake = new AccountFake({ shopId: SHOP_ID, clients: [{ clientId: CLIENT_ID, redirectUris: [REDIRECT_URI] }] });
  const keys = testKeys();
  base = await fake.listen(0, { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) });
  const token = fake.token.bind(fake);
  fake.token = (ctx: { raw: Buffer }) => {
    tokenRequests.push({ body: ctx.raw.toString('utf8') });
    return token(ctx);
  };
});
afterAll(async () => {
  await fake?.close();
  native?.bridge.uninstall();
  await native?.cleanup();
});

let shop: AccountShop;
let model: SignInModel;
const stops: (() => Promise<void>)[] = [];
const listen = async (m: SignInModel) => void stops.push(await listenForCallbacks(m));
beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'], shouldAdvanceTime: true });
  await store.clear();
  fake.faults = [];
  fake.deny = false;
  fake.expiresIn = 3600;
  tokenRequests = [];
  native.launchUrls = null;
  native.bridge.calls.length = 0;
  shop = makeShop();
  model = new SignInModel({ shop, flow: makeFlow() });
});
afterEach(async () => {
  await Promise.all(stops.splice(0).map((stop) => stop()));
  vi.useRealTimers();
});

describe('the authorisation address', () => {
  it('has the S256 challenge of RFC 7636', async () => {
    const octets = [
      116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141,
      121,
    ];
    const verifier = base64url(new Uint8Array(octets));
    expect(verifier).toBe('dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk');
    expect(await codeChallenge(verifier)).toBe('E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM');
  });

  it('carries the parameters in order and keeps the verifier on disk only protected', async () => {
    await model.startLogin();
    const url = new URL(model.authorizeUrl);
    expect([...url.searchParams.keys()]).toEqual([
      'scope',
      'client_id',
      'response_type',
      'redirect_uri',
      'state',
      'nonce',
      'code_challenge',
      'code_challenge_method',
    ]);
    expect(url.searchParams.get('scope')).toBe('openid email customer-account-api:full');
    expect(url.searchParams.get('state')).toHaveLength(43);
    expect(url.searchParams.get('nonce')).toHaveLength(22);
    expect(native.bridge.calls.find((c) => c.cmd === 'sign_in_window')?.args).toEqual({
      url: model.authorizeUrl,
      scheme: 'shop.90417263358.desktop',
    });
    const onDisk = JSON.parse(tokenFile())[PENDING_KEY];
    expect(onDisk.codeVerifier.startsWith('UUZTRUFM')).toBe(true);
    expect(model.status).toBe('awaiting');
  });
});

describe('the callback', () => {
  it('delivered twice makes one token request, and both end signed in', async () => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    const [first, second] = await Promise.all([model.handleCallback(callback), model.handleCallback(callback)]);
    expect([first, second]).toEqual([true, true]);
    expect(model.status).toBe('signed-in');
    expect(tokenRequests).toHaveLength(1);
    expect(Object.fromEntries(new URLSearchParams(tokenRequests[0].body))).toMatchObject({
      grant_type: 'authorization_code',
      client_id: CLIENT_ID,
      redirect_uri: REDIRECT_URI,
    });
    expect([...new URLSearchParams(tokenRequests[0].body).keys()]).toEqual(['grant_type', 'client_id', 'redirect_uri', 'code', 'code_verifier']);
    expect(await shop.customer()).toEqual({ displayName: 'Ada Merchant', emailAddress: { emailAddress: 'ada@example.test' } });
  });

  it('with a wrong state fails, and the right one afterwards still succeeds', async () => {
    await model.startLogin();
    const callback = new URL(await authorize(model.authorizeUrl));
    const wrong = new URL(callback);
    wrong.searchParams.set('state', 'not-the-state');
    expect(await model.handleCallback(wrong.toString())).toBe(false);
    expect(model.error?.code).toBe('STATE_MISMATCH');
    expect(await model.handleCallback(callback.toString())).toBe(true);
    expect(model.status).toBe('signed-in');
  });

  it('600,001 ms after the start is expired and removes the pending record', async () => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    vi.setSystemTime(Date.now() + 600_001);
    expect(await model.handleCallback(callback)).toBe(false);
    expect(model.error?.code).toBe('STATE_EXPIRED');
    expect(model.error?.message).toBe('That sign-in link has expired. Please start again.');
    expect(await store.get(PENDING_KEY)).toBeUndefined();
    expect(tokenRequests).toHaveLength(0);
  });

  it.each([
    ['access_denied', 'OAUTH_DENIED'],
    ['invalid_scope', 'OAUTH_ERROR'],
  ])('with error %s gives %s', async (error, code) => {
    await model.startLogin();
    expect(await model.handleCallback(`${REDIRECT_URI}?error=${error}&state=x`)).toBe(false);
    expect(model.error?.code).toBe(code);
  });

  it('from the fake sign-in page when the customer declines is OAUTH_DENIED', async () => {
    fake.deny = true;
    await model.startLogin();
    await model.handleCallback(await authorize(model.authorizeUrl));
    expect(model.error?.code).toBe('OAUTH_DENIED');
  });

  it('whose id_token carries another nonce stores nothing', async () => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    const pending = (await store.get<Record<string, unknown>>(PENDING_KEY))!;
    await store.set(PENDING_KEY, { ...pending, nonce: 'another-nonce' });
    expect(await model.handleCallback(callback)).toBe(false);
    expect(model.error?.code).toBe('NONCE_MISMATCH');
    expect(await shop.hasSession()).toBe(false);
    expect(await store.get('accessTokenV2')).toBeUndefined();
  });

  it('of the first address after switching ways is STATE_MISMATCH', async () => {
    await model.startLogin();
    const old = await authorize(model.authorizeUrl);
    await model.startLogin('browser');
    expect(native.bridge.calls.map((c) => c.cmd)).toContain('sign_in_window_close');
    expect(native.bridge.calls.findLast((c) => c.cmd === 'plugin:opener|open_url')?.args).toEqual({ url: model.authorizeUrl });
    expect(await model.handleCallback(old)).toBe(false);
    expect(model.error?.code).toBe('STATE_MISMATCH');
    expect(await model.handleCallback(await authorize(model.authorizeUrl))).toBe(true);
  });

  it('that does not parse keeps the query out of its detail', async () => {
    const result = await exchangeCode('not a url?code=secret-code', makeFlow());
    expect(result.ok).toBe(false);
    if (!result.ok) {
      expect(result.error.code).toBe('STATE_MISMATCH');
      expect(result.error.detail).not.toContain('secret-code');
    }
  });

  it.each([
    [{ status: 400, body: { error: 'invalid_client', error_description: 'Unknown client' } }, 'CLIENT_MISCONFIGURED'],
    [{ status: 400, body: { error: 'invalid_grant', error_description: 'used' } }, 'CODE_EXCHANGE_FAILED'],
    [{ status: 503, body: {} }, 'SHOPIFY_UNAVAILABLE'],
    [{ status: 200, body: 'not json', headers: { 'content-type': 'text/plain' } }, 'SHOPIFY_UNAVAILABLE'],
    [{ reset: true }, 'NETWORK_UNAVAILABLE'],
  ])('answered %j at the token endpoint gives %s', async (fault, code) => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    fake.addFault({ route: 'POST /authentication/:shop/oauth/token', ...fault });
    expect(await model.handleCallback(callback)).toBe(false);
    expect(model.error?.code).toBe(code);
  });

  it('whose customer cannot be looked up ends in the error state, the token kept', async () => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    fake.addFault({ route: 'POST /:shop/account/customer/api/:version/graphql', status: 500, body: {} });
    expect(await model.handleCallback(callback)).toBe(false);
    expect(model.status).toBe('error');
    expect(model.error?.code).toBe('NO_CUSTOMER_RECORD');
    expect(await makeShop().hasSession()).toBe(true);
  });
});

describe('waiting', () => {
  it('times out after 5 minutes and closes the sign-in window', async () => {
    await model.startLogin();
    vi.advanceTimersByTime(299_999);
    expect(model.status).toBe('awaiting');
    vi.advanceTimersByTime(1);
    expect(model.status).toBe('error');
    expect(model.error?.code).toBe('TIMEOUT');
    expect(native.bridge.calls.map((c) => c.cmd)).toContain('sign_in_window_close');
  });

  it('ends when the sign-in window is closed, and the pending record goes', async () => {
    await listen(model);
    await model.startLogin();
    native.bridge.emit('auth-window-closed', null);
    await vi.waitFor(() => expect(model.status).toBe('idle'));
    expect(model.error).toBeNull();
    await vi.waitFor(async () => expect(await store.get(PENDING_KEY)).toBeUndefined());
  });

  it("ends with the offline text when the window's page cannot load, and the window can still finish", async () => {
    await listen(model);
    await model.startLogin();
    native.bridge.emit('sign-in-failed', 'Could not connect: Connection refused');
    await vi.waitFor(() => expect(model.status).toBe('error'));
    expect(model.error?.message).toBe("Couldn't reach Shopify. Try again when you're online.");
    expect(model.error?.isTransient).toBe(true);
    vi.advanceTimersByTime(300_000);
    expect(model.error?.code).toBe('SIGN_IN_PAGE_UNREACHABLE');
    // The window's own "Try again" reloads the same address.
    native.bridge.emit('auth-window-callback', await authorize(model.authorizeUrl));
    await vi.waitFor(() => expect(model.status).toBe('signed-in'));
  });

  it('hears the callback from the window, and a deep link of another path is ignored', async () => {
    await listen(model);
    await model.startLogin();
    native.bridge.emit('deep-link://new-url', ['shop.90417263358.desktop://elsewhere?code=x']);
    expect(model.status).toBe('awaiting');
    native.bridge.emit('auth-window-callback', await authorize(model.authorizeUrl));
    await vi.waitFor(() => expect(model.status).toBe('signed-in'));
  });

  it('does not show the launch address again once its sign-in is done', async () => {
    await model.startLogin();
    const callback = await authorize(model.authorizeUrl);
    native.launchUrls = [callback];
    await listen(model);
    expect(model.status).toBe('signed-in');
    await shop.logout();
    const again = new SignInModel({ shop: makeShop(), flow: makeFlow() });
    await listen(again);
    expect(again.status).toBe('idle');
    expect(again.error).toBeNull();
  });
});

describe('the session', () => {
  async function signIn(): Promise<void> {
    await model.startLogin();
    expect(await model.handleCallback(await authorize(model.authorizeUrl))).toBe(true);
    tokenRequests = [];
  }
  const stored = () => JSON.parse(tokenFile()).accessTokenV2;
  /** The stored token as a fresh page load reads it. */
  const reloaded = () => makeShop();

  it('keeps no plain token in its file and survives a reload', async () => {
    await signIn();
    const record = (await reloaded().tokens.load())!;
    const text = tokenFile();
    for (const secret of [record.accessToken, record.refreshToken, record.idToken!]) expect(text).not.toContain(secret);
    for (const field of ['accessToken', 'refreshToken', 'idToken']) expect(stored()[field].startsWith('UUZTRUFM')).toBe(true);
    expect(await reloaded().customer()).toMatchObject({ displayName: 'Ada Merchant' });
  });

  it('reads a record stored plain and rewrites it protected', async () => {
    await signIn();
    const plain = (await reloaded().tokens.load())!;
    await store.set('accessTokenV2', plain);
    expect(await reloaded().tokens.load()).toEqual(plain);
    expect(tokenFile()).not.toContain(plain.accessToken);
  });

  it('makes one refresh for ten callers at once, and all get the new token', async () => {
    await signIn();
    vi.setSystemTime(Date.now() + 3600_000);
    const session = reloaded();
    const tokens = await Promise.all(Array.from({ length: 10 }, () => session.tokens.getAccessToken()));
    expect(tokenRequests).toHaveLength(1);
    expect([...new URLSearchParams(tokenRequests[0].body).keys()]).toEqual(['grant_type', 'client_id', 'refresh_token']);
    expect(new Set(tokens).size).toBe(1);
    expect(tokens[0]).toBe(session.tokens.current!.accessToken);
    expect(fake.customerFor(tokens[0])).not.toBeNull();
  });

  it.each([
    [119_000, 1],
    [121_000, 0],
  ])('with %i ms left makes %i refresh', async (left, requests) => {
    await signIn();
    const session = reloaded();
    const record = (await session.tokens.load())!;
    vi.setSystemTime(record.expiresAt - left);
    await session.tokens.getAccessToken();
    expect(tokenRequests).toHaveLength(requests);
  });

  it('refused clears the session and runs the handlers in order, past one that fails', async () => {
    await signIn();
    fake.refreshTokens.clear();
    vi.setSystemTime(Date.now() + 3600_000);
    const session = reloaded();
    const ran: string[] = [];
    session.tokens.onAuthLost(() => void ran.push('first'));
    session.tokens.onAuthLost(() => {
      ran.push('second');
      throw new Error('handler broke');
    });
    session.tokens.onAuthLost(() => void ran.push('third'));
    expect(await session.tokens.getAccessToken()).toBeNull();
    expect(ran).toEqual(['first', 'second', 'third']);
    expect(session.tokens.getLastFailure()?.kind).toBe('session_expired');
    expect(await session.hasSession()).toBe(false);
    expect(await reloaded().hasSession()).toBe(false);
  });

  it.each([
    [{ status: 503, body: {} }, 'shopify_unavailable'],
    [{ status: 401, body: { error: 'invalid_request', error_description: 'Access token request error.' } }, 'shopify_unavailable'],
    [{ reset: true }, 'network_unavailable'],
  ])('answered %j keeps the session (%s)', async (fault, kind) => {
    await signIn();
    const session = reloaded();
    const record = (await session.tokens.load())!;
    vi.setSystemTime(record.expiresAt);
    fake.addFault({ route: 'POST /authentication/:shop/oauth/token', ...fault });
    expect(await session.tokens.getAccessToken()).toBeNull();
    expect(session.tokens.getLastFailure()?.kind).toBe(kind);
    expect(await reloaded().hasSession()).toBe(true);
    // The next try goes through.
    expect(await session.tokens.getAccessToken()).not.toBeNull();
    expect(session.tokens.getLastFailure()).toBeNull();
  });

  it('keeps the old refresh token when the answer has none, and lasts 3,600 s without expires_in', async () => {
    await signIn();
    const session = reloaded();
    const before = (await session.tokens.load())!;
    fake.addFault({ route: 'POST /authentication/:shop/oauth/token', status: 200, body: { access_token: 'shcat_new' } });
    const now = Date.now();
    expect(await session.tokens.forceRefresh()).toBe('shcat_new');
    expect(session.tokens.current).toMatchObject({ refreshToken: before.refreshToken, idToken: before.idToken, clientId: CLIENT_ID });
    expect(session.tokens.current!.expiresAt - now).toBeGreaterThanOrEqual(3600_000);
    expect(session.tokens.current!.expiresAt - now).toBeLessThan(3601_000);
  });

  it.each([
    [{ reset: true }, true],
    [{ status: 503, body: {} }, true],
    [{ status: 200, body: 'not json' }, false],
  ])('a customer lookup answered %j keeps the session; out of reach: %s', async (fault, unreachable) => {
    await signIn();
    const session = reloaded();
    fake.addFault({ route: 'POST /:shop/account/customer/api/:version/graphql', ...fault });
    expect(await session.customer()).toBeNull();
    expect(session.getLookupFailure()).toEqual(
      unreachable ? { kind: 'network_unavailable', message: "We can't reach Shopify. Check your internet connection and try again." } : null,
    );
    expect(await reloaded().hasSession()).toBe(true);
    expect(await session.customer()).toMatchObject({ displayName: 'Ada Merchant' });
    expect(session.getLookupFailure()).toBeNull();
  });

  it('keeps the session when the lookup after a forced refresh meets no answer', async () => {
    await signIn();
    const session = reloaded();
    fake.addFault({ route: 'POST /:shop/account/customer/api/:version/graphql', status: 401, body: {} });
    fake.addFault({ route: 'POST /:shop/account/customer/api/:version/graphql', reset: true });
    expect(await session.customer()).toBeNull();
    expect(session.getLookupFailure()?.kind).toBe('network_unavailable');
    expect(await reloaded().hasSession()).toBe(true);
  });

  it('asks the customer again after one forced refresh, and a second refusal clears it', async () => {
    await signIn();
    fake.expireAccessTokens();
    const session = reloaded();
    expect(await session.customer()).toMatchObject({ displayName: 'Ada Merchant' });
    expect(tokenRequests).toHaveLength(1);
    fake.addFault({ route: 'POST /:shop/account/customer/api/:version/graphql', status: 401, body: {}, times: 2 });
    expect(await session.customer()).toBeNull();
    expect(tokenRequests).toHaveLength(2);
    expect(await reloaded().hasSession()).toBe(false);
  });
});
