// What the phases and passes of one sync run share, and the small reads of
// its Webflow item sets they all make.
import type { RunLog } from '$lib/reports/run-log';
import type { SyncKind } from '$lib/services/field-definitions';
import type { OneProduct, StorefrontClient } from '$lib/services/storefront';
import { slimItem, type CmsListing, type ItemWrite, type WebflowClient } from '$lib/services/webflow';
import type { CollectionSchema, Placeholders } from './catalogue';
import type { RoundingNote } from './compare';
import type { SyncErrorList, LocaleResult, SyncError, SyncMode } from '$lib/reports/sync-report';
import type { SiteStore } from '$lib/stores/site-store';
import type { ListedItems } from './listed-items';
import type { LanguageSlugs } from './slugs';
import type { SyncLanguage, SyncLog, WriteContext } from './writes';

type Json = Record<string, unknown>;

export interface RunOptions {
  mode?: SyncMode;
  trigger?: 'manual' | 'auto';
  siteName?: string;
  only?: OneProduct;
  onProcessMessage?: (message: string) => void;
  onError?: (error: SyncError) => unknown;
}

export interface Schemas {
  vendor: CollectionSchema;
  collection: CollectionSchema;
  product: CollectionSchema;
}

export type MatchedKind = 'collection' | 'product';

/** What a run's every phase shares, from its start to its report. */
export interface RunFrame {
  client: WebflowClient;
  options: RunOptions;
  /** The run's start by the computer's clock: its id, report and log. */
  start: Date;
  /** The run's start by Shopify's clock, once an answer of the store has told it. */
  shopifyStart: number | null;
  /** A clock no change of the computer's time moves, for the time since the start. */
  began: number;
  runId: string;
  siteId: string;
  callerMode: SyncMode;
  trigger: 'manual' | 'auto';
  only: OneProduct | undefined;
  store: SiteStore;
  log: RunLog;
  syncLog: SyncLog;
  errors: SyncErrorList;
  /** Errors that keep a language from its watermark: all but Webflow refusing a product. */
  blocking: { count: number };
  progress: (message: string) => void;
  /** The mode the run uses, once chosen; what the report says of it. */
  mode: SyncMode;
  locales: LocaleResult[];
  watermarkUsed: string | null;
  backup: string | null;
}

/** What the passes share once the run knows its site, collections and mode. */
export interface RunContext extends RunFrame {
  storefront: StorefrontClient;
  forceImport: boolean;
  ids: Record<SyncKind, string>;
  mapping: Json;
  schemas: Schemas;
  sets: Record<SyncKind, CmsListing>;
  /** What each language's pass compares of the collections and products, until it begins. */
  listed: Record<MatchedKind, ListedItems>;
  languages: SyncLanguage[];
  startIds: Set<string>;
  notes: Map<string, RoundingNote & { kind: SyncKind }>;
  /** The slug of each kind's "Shopify ID" field. */
  idSlugs: Record<MatchedKind, string | undefined>;
  /** Shopify id -> the item an earlier language of this run matched or made. */
  identity: Record<MatchedKind, Map<string, string>>;
  /** Shopify id -> the item that stores it, as read at the start (primary language first). */
  stored: Record<MatchedKind, Map<string, string>>;
  /** Shopify ids whose create failed in an earlier language of this run. */
  failedCreates: Record<MatchedKind, Set<string>>;
  /** Vendor name -> slug, and slug -> name, for the whole run. */
  vendorSlugs: Map<string, string>;
  vendorNames: Map<string, string>;
  /** Shopify ids of the products Webflow refused in this run. */
  refused: Set<string>;
  /** The item slugs the CMS held in the language being synced, as its pass began. */
  held: LanguageSlugs;
  placeholders: Placeholders;
}

export const idsOfSet = (set: CmsListing) => Object.values(set).map((i) => i.id);

export function writeContext(run: RunContext): WriteContext {
  return {
    client: run.client,
    errors: run.errors,
    log: run.syncLog,
    localeIds: run.languages.map((l) => l.id),
    mode: run.mode,
    trigger: run.trigger,
    oneProduct: run.options.only !== undefined,
    startIds: run.startIds,
  };
}

export function keepRoundings(run: RunContext, kind: SyncKind, notes: RoundingNote[]): void {
  for (const note of notes) {
    const key = `${kind}/${note.slug}`;
    run.notes.delete(key);
    run.notes.set(key, { ...note, kind });
  }
}

/** Once its pass has ended, a language's items are not compared again: only their ids, slugs and names stay. */
export function releaseLanguage(run: RunContext, tag: string): void {
  for (const set of Object.values(run.sets)) for (const key of ownKeys(set, tag)) set[key] = slimItem(set[key]);
}

export const ownKeys = (set: CmsListing, tag: string) => Object.keys(set).filter((k) => k.startsWith(`${tag}/`));

export function orphansOf(set: CmsListing, tag: string, wanted: ReadonlySet<string>): Set<string> {
  const ids = new Set<string>();
  for (const key of ownKeys(set, tag)) if (!wanted.has(key.slice(tag.length + 1))) ids.add(set[key].id);
  return ids;
}

/** Item id -> its key in this language. */
export function keysById(set: CmsListing, tag: string): Map<string, string> {
  return new Map(ownKeys(set, tag).map((key) => [set[key].id, key]));
}

/** The items of this language no Shopify item was matched to. */
export function unmatched(own: ReadonlyMap<string, string>, matched: ReadonlySet<string>): Set<string> {
  return new Set([...own.keys()].filter((id) => !matched.has(id)));
}

/** Shopify id -> item id over the listing, the primary language's items first. */
export function storedIds(set: CmsListing, tags: readonly string[], slug: string | undefined): Map<string, string> {
  const stored = new Map<string, string>();
  if (!slug) return stored;
  for (const tag of tags) {
    for (const key of ownKeys(set, tag)) {
      const shopifyId = String(set[key].fieldData[slug] ?? '');
      if (shopifyId && !stored.has(shopifyId)) stored.set(shopifyId, set[key].id);
    }
  }
  return stored;
}

/** The slugs of a kind's fields that refer to items. */
export const referenceFields = (run: RunContext, kind: SyncKind) =>
  (run.schemas[kind].fields ?? []).filter((f) => f.type === 'Reference' || f.type === 'MultiReference').map((f) => f.slug);

export const itemWrite = (id: string, language: SyncLanguage, fieldData: Json): ItemWrite => ({
  id,
  cmsLocaleId: language.id,
  isArchived: false,
  isDraft: false,
  fieldData,
});
