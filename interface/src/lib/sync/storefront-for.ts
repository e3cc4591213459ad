// The Storefront client of a site's own shop, as the app makes it.
import { STORE_DOMAIN_SUFFIX } from '$lib/auth/config';
import { fetch as pluginFetch } from '$lib/native/http';
import { StorefrontClient } from '$lib/services/storefront';
import { FileKVStore } from '$lib/stores/file-kv-store';

export type StorefrontFactory = (token: string, shopDomain: string) => StorefrontClient;

export const storefrontFor: StorefrontFactory = (token, shopDomain) => {
  const store = shopDomain.trim().toLowerCase().split('.')[0];
  return new StorefrontClient({
    token,
    store,
    settings: new FileKVStore(`${store}-data.json`),
    transport: pluginFetch,
    storeDomainSuffix: STORE_DOMAIN_SUFFIX,
  });
};
