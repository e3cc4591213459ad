// The sign-in's fixed values. Ids and hosts come from the build's settings,
// so a test build points them at the local fakes.
import { settings, storeHandle } from '$lib/config';

export const SHOP_ID = settings.accountShop.shopId;
export const CLIENT_ID = settings.accountShop.clientId;
export const FALLBACK_CLIENT_ID = settings.accountShop.fallbackClientId;
export const ACCOUNT_SHOP_HANDLE = storeHandle(settings.accountShop.handle) ?? '';
export const ACCOUNT_SHOP_STOREFRONT_TOKEN = settings.accountShop.storefrontToken;
export const STORE_DOMAIN_SUFFIX = settings.shopify.storeDomainSuffix;

export const DEEP_LINK_SCHEME = settings.deepLink.schemes[0];
export const REDIRECT_URI = `${DEEP_LINK_SCHEME}://auth/callback`;
export const SCOPE = 'openid email customer-account-api:full';

const origin = settings.shopify.accountOrigin;
export const AUTHORIZE_ENDPOINT = `${origin}/authentication/${SHOP_ID}/oauth/authorize`;
export const TOKEN_ENDPOINT = `${origin}/authentication/${SHOP_ID}/oauth/token`;
export const CUSTOMER_API_ENDPOINT = `${origin}/${SHOP_ID}/account/customer/api/2026-10/graphql`;

/** From the pending record's creation to the callback's arrival. */
export const PENDING_LIFETIME_MS = 600_000;
/** From opening the authorisation page. */
export const WAIT_TIMEOUT_MS = 300_000;
/** An access token this close to its expiry is refreshed first. */
export const REFRESH_MARGIN_MS = 120_000;
export const DEFAULT_EXPIRES_IN_S = 3600;

/** The store that holds the session and the pending sign-in. */
export const APP_DATA_STORE = 'quenfold-app-data.json';
