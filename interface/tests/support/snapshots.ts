// A CMS snapshot built whole in memory, as a backup file holds it: the form
// comparisons take, and what a streamed backup file must read back as.
import type { CmsSnapshot, SnapshotSource } from '$lib/reports/backups';

export function makeSnapshot(meta: SnapshotSource['meta'], schemas: SnapshotSource['schemas'], listings: SnapshotSource['listings']): CmsSnapshot {
  const collection = (kind: 'vendor' | 'collection' | 'product') => {
    const schema = schemas[kind];
    const items = Object.entries(listings[kind]).map(([key, item]) => {
      const entry: CmsSnapshot['collections']['vendor']['items'][number] = {
        id: item.id,
        locale: key.split('/')[0],
        fieldData: structuredClone(item.fieldData ?? {}),
      };
      if (item.lastUpdated) entry.lastUpdated = item.lastUpdated;
      if (item.isDraft) entry.isDraft = true;
      if (item.isArchived) entry.isArchived = true;
      return entry;
    });
    const order = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
    items.sort((a, b) => order(a.id, b.id) || order(a.locale, b.locale));
    const fields = (schema.fields ?? []).map((f) => {
      const target = (f.validations as { collectionId?: unknown } | undefined)?.collectionId;
      return typeof target === 'string' && target !== ''
        ? { slug: f.slug, displayName: f.displayName, type: f.type, collectionId: target }
        : { slug: f.slug, displayName: f.displayName, type: f.type };
    });
    return { id: String(schema.id ?? ''), name: String(schema.displayName ?? ''), fields, items };
  };
  const { runId, siteId, siteName, at } = meta;
  const locales = meta.locales.map(({ id, tag }) => ({ id, tag }));
  return {
    version: 1,
    runId,
    siteId,
    siteName,
    at,
    locales,
    collections: { vendor: collection('vendor'), collection: collection('collection'), product: collection('product') },
  };
}
