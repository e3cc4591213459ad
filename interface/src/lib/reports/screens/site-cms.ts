// The history screen's way into one site's CMS: made from the Webflow client
// that the sync model holds, and only while that client is the site's.
import { getVersion } from '$lib/native/app';
import type { SyncKind } from '$lib/services/field-definitions';
import type { WebflowClient } from '$lib/services/webflow';
import { saveBackup, type CmsAccess, type CmsNow } from '../backups';
import { saveReport } from '../reports';

type CollectionIds = Record<SyncKind, string>;

/** What the access reads of the sync model: its client and the collections chosen. */
interface CmsSource {
  readonly wfSite: WebflowClient | null;
  readonly completeSettings: boolean;
  readonly settings: Record<SyncKind, { id: string }>;
}

const KINDS: readonly SyncKind[] = ['vendor', 'collection', 'product'];

async function appVersion(): Promise<string> {
  return getVersion().then(
    (version) => version || 'unknown',
    () => 'unknown',
  );
}

/** Comparison and restore through the client, for the three chosen collections. */
export function webflowCmsAccess(client: WebflowClient, ids: CollectionIds): CmsAccess {
  return {
    async now(): Promise<CmsNow> {
      const [trees, schemas, languages] = await Promise.all([
        Promise.all(KINDS.map((kind) => client.getAllCollectionItems(ids[kind]))),
        Promise.all(KINDS.map((kind) => client.getCollectionSchema(ids[kind]))),
        client.getLanguages(),
      ]);
      const byKind = <T>(values: T[]) => Object.fromEntries(KINDS.map((kind, i) => [kind, values[i]])) as Record<SyncKind, T>;
      return { trees: byKind(trees), schemas: byKind(schemas), locales: languages.map((l) => ({ id: l.id, tag: l.tag })) };
    },
    api: {
      create: (collectionId, localeId, payload) => client.createItemAs(collectionId, localeId, payload),
      update: (collectionId, localeId, itemId, payload) => client.updateItemAs(collectionId, localeId, itemId, payload),
    },
    keep: saveBackup,
    record: async (report) => saveReport({ ...report, appVersion: await appVersion() }),
  };
}

/** The CMS access of the site shown, or null when the sync model is bound to another site or has no collections chosen. */
export function siteCmsAccess(model: CmsSource, siteId: string): CmsAccess | null {
  const client = model.wfSite;
  if (!client || client.siteId !== siteId || !model.completeSettings) return null;
  const { settings } = model;
  return webflowCmsAccess(client, { vendor: settings.vendor.id, collection: settings.collection.id, product: settings.product.id });
}
