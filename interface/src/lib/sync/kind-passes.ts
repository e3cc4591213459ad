// The three kinds of one language's pass: vendors, collections and products
// each planned against what Webflow holds, created and updated in batches,
// their orphans found; and the references to removed items cleared.
import type { SyncKind } from '$lib/services/field-definitions';
import { nextTask } from '$lib/services/next-task';
import type { SkippedEntry } from '$lib/services/storefront';
import { slimItem, toCmsItem, type CmsItem, type CmsListing, type ItemWrite } from '$lib/services/webflow';
import type { SiteProductsData } from './catalogue';
import { changedFields, roundToFieldPrecision } from './compare';
import { emptyCounts, type LocaleResult, type SyncCounts } from '$lib/reports/sync-report';
import {
  itemWrite,
  keepRoundings,
  keysById,
  orphansOf,
  ownKeys,
  referenceFields,
  unmatched,
  writeContext,
  type MatchedKind,
  type RunContext,
} from './run-context';
import { pageSuffix, stillInCmsText, TITLE_KIND } from './run-texts';
import { asideSlug, heldSlugOf } from './slugs';
import { chunks, checkLiveSlugs, createWithRecovery, plural, removesOrphans, removeSlugCopies, writeBatch, type SyncLanguage } from './writes';

type Json = Record<string, unknown>;

// Items planned in one task: a language's whole catalogue at once holds the page for seconds.
const PLAN_SLICE = 200;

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

const describeData = (data: Json) => ({ slug: String(data.slug ?? ''), name: String(data.name ?? '') });
const describeWrite = (w: ItemWrite) => ({ slug: String(w.fieldData?.slug ?? ''), name: String(w.fieldData?.name ?? ''), webflowId: w.id });

/**
 * Once written, an item's values are read no more but for its slug and Shopify
 * id; the write has joined its long texts into copies of their own, let go of here.
 */
function letGoOfWritten(data: Json, idSlug: string | undefined): void {
  for (const key of Object.keys(data)) if (key !== 'slug' && key !== idSlug) delete data[key];
}

const idSlugOf = (run: RunContext, kind: SyncKind) => (kind === 'vendor' ? undefined : run.idSlugs[kind]);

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
    for (const data of part) letGoOfWritten(data, idSlugOf(run, kind));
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
    if (idSlug && written.length !== part.length) {
      const done = new Set(written);
      for (const w of part) if (!done.has(w) && w.fieldData?.[idSlug]) run.refused.add(String(w.fieldData[idSlug]));
    }
    for (const w of part) if (w.fieldData) letGoOfWritten(w.fieldData, idSlugOf(run, kind));
  }
}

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
  const extra = { locale: tag, entity: kind, op: 'delete' };
  if (removesOrphans(writeContext(run))) run.log.info(stillInCmsText(kind, slugs, true), extra);
  else run.log.warn(stillInCmsText(kind, slugs, false), extra);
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
async function planItems(
  run: RunContext,
  kind: MatchedKind,
  language: SyncLanguage,
  own: ReadonlyMap<string, string>,
  items: readonly Json[],
  counts: SyncCounts,
  marker: string,
  prepare: (data: Json) => void,
): Promise<Planned> {
  const planned = newPlan();
  const title = TITLE_KIND[kind];
  const idSlug = run.idSlugs[kind];
  for (const [i, source] of items.entries()) {
    if (i > 0 && i % PLAN_SLICE === 0) await nextTask();
    const data = { ...source };
    const updatedAt = data.updatedAt;
    delete data.updatedAt;
    prepare(data);
    keepRoundings(run, kind, roundToFieldPrecision(run.schemas[kind], data));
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
  const check = await checkLiveSlugs(writeContext(run), kind, run.ids[kind], language, planned.create, run.sets[kind], orphans, idSlugOf(run, kind));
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

export async function syncVendors(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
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

/**
 * The items whose Shopify item is gone that hold a slug an item of this read
 * takes: each moves aside to a slug of its own, and stays until a full run
 * started by hand removes it.
 */
async function moveAside(run: RunContext, kind: MatchedKind, language: SyncLanguage): Promise<void> {
  const { tag } = language;
  const writes: ItemWrite[] = [];
  const previous = new Map<string, string>();
  const moves: string[] = [];
  for (const [slug, shopifyId] of run.held[kind].displaced) {
    const key = `${tag}/${slug}`;
    const item = run.sets[kind][key];
    if (!item) continue;
    const aside = await asideSlug(slug, shopifyId);
    writes.push(itemWrite(item.id, language, { slug: aside }));
    previous.set(item.id, key);
    moves.push(`${slug} to ${aside}`);
  }
  if (writes.length === 0) return;
  run.log.info(
    `Moved ${plural(writes.length, kind)} that Shopify no longer has aside, to free ${writes.length === 1 ? 'its slug' : 'their slugs'}: ${moves.join(', ')}`,
    {
      locale: tag,
      entity: kind,
    },
  );
  await updateAll(run, kind, language, writes, emptyCounts(), undefined, previous);
}

export async function syncCollections(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  run.progress(`${marker}Syncing collections`);
  await moveAside(run, 'collection', language);
  const own = keysById(run.sets.collection, tag);
  const planned = await planItems(run, 'collection', language, own, data.collections, result.collection, marker, () => {});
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

export async function syncProducts(run: RunContext, language: SyncLanguage, data: SiteProductsData, result: LocaleResult, marker: string) {
  const { tag } = language;
  const map = data.productsMappedSchema;
  run.progress(`${marker}Syncing products`);
  await moveAside(run, 'product', language);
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
      item[collectionsSlug] = handles.map((h) => run.sets.collection[`${tag}/${String(h)}`]?.id).filter((id): id is string => id !== undefined);
      const existing = run.sets.product[`${tag}/${String(item.slug ?? '')}`];
      if (existing && !sameIds(existing.fieldData[collectionsSlug], item[collectionsSlug])) {
        run.progress(`${String(item.name ?? '')} will be re-synced`);
      }
    }
  };
  const planned = await planItems(run, 'product', language, own, data.products, result.product, marker, prepare);
  // The plan holds what is still to write: the read's products go now, and each planned one once written.
  data.products = [];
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

/** Items of this language that refer to an item this pass removed let go of it now, not a run later. */
export async function clearRemovedReferences(run: RunContext, language: SyncLanguage, result: LocaleResult, removed: ReadonlySet<string>) {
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
