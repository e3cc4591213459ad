// The sign-in: OAuth 2.0 code flow with PKCE and a nonce against the account
// shop's customer account, in the app's sign-in window or the browser; the
// callback address comes back by window event or deep link.
import * as authWindows from '$lib/native/auth-windows';
import { errorText, type UnlistenFn } from '$lib/native/bridge';
import * as deepLink from '$lib/native/deep-link';
import { openUrl } from '$lib/native/opener';
import { readStored, isProtected } from '$lib/native/secrets';
import type { Transport } from '$lib/services/transport';
import type { AccountShop } from './account-shop';
import { AuthError } from './auth-error';
import * as config from './config';
import { codeChallenge, decodeBase64url, randomText } from './pkce';
import { protectSecret, type KeyValueStore, type TokenRecord } from './token-manager';

export type SignInStatus = 'idle' | 'awaiting' | 'exchanging' | 'signed-in' | 'error';
export type SignInWay = 'window' | 'browser';

interface PendingAuth {
  state: string;
  nonce: string;
  codeVerifier: string;
  redirectUri: string;
  clientId: string;
  createdAt: number;
}

export const PENDING_KEY = 'pendingAuth';

type ExchangeResult = { ok: true; token: TokenRecord } | { ok: false; error: AuthError };

export interface FlowOptions {
  store: KeyValueStore;
  transport: Transport;
  clientId: string;
  redirectUri: string;
  authorizeEndpoint: string;
  tokenEndpoint: string;
}

export const defaultFlow = (store: KeyValueStore, transport: Transport): FlowOptions => ({
  store,
  transport,
  clientId: config.CLIENT_ID,
  redirectUri: config.REDIRECT_URI,
  authorizeEndpoint: config.AUTHORIZE_ENDPOINT,
  tokenEndpoint: config.TOKEN_ENDPOINT,
});

function parse(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

const target = (url: URL) => `${url.protocol}//${url.host}${url.pathname}`;

/** An address of the redirect's scheme, host and path. */
function isCallbackAddress(address: string, redirectUri = config.REDIRECT_URI): boolean {
  const url = parse(address);
  return url !== null && target(url) === target(new URL(redirectUri));
}

async function readPending(store: KeyValueStore): Promise<PendingAuth | null> {
  const raw = await store.get<PendingAuth>(PENDING_KEY);
  if (!raw || typeof raw !== 'object' || typeof raw.codeVerifier !== 'string') return null;
  const record = { ...raw, codeVerifier: await readStored(raw.codeVerifier) };
  if (!isProtected(raw.codeVerifier)) await store.set(PENDING_KEY, { ...raw, codeVerifier: await protectSecret(raw.codeVerifier) });
  return record;
}

/** Makes and stores a new pending sign-in; answers the authorisation address. */
async function buildAuthorizeUrl(flow: FlowOptions): Promise<string> {
  const pending: PendingAuth = {
    state: randomText(32),
    nonce: randomText(16),
    codeVerifier: randomText(32),
    redirectUri: flow.redirectUri,
    clientId: flow.clientId,
    createdAt: Date.now(),
  };
  const challenge = await codeChallenge(pending.codeVerifier);
  await flow.store.set(PENDING_KEY, { ...pending, codeVerifier: await protectSecret(pending.codeVerifier) });
  const url = new URL(flow.authorizeEndpoint);
  const query = new URLSearchParams({
    scope: config.SCOPE,
    client_id: pending.clientId,
    response_type: 'code',
    redirect_uri: pending.redirectUri,
    state: pending.state,
    nonce: pending.nonce,
    code_challenge: challenge,
    code_challenge_method: 'S256',
  });
  url.search = query.toString();
  return url.toString();
}

const fail = (code: ConstructorParameters<typeof AuthError>[0], detail: string): ExchangeResult => ({
  ok: false,
  error: new AuthError(code, detail),
});

/** Checks a callback address against the pending sign-in and trades its code for tokens. */
export async function exchangeCode(address: string, flow: FlowOptions): Promise<ExchangeResult> {
  const url = parse(address);
  // The query carries the code: it never goes into a detail.
  if (!url) return fail('STATE_MISMATCH', `Unparseable callback URL: ${address.split(/[?#]/)[0]}`);
  const expected = new URL(flow.redirectUri);
  if (url.protocol !== expected.protocol || url.host !== expected.host || url.pathname !== expected.pathname)
    return fail('STATE_MISMATCH', `Unexpected callback target: ${target(url)}`);
  const q = url.searchParams;
  const oauthError = q.get('error');
  if (oauthError !== null) return fail(oauthError === 'access_denied' ? 'OAUTH_DENIED' : 'OAUTH_ERROR', q.get('error_description') ?? oauthError);

  const pending = await readPending(flow.store);
  if (!pending) return fail('STATE_EXPIRED', 'No login was in progress');
  if (Date.now() - pending.createdAt > config.PENDING_LIFETIME_MS) {
    await flow.store.del(PENDING_KEY);
    return fail('STATE_EXPIRED', 'The login attempt timed out');
  }
  if (q.get('state') !== pending.state) return fail('STATE_MISMATCH', 'State parameter did not match');
  const code = q.get('code');
  if (code === null) return fail('OAUTH_ERROR', 'Callback carried no authorization code');
  // A code is exchanged at most once.
  await flow.store.del(PENDING_KEY);

  let response: Response;
  let text: string;
  try {
    response = await flow.transport(flow.tokenEndpoint, {
      method: 'POST',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({
        grant_type: 'authorization_code',
        client_id: pending.clientId,
        redirect_uri: pending.redirectUri,
        code,
        code_verifier: pending.codeVerifier,
      }).toString(),
    });
    text = await response.text();
  } catch (error) {
    return fail('NETWORK_UNAVAILABLE', errorText(error));
  }
  if (response.status >= 500) return fail('SHOPIFY_UNAVAILABLE', `Token endpoint returned ${response.status}`);
  let body: Record<string, unknown>;
  try {
    body = JSON.parse(text) as Record<string, unknown>;
    if (!body || typeof body !== 'object') throw new Error('not an object');
  } catch {
    return fail('SHOPIFY_UNAVAILABLE', 'Token endpoint returned an unreadable body');
  }
  const accessToken = body.access_token;
  if (response.status < 200 || response.status > 299 || typeof accessToken !== 'string' || !accessToken) {
    const error = typeof body.error === 'string' ? body.error : undefined;
    const description = typeof body.error_description === 'string' ? body.error_description : '';
    if (error === 'invalid_client' || error === 'invalid_request') return fail('CLIENT_MISCONFIGURED', `${error}: ${description}`);
    return fail('CODE_EXCHANGE_FAILED', `${error ?? response.status}: ${description}`);
  }
  const idToken = typeof body.id_token === 'string' ? body.id_token : undefined;
  if (idToken !== undefined) {
    // Straight from the token endpoint over TLS: the nonce is checked, the signature isn't.
    let nonce: unknown;
    try {
      const payload = idToken.split('.')[1];
      if (payload === undefined) throw new Error('the token has no payload');
      nonce = (JSON.parse(decodeBase64url(payload)) as { nonce?: unknown }).nonce;
    } catch (error) {
      return fail('NONCE_MISMATCH', `id_token could not be decoded: ${errorText(error)}`);
    }
    if (nonce !== pending.nonce) return fail('NONCE_MISMATCH', 'id_token nonce did not match');
  }
  const expiresIn = typeof body.expires_in === 'number' ? body.expires_in : config.DEFAULT_EXPIRES_IN_S;
  const token: TokenRecord = {
    accessToken,
    refreshToken: typeof body.refresh_token === 'string' ? body.refresh_token : '',
    expiresAt: Date.now() + expiresIn * 1000,
    clientId: pending.clientId,
  };
  if (idToken !== undefined) token.idToken = idToken;
  return { ok: true, token };
}

interface SignInDependencies {
  shop: AccountShop;
  flow: FlowOptions;
}

export class SignInModel {
  status = $state<SignInStatus>('idle');
  way = $state<SignInWay>('window');
  error = $state<AuthError | null>(null);
  authorizeUrl = $state('');
  #timer: ReturnType<typeof setTimeout> | null = null;
  // Deliveries take their turn, so a second one sees the first's outcome.
  #turn: Promise<unknown> = Promise.resolve();
  readonly #shop: AccountShop;
  readonly #flow: FlowOptions;

  constructor(deps: SignInDependencies) {
    this.#shop = deps.shop;
    this.#flow = deps.flow;
  }

  #stopTimer(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  #fail(error: AuthError): void {
    this.error = error;
    this.status = 'error';
  }

  async startLogin(way?: SignInWay): Promise<void> {
    this.#stopTimer();
    this.error = null;
    if (way) this.way = way;
    try {
      this.authorizeUrl = await buildAuthorizeUrl(this.#flow);
    } catch (error) {
      this.#fail(error instanceof AuthError ? error : new AuthError('CLIENT_MISCONFIGURED', errorText(error)));
      return;
    }
    this.status = 'awaiting';
    try {
      if (this.way === 'window') {
        await authWindows.signInWindow(this.authorizeUrl, config.DEEP_LINK_SCHEME);
      } else {
        await authWindows.signInWindowClose().catch(() => {});
        await openUrl(this.authorizeUrl);
      }
    } catch (error) {
      console.error('Sign-in page could not be opened', errorText(error));
      this.#fail(new AuthError('BROWSER_OPEN_FAILED', errorText(error)));
      return;
    }
    this.#timer = setTimeout(() => {
      this.#timer = null;
      if (this.status !== 'awaiting') return;
      void authWindows.signInWindowClose().catch(() => {});
      this.#fail(new AuthError('TIMEOUT', 'No callback arrived in 5 minutes'));
    }, config.WAIT_TIMEOUT_MS);
  }

  handleCallback(address: string): Promise<boolean> {
    this.#stopTimer();
    this.status = 'exchanging';
    const run = this.#turn.then(() => this.#complete(address));
    this.#turn = run.catch(() => {});
    return run;
  }

  /** Whether a sign-in is pending on disk (a launch address without one is stale). */
  async hasPendingSignIn(): Promise<boolean> {
    return (await this.#flow.store.get(PENDING_KEY)) !== undefined;
  }

  async #complete(address: string): Promise<boolean> {
    const result = await exchangeCode(address, this.#flow);
    if (result.ok) {
      try {
        await this.#shop.saveToken(result.token);
      } catch (error) {
        // The token is stored: the next start restores the session.
        const failure = new AuthError('NO_CUSTOMER_RECORD', errorText(error));
        console.error('Login failed', failure.code, failure.detail);
        this.#fail(failure);
        return false;
      }
      this.error = null;
      this.status = 'signed-in';
      return true;
    }
    if (result.error.code === 'STATE_EXPIRED' && (await this.#shop.hasSession())) {
      this.error = null;
      this.status = 'signed-in';
      return true;
    }
    console.error('Login failed', result.error.code, result.error.detail);
    this.#fail(result.error);
    return false;
  }

  async cancel(): Promise<void> {
    this.#stopTimer();
    await authWindows.signInWindowClose().catch(() => {});
    await this.#flow.store.del(PENDING_KEY);
    this.status = 'idle';
    this.error = null;
    this.authorizeUrl = '';
  }

  reset(): void {
    this.#stopTimer();
    this.status = 'idle';
    this.error = null;
    this.authorizeUrl = '';
  }

  async windowClosed(): Promise<void> {
    if (this.status === 'awaiting' && this.way === 'window') await this.cancel();
  }

  /** The window shows its own "Try again"; the sign-in stays pending for it. */
  windowFailed(reason: string): void {
    if (this.status !== 'awaiting' || this.way !== 'window') return;
    this.#stopTimer();
    console.error('Sign-in page could not load', reason);
    this.#fail(new AuthError('SIGN_IN_PAGE_UNREACHABLE', reason));
  }
}

/** Hears callbacks from every source; the root layout starts it once per page load. Answers its stop. */
export async function listenForCallbacks(model: SignInModel): Promise<() => Promise<void>> {
  const stops: UnlistenFn[] = [];
  const handleAll = async (addresses: readonly string[] | null | undefined, launch = false) => {
    for (const address of addresses ?? []) {
      if (!isCallbackAddress(address)) continue;
      // What the app was opened with stays in get_current for its whole run:
      // without a sign-in pending it is the one already finished.
      if (launch && !(await model.hasPendingSignIn())) continue;
      await model.handleCallback(address);
    }
  };
  const heard = (addresses: readonly string[]) => void handleAll(addresses).catch((error) => console.error('Login failed', errorText(error)));
  try {
    await handleAll(await deepLink.getCurrent(), true);
  } catch (error) {
    console.error('Deep link: could not read the launch URL', errorText(error));
  }
  try {
    stops.push(await deepLink.onOpenUrl(heard));
  } catch (error) {
    console.error('Deep link: could not subscribe to open-url events', errorText(error));
  }
  try {
    stops.push(await authWindows.onSignInCallback((url) => heard([url])));
    stops.push(await authWindows.onSignInWindowClosed(() => void model.windowClosed()));
    stops.push(await authWindows.onSignInWindowFailed((reason) => model.windowFailed(reason)));
  } catch (error) {
    console.error('Deep link: could not listen for the sign-in window', errorText(error));
  }
  return async () => {
    await Promise.all(stops.map((stop) => stop()));
  };
}

let listening = false;

/** `listenForCallbacks` on the page's model, at most once per page load. */
export function startListening(model: SignInModel): void {
  if (listening) return;
  listening = true;
  void listenForCallbacks(model);
}
