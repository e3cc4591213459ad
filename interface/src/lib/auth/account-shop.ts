// The account shop: the maker's own Shopify shop, whose customer account is
// the merchant's sign-in. Its client adds the customer operations.
import { CustomerApiError } from '$lib/services/errors';
import { StorefrontClient, type StorefrontClientOptions } from '$lib/services/storefront';
import type { Transport } from '$lib/services/transport';
import { errorMessage } from '$lib/services/transport';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { AUTH_ERROR_TEXTS } from './auth-error';
import * as config from './config';
import { TokenManager, TokenStore, type KeyValueStore, type RefreshFailure, type TokenRecord } from './token-manager';

interface Customer {
  displayName: string;
  emailAddress: { emailAddress: string };
}

const CUSTOMER_QUERY = '{ customer { displayName emailAddress { emailAddress } } }';

const UNREACHABLE: RefreshFailure = {
  kind: 'network_unavailable',
  message: AUTH_ERROR_TEXTS.NETWORK_UNAVAILABLE,
};

/** No answer, a time-out or a server fault: Shopify is out of reach, the session is not in question. */
function isUnreachable(error: unknown): boolean {
  if (error instanceof CustomerApiError) return (error.status ?? 0) >= 500;
  return !(error instanceof SyntaxError);
}

interface AccountShopOptions extends Omit<StorefrontClientOptions, 'settings'> {
  settings: KeyValueStore;
  customerApiEndpoint: string;
  tokenEndpoint: string;
  fallbackClientId: string;
  /** Empties the site cache on sign-out. */
  clearSites?: () => Promise<void>;
  /** Where sign-out goes: the start-up route. */
  leave?: () => void;
}

export class AccountShop extends StorefrontClient {
  readonly tokens: TokenManager;
  readonly settingsStore: KeyValueStore;
  readonly #transport: Transport;
  readonly #endpoint: string;
  readonly #clearSites: () => Promise<void>;
  readonly #leave: () => void;
  #lookupFailure: RefreshFailure | null = null;

  constructor(options: AccountShopOptions) {
    super(options);
    this.settingsStore = options.settings;
    this.#transport = options.transport;
    this.#endpoint = options.customerApiEndpoint;
    this.#clearSites = options.clearSites ?? (async () => {});
    this.#leave = options.leave ?? (() => location.replace('/'));
    this.tokens = new TokenManager(new TokenStore(options.settings), {
      transport: options.transport,
      tokenEndpoint: options.tokenEndpoint,
      fallbackClientId: options.fallbackClientId,
    });
  }

  async queryCustomerWithCustomerAccountAPI<T = Record<string, unknown>>(
    accessToken: string,
    query: string,
    variables: Record<string, unknown> = {},
  ): Promise<T> {
    const response = await this.#transport(this.#endpoint, {
      method: 'POST',
      // The API takes the bare token, with no scheme word.
      headers: { 'Content-Type': 'application/json', Authorization: accessToken },
      body: JSON.stringify({ query, variables }),
    });
    if (response.status < 200 || response.status > 299) throw CustomerApiError.fromStatus(response.status);
    const answer = JSON.parse(await response.text()) as { data?: T; errors?: unknown[] };
    if (Array.isArray(answer.errors) && answer.errors.length) throw CustomerApiError.fromGraphqlErrors(answer.errors);
    return answer.data as T;
  }

  async customer(): Promise<Customer | null> {
    this.#lookupFailure = null;
    const token = await this.tokens.getAccessToken();
    if (!token) return null;
    const ask = async (with_: string) =>
      (await this.queryCustomerWithCustomerAccountAPI<{ customer: Customer | null }>(with_, CUSTOMER_QUERY)).customer ?? null;
    try {
      return await ask(token);
    } catch (error) {
      if (!(error instanceof CustomerApiError && error.isAuthFailure)) {
        console.error('Customer lookup failed', errorMessage(error));
        if (isUnreachable(error)) this.#lookupFailure = UNREACHABLE;
        return null;
      }
    }
    const fresh = await this.tokens.forceRefresh();
    if (!fresh) return null;
    try {
      return await ask(fresh);
    } catch (error) {
      console.error('Customer lookup failed after refresh', errorMessage(error));
      // Out of reach is not signed out: only a refusal ends the session.
      if (isUnreachable(error)) this.#lookupFailure = UNREACHABLE;
      else await this.tokens.clear();
      return null;
    }
  }

  /** Why the last `customer()` found no one when Shopify could not be reached; null otherwise. */
  getLookupFailure(): RefreshFailure | null {
    return this.#lookupFailure;
  }

  hasSession(): Promise<boolean> {
    return this.tokens.hasSession();
  }

  async saveToken(record: TokenRecord): Promise<void> {
    await this.tokens.saveToken({ ...record, clientId: record.clientId || this.tokens.options.fallbackClientId });
    const customer = await this.customer();
    if (!customer) throw new Error('Signed in, but the customer could not be looked up');
    console.info('Signed in as', customer.displayName);
  }

  async logout(): Promise<void> {
    await this.tokens.clear();
    await this.#clearSites();
    this.#leave();
  }
}

export function createAccountShop(transport: Transport): AccountShop {
  return new AccountShop({
    token: config.ACCOUNT_SHOP_STOREFRONT_TOKEN,
    store: config.ACCOUNT_SHOP_HANDLE,
    storeDomainSuffix: config.STORE_DOMAIN_SUFFIX,
    settings: new FileKVStore(config.APP_DATA_STORE),
    transport,
    customerApiEndpoint: config.CUSTOMER_API_ENDPOINT,
    tokenEndpoint: config.TOKEN_ENDPOINT,
    fallbackClientId: config.FALLBACK_CLIENT_ID,
    clearSites: () => new FileKVStore('sites').clear(),
  });
}
