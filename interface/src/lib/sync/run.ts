// One sync run of one Webflow site: the Shopify catalogue copied into the
// site's three CMS collections language by language, fully or only what
// changed (or one product), leaving a report, a run log and, before a full
// run, a backup of the CMS.
import { getVersion } from '../native/app';
import { saveBackup, makeSnapshot, snapshotCounts } from '../reports/backups';
import { newRunId, saveReport } from '../reports/reports';
import { pruneRunLogs, RunLog } from '../reports/run-log';
import { imageAltErrors, type SyncKind, type WebflowField } from '../services/field-definitions';
import type { OneProduct, SkippedEntry, StorefrontClient } from '../services/storefront';
import { toCmsItem, type CmsItem, type CmsListing, type ItemWrite, type WebflowClient } from '../services/webflow';
import { getSiteProductsData, type CollectionSchema, type SiteProductsData } from './catalogue';
import { COLLECTION_SETTINGS_KEY } from './collections';
import {
  localeMarker,
  newLocaleResult,
  recordThrown,
  SyncErrorList,
  totalsOf,
  type LocaleResult,
  type SyncCounts,
  type SyncError,
  type SyncMode,
  type SyncOutcome,
  type SyncReport,
} from './report';
import {
  askedMode,
  chooseSyncMode,
  finishedState,
  FORCE_IMPORT_KEY,
  loadSyncState,
  nextWatermark,
  readForceImport,
  saveSyncState,
  schemaFingerprint,
  watermarkFor,
  type SyncState,
  type SyncStore,
} from './state';
import {
  chunks,
  checkLiveSlugs,
  createWithRecovery,
  plural,
  removeOrphans,
  removeSlugCopies,
  writeBatch,
  type SyncLanguage,
  type SyncLog,
  type WriteContext,
} from './writes';

type Json = Record<string, unknown>;

export interface RunOptions {
  mode?: SyncMode;
  trigger?: 'manual' | 'auto';
  siteName?: string;
  only?: OneProduct;
  onProcessMessage?: (message: string) => void;
  onError?: (error: SyncError) => unknown;
}

export const NOT_MAPPED_TEXT = 'Collections are not mapped yet. Choose them in Collection Settings and sync again.';
export const NEVER_PUBLISHED_TEXT =
  'The site has never been published, and Studio writes to the live site. Publish it once in Webflow, then sync again.';

// --- the changed-field test ---

const isEmptyValue = (v: unknown) => v === undefined || v === null || v === '' || (Array.isArray(v) && v.length === 0);

function imageName(value: unknown): string | null {
  const fileId = typeof value === 'object' && value !== null ? (value as Json).fileId : undefined;
  const url = typeof value === 'string' ? value : typeof value === 'object' && value !== null ? (value as Json).url : undefined;
  if (typeof url !== 'string') return null;
  const segment = url.split('?')[0].split('#')[0].split('/').pop() ?? '';
  let name = segment.split('.')[0].toLowerCase();
  if (typeof fileId === 'string' && fileId !== '') {
    const prefix = `${fileId.toLowerCase()}_`;
    if (name.startsWith(prefix)) name = name.slice(prefix.length);
  }
  return name;
}

function deepEqual(a: unknown, b: unknown): boolean {
  if (a instanceof Date || b instanceof Date) {
    return a instanceof Date && b instanceof Date && a.getTime() === b.getTime();
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => deepEqual(x, b[i]));
  }
  if (typeof a === 'object' && a !== null && typeof b === 'object' && b !== null) {
    const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
    for (const key of keys) {
      if (Object.hasOwn(a, key) !== Object.hasOwn(b, key)) return false;
      if (!deepEqual((a as Json)[key], (b as Json)[key])) return false;
    }
    return true;
  }
  return a === b;
}

/** The keys whose values differ between Webflow's field data and the new data. */
export function changedFields(old: Json, next: Json): string[] {
  const changed: string[] = [];
  for (const key of new Set([...Object.keys(old), ...Object.keys(next)])) {
    const before = old[key];
    const after = next[key];
    if (isEmptyValue(before) && isEmptyValue(after)) continue;
    // A field the sync never writes stays as the merchant left it.
    if (!Object.hasOwn(next, key)) continue;
    if (typeof before === 'object' && before !== null && (before as Json).fileId !== undefined) {
      const name = imageName(before);
      if (name !== null && name === imageName(after)) continue;
    }
    if (!deepEqual(before, after)) changed.push(key);
  }
  return changed;
}

// --- decimal rounding ---

export interface RoundingNote {
  name: string;
  slug: string;
  from: number;
  to: number;
}

function precisionOf(field: WebflowField): number | null {
  if (field.type !== 'Number') return null;
  const v = field.validations ?? {};
  if (v.format === 'integer') return 0;
  if (v.format === 'decimal' && typeof v.precision === 'number' && v.precision >= 0) return v.precision;
  return null;
}

/** Rounds the data's numbers to what each Number field keeps; answers a note per rounded value. */
export function roundToFieldPrecision(schema: { fields?: readonly WebflowField[] | null }, data: Json): RoundingNote[] {
  const notes: RoundingNote[] = [];
  for (const field of schema.fields ?? []) {
    const p = precisionOf(field);
    const value = data[field.slug];
    if (p === null || typeof value !== 'number' || !Number.isFinite(value)) continue;
    const scale = 10 ** p;
    const rounded = Math.round(value * scale) / scale;
    if (rounded === value) continue;
    data[field.slug] = rounded;
    notes.push({ name: field.displayName, slug: field.slug, from: value, to: rounded });
  }
  return notes;
}

// --- one product ---

const HANDLE = /^[a-z0-9][a-z0-9_-]*$/;
const PRODUCT_GID = /^gid:\/\/shopify\/Product\/\d+$/;

function adminDomain(): string {
  const shopify = __QUENFOLD_SETTINGS__.shopify as { adminDomain?: unknown } | undefined;
  return String(shopify?.adminDomain ?? '').toLowerCase();
}

const asHandle = (text: string): OneProduct | null => {
  const handle = text.toLowerCase();
  return HANDLE.test(handle) ? { handle } : null;
};

/** The product a typed reference names: an id, a Shopify admin address, a store address or a handle. */
export function parseProductRef(text: string, domain: string = adminDomain()): OneProduct | null {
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
    if (domain !== '' && (host === domain || host.endsWith(`.${domain}`))) {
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

// --- texts ---

const PLURAL_KIND: Record<SyncKind, string> = { vendor: 'vendors', collection: 'collections', product: 'products' };
const TITLE_KIND: Record<SyncKind, string> = { vendor: 'Vendor', collection: 'Collection', product: 'Product' };
const grouped = (n: number) => n.toLocaleString();
const countText = (n: number, word: string) => `${grouped(n)} ${word}${n === 1 ? '' : 's'}`;

function namesText(names: readonly string[]): string {
  if (names.length <= 1) return names.join('');
  return `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`;
}

const REASON_ORDER = ['seo.hidden', 'sync.hidden', 'untitled'] as const;

function leftOutSummary(entries: readonly SkippedEntry[], kind: 'product' | 'collection'): string {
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

const pageSuffix = (i: number, pages: number) => (pages > 1 ? ` - Page ${i} / ${pages}` : '');

// --- the run ---

interface Schemas {
  vendor: CollectionSchema;
  collection: CollectionSchema;
  product: CollectionSchema;
}

interface RunContext {
  client: WebflowClient;
  storefront: StorefrontClient;
  options: RunOptions;
  log: RunLog;
  syncLog: SyncLog;
  errors: SyncErrorList;
  progress: (message: string) => void;
  mode: SyncMode;
  forceImport: boolean;
  ids: Record<SyncKind, string>;
  mapping: Json;
  schemas: Schemas;
  sets: Record<SyncKind, CmsListing>;
  languages: SyncLanguage[];
  startIds: Set<string>;
  notes: Map<string, RoundingNote & { kind: SyncKind }>;
}

const idsOfSet = (set: CmsListing) => Object.values(set).map((i) => i.id);

function writeContext(run: RunContext): WriteContext {
  return {
    client: run.client,
    errors: run.errors,
    log: run.syncLog,
    localeIds: run.languages.map((l) => l.id),
    mode: run.mode,
    oneProduct: run.options.only !== undefined,
    startIds: run.startIds,
  };
}

function keep(run: RunContext, kind: SyncKind, notes: RoundingNote[]): void {
  for (const note of notes) {
    const key = `${kind}/${note.slug}`;
    run.notes.delete(key);
    run.notes.set(key, { ...note, kind });
  }
}

/** Puts the items Webflow answered into the item set under their language and slug. */
function takeAnswered(set: CmsListing, tag: string, answered: readonly Json[]): void {
  for (const raw of answered) {
    const item = toCmsItem(raw);
    set[`${tag}/${String(item.fieldData.slug ?? '')}`] = item;
  }
}

const ownKeys = (set: CmsListing, tag: string) => Object.keys(set).filter((k) => k.startsWith(`${tag}/`));

function orphansOf(set: CmsListing, tag: string, wanted: ReadonlySet<string>): Set<string> {
  const ids = new Set<string>();
  for (const key of ownKeys(set, tag)) if (!wanted.has(key.slice(tag.length + 1))) ids.add(set[key].id);
  return ids;
}

const describeData = (data: Json) => ({ slug: String(data.slug ?? ''), name: String(data.name ?? '') });
const describeWrite = (w: ItemWrite) => ({ slug: String(w.fieldData?.slug ?? ''), name: String(w.fieldData?.name ?? ''), webflowId: w.id });

/** Creates in batches of 100 with the slug-copy clean-up; every answered item joins the set. */
async function createAll(
  run: RunContext,
  kind: SyncKind,
  language: SyncLanguage,
  items: readonly Json[],
  held: ReadonlyMap<string, string> | null,
  counts: SyncCounts,
  marker: string,
): Promise<void> {
  const ctx = writeContext(run);
  const set = run.sets[kind];
  const parts = chunks(items);
  for (const [i, part] of parts.entries()) {
    run.progress(`${marker}Creating ${plural(items.length, kind)}${pageSuffix(i + 1, parts.length)}`);
    const answered: Json[] = [];
    await writeBatch(
      ctx,
      { entity: kind, operation: 'create', locale: language.tag, counts, describe: describeData },
      part,
      (p) => createWithRecovery(ctx, kind, run.ids[kind], language, set, held, p),
      (got) => {
        answered.push(...got);
        takeAnswered(set, language.tag, got);
      },
    );
    await removeSlugCopies(ctx, kind, run.ids[kind], language, part, answered, set, counts);
  }
}

async function updateAll(
  run: RunContext,
  kind: SyncKind,
  language: SyncLanguage,
  writes: readonly ItemWrite[],
  counts: SyncCounts,
  progressText?: string,
): Promise<void> {
  const ctx = writeContext(run);
  const parts = chunks(writes);
  for (const [i, part] of parts.entries()) {
    if (progressText) run.progress(`${progressText}${pageSuffix(i + 1, parts.length)}`);
    await writeBatch(
      ctx,
      { entity: kind, operation: 'update', locale: language.tag, counts, describe: describeWrite },
      part,
      (p) => run.client.bulkUpdateCollectionItems(run.ids[kind], p),
      (got) => takeAnswered(run.sets[kind], language.tag, got),
    );
  }
}

const itemWrite = (id: string, language: SyncLanguage, fieldData: Json): ItemWrite => ({
  id,
  cmsLocaleId: language.id,
  isArchived: false,
  isDraft: false,
  fieldData,
});

function stillInCmsNotice(run: RunContext, kind: 'product' | 'collection', tag: string, skipped: readonly SkippedEntry[]): void {
  if (run.options.only) return;
  const slugs = skipped.map((s) => s.slug).filter((slug) => run.sets[kind][`${tag}/${slug}`] !== undefined);
  if (slugs.length === 0) return;
  const n = slugs.length;
  const one = n === 1;
  const what = `${n} ${kind}${one ? '' : 's'} left out of the sync ${one ? 'is' : 'are'} still in the CMS (${slugList(slugs)})`;
  const it = one ? 'it' : 'them';
  const extra = { locale: tag, entity: kind, op: 'delete' };
  if (run.mode === 'full') run.log.info(`${what}: this full sync removes ${it}.`, extra);
  else run.log.warn(`${what}: a full sync, Sync now, removes ${it}.`, extra);
}

interface Planned {
  create: Json[];
  update: ItemWrite[];
}

/** Splits collections or products into creates, updates and skips, as the changed-item rule says. */
function planItems(
  run: RunContext,
  kind: 'collection' | 'product',
  language: SyncLanguage,
  items: readonly Json[],
  counts: SyncCounts,
  marker: string,
  prepare: (data: Json) => void,
): Planned {
  const planned: Planned = { create: [], update: [] };
  const title = TITLE_KIND[kind];
  for (const source of items) {
    const data = { ...source };
    const updatedAt = data.updatedAt;
    delete data.updatedAt;
    prepare(data);
    keep(run, kind, roundToFieldPrecision(run.schemas[kind], data));
    const name = String(data.name ?? '');
    const existing: CmsItem | undefined = run.sets[kind][`${language.tag}/${String(data.slug ?? '')}`];
    if (!existing) {
      planned.create.push(data);
      continue;
    }
    const changed = changedFields(existing.fieldData, data);
    const newer = typeof updatedAt === 'string' && Date.parse(updatedAt) >= Date.parse(existing.lastUpdated);
    if (run.forceImport || newer || changed.length > 0) {
      run.log.debug(
        changed.length > 0 ? `${title} ${name} will be updated: ${changed.join(', ')}` : `${title} ${name} will be updated (changed on Shopify)`,
        { locale: language.tag, entity: kind },
      );
      planned.update.push(itemWrite(existing.id, language, data));
    } else {
      run.progress(`${marker}${title}: ${name} already up-to-date`);
      counts.skipped++;
      run.log.debug(`${title} ${name} already up-to-date`, { locale: language.tag, entity: kind });
    }
  }
  return planned;
}

async function slugCheck(
  run: RunContext,
  kind: SyncKind,
  language: SyncLanguage,
  planned: Planned,
  orphans: Set<string>,
): Promise<ReadonlyMap<string, string> | null> {
  const check = await checkLiveSlugs(writeContext(run), kind, run.ids[kind], language, planned.create, run.sets[kind], orphans);
  planned.create = check.create;
  for (const { item, id } of check.update) {
    planned.update.push(itemWrite(id, language, item));
    orphans.delete(id);
  }
  return check.held;
}

async function syncVendors(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  run.progress(`${marker}Syncing vendors`);
  const planned: Planned = { create: [], update: [] };
  for (const vendor of data.vendors) {
    if (run.sets.vendor[`${tag}/${vendor.slug}`]) {
      run.progress(`${marker}Vendor: ${vendor.name} already up-to-date`);
      result.vendor.skipped++;
      run.log.debug(`Vendor ${vendor.name} already up-to-date`, { locale: tag, entity: 'vendor' });
    } else planned.create.push({ name: vendor.name, slug: vendor.slug });
  }
  const orphans = orphansOf(run.sets.vendor, tag, new Set(data.vendors.map((v) => v.slug)));
  const held = await slugCheck(run, 'vendor', language, planned, orphans);
  await createAll(run, 'vendor', language, planned.create, held, result.vendor, marker);
  await updateAll(run, 'vendor', language, planned.update, result.vendor);
  return orphans;
}

async function syncCollections(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  run.progress(`${marker}Syncing collections`);
  const planned = planItems(run, 'collection', language, data.collections, result.collection, marker, () => {});
  const orphans = orphansOf(run.sets.collection, tag, new Set(data.collections.map((c) => String(c.slug ?? ''))));
  stillInCmsNotice(run, 'collection', tag, data.skipped.collections);
  const held = await slugCheck(run, 'collection', language, planned, orphans);
  await createAll(run, 'collection', language, planned.create, held, result.collection, marker);
  await updateAll(run, 'collection', language, planned.update, result.collection, `${marker}Updating ${plural(planned.update.length, 'collection')}`);
  return orphans;
}

const sameIds = (a: unknown, b: unknown) =>
  JSON.stringify(Array.isArray(a) ? [...a].map(String).sort() : []) === JSON.stringify(Array.isArray(b) ? [...b].map(String).sort() : []);

async function syncProducts(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  const map = data.productsMappedSchema;
  run.progress(`${marker}Syncing products`);
  const compareFormatted = map['compare-at-price-formatted'];
  if (compareFormatted) {
    for (const item of Object.values(run.sets.product)) {
      const value = item.fieldData[compareFormatted];
      if (value === undefined || value === null) item.fieldData[compareFormatted] = '';
    }
  }
  const orphans = orphansOf(run.sets.product, tag, new Set(data.products.map((p) => String(p.slug ?? ''))));
  stillInCmsNotice(run, 'product', tag, data.skipped.products);
  const vendorSlug = map.vendor;
  const collectionsSlug = map.collections;
  const prepare = (item: Json) => {
    if (vendorSlug && item[vendorSlug] !== undefined) {
      const vendor = run.sets.vendor[`${tag}/${String(item[vendorSlug])}`];
      if (vendor) item[vendorSlug] = vendor.id;
      else delete item[vendorSlug];
    }
    if (collectionsSlug) {
      const handles = Array.isArray(item[collectionsSlug]) ? (item[collectionsSlug] as unknown[]) : [];
      item[collectionsSlug] = handles
        .map((h) => run.sets.collection[`${tag}/${String(h)}`]?.id)
        .filter((id): id is string => id !== undefined);
      const existing = run.sets.product[`${tag}/${String(item.slug ?? '')}`];
      if (existing && !sameIds(existing.fieldData[collectionsSlug], item[collectionsSlug])) {
        run.progress(`${String(item.name ?? '')} will be re-synced`);
      }
    }
  };
  const planned = planItems(run, 'product', language, data.products, result.product, marker, prepare);
  const held = await slugCheck(run, 'product', language, planned, orphans);
  const toCreate = planned.create.length;
  await createAll(run, 'product', language, planned.create, held, result.product, marker);
  run.log.info(`Products: ${toCreate} to create, ${planned.update.length} to update, ${result.product.skipped} unchanged`, {
    locale: tag,
    entity: 'product',
  });
  await updateAll(run, 'product', language, planned.update, result.product, `${marker}Updating ${plural(planned.update.length, 'product')}`);
  return orphans;
}

interface PassEnd {
  stop: boolean;
}

async function localePass(
  run: RunContext,
  language: SyncLanguage,
  result: LocaleResult,
  watermark: string | null,
): Promise<PassEnd> {
  const { tag } = language;
  const marker = localeMarker(tag);
  const only = run.options.only;
  run.progress(`Fetching products for language: ${tag}`);
  const data = await getSiteProductsData(
    run.storefront,
    structuredClone(run.mapping),
    tag,
    language.id,
    { vendors: run.schemas.vendor, collections: run.schemas.collection, products: run.schemas.product },
    run.client,
    watermark ?? undefined,
    only,
  );
  const [p, v, c] = [data.products.length, data.vendors.length, data.collections.length];
  run.progress(`${marker}${p} products, ${v} vendors, ${c} collections`);
  result.shopifyFetched = { products: p, collections: c, vendors: v };
  run.log.info(`Fetched from Shopify: ${countText(p, 'product')}, ${countText(v, 'vendor')}, ${countText(c, 'collection')}`, {
    locale: tag,
  });
  if (only && p === 0) {
    const label = productRefLabel(only);
    const message =
      data.skipped.products.length > 0
        ? `Left out of the CMS: ${leftOutSummary(data.skipped.products, 'product')}`
        : `No product ${label} in the store, or not one the Quenfold app's sales channel has.`;
    run.errors.add({
      code: 'shopify_fetch',
      message,
      retryable: false,
      fatal: true,
      operation: 'fetch',
      entity: 'product',
      locale: tag,
      itemRef: { handle: label },
      at: new Date().toISOString(),
    });
    return { stop: true };
  }
  if (!only) {
    for (const kind of ['product', 'collection'] as const) {
      const skipped = kind === 'product' ? data.skipped.products : data.skipped.collections;
      if (skipped.length > 0) run.log.info(`Left out of the CMS: ${leftOutSummary(skipped, kind)}`, { locale: tag, entity: kind });
    }
  }
  const vendorOrphans = await syncVendors(run, language, data, result, marker);
  const collectionOrphans = await syncCollections(run, language, data, result, marker);
  const productOrphans = await syncProducts(run, language, data, result, marker);
  const ctx = writeContext(run);
  await removeOrphans(ctx, 'product', run.ids.product, language, [...productOrphans], run.sets.product, result.product);
  await removeOrphans(ctx, 'collection', run.ids.collection, language, [...collectionOrphans], run.sets.collection, result.collection);
  await removeOrphans(ctx, 'vendor', run.ids.vendor, language, [...vendorOrphans], run.sets.vendor, result.vendor);
  return { stop: false };
}

function publishProblem(site: { lastPublished?: string | null }, schemas: readonly CollectionSchema[]): string | null {
  if (!site.lastPublished) return NEVER_PUBLISHED_TEXT;
  const published = Date.parse(site.lastPublished);
  if (Number.isNaN(published)) return null;
  const late = schemas.filter((s) => {
    const created = typeof s.createdOn === 'string' ? Date.parse(s.createdOn) : NaN;
    return !Number.isNaN(created) && created > published;
  });
  if (late.length === 0) return null;
  const many = late.length > 1;
  return `${namesText(late.map((s) => String(s.displayName ?? '')))} ${many ? 'were' : 'was'} created after the site's last publish, so the live site doesn't have ${many ? 'them' : 'it'} yet, and Studio writes there. Publish the site in Webflow, then sync again.`;
}

const fatalAt = (entity: 'site' | 'schema') => ({ operation: 'fetch' as const, entity, locale: null, fatal: true });

async function appVersion(): Promise<string> {
  try {
    return (await getVersion()) || 'unknown';
  } catch {
    return 'unknown';
  }
}

/** One sync run; resolves with its report also when the run fails. */
export async function runSync(client: WebflowClient, storefront: StorefrontClient, options: RunOptions = {}): Promise<SyncReport> {
  const start = new Date();
  const runId = newRunId(start);
  const siteId = client.siteId;
  const callerMode = options.mode ?? 'full';
  const trigger = options.trigger ?? 'manual';
  const only = options.only;
  await pruneRunLogs(siteId).catch(() => []);
  const log = new RunLog(siteId, runId);
  const errors = new SyncErrorList((error) => {
    log.error(error);
    try {
      void Promise.resolve(options.onError?.(error)).catch((e) => console.error('Error sink failed', e));
    } catch (e) {
      console.error('Error sink failed', e);
    }
  });
  const progress = (message: string) => {
    try {
      options.onProcessMessage?.(message);
    } catch (e) {
      console.error('Progress sink failed', e);
    }
  };
  // The shared write steps name the operation; the log's records call it "op".
  const extra = (data?: Json) => {
    if (!data || !('operation' in data)) return data;
    const { operation, ...rest } = data;
    return { ...rest, op: operation };
  };
  const syncLog: SyncLog = {
    debug: (m, d) => log.debug(m, extra(d)),
    info: (m, d) => log.info(m, extra(d)),
    warn: (m, d) => log.warn(m, extra(d)),
  };
  const store = client.fileKVStore as SyncStore;
  const locales: LocaleResult[] = [];
  let mode: SyncMode = callerMode;
  let watermarkUsed: string | null = null;
  let backup: string | null = null;

  const finish = async (outcome: SyncOutcome, last: boolean): Promise<SyncReport> => {
    const finished = new Date();
    const report: SyncReport = {
      version: 1,
      runId,
      siteId,
      siteName: options.siteName ?? '',
      trigger,
      mode,
      watermarkUsed,
      startedAt: start.toISOString(),
      finishedAt: finished.toISOString(),
      durationMs: finished.getTime() - start.getTime(),
      outcome,
      locales,
      totals: totalsOf(locales),
      errors: [...errors.kept],
      errorsTruncated: errors.dropped,
      pendingPublish: 0,
      appVersion: await appVersion(),
      logFile: log.path,
      backup,
      ...(only ? { only: productRefLabel(only) } : {}),
    };
    log.info(`Sync finished: ${outcome}`, { data: report.totals });
    await log.close();
    try {
      await saveReport(report);
    } catch (error) {
      console.error('Could not save the sync report', error);
    }
    if (last) {
      const kept = errors.kept.length;
      progress(outcome === 'success' ? 'Synced!' : outcome === 'failed' ? 'Sync failed' : `Synced with ${plural(kept, 'error')}`);
    }
    return report;
  };
  const fail = (error: unknown, entity: 'site' | 'schema') => {
    errors.add(recordThrown(error, fatalAt(entity)));
    return finish('failed', false);
  };

  if (callerMode === 'full') client.clearCache();

  let mapping: Json;
  let ids: Record<SyncKind, string>;
  let forceImport: boolean;
  try {
    mapping = ((await store.get(COLLECTION_SETTINGS_KEY)) ?? {}) as Json;
    const idOf = (kind: SyncKind) => String(((mapping[kind] ?? {}) as Json).id ?? '');
    ids = { vendor: idOf('vendor'), collection: idOf('collection'), product: idOf('product') };
    if (!ids.vendor || !ids.collection || !ids.product) {
      errors.add({
        code: 'config',
        message: NOT_MAPPED_TEXT,
        retryable: false,
        ...fatalAt('site'),
        itemRef: null,
        at: new Date().toISOString(),
      });
      return await finish('failed', false);
    }
    forceImport = await readForceImport(store);
  } catch (error) {
    return fail(error, 'site');
  }

  log.info(`Sync started (${callerMode}, ${trigger})`, { data: { runId, siteId } });
  progress('Loading Shopify data...');

  let languages: SyncLanguage[];
  let schemas: Schemas;
  let site: { lastPublished?: string | null };
  try {
    languages = (await client.getLanguages()).map((l) => ({ tag: l.tag, id: l.id }));
    site = await client.siteData();
    const [vendor, collection, product] = await Promise.all(
      [ids.vendor, ids.collection, ids.product].map((id) => client.getCollectionSchema(id)),
    );
    schemas = { vendor, collection, product } as Schemas;
    const format = await storefront.setupFormatter();
    log.info(`Price format: ${format}`);
  } catch (error) {
    return fail(error, 'schema');
  }

  const unpublished = publishProblem(site, [schemas.vendor, schemas.collection, schemas.product]);
  if (unpublished !== null) {
    errors.add({
      code: 'webflow_publish',
      message: unpublished,
      retryable: false,
      ...fatalAt('site'),
      itemRef: null,
      at: new Date().toISOString(),
    });
    return finish('failed', false);
  }

  let state: SyncState;
  let fingerprint: string;
  try {
    state = await loadSyncState(store);
    fingerprint = schemaFingerprint([schemas.vendor, schemas.collection, schemas.product]);
    if (only) {
      mode = 'incremental';
      log.info(`One product: ${productRefLabel(only)}`);
    } else {
      const choice = chooseSyncMode(askedMode(forceImport, callerMode), state, fingerprint, languages.map((l) => l.tag));
      mode = choice.mode;
      if (mode !== callerMode) log.info(`Running a full sync instead: ${choice.reason ?? 'forced'}`);
    }
  } catch (error) {
    return fail(error, 'site');
  }

  for (const [kind, schema] of [['product', schemas.product], ['collection', schemas.collection]] as const) {
    for (const problem of imageAltErrors(schema.fields ?? [])) {
      errors.add({
        code: 'schema_mismatch',
        message: `${problem} Change it in "${String(schema.displayName ?? kind)}"; until then it's left out of the sync.`,
        retryable: false,
        fatal: false,
        operation: 'fetch',
        entity: 'schema',
        locale: null,
        itemRef: null,
        at: new Date().toISOString(),
      });
    }
  }

  const run: RunContext = {
    client,
    storefront,
    options,
    log,
    syncLog,
    errors,
    progress,
    mode,
    forceImport,
    ids,
    mapping,
    schemas,
    sets: { vendor: {}, collection: {}, product: {} },
    languages,
    startIds: new Set(),
    notes: new Map(),
  };

  try {
    for (const kind of ['vendor', 'collection', 'product'] as const) {
      const words = PLURAL_KIND[kind];
      progress(`Fetching all Webflow ${words}`);
      run.sets[kind] = await client.getAllCollectionItems(ids[kind], (n) => progress(`Fetched Webflow ${words}: ${n}`));
      // The listing has an entry per item and language; the merchant counts items.
      const n = new Set(Object.values(run.sets[kind]).map((item) => item.id)).size;
      log.info(`Already on Webflow: ${n} ${n === 1 ? kind : words}`);
    }
    client.primeSlugIndex(ids.product, run.sets.product);
    client.primeSlugIndex(ids.collection, run.sets.collection);
    for (const kind of ['vendor', 'collection', 'product'] as const) for (const id of idsOfSet(run.sets[kind])) run.startIds.add(id);

    if (mode === 'full') {
      progress('Backing up the CMS');
      try {
        const snapshot = makeSnapshot(
          { runId, siteId, siteName: options.siteName ?? '', at: start.toISOString(), locales: languages },
          {
            vendor: { ...schemas.vendor, id: ids.vendor },
            collection: { ...schemas.collection, id: ids.collection },
            product: { ...schemas.product, id: ids.product },
          },
          run.sets,
        );
        backup = await saveBackup(snapshot);
        const counts = snapshotCounts(snapshot);
        const what = `${counts.product} products, ${counts.collection} collections, ${counts.vendor} vendors`;
        if (backup === runId) log.info(`Backed up the CMS: ${what}`);
        else log.info(`The CMS is as the last backup has it (${what}): kept that one`);
      } catch (error) {
        log.warn(`No backup before this run: ${error instanceof Error ? error.message : String(error)}`);
      }
    }

    for (const language of languages) {
      const result = newLocaleResult(language.tag, language.id);
      locales.push(result);
      const before = errors.count;
      const began = Date.now();
      const watermark = only ? null : watermarkFor(state, mode, language.tag);
      if (watermark !== null && watermarkUsed === null) watermarkUsed = watermark;
      let stop = false;
      try {
        stop = (await localePass(run, language, result, watermark)).stop;
      } catch (error) {
        errors.add(recordThrown(error, { operation: 'fetch', entity: 'locale', locale: language.tag }));
      }
      result.durationMs = Date.now() - began;
      result.outcome = errors.count === before ? 'success' : 'completed_with_errors';
      if (!only && errors.count === before) state.localeWatermarks[language.tag] = nextWatermark(start);
      await log.flush();
      if (stop) break;
    }

    for (const note of run.notes.values()) {
      const text = `"${note.name}" in Webflow cannot hold ${note.from} — it is saved as ${note.to}. Set the field to accept decimals to keep the exact value.`;
      log.warn(text, { entity: 'schema', itemRef: { slug: note.slug } });
      progress(text);
    }
  } catch (error) {
    return fail(error, 'site');
  }

  const outcome: SyncOutcome = errors.hasFatal ? 'failed' : errors.count > 0 ? 'completed_with_errors' : 'success';
  if (!only) {
    try {
      if (outcome === 'success') await store.set(FORCE_IMPORT_KEY, false);
      await saveSyncState(store, finishedState(state, { runId, startedAt: start.toISOString(), mode, outcome, fingerprint }));
    } catch (error) {
      console.error('Could not save the sync state', error);
    }
  }
  return finish(outcome, true);
}
