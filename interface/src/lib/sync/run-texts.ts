// What a sync run says: its failures, notices and the words its progress and
// log lines are made of.
import type { SyncKind } from '$lib/services/field-definitions';
import type { SkippedEntry } from '$lib/services/storefront';
import type { SyncOutcome } from '$lib/reports/sync-report';
import { plural } from './writes';

export const NOT_MAPPED_TEXT = 'Collections are not mapped yet. Choose them in Collection Settings and sync again.';
export const NEVER_PUBLISHED_TEXT =
  'The site has never been published, and Studio writes to the live site. Publish it once in Webflow, then sync again.';

/** Webflow refused a live write: a collection's structure changed since the site's last publish. */
export const CHANGED_SINCE_PUBLISH_TEXT =
  "The site's collections changed after its last publish, so the live site doesn't have them yet, and Studio writes there. Publish the site in Webflow, then sync again.";

export const SYNC_FAILED = 'Sync failed';

export const PLURAL_KIND: Record<SyncKind, string> = { vendor: 'vendors', collection: 'collections', product: 'products' };
export const TITLE_KIND: Record<SyncKind, string> = { vendor: 'Vendor', collection: 'Collection', product: 'Product' };
const grouped = (n: number) => n.toLocaleString();
export const countText = (n: number, word: string) => `${grouped(n)} ${word}${n === 1 ? '' : 's'}`;

function namesText(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

/** The collections made after the site's last publish, which the live site lacks. */
export function createdAfterPublishText(names: readonly string[]): string {
  const many = names.length > 1;
  return `${namesText(names)} ${many ? 'were' : 'was'} created after the site's last publish, so the live site doesn't have ${many ? 'them' : 'it'} yet, and Studio writes there. Publish the site in Webflow, then sync again.`;
}

export const imageAltText = (problem: string, collection: string) => `${problem} Change it in "${collection}"; until then it's left out of the sync.`;

export const roundingText = (note: { name: string; from: number; to: number }) =>
  `"${note.name}" in Webflow cannot hold ${note.from} — it is saved as ${note.to}. Set the field to accept decimals to keep the exact value.`;

/** The last progress message of a run that went through its passes. */
export function lastProgressText(outcome: SyncOutcome, keptErrors: number): string {
  return outcome === 'success' ? 'Synced!' : outcome === 'failed' ? SYNC_FAILED : `Synced with ${plural(keptErrors, 'error')}`;
}

export const noProductText = (label: string) => `No product ${label} in the store, or not one the Quenfold app's sales channel has.`;

export function missingReferenceText(kind: SyncKind, name: string, field: string, handles: readonly string[]): string {
  const many = handles.length > 1;
  return `${TITLE_KIND[kind]} ${name}: "${field}" refers to ${handles.join(', ')}, which ${many ? 'are' : 'is'} not in the CMS: the reference is left out`;
}

const REASON_ORDER = ['seo.hidden', 'sync.hidden', 'untitled'] as const;

export function leftOutSummary(entries: readonly SkippedEntry[], kind: 'product' | 'collection'): string {
  const groups: string[] = [];
  for (const reason of REASON_ORDER) {
    const own = entries.filter((e) => e.reason === reason);
    if (own.length === 0) continue;
    const why = reason === 'untitled' ? '"untitled" in the handle' : reason;
    groups.push(`${plural(own.length, kind)} with ${why} (${own.map((e) => e.slug).join(', ')})`);
  }
  return groups.join('; ');
}

function slugList(slugs: readonly string[]): string {
  const shown = slugs.slice(0, 10).join(', ');
  return slugs.length > 10 ? `${shown} and ${slugs.length - 10} more` : shown;
}

/** Items Shopify leaves out that the CMS still holds; `removes` when this run removes them. */
export function stillInCmsText(kind: 'product' | 'collection', slugs: readonly string[], removes: boolean): string {
  const n = slugs.length;
  const one = n === 1;
  const what = `${n} ${kind}${one ? '' : 's'} left out of the sync ${one ? 'is' : 'are'} still in the CMS (${slugList(slugs)})`;
  const it = one ? 'it' : 'them';
  return removes ? `${what}: this full sync removes ${it}.` : `${what}: a full sync, Sync now, removes ${it}.`;
}

export const pageSuffix = (i: number, pages: number) => (pages > 1 ? ` - Page ${i} / ${pages}` : '');
