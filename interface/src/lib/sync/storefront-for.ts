// The Storefront client of a site's own shop, as the app makes it.
import { STORE_DOMAIN_SUFFIX } from '$lib/auth/config';
import { StorefrontClient } from '$lib/services/storefront';
import type { Transport } from '$lib/services/transport';
import { FileKVStore } from '$lib/stores/file-kv-store';

export type StorefrontFactory = (token: string, shopDomain: string) => StorefrontClient;

/** The factory of clients that reach their shops through this transport. */
export const storefrontsThrough =
  (transport: Transport): StorefrontFactory =>
  (token, shopDomain) => {
    const store = shopDomain.trim().toLowerCase().split('.')[0];
    return new StorefrontClient({
      token,
      store,
      settings: new FileKVStore(`${store}-data.json`),
      transport,
      storeDomainSuffix: STORE_DOMAIN_SUFFIX,
    });
  };
