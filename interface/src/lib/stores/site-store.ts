// Where a Webflow site's own settings live: the store "webflow/<siteId>.json",
// every key it holds with the value it is written with. The sync, the site
// list and the automatic sync read and write it through the site's client.
// The file outlives versions of the app, so a reader still checks the shape
// of what it gets before it relies on it.
import { siteIdSegment } from './app-data';
import { FileKVStore } from './file-kv-store';

type Kind = 'vendor' | 'collection' | 'product';

/** The collection chosen for a kind: its id, "" until chosen; other keys are kept as they are. */
interface ChosenCollection {
  id: string;
  [key: string]: unknown;
}

export type CollectionSettings = Record<Kind, ChosenCollection>;

/** How the product collection holds a product's main image. */
export type ImageMode = 'image' | 'url';

export interface SyncState {
  version: 1;
  /** Language tag -> lower bound of "changed since" for the next incremental run. */
  localeWatermarks: Record<string, string>;
  lastFullSyncAt: string | null;
  lastIncrementalSyncAt: string | null;
  schemaHash: string | null;
  consecutiveFailures: number;
  lastRunId: string | null;
  /** Shopify ids of products Webflow refused last run: incremental runs read them again. */
  refusedProducts: string[];
}

/** Every key of a site's settings store and its value. */
interface SiteSettings {
  /** The three collections the site syncs into. */
  collection_settings: CollectionSettings;
  /** Absent until settled: chosen by the user, or read from the product collection's fields. */
  image_mode: ImageMode;
  /** Webflow collection id -> its display name, for every collection of the site when written. */
  collection_names: Record<string, string>;
  /** What the last runs leave for choosing the next run's mode, with the watermarks per language. */
  syncState: SyncState;
  /** The next run imports everything; absent counts as true. */
  forceImportNext: boolean;
  /** Absent counts as on. */
  isAutoSyncEnabled: boolean;
}

/** A site's settings store as its readers and writers see it. */
export interface SiteStore {
  get<K extends keyof SiteSettings>(key: K): Promise<SiteSettings[K] | undefined>;
  set<K extends keyof SiteSettings>(key: K, value: SiteSettings[K]): Promise<unknown>;
}

/** The site's settings store on disk, "webflow/<siteId>.json". */
export const siteStore = (siteId: string): SiteStore => new FileKVStore(`webflow/${siteIdSegment(siteId)}.json`);
