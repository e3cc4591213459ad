// The one product a merchant names for a one-product run: a product id, a
// Shopify admin or store address, or a handle.
import { settings } from '$lib/config';
import type { OneProduct } from '$lib/services/storefront';

const HANDLE = /^[a-z0-9][a-z0-9_-]*$/;
const PRODUCT_GID = /^gid:\/\/shopify\/Product\/\d+$/;

function adminDomain(): string {
  return settings.shopify.adminDomain.toLowerCase();
}

/** The stores' own domain ("myshopify.com"): the store-domain suffix without its dot and port. */
function storeDomain(): string {
  return settings.shopify.storeDomainSuffix.toLowerCase().replace(/^\./, '').replace(/:\d+$/, '');
}

const asHandle = (text: string): OneProduct | null => {
  const handle = text.toLowerCase();
  return HANDLE.test(handle) ? { handle } : null;
};

/** The product a typed reference names: an id, a Shopify admin address, a store address or a handle. */
export function parseProductRef(text: string, domain: string = adminDomain(), stores: string = storeDomain()): OneProduct | null {
  const typed = text.trim();
  if (typed === '') return null;
  if (PRODUCT_GID.test(typed)) return { id: typed };
  if (/^\d+$/.test(typed)) return { id: `gid://shopify/Product/${typed}` };
  if (/^https?:\/\//i.test(typed)) {
    let url: URL;
    try {
      url = new URL(typed);
    } catch {
      return null;
    }
    const segments = url.pathname.split('/').filter((s) => s !== '');
    const host = url.hostname.toLowerCase();
    const onAdmin = domain !== '' && (host === domain || host.endsWith(`.${domain}`));
    // The older admin address on the store's own domain: <shop>.myshopify.com/admin/products/<id>.
    const onLegacyAdmin = stores !== '' && host.endsWith(`.${stores}`) && segments[0] === 'admin';
    if (onAdmin || onLegacyAdmin) {
      const at = segments.indexOf('products');
      const digits = at >= 0 ? segments[at + 1] : undefined;
      if (digits !== undefined && /^\d+$/.test(digits)) return { id: `gid://shopify/Product/${digits}` };
    }
    const last = segments.at(-1);
    if (last === undefined) return null;
    try {
      return asHandle(decodeURIComponent(last));
    } catch {
      return null;
    }
  }
  return asHandle(typed);
}

export function productRefLabel(ref: OneProduct): string {
  return 'handle' in ref ? ref.handle : `#${ref.id.split('/').pop() ?? ''}`;
}
