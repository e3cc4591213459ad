// The customer's session: the token record on disk (tokens protected for the
// current user), a valid access token for every caller, one refresh at a time.
import { isProtected, protect, readStored } from '$lib/native/secrets';
import type { Transport } from '$lib/services/transport';
import { errorMessage } from '$lib/services/transport';
import { AUTH_ERROR_TEXTS } from './auth-error';
import { DEFAULT_EXPIRES_IN_S, REFRESH_MARGIN_MS } from './config';

export interface TokenRecord {
  accessToken: string;
  refreshToken: string;
  expiresAt: number;
  idToken?: string;
  clientId: string;
}

/** The part of a `FileKVStore` the session uses. */
export interface KeyValueStore {
  get<T = unknown>(key: string): Promise<T | undefined>;
  set<T>(key: string, value: T): Promise<T>;
  del(key: string): Promise<void>;
}

type FailureKind = 'network_unavailable' | 'shopify_unavailable' | 'session_expired';

export interface RefreshFailure {
  kind: FailureKind;
  message: string;
}

const TOKEN_KEY = 'accessTokenV2';
const SECRET_FIELDS = ['accessToken', 'refreshToken', 'idToken'] as const;

const FAILURES = {
  network: { kind: 'network_unavailable', message: AUTH_ERROR_TEXTS.NETWORK_UNAVAILABLE },
  server: { kind: 'shopify_unavailable', message: AUTH_ERROR_TEXTS.SHOPIFY_UNAVAILABLE },
  unreadable: { kind: 'shopify_unavailable', message: 'Shopify returned an unexpected response. Please try again in a minute.' },
  refused: { kind: 'session_expired', message: AUTH_ERROR_TEXTS.SESSION_EXPIRED },
} as const satisfies Record<string, RefreshFailure>;

/** A secret as it goes to disk: protected, the empty text as it is. */
export const protectSecret = (value: string) => (value === '' ? Promise.resolve('') : protect(value));

export class TokenStore {
  constructor(readonly store: KeyValueStore) {}

  /** The stored record, or null; one stored with plain tokens is rewritten protected. */
  async read(): Promise<TokenRecord | null> {
    const raw = await this.store.get<Record<string, unknown>>(TOKEN_KEY);
    if (!raw || typeof raw !== 'object') return null;
    const record = { ...raw } as Record<string, unknown>;
    let plain = false;
    try {
      for (const field of SECRET_FIELDS) {
        const value = record[field];
        if (typeof value !== 'string') continue;
        if (value !== '' && !isProtected(value)) plain = true;
        record[field] = await readStored(value);
      }
    } catch (error) {
      console.error('Stored session could not be opened:', errorMessage(error));
      return null;
    }
    const found = record as unknown as TokenRecord;
    if (typeof found.accessToken !== 'string' || !found.accessToken) return null;
    if (typeof found.refreshToken !== 'string' || !found.refreshToken) return null;
    if (plain) await this.write(found);
    return found;
  }

  async write(record: TokenRecord): Promise<void> {
    const stored: Record<string, unknown> = { ...record };
    for (const field of SECRET_FIELDS) {
      const value = record[field];
      if (typeof value === 'string') stored[field] = await protectSecret(value);
    }
    await this.store.set(TOKEN_KEY, stored);
  }

  remove(): Promise<void> {
    return this.store.del(TOKEN_KEY);
  }
}

interface TokenManagerOptions {
  transport: Transport;
  tokenEndpoint: string;
  fallbackClientId: string;
}

type Json = Record<string, unknown>;

export class TokenManager {
  current: TokenRecord | null = null;
  loaded = false;
  #reading: Promise<TokenRecord | null> | null = null;
  #inFlight: Promise<void> | null = null;
  #lastFailure: RefreshFailure | null = null;
  readonly #handlers: (() => unknown)[] = [];

  constructor(
    readonly store: TokenStore,
    readonly options: TokenManagerOptions,
  ) {}

  get inFlight(): boolean {
    return this.#inFlight !== null;
  }

  async load(): Promise<TokenRecord | null> {
    if (this.loaded) return this.current;
    // Callers that arrive during the first read share it.
    this.#reading ??= this.store.read().then((record) => {
      if (!this.loaded) {
        this.current = record;
        this.loaded = true;
      }
      return this.current;
    });
    try {
      return await this.#reading;
    } finally {
      this.#reading = null;
    }
  }

  async saveToken(record: TokenRecord): Promise<void> {
    this.current = record;
    this.loaded = true;
    this.#lastFailure = null;
    await this.store.write(record);
  }

  async clear(): Promise<void> {
    this.current = null;
    this.loaded = true;
    await this.store.remove();
  }

  async hasSession(): Promise<boolean> {
    return (await this.load()) !== null;
  }

  async getAccessToken(): Promise<string | null> {
    const record = await this.load();
    if (!record) return null;
    if (record.expiresAt - REFRESH_MARGIN_MS > Date.now()) return record.accessToken;
    return this.#refresh();
  }

  async forceRefresh(): Promise<string | null> {
    if (!(await this.load())) return null;
    return this.#refresh();
  }

  getLastFailure(): RefreshFailure | null {
    return this.#lastFailure;
  }

  onAuthLost(handler: () => unknown): void {
    this.#handlers.push(handler);
  }

  async #refresh(): Promise<string | null> {
    if (!this.#inFlight && this.current) {
      this.#inFlight = this.#refreshOnce(this.current).finally(() => {
        this.#inFlight = null;
      });
    }
    await this.#inFlight;
    return this.#lastFailure ? null : (this.current?.accessToken ?? null);
  }

  async #refreshOnce(record: TokenRecord): Promise<void> {
    const clientId = record.clientId || this.options.fallbackClientId;
    let response: Response;
    try {
      response = await this.options.transport(this.options.tokenEndpoint, {
        method: 'POST',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ grant_type: 'refresh_token', client_id: clientId, refresh_token: record.refreshToken }).toString(),
      });
    } catch (error) {
      console.error('Token refresh: network failure', errorMessage(error));
      this.#lastFailure = FAILURES.network;
      return;
    }
    if (response.status >= 500) {
      this.#lastFailure = FAILURES.server;
      return;
    }
    let body: Json;
    try {
      body = JSON.parse(await response.text()) as Json;
      if (!body || typeof body !== 'object') throw new Error('not an object');
    } catch {
      this.#lastFailure = FAILURES.unreadable;
      return;
    }
    const ok = response.status >= 200 && response.status <= 299 && typeof body.access_token === 'string' && body.access_token !== '';
    if (ok) {
      const refreshToken = typeof body.refresh_token === 'string' && body.refresh_token ? body.refresh_token : record.refreshToken;
      const expiresIn = typeof body.expires_in === 'number' ? body.expires_in : DEFAULT_EXPIRES_IN_S;
      const next: TokenRecord = {
        accessToken: body.access_token as string,
        refreshToken,
        expiresAt: Date.now() + expiresIn * 1000,
        clientId,
      };
      const idToken = typeof body.id_token === 'string' ? body.id_token : record.idToken;
      if (idToken !== undefined) next.idToken = idToken;
      await this.saveToken(next);
      return;
    }
    // Only a dead refresh token ends the session; Shopify also answers
    // passing faults (a 401 "Access token request error.") outside 2xx.
    if (body.error !== 'invalid_grant') {
      console.error('Token refresh failed', response.status, String(body.error ?? ''), String(body.error_description ?? ''));
      this.#lastFailure = response.status >= 200 && response.status <= 299 ? FAILURES.unreadable : FAILURES.server;
      return;
    }
    console.error('Token refresh rejected', response.status, String(body.error ?? ''), String(body.error_description ?? ''));
    this.#lastFailure = FAILURES.refused;
    await this.clear();
    for (const handler of this.#handlers) {
      try {
        await handler();
      } catch (error) {
        console.error('onAuthLost handler failed', errorMessage(error));
      }
    }
  }
}
