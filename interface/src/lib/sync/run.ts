// One sync run of one Webflow site: the Shopify catalogue copied into the
// site's three CMS collections language by language, fully or only what
// changed (or one product), leaving a report, a run log and, before a full
// run, a backup of the CMS.
import { getVersion } from '../native/app';
import { saveBackup, sourceCounts } from '../reports/backups';
import { PackedListing } from '../reports/packed-listing';
import { newRunId, saveReport } from '../reports/reports';
import { pruneRunLogs, RunLog } from '../reports/run-log';
import { imageAltErrors, type SyncKind, type WebflowField } from '../services/field-definitions';
import type { OneProduct, SkippedEntry, StorefrontClient } from '../services/storefront';
import { slimItem, toCmsItem, type CmsItem, type CmsListing, type ItemWrite, type WebflowClient } from '../services/webflow';
import { sha256Hex } from '../services/formats';
import {
  getFieldsMap,
  getSiteProductsData,
  isWebflowSlug,
  vendorSlug,
  type CollectionSchema,
  type Placeholders,
  type SiteProductsData,
  type VendorSlugs,
} from './catalogue';
import { COLLECTION_SETTINGS_KEY } from './collections';
import { isProductRefusal, REFUSED_LIMIT, withRefused } from './refused';
import { cmsItemSlugs, heldSlugOf, heldSlugs, noSlugsHeld, type LanguageSlugs } from './slugs';
import { keepCompared, TextDigest } from './compared-values';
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
} from '$lib/reports/sync-report';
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
  removesOrphans,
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
    if (before instanceof TextDigest) {
      if (!before.equals(after)) changed.push(key);
      continue;
    }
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

/** The stores' own domain ("myshopify.com"): the store-domain suffix without its dot and port. */
function storeDomain(): string {
  const shopify = __QUENFOLD_SETTINGS__.shopify as { storeDomainSuffix?: unknown } | undefined;
  return String(shopify?.storeDomainSuffix ?? '')
    .toLowerCase()
    .replace(/^\./, '')
    .replace(/:\d+$/, '');
}

const asHandle = (text: string): OneProduct | null => {
  const handle = text.toLowerCase();
  return HANDLE.test(handle) ? { handle } : null;
};

/** The product a typed reference names: an id, a Shopify admin address, a store address or a handle. */
export function parseProductRef(text: string, domain: string = adminDomain(), stores: string = storeDomain()): OneProduct | null {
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
    const onAdmin = domain !== '' && (host === domain || host.endsWith(`.${domain}`));
    // The older admin address on the store's own domain: <shop>.myshopify.com/admin/products/<id>.
    const onLegacyAdmin = stores !== '' && host.endsWith(`.${stores}`) && segments[0] === 'admin';
    if (onAdmin || onLegacyAdmin) {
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

type MatchedKind = 'collection' | 'product';

interface RunContext {
  client: WebflowClient;
  storefront: StorefrontClient;
  options: RunOptions;
  trigger: 'manual' | 'auto';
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

const idsOfSet = (set: CmsListing) => Object.values(set).map((i) => i.id);

function writeContext(run: RunContext): WriteContext {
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

function keep(run: RunContext, kind: SyncKind, notes: RoundingNote[]): void {
  for (const note of notes) {
    const key = `${kind}/${note.slug}`;
    run.notes.delete(key);
    run.notes.set(key, { ...note, kind });
  }
}

/**
 * Puts the items Webflow answered into the item set under their language and
 * slug; an item whose slug changed leaves its `previous` key.
 */
function takeAnswered(
  set: CmsListing,
  tag: string,
  answered: readonly Json[],
  references: readonly string[],
  previous?: ReadonlyMap<string, string>,
): void {
  for (const raw of answered) {
    // Written items are never compared again in this run: only their references need stay.
    const full = toCmsItem(raw);
    const item = slimItem(full);
    for (const field of references) if (full.fieldData[field] !== undefined) item.fieldData[field] = full.fieldData[field];
    const key = `${tag}/${String(item.fieldData.slug ?? '')}`;
    const before = previous?.get(item.id);
    if (before !== undefined && before !== key && set[before]?.id === item.id) delete set[before];
    set[key] = item;
  }
}

/** Once its pass has ended, a language's items are not compared again: only their ids, slugs and names stay. */
function releaseLanguage(run: RunContext, tag: string): void {
  for (const set of Object.values(run.sets)) for (const key of ownKeys(set, tag)) set[key] = slimItem(set[key]);
}

const ownKeys = (set: CmsListing, tag: string) => Object.keys(set).filter((k) => k.startsWith(`${tag}/`));

function orphansOf(set: CmsListing, tag: string, wanted: ReadonlySet<string>): Set<string> {
  const ids = new Set<string>();
  for (const key of ownKeys(set, tag)) if (!wanted.has(key.slice(tag.length + 1))) ids.add(set[key].id);
  return ids;
}

/** Item id -> its key in this language. */
function keysById(set: CmsListing, tag: string): Map<string, string> {
  return new Map(ownKeys(set, tag).map((key) => [set[key].id, key]));
}

/** The items of this language no Shopify item was matched to. */
function unmatched(own: ReadonlyMap<string, string>, matched: ReadonlySet<string>): Set<string> {
  return new Set([...own.keys()].filter((id) => !matched.has(id)));
}

/** Shopify id -> item id over the listing, the primary language's items first. */
function storedIds(set: CmsListing, tags: readonly string[], slug: string | undefined): Map<string, string> {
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
        takeAnswered(set, language.tag, got, referenceFields(run, kind));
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
  previous?: ReadonlyMap<string, string>,
): Promise<void> {
  const ctx = writeContext(run);
  const parts = chunks(writes);
  const idSlug = kind === 'product' ? run.idSlugs.product : undefined;
  for (const [i, part] of parts.entries()) {
    if (progressText) run.progress(`${progressText}${pageSuffix(i + 1, parts.length)}`);
    const written = await writeBatch(
      ctx,
      { entity: kind, operation: 'update', locale: language.tag, counts, describe: describeWrite },
      part,
      (p) => run.client.bulkUpdateCollectionItems(run.ids[kind], p),
      (got) => takeAnswered(run.sets[kind], language.tag, got, referenceFields(run, kind), previous),
    );
    if (!idSlug || written.length === part.length) continue;
    const done = new Set(written);
    for (const w of part) if (!done.has(w) && w.fieldData?.[idSlug]) run.refused.add(String(w.fieldData[idSlug]));
  }
}

const itemWrite = (id: string, language: SyncLanguage, fieldData: Json): ItemWrite => ({
  id,
  cmsLocaleId: language.id,
  isArchived: false,
  isDraft: false,
  fieldData,
});

/** Item id -> slug of this language's items that the read left out: Shopify says they are not to be synced. */
async function leftOutItems(run: RunContext, kind: MatchedKind, tag: string, skipped: readonly SkippedEntry[]): Promise<Map<string, string>> {
  const items = new Map<string, string>();
  for (const entry of skipped) {
    const slug = await heldSlugOf(kind, entry, run.held[kind]);
    const item = slug === undefined ? undefined : run.sets[kind][`${tag}/${slug}`];
    if (item && slug !== undefined) items.set(item.id, slug);
  }
  return items;
}

/**
 * The unmatched items that are orphans: all of them after a full read; an
 * incremental read covers only what changed, so there only those it left out.
 */
const orphansAmong = (run: RunContext, unmatchedIds: Set<string>, leftOut: ReadonlyMap<string, string>) =>
  run.mode === 'full' ? unmatchedIds : new Set([...unmatchedIds].filter((id) => leftOut.has(id)));

function stillInCmsNotice(run: RunContext, kind: 'product' | 'collection', tag: string, leftOut: ReadonlyMap<string, string>): void {
  if (run.options.only) return;
  const slugs = [...leftOut.values()];
  if (slugs.length === 0) return;
  const n = slugs.length;
  const one = n === 1;
  const what = `${n} ${kind}${one ? '' : 's'} left out of the sync ${one ? 'is' : 'are'} still in the CMS (${slugList(slugs)})`;
  const it = one ? 'it' : 'them';
  const extra = { locale: tag, entity: kind, op: 'delete' };
  if (removesOrphans(writeContext(run))) run.log.info(`${what}: this full sync removes ${it}.`, extra);
  else run.log.warn(`${what}: a full sync, Sync now, removes ${it}.`, extra);
}

interface Planned {
  create: Json[];
  update: ItemWrite[];
  /** Ids of this language's items that Shopify items were matched to. */
  matched: Set<string>;
  /** Item id -> its key before an update that changes its slug. */
  previous: Map<string, string>;
}

const newPlan = (): Planned => ({ create: [], update: [], matched: new Set(), previous: new Map() });

/**
 * The item a Shopify item is in this language. Once a language has matched or
 * made it, later languages find it by that, whatever their own slug.
 */
function findItem(run: RunContext, kind: MatchedKind, tag: string, own: ReadonlyMap<string, string>, slug: string, shopifyId: string) {
  const known = shopifyId ? run.identity[kind].get(shopifyId) : undefined;
  // An item read at the start that lacks this language is found here by slug, if at all.
  if (known !== undefined && (own.has(known) || !run.startIds.has(known))) return known;
  const bySlug = run.sets[kind][`${tag}/${slug}`];
  if (bySlug) return bySlug.id;
  const stored = shopifyId ? run.stored[kind].get(shopifyId) : undefined;
  return stored !== undefined && own.has(stored) ? stored : undefined;
}

/** Splits collections or products into creates, updates and skips, as the changed-item rule says. */
function planItems(
  run: RunContext,
  kind: MatchedKind,
  language: SyncLanguage,
  own: ReadonlyMap<string, string>,
  items: readonly Json[],
  counts: SyncCounts,
  marker: string,
  prepare: (data: Json) => void,
): Planned {
  const planned = newPlan();
  const title = TITLE_KIND[kind];
  const idSlug = run.idSlugs[kind];
  for (const source of items) {
    const data = { ...source };
    const updatedAt = data.updatedAt;
    delete data.updatedAt;
    prepare(data);
    keep(run, kind, roundToFieldPrecision(run.schemas[kind], data));
    const name = String(data.name ?? '');
    const slug = String(data.slug ?? '');
    const shopifyId = idSlug ? String(data[idSlug] ?? '') : '';
    if (shopifyId && run.failedCreates[kind].has(shopifyId)) {
      // Made now, it would carry this language's texts into every language.
      run.log.info(`${title} ${name} wasn't created in an earlier language: the next sync creates it`, {
        locale: language.tag,
        entity: kind,
      });
      continue;
    }
    const id = findItem(run, kind, language.tag, own, slug, shopifyId);
    if (id === undefined) {
      planned.create.push(data);
      continue;
    }
    planned.matched.add(id);
    if (shopifyId && !run.identity[kind].has(shopifyId)) run.identity[kind].set(shopifyId, id);
    const key = own.get(id);
    const existing: CmsItem | undefined = key === undefined ? undefined : run.sets[kind][key];
    if (!existing) {
      // Made earlier in this run: Webflow gave it this language as a copy.
      planned.update.push(itemWrite(id, language, data));
      continue;
    }
    if (key !== `${language.tag}/${slug}`) planned.previous.set(id, key!);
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

/** After the creates: the Shopify ids made in this language, and those whose create failed. */
function noteCreated(run: RunContext, kind: MatchedKind, tag: string, created: readonly Json[]): void {
  const idSlug = run.idSlugs[kind];
  if (!idSlug) return;
  for (const data of created) {
    const shopifyId = String(data[idSlug] ?? '');
    if (!shopifyId) continue;
    const item = run.sets[kind][`${tag}/${String(data.slug ?? '')}`];
    if (item && !run.startIds.has(item.id)) run.identity[kind].set(shopifyId, item.id);
    else {
      run.failedCreates[kind].add(shopifyId);
      if (kind === 'product') run.refused.add(shopifyId);
    }
  }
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
    if (kind === 'vendor') continue;
    const idSlug = run.idSlugs[kind];
    const shopifyId = idSlug ? String(item[idSlug] ?? '') : '';
    if (shopifyId) run.identity[kind].set(shopifyId, id);
  }
  return check.held;
}

async function syncVendors(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  run.progress(`${marker}Syncing vendors`);
  const planned = newPlan();
  for (const vendor of data.vendors) {
    if (run.sets.vendor[`${tag}/${vendor.slug}`]) {
      run.progress(`${marker}Vendor: ${vendor.name} already up-to-date`);
      result.vendor.skipped++;
      run.log.debug(`Vendor ${vendor.name} already up-to-date`, { locale: tag, entity: 'vendor' });
    } else planned.create.push({ name: vendor.name, slug: vendor.slug });
  }
  // An incremental read never says a vendor is gone.
  const orphans = run.mode === 'full' ? orphansOf(run.sets.vendor, tag, new Set(data.vendors.map((v) => v.slug))) : new Set<string>();
  const held = await slugCheck(run, 'vendor', language, planned, orphans);
  await createAll(run, 'vendor', language, planned.create, held, result.vendor, marker);
  await updateAll(run, 'vendor', language, planned.update, result.vendor);
  return orphans;
}

async function syncCollections(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  run.progress(`${marker}Syncing collections`);
  const own = keysById(run.sets.collection, tag);
  const planned = planItems(run, 'collection', language, own, data.collections, result.collection, marker, () => {});
  // Gone or left out of Shopify: a slug that differs between languages is no reason.
  const leftOut = await leftOutItems(run, 'collection', tag, data.skipped.collections);
  const orphans = orphansAmong(run, unmatched(own, planned.matched), leftOut);
  stillInCmsNotice(run, 'collection', tag, leftOut);
  const held = await slugCheck(run, 'collection', language, planned, orphans);
  await createAll(run, 'collection', language, planned.create, held, result.collection, marker);
  noteCreated(run, 'collection', tag, planned.create);
  const updating = `${marker}Updating ${plural(planned.update.length, 'collection')}`;
  await updateAll(run, 'collection', language, planned.update, result.collection, updating, planned.previous);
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
  const own = keysById(run.sets.product, tag);
  const vendorSlug = map.vendor;
  const collectionsSlug = map.collections;
  const prepare = (item: Json) => {
    // A product without a vendor in Shopify has its reference cleared (null).
    if (vendorSlug && typeof item[vendorSlug] === 'string') {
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
  const planned = planItems(run, 'product', language, own, data.products, result.product, marker, prepare);
  const leftOut = await leftOutItems(run, 'product', tag, data.skipped.products);
  const orphans = orphansAmong(run, unmatched(own, planned.matched), leftOut);
  stillInCmsNotice(run, 'product', tag, leftOut);
  const held = await slugCheck(run, 'product', language, planned, orphans);
  const toCreate = planned.create.length;
  await createAll(run, 'product', language, planned.create, held, result.product, marker);
  noteCreated(run, 'product', tag, planned.create);
  run.log.info(`Products: ${toCreate} to create, ${planned.update.length} to update, ${result.product.skipped} unchanged`, {
    locale: tag,
    entity: 'product',
  });
  const updating = `${marker}Updating ${plural(planned.update.length, 'product')}`;
  await updateAll(run, 'product', language, planned.update, result.product, updating, planned.previous);
  return orphans;
}

interface PassEnd {
  stop: boolean;
}

/** The slugs of a kind's fields that refer to items. */
const referenceFields = (run: RunContext, kind: SyncKind) =>
  (run.schemas[kind].fields ?? []).filter((f) => f.type === 'Reference' || f.type === 'MultiReference').map((f) => f.slug);

/** Items of this language that refer to an item this pass removed let go of it now, not a run later. */
async function clearRemovedReferences(run: RunContext, language: SyncLanguage, result: LocaleResult, removed: ReadonlySet<string>) {
  if (removed.size === 0) return;
  for (const kind of ['product', 'collection'] as const) {
    const fields = referenceFields(run, kind);
    const writes: ItemWrite[] = [];
    for (const key of ownKeys(run.sets[kind], language.tag)) {
      const item = run.sets[kind][key];
      if (removed.has(item.id)) continue;
      const cleared: Json = {};
      for (const field of fields) {
        const value = item.fieldData[field];
        if (typeof value === 'string' && removed.has(value)) cleared[field] = null;
        else if (Array.isArray(value) && value.some((id) => removed.has(String(id)))) {
          cleared[field] = value.filter((id) => !removed.has(String(id)));
        }
      }
      if (Object.keys(cleared).length > 0) writes.push(itemWrite(item.id, language, cleared));
    }
    await updateAll(run, kind, language, writes, result[kind]);
  }
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The vendor slugs the CMS holds: a name with an item keeps its valid slug. */
function takeVendorSlugs(run: RunContext): void {
  for (const { tag } of run.languages) {
    for (const key of ownKeys(run.sets.vendor, tag)) {
      const { name, slug } = run.sets.vendor[key].fieldData;
      if (typeof name !== 'string' || typeof slug !== 'string' || !isWebflowSlug(slug)) continue;
      if (!run.vendorSlugs.has(name)) run.vendorSlugs.set(name, slug);
      if (!run.vendorNames.has(slug)) run.vendorNames.set(slug, name);
    }
  }
}

/**
 * One slug per vendor name for the whole run. Names that give the same slug
 * ("ACME", "Acme"): the one with an item, else the first in order, keeps it;
 * the other gets a suffix from a hash of its exact name, the same every run.
 */
const resolveVendorSlugs = async (run: RunContext, names: readonly string[]): ReturnType<VendorSlugs> => {
  for (const name of [...names].sort(byCodeUnits)) {
    if (run.vendorSlugs.has(name)) continue;
    let slug = await vendorSlug(name);
    const holder = run.vendorNames.get(slug);
    if (holder !== undefined && holder !== name) slug = `${slug}-${(await sha256Hex(name)).slice(0, 6)}`;
    run.vendorSlugs.set(name, slug);
    run.vendorNames.set(slug, name);
  }
  return new Map(names.map((name) => [name, run.vendorSlugs.get(name)!]));
};

async function localePass(
  run: RunContext,
  language: SyncLanguage,
  result: LocaleResult,
  watermark: string | null,
  refused: readonly string[],
): Promise<PassEnd> {
  const { tag } = language;
  const marker = localeMarker(tag);
  const only = run.options.only;
  run.progress(`Fetching products for language: ${tag}`);
  run.held = {
    product: heldSlugs(run.sets.product, tag, run.idSlugs.product),
    collection: heldSlugs(run.sets.collection, tag, run.idSlugs.collection),
  };
  const read = (since: string | undefined, one: typeof only) =>
    getSiteProductsData(
      run.storefront,
      structuredClone(run.mapping),
      tag,
      language.id,
      { vendors: run.schemas.vendor, collections: run.schemas.collection, products: run.schemas.product },
      run.client,
      since,
      one,
      (names) => resolveVendorSlugs(run, names),
      // A run that leaves unmatched items in place must not give a new item their slugs.
      cmsItemSlugs(run.held, !removesOrphans(writeContext(run))),
      run.placeholders,
    );
  let data = await read(watermark ?? undefined, only);
  // What changed since the watermark leaves out the products refused last time, unless they changed too.
  if (watermark !== null && refused.length > 0) {
    const extra: SiteProductsData[] = [];
    for (const id of refused) extra.push(await read(undefined, { id }));
    data = withRefused(data, extra, run.idSlugs.product);
  }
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
  for (const miss of data.missingReferences) {
    const field = run.schemas[miss.kind].fields?.find((f) => f.slug === miss.field)?.displayName ?? miss.field;
    const many = miss.handles.length > 1;
    run.log.warn(
      `${TITLE_KIND[miss.kind]} ${miss.name}: "${field}" refers to ${miss.handles.join(', ')}, which ${many ? 'are' : 'is'} not in the CMS: the reference is left out`,
      { locale: tag, entity: miss.kind },
    );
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
  const removed = new Set([
    ...(await removeOrphans(ctx, 'product', run.ids.product, language, [...productOrphans], run.sets.product, result.product)),
    ...(await removeOrphans(ctx, 'collection', run.ids.collection, language, [...collectionOrphans], run.sets.collection, result.collection)),
    ...(await removeOrphans(ctx, 'vendor', run.ids.vendor, language, [...vendorOrphans], run.sets.vendor, result.vendor)),
  ]);
  await clearRemovedReferences(run, language, result, removed);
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
  // Errors that keep a language from its watermark: all but Webflow refusing a product.
  const blocking = { count: 0 };
  const errors = new SyncErrorList((error) => {
    log.error(error);
    if (!isProductRefusal(error)) blocking.count++;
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
    const answer = await client.siteData();
    site = answer;
    languages = (await client.getLanguages(answer)).map((l) => ({ tag: l.tag, id: l.id }));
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
    trigger,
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
    idSlugs: {
      collection: getFieldsMap(schemas.collection, 'collection')['shopify-id'],
      product: getFieldsMap(schemas.product, 'product')['shopify-id'],
    },
    identity: { collection: new Map(), product: new Map() },
    stored: { collection: new Map(), product: new Map() },
    failedCreates: { collection: new Set(), product: new Set() },
    vendorSlugs: new Map(),
    vendorNames: new Map(),
    refused: new Set(),
    held: { product: noSlugsHeld(), collection: noSlugsHeld() },
    placeholders: new Map(),
  };
  // A pass that broke off has not rewritten its items.
  let passBroken = false;
  // Watermarks earned with refused products, and what they replaced.
  const earnedWithRefusals = new Map<string, string | undefined>();

  // The passes compare only what keepCompared leaves; a full run's backup takes every value, packed as listed.
  let packed: Record<SyncKind, PackedListing> | null = mode === 'full' ? { vendor: new PackedListing(), collection: new PackedListing(), product: new PackedListing() } : null;
  try {
    for (const kind of ['vendor', 'collection', 'product'] as const) {
      const words = PLURAL_KIND[kind];
      progress(`Fetching all Webflow ${words}`);
      run.sets[kind] = await client.getAllCollectionItems(ids[kind], (n) => progress(`Fetched Webflow ${words}: ${n}`), {
        onPage: packed ? (entries) => packed![kind].add(entries) : undefined,
        keep: (item) => {
          keepCompared(item.fieldData);
          return item;
        },
      });
      // The listing has an entry per item and language; the merchant counts items.
      const n = new Set(Object.values(run.sets[kind]).map((item) => item.id)).size;
      log.info(`Already on Webflow: ${n} ${n === 1 ? kind : words}`);
    }
    client.primeSlugIndex(ids.product, run.sets.product);
    client.primeSlugIndex(ids.collection, run.sets.collection);
    for (const kind of ['vendor', 'collection', 'product'] as const) for (const id of idsOfSet(run.sets[kind])) run.startIds.add(id);
    const tags = languages.map((l) => l.tag);
    for (const kind of ['collection', 'product'] as const) run.stored[kind] = storedIds(run.sets[kind], tags, run.idSlugs[kind]);
    takeVendorSlugs(run);

    if (packed) {
      progress('Backing up the CMS');
      try {
        backup = await saveBackup({
          meta: { runId, siteId, siteName: options.siteName ?? '', at: start.toISOString(), locales: languages },
          schemas: {
            vendor: { ...schemas.vendor, id: ids.vendor },
            collection: { ...schemas.collection, id: ids.collection },
            product: { ...schemas.product, id: ids.product },
          },
          listings: packed,
        });
        const counts = sourceCounts(run.sets);
        const what = `${counts.product} products, ${counts.collection} collections, ${counts.vendor} vendors`;
        if (backup === runId) log.info(`Backed up the CMS: ${what}`);
        else log.info(`The CMS is as the last backup has it (${what}): kept that one`);
      } catch (error) {
        log.warn(`No backup before this run: ${error instanceof Error ? error.message : String(error)}`);
      }
      packed = null;
    }

    for (const language of languages) {
      const result = newLocaleResult(language.tag, language.id);
      locales.push(result);
      const before = errors.count;
      const blockingBefore = blocking.count;
      const began = Date.now();
      const watermark = only ? null : watermarkFor(state, mode, language.tag);
      if (watermark !== null && watermarkUsed === null) watermarkUsed = watermark;
      let stop = false;
      try {
        stop = (await localePass(run, language, result, watermark, state.refusedProducts)).stop;
      } catch (error) {
        passBroken = true;
        errors.add(recordThrown(error, { operation: 'fetch', entity: 'locale', locale: language.tag }));
      }
      result.durationMs = Date.now() - began;
      result.outcome = errors.count === before ? 'success' : 'completed_with_errors';
      const onlyRefusals = errors.count > before && blocking.count === blockingBefore && !stop;
      if (!only && onlyRefusals) earnedWithRefusals.set(language.tag, state.localeWatermarks[language.tag]);
      if (!only && (errors.count === before || onlyRefusals)) state.localeWatermarks[language.tag] = nextWatermark(start);
      releaseLanguage(run, language.tag);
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
    if (run.refused.size <= REFUSED_LIMIT) state.refusedProducts = [...run.refused];
    else {
      // Too many to read one by one: those languages wait for a full run.
      for (const [tag, before] of earnedWithRefusals) {
        if (before === undefined) delete state.localeWatermarks[tag];
        else state.localeWatermarks[tag] = before;
      }
      state.refusedProducts = [];
    }
    try {
      // Items Webflow refused are reported again by every run; they must not make every run full.
      if (outcome !== 'failed' && !passBroken) await store.set(FORCE_IMPORT_KEY, false);
      await saveSyncState(store, finishedState(state, { runId, startedAt: start.toISOString(), mode, outcome, fingerprint }));
    } catch (error) {
      console.error('Could not persist sync state', error);
    }
  }
  return finish(outcome, true);
}
