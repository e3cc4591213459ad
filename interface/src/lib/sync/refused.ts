// Products Webflow refuses for their own data: the language still earns its
// watermark, so one such product doesn't make every later run full, and the
// next incremental runs read them again by id until they are written.
import type { SiteProductsData } from './catalogue';
import type { SyncError } from '$lib/reports/sync-report';

/** Beyond this many, the language waits for a full run, as for any other error. */
export const REFUSED_LIMIT = 100;

/** Webflow turned down one product's create or update for what it holds. */
export function isProductRefusal(error: SyncError): boolean {
  if (error.entity !== 'product' || (error.operation !== 'create' && error.operation !== 'update') || !error.itemRef) return false;
  if (error.code === 'webflow_slug_conflict') return true;
  const status = error.httpStatus;
  return status !== undefined && status >= 400 && status < 500 && status !== 429;
}

/** The read of what changed with the refused products read one by one. */
export function withRefused(data: SiteProductsData, extra: readonly SiteProductsData[], idSlug: string | undefined): SiteProductsData {
  const ids = new Set(idSlug ? data.products.map((p) => String(p[idSlug] ?? '')) : []);
  const vendors = new Set(data.vendors.map((v) => v.slug));
  const collections = new Set(data.collections.map((c) => String(c.slug ?? '')));
  for (const more of extra) {
    for (const p of more.products) {
      if (idSlug && ids.has(String(p[idSlug] ?? ''))) continue;
      data.products.push(p);
    }
    for (const v of more.vendors) {
      if (vendors.has(v.slug)) continue;
      vendors.add(v.slug);
      data.vendors.push(v);
    }
    for (const c of more.collections) {
      const slug = String(c.slug ?? '');
      if (collections.has(slug)) continue;
      collections.add(slug);
      data.collections.push(c);
    }
    data.skipped.products.push(...more.skipped.products);
    data.missingReferences.push(...more.missingReferences);
  }
  return data;
}
