// The last-sync table: per language and kind, what was written of what Shopify had.
import type { LocaleResult, SyncCounts, SyncMode, SyncReport } from '$lib/reports/sync-report';

interface SyncCell {
  text: string;
  tooltip: string;
}

const FETCHED = { product: 'products', collection: 'collections', vendor: 'vendors' } as const;
const n = (v: number) => v.toLocaleString();

/** `mode`: the run's; a changes-only run that read nothing of a kind shows "—", a full one what it looked at. */
export function syncCell(locale: LocaleResult, kind: 'product' | 'collection' | 'vendor', mode: SyncMode = 'full'): SyncCell {
  const c: SyncCounts = locale[kind];
  const fetched = locale.shopifyFetched[FETCHED[kind]];
  const removed = c.deleted > 0 ? ` · ${n(c.deleted)} removed` : '';
  const untouched = mode !== 'full' && fetched === 0 && c.created + c.updated + c.deleted === 0;
  return {
    text: untouched ? '—' : `${n(c.created + c.updated)} of ${n(fetched)}${removed}`,
    tooltip: `${n(c.created)} created · ${n(c.updated)} updated · ${n(c.deleted)} removed · ${n(c.skipped)} unchanged`,
  };
}

export function failedCell(locale: LocaleResult): string {
  const failed = locale.product.failed + locale.collection.failed + locale.vendor.failed;
  return failed > 0 ? n(failed) : '—';
}

/** Why a failed run failed: its fatal error, else its first one. */
export function failureReason(report: Pick<SyncReport, 'errors'>): string {
  const error = report.errors.find((e) => e.fatal) ?? report.errors[0];
  return error ? error.message : '';
}

export const PUBLISH_NEEDED_TITLE = 'The site needs publishing';

/** A run that ended because the live site lacks what it writes: the one thing to do, or null. */
export function publishNeeded(report: Pick<SyncReport, 'errors'>): string | null {
  return report.errors.find((e) => e.fatal && e.code === 'webflow_publish')?.message ?? null;
}
