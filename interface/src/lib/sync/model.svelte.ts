// The one sync model of the interface, bound to the selected Webflow site:
// its chosen collections, field settings, image mode and the runs started
// here. Every step after an await checks the binding is unchanged first.
import { designerAddress } from '$lib/services/designer';
import { problemFromError, type Problem } from '$lib/services/errors';
import type { WebflowField } from '$lib/services/field-definitions';
import type { OneProduct, StorefrontClient } from '$lib/services/storefront';
import type { RetryNotice, WebflowClient } from '$lib/services/webflow';
import { notices } from '$lib/shell/notices';
import type { SyncModelPort } from '$lib/sites/app-state.svelte';
import type { Site } from '$lib/sites/site.svelte';
import {
  createPlannedCollections,
  fieldSettingsCheck,
  imageFieldsOf,
  imageModeOf,
  KINDS,
  planCollections,
  type CreationProgress,
  type CreationResult,
  type FieldSettingsCheck,
  type ImageMode,
} from './collections';
import { LiveErrors } from './live-errors.svelte';
import { errorCount, type SyncMode, type SyncReport } from '$lib/reports/sync-report';
import { productRefLabel } from './product-ref';
import { runSync } from './run';
import { SiteRuns } from './site-runs';
import { SYNC_FAILED } from './run-texts';
import type { StorefrontFactory } from './storefront-for';
import { checkCollection, referenceErrors } from '$lib/services/field-definitions';
import type { CollectionSettings } from '$lib/stores/site-store';

type Kind = 'product' | 'vendor' | 'collection';
export type MappingProblems = Record<Kind, string[]>;
type Json = Record<string, unknown>;

export const NOT_FOUND_NAME = 'Not found in Webflow';

interface ScriptSite {
  shortName: string | null;
  customDomains: string[];
  languages: string[];
  collections: Partial<Record<Kind, { name: string; slug: string }>>;
  imageMode: ImageMode | null;
}
const defaultSettings = (): CollectionSettings => ({ product: { id: '' }, vendor: { id: '' }, collection: { id: '' } });
const isComplete = (s: CollectionSettings) => KINDS.every((k) => s[k].id !== '');
const s = (n: number, word: string) => `${word}${n === 1 ? '' : 's'}`;
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

interface ProgressListener {
  started(): void;
  message(text: string): void;
}

/** Hears the report of every run of a site that ended, manual or automatic. */
type RunEndListener = (report: SyncReport) => void;

export interface SyncModelDeps {
  run?: typeof runSync;
  /** The runs of every site, auto-sync's too. */
  runs?: SiteRuns;
  storefrontFor: StorefrontFactory;
  notices?: Pick<typeof notices, 'success' | 'warning' | 'error'>;
}

/** The live log's line while a request waits to be tried again. */
function retryText(notice: RetryNotice): string {
  const seconds = Math.max(1, Math.round(notice.waitMs / 1000));
  return notice.rateLimited ? `Webflow asks to slow down, trying again in ${seconds} s` : `Webflow isn't answering, trying again in ${seconds} s`;
}

export class SiteSyncModel implements SyncModelPort {
  wfSite = $state<WebflowClient | null>(null);
  storefront = $state<StorefrontClient | null>(null);
  projectName = $state<string | null>(null);
  processing = $state(false);
  problem = $state<Problem | null>(null);
  settings = $state<CollectionSettings>(defaultSettings());
  completeSettings = $state(false);
  collections = $state<Json[]>([]);
  imageMode = $state<ImageMode | null>(null);
  imageFields = $state<{ image: boolean; url: boolean } | null>(null);
  fieldSettings = $state<FieldSettingsCheck | null>(null);
  checkingFields = $state(false);
  fieldsError = $state('');
  syncing = $state(false);
  /** A run started here waits for the site's automatic run to end. */
  finishingAuto = $state(false);
  process = $state('');
  readonly liveErrors = new LiveErrors();
  lastReport = $state<SyncReport | null>(null);
  #shop = '';
  #listeners = new Set<ProgressListener>();
  #runEnds = new Set<RunEndListener>();
  #designer: Promise<string | null> | null = null;
  readonly #run: typeof runSync;
  readonly #runs: SiteRuns;
  readonly #storefrontFor: StorefrontFactory;
  readonly #notices: NonNullable<SyncModelDeps['notices']>;

  constructor(deps: SyncModelDeps) {
    this.#run = deps.run ?? runSync;
    this.#runs = deps.runs ?? new SiteRuns();
    this.#storefrontFor = deps.storefrontFor;
    this.#notices = deps.notices ?? notices;
  }

  get running(): boolean {
    return this.syncing;
  }

  /** The registry's binding of a selected site. */
  async point(site: Site): Promise<void> {
    this.setStorefront(site.storefrontToken, site.domain);
    this.setProjectName(site.name);
    if (site.wfSite) await this.init(site.wfSite);
  }

  setStorefront(token: string, shopDomain: string): void {
    const shop = `${shopDomain}\n${token}`;
    if (this.storefront && this.#shop === shop) return;
    this.#shop = shop;
    this.storefront = this.#storefrontFor(token, shopDomain);
  }

  setProjectName(name: string): void {
    this.projectName = name;
  }

  async init(client: WebflowClient): Promise<void> {
    if (this.wfSite === client) return;
    this.wfSite = client;
    this.problem = null;
    this.processing = true;
    this.settings = defaultSettings();
    this.collections = [];
    this.completeSettings = false;
    this.imageMode = null;
    this.imageFields = null;
    this.fieldSettings = null;
    this.fieldsError = '';
    this.#designer = null;
    const bound = () => this.wfSite === client;
    const store = client.fileKVStore;
    const [mode, stored] = await Promise.all([
      store.get('image_mode').catch(() => undefined),
      store.get('collection_settings').catch(() => undefined),
    ]);
    if (!bound()) return;
    this.imageMode = mode === 'image' || mode === 'url' ? mode : null;
    const settings = settingsFrom(stored);
    if (!settings || !isComplete(settings)) {
      try {
        const listed = await client.listCollections();
        if (!bound()) return;
        this.collections = listed;
      } catch (error) {
        if (!bound()) return;
        console.error('Could not list the collections', error);
        this.problem = problemFromError(error);
        this.processing = false;
        return;
      }
      await store.set('forceImportNext', true).catch(() => undefined);
      if (!bound()) return;
    }
    if (settings) {
      this.settings = settings;
      this.completeSettings = isComplete(settings);
    }
    this.processing = false;
    if (this.completeSettings) void this.checkFieldSettings();
  }

  async retryInit(): Promise<void> {
    const client = this.wfSite;
    if (!client) return;
    this.wfSite = null;
    await this.init(client);
  }

  async checkFieldSettings(): Promise<FieldSettingsCheck | null> {
    const client = this.wfSite;
    if (!client || !this.completeSettings) return null;
    const bound = () => this.wfSite === client;
    this.checkingFields = true;
    this.fieldsError = '';
    try {
      const [product, collection] = await Promise.all([
        client.getCollectionSchema(this.settings.product.id),
        client.getCollectionSchema(this.settings.collection.id),
      ]);
      const check = fieldSettingsCheck(product, collection);
      if (bound()) {
        this.fieldSettings = check;
        await this.#refreshImage(client, product.fields ?? []);
      }
      return check;
    } catch (error) {
      if (bound()) this.fieldsError = problemFromError(error).message;
      return null;
    } finally {
      if (bound()) this.checkingFields = false;
    }
  }

  useFieldSettings(siteId: string, check: FieldSettingsCheck): void {
    if (this.wfSite?.siteId !== siteId) return;
    this.fieldSettings = check;
    this.fieldsError = '';
  }

  async setImageMode(mode: ImageMode): Promise<void> {
    this.imageMode = mode;
    if (this.wfSite) await this.wfSite.fileKVStore.set('image_mode', mode);
  }

  async #refreshImage(client: WebflowClient, fields: readonly WebflowField[]) {
    this.imageFields = imageFieldsOf(fields);
    const mode = imageModeOf(fields);
    if (mode && mode !== this.imageMode) {
      this.imageMode = mode;
      await client.fileKVStore.set('image_mode', mode).catch(() => undefined);
    }
  }

  async loadCollections(): Promise<Json[]> {
    const client = this.wfSite;
    if (!client) return [];
    const listed = await client.listCollections();
    if (this.wfSite === client) this.collections = listed;
    return listed;
  }

  /** Null when saved, else the problems per kind; nothing is stored then. */
  async saveMapping(ids: Record<Kind, string>): Promise<MappingProblems | null> {
    const client = this.wfSite;
    if (!client) return null;
    const bound = () => this.wfSite === client;
    const [product, collection] = await Promise.all([client.getCollectionSchema(ids.product), client.getCollectionSchema(ids.collection)]);
    if (!bound()) return null;
    const problems: MappingProblems = {
      product: [...checkCollection(product.fields ?? [], 'product').errors, ...referenceErrors(product.fields ?? [], ids)],
      collection: checkCollection(collection.fields ?? [], 'collection').errors,
      vendor: [],
    };
    if (problems.product.length > 0 || problems.collection.length > 0) return problems;
    const old = this.settings;
    const keep = (k: Kind) => (old[k].id === ids[k] ? { ...old[k], id: ids[k] } : { id: ids[k] });
    const next: CollectionSettings = { product: keep('product'), vendor: keep('vendor'), collection: keep('collection') };
    const store = client.fileKVStore;
    await store.set('collection_settings', next);
    if (!bound()) return null;
    this.settings = next;
    await this.#refreshImage(client, product.fields ?? []);
    this.fieldSettings = fieldSettingsCheck(product, collection);
    await store.set('forceImportNext', true);
    await store.set('collection_names', namesOf(this.collections));
    if (bound()) this.completeSettings = true;
    return null;
  }

  async mappingNames(): Promise<Record<Kind, string>> {
    const client = this.wfSite;
    const ids = this.settings;
    const name = (names: Record<string, string>) =>
      Object.fromEntries(KINDS.map((k) => [k, names[ids[k].id] ?? NOT_FOUND_NAME])) as Record<Kind, string>;
    if (!client) return name({});
    const stored = await client.fileKVStore.get('collection_names').catch(() => undefined);
    if (stored && KINDS.every((k) => typeof stored[ids[k].id] === 'string')) return name(stored);
    const listed = this.collections.length > 0 ? this.collections : await client.listCollections();
    const names = namesOf(listed);
    await client.fileKVStore.set('collection_names', names).catch(() => undefined);
    return name(names);
  }

  async createCollections(
    names: Record<Kind, string>,
    imageMode: ImageMode,
    onProgress: (progress: CreationProgress) => void = () => {},
  ): Promise<CreationResult> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is selected.');
    const plan = planCollections(names, imageMode, await client.listCollections());
    const issue = Object.values(plan.issues)[0];
    if (issue) throw new Error(issue);
    await this.setImageMode(imageMode);
    const result = await createPlannedCollections(plan, client, onProgress);
    try {
      const listed = await client.listCollections();
      if (this.wfSite === client) this.collections = listed;
    } catch {
      // The old list stands.
    }
    return result;
  }

  /** The site's Designer address; null when its short name is not a plain one. */
  async designerUrl(): Promise<string | null> {
    const client = this.wfSite;
    if (!client) return null;
    this.#designer ??= client.siteData().then((site) => designerAddress(site.shortName));
    const address = await this.#designer.catch(() => null);
    return this.wfSite === client ? address : null;
  }

  /** What the custom scripts are told of the site. */
  async scriptSite(): Promise<ScriptSite> {
    const client = this.wfSite;
    if (!client) throw new Error('No Webflow site is selected.');
    const [site, languages, listed] = await Promise.all([
      client.siteData(),
      client.getLanguages(),
      this.collections.length > 0 ? Promise.resolve(this.collections) : client.listCollections(),
    ]);
    const collections: ScriptSite['collections'] = {};
    for (const kind of KINDS) {
      const found = listed.find((c) => c.id === this.settings[kind].id);
      if (found) collections[kind] = { name: String(found.displayName ?? ''), slug: String(found.slug ?? '') };
    }
    return {
      shortName: site.shortName ?? null,
      customDomains: (site.customDomains ?? []).map((d) => d.url),
      languages: languages.map((l) => l.tag),
      collections,
      imageMode: this.imageMode,
    };
  }

  /** Hears every progress message of the runs started here, before any frame draws it. */
  listenProgress(listener: ProgressListener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  listenRunEnd(listener: RunEndListener): () => void {
    this.#runEnds.add(listener);
    return () => this.#runEnds.delete(listener);
  }

  /** Tells the run-end listeners; auto-sync's runs come through here too. */
  runEnded(report: SyncReport): void {
    for (const l of this.#runEnds) {
      try {
        l(report);
      } catch (error) {
        console.error('A run-end listener failed', error);
      }
    }
  }

  #begin() {
    this.processing = true;
    this.syncing = true;
    this.liveErrors.clear();
    this.process = '';
    for (const l of this.#listeners) l.started();
  }

  async #runWith(mode: SyncMode, only?: OneProduct) {
    const client = this.wfSite!;
    const say = (message: string) => {
      this.process = message;
      for (const l of this.#listeners) l.message(message);
    };
    // A run that waits on Webflow says so, instead of sitting on its phase.
    client.onRetry = (notice) => say(retryText(notice));
    const storefront = this.storefront!;
    const run = () => {
      this.finishingAuto = false;
      return this.#run(client, storefront, {
        mode,
        trigger: 'manual',
        siteName: this.projectName ?? '',
        ...(only ? { only } : {}),
        onProcessMessage: say,
        onError: (error) => this.liveErrors.add(error),
      });
    };
    try {
      const report = await this.#runs.exclusive(client.siteId, 'manual', run, (other) => (this.finishingAuto = other === 'auto'));
      this.runEnded(report);
      return report;
    } finally {
      this.finishingAuto = false;
      client.onRetry = null;
    }
  }

  async sync(mode: SyncMode = 'full'): Promise<SyncReport | null> {
    if (this.syncing || !this.wfSite || !this.storefront) return null;
    this.#begin();
    try {
      // Both caches, so collection edits are not stale either.
      if (mode === 'full') {
        this.storefront.deleteProductsCache();
        this.storefront.collectionsCache = {};
        this.storefront.collectionsSkipped = {};
      }
      const report = await this.#runWith(mode);
      this.lastReport = report;
      this.#noticeFull(report);
      return report;
    } catch (error) {
      console.error(SYNC_FAILED, error);
      this.#notices.error(SYNC_FAILED, { description: messageOf(error) || 'Failed to Sync', duration: 12_000 });
      return null;
    } finally {
      this.syncing = false;
      this.processing = false;
    }
  }

  #noticeFull(report: SyncReport) {
    const first = report.errors[0]?.message;
    if (report.outcome === 'success') {
      const t = report.totals;
      const n = KINDS.reduce((sum, k) => sum + t[k].created + t[k].updated + t[k].deleted, 0);
      const l = report.locales.length;
      const title = n === 0 ? 'Already up to date' : `Synced ${n} ${s(n, 'item')} across ${l} ${s(l, 'language')}`;
      this.#notices.success(title, { duration: 6_000 });
    } else if (report.outcome === 'completed_with_errors') {
      const e = errorCount(report);
      this.#notices.warning(`Completed with ${e} ${s(e, 'error')}`, { description: first, duration: 12_000 });
    } else {
      this.#notices.error(SYNC_FAILED, { description: first ?? SYNC_FAILED, duration: 12_000 });
    }
  }

  async syncOne(ref: OneProduct): Promise<SyncReport | null> {
    if (this.syncing || !this.wfSite || !this.storefront) return null;
    const label = productRefLabel(ref);
    this.#begin();
    try {
      const report = await this.#runWith('incremental', ref);
      this.#noticeOne(report, label);
      return report;
    } catch (error) {
      console.error('One-product sync failed', error);
      this.#notices.error(`Couldn't sync ${label}`, { description: messageOf(error), duration: 12_000 });
      return null;
    } finally {
      this.syncing = false;
      this.processing = false;
    }
  }

  #noticeOne(report: SyncReport, label: string) {
    const first = report.errors[0]?.message;
    const e = errorCount(report);
    const { product, vendor } = report.totals;
    const l = report.locales.length;
    if (report.outcome === 'failed') this.#notices.error(`Couldn't sync ${label}`, { description: first, duration: 12_000 });
    else if (report.outcome === 'completed_with_errors')
      this.#notices.warning(`${label} synced with ${e} ${s(e, 'error')}`, { description: first, duration: 12_000 });
    else if (product.created + product.updated === 0) this.#notices.success(`${label} is already up to date`, { duration: 6_000 });
    else {
      const how = product.created > 0 ? 'Created' : 'Updated';
      const withVendor = vendor.created > 0 ? ', with its vendor' : '';
      this.#notices.success(`Synced ${label}`, { description: `${how} in ${l} ${s(l, 'language')}${withVendor}.`, duration: 6_000 });
    }
  }
}

function settingsFrom(value: unknown): CollectionSettings | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  const entry = (k: Kind) => {
    const e = typeof v[k] === 'object' && v[k] !== null ? (v[k] as Json) : {};
    return { ...e, id: typeof e.id === 'string' ? e.id : '' };
  };
  return { product: entry('product'), vendor: entry('vendor'), collection: entry('collection') };
}

const namesOf = (listed: readonly Json[]) =>
  Object.fromEntries(listed.filter((c) => typeof c.id === 'string').map((c) => [c.id as string, String(c.displayName ?? '')]));

/** The one instance of the interface. */
