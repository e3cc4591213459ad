// The last-sync table: per language and kind, what was written of what Shopify had.
import type { LocaleResult, SyncCounts } from '../report';

export interface SyncCell {
  text: string;
  tooltip: string;
}

const FETCHED = { product: 'products', collection: 'collections', vendor: 'vendors' } as const;
const n = (v: number) => v.toLocaleString();

export function syncCell(locale: LocaleResult, kind: 'product' | 'collection' | 'vendor'): SyncCell {
  const c: SyncCounts = locale[kind];
  const removed = c.deleted > 0 ? ` · ${n(c.deleted)} removed` : '';
  return {
    text: `${n(c.created + c.updated)} of ${n(locale.shopifyFetched[FETCHED[kind]])}${removed}`,
    tooltip: `${n(c.created)} created · ${n(c.updated)} updated · ${n(c.deleted)} removed · ${n(c.skipped)} unchanged`,
  };
}

export function failedCell(locale: LocaleResult): string {
  const failed = locale.product.failed + locale.collection.failed + locale.vendor.failed;
  return failed > 0 ? n(failed) : '—';
}
