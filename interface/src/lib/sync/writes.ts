// Item writes of one language and one kind: the batch writer that splits a
// refused batch down to its bad items, the live slug check before creating,
// the recovery of creates whose answer was lost, the removal of the copies
// Webflow makes under a suffixed slug, and the removal of orphans.
import { WebflowApiError } from '$lib/services/errors';
import type { SyncKind } from '$lib/services/field-definitions';
import { isChangedSincePublishError, type CmsListing, type WebflowClient } from '$lib/services/webflow';
import { emptyCounts, recordThrown, type ItemRef, type SyncCounts, type SyncErrorList, type SyncMode } from '$lib/reports/sync-report';

type Json = Record<string, unknown>;

/** The run's log as the writes use it. */
export interface SyncLog {
  debug(message: string, data?: Json): void;
  info(message: string, data?: Json): void;
  warn(message: string, data?: Json): void;
}

/** One language of the site: Webflow language tag and CMS locale id. */
export interface SyncLanguage {
  tag: string;
  id: string;
}

/** What every write step of a run shares. */
export interface WriteContext {
  client: WebflowClient;
  errors: SyncErrorList;
  log: SyncLog;
  /** CMS locale ids of every language of the site. */
  localeIds: readonly string[];
  mode: SyncMode;
  /** Auto-sync writes and updates but never removes, whatever its mode. */
  trigger: 'manual' | 'auto';
  oneProduct: boolean;
  /** Ids of the items read from Webflow at the start of the run. */
  startIds: ReadonlySet<string>;
}

type WriteKind = 'create' | 'update' | 'delete' | 'unpublish' | 'publish';

interface WriteOperation<T> {
  entity: SyncKind;
  operation: WriteKind;
  locale: string;
  counts: SyncCounts;
  describe: (item: T) => ItemRef;
}

/**
 * Webflow takes no live write until the site is published again: every write
 * of the run would be refused alike, so the run ends at the first.
 */
export class PublishNeeded extends Error {
  override readonly name = 'PublishNeeded';
  constructor(readonly cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause));
  }
}

const BATCH = 100;
const SPLIT_LIMIT = 32;

const VERBS: Record<string, string> = {
  create: 'Created',
  update: 'Updated',
  delete: 'Deleted',
  unpublish: 'Unpublished',
  publish: 'Published',
};
const COUNTED: Partial<Record<WriteKind, keyof SyncCounts>> = { create: 'created', update: 'updated', delete: 'deleted' };

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function answerItems(answer: unknown): Json[] {
  const items = (answer as { items?: unknown } | null | undefined)?.items;
  return Array.isArray(items) ? (items as Json[]) : [];
}

// Only a refusal of the request itself can be narrowed down by halves.
function splittable(error: unknown): boolean {
  return error instanceof WebflowApiError && error.status !== 429 && (error.status ?? 500) < 500;
}

function batchRefs<T>(items: readonly T[], describe: (item: T) => ItemRef): string {
  const refs = items.slice(0, 10).map((item) => {
    const ref = describe(item);
    return ref.slug || ref.name || '?';
  });
  return refs.join(', ') + (items.length > 10 ? ', …' : '');
}

/**
 * Writes `items` with `write`; a refused part is halved (the halves share a
 * budget of 32) until the bad items stand alone. Answers the written items;
 * `onItems` receives the items Webflow answered.
 */
export async function writeBatch<T>(
  ctx: WriteContext,
  op: WriteOperation<T>,
  items: readonly T[],
  write: (items: readonly T[]) => Promise<unknown>,
  onItems?: (answered: Json[]) => void,
): Promise<T[]> {
  const budget = { spent: 0 };
  const attempt = async (part: readonly T[]): Promise<T[]> => {
    if (part.length === 0) return [];
    try {
      const answer = await write(part);
      const counted = COUNTED[op.operation];
      if (counted) op.counts[counted] += part.length;
      onItems?.(answerItems(answer));
      const verb = VERBS[op.operation] ?? 'Wrote';
      ctx.log.info(`${verb} ${plural(part.length, op.entity)}`, {
        locale: op.locale,
        entity: op.entity,
        operation: op.operation,
      });
      return [...part];
    } catch (error) {
      if (isChangedSincePublishError(error)) throw new PublishNeeded(error);
      if (part.length > 1 && budget.spent < SPLIT_LIMIT && splittable(error)) {
        const half = Math.ceil(part.length / 2);
        budget.spent += 2;
        const first = await attempt(part.slice(0, half));
        const second = await attempt(part.slice(half));
        return [...first, ...second];
      }
      op.counts.failed += part.length;
      ctx.errors.add(
        recordThrown(error, {
          operation: op.operation,
          entity: op.entity,
          locale: op.locale,
          ...(part.length === 1 ? { itemRef: op.describe(part[0]) } : { detail: `batch of ${part.length}: ${batchRefs(part, op.describe)}` }),
        }),
      );
      return [];
    }
  };
  return attempt(items);
}

/** Bulk delete; a 404 for a single item means it was gone already. */
export async function deleteItems(client: WebflowClient, collectionId: string, items: readonly unknown[]): Promise<unknown> {
  try {
    return await client.bulkDeleteCollectionItems(collectionId, items);
  } catch (error) {
    if (items.length === 1 && error instanceof WebflowApiError && error.status === 404) return undefined;
    throw error;
  }
}

export function chunks<T>(items: readonly T[], size = BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

const slugOf = (fieldData: Json | undefined) => String(fieldData?.slug ?? '');

const refOfData = (fieldData: Json): ItemRef => ({ slug: slugOf(fieldData), name: String(fieldData.name ?? '') });

interface IdWrite {
  id: string;
  cmsLocaleIds: string[];
  ref: ItemRef;
}

const idRef = (item: IdWrite) => item.ref;

/** Unpublishes, then deletes those unpublished; answers the deleted ones. */
async function unpublishAndDelete(
  ctx: WriteContext,
  entity: SyncKind,
  collectionId: string,
  locale: string,
  items: readonly IdWrite[],
  counts: SyncCounts,
): Promise<IdWrite[]> {
  const body = (part: readonly IdWrite[]) => part.map(({ id, cmsLocaleIds }) => ({ id, cmsLocaleIds }));
  const base = { entity, locale, counts, describe: idRef };
  const unpublished = await writeBatch(ctx, { ...base, operation: 'unpublish' }, items, (part) =>
    ctx.client.bulkUnpublishCollectionItems(collectionId, body(part)),
  );
  return writeBatch(ctx, { ...base, operation: 'delete' }, unpublished, (part) => deleteItems(ctx.client, collectionId, body(part)));
}

interface SlugCheck {
  create: Json[];
  /** Items to rewrite into the item that already holds their slug live. */
  update: { item: Json; id: string }[];
  /** Live items holding a wanted slug with no staged item behind them. */
  residues: string[];
  /** Slug -> live holder id; null when the check failed. */
  held: Map<string, string> | null;
}

const countIn = (itemSet: CmsListing, tag: string) => Object.keys(itemSet).filter((k) => k.startsWith(`${tag}/`)).length;

/** Only a full run started by hand removes, or reuses, what Shopify no longer has. */
export const removesOrphans = (ctx: WriteContext) => ctx.mode === 'full' && ctx.trigger !== 'auto' && !ctx.oneProduct;

/**
 * Before creating: which wanted slugs are held live, and by what. `idSlug`
 * names the "Shopify ID" field: a holder that carries the wanted item's own
 * Shopify id is that item, whoever made it, and is rewritten.
 */
export async function checkLiveSlugs(
  ctx: WriteContext,
  kind: SyncKind,
  collectionId: string,
  language: SyncLanguage,
  items: readonly Json[],
  itemSet: CmsListing,
  orphans: ReadonlySet<string>,
  idSlug?: string,
): Promise<SlugCheck> {
  if (items.length === 0) return { create: [], update: [], residues: [], held: new Map() };
  let result: SlugCheck;
  try {
    const held = await ctx.client.liveSlugHolders(
      collectionId,
      language.id,
      items.map((item) => slugOf(item)),
      countIn(itemSet, language.tag),
    );
    const known = new Map(Object.values(itemSet).map((item) => [item.id, item.fieldData]));
    const orphaned = removesOrphans(ctx) ? orphans : new Set<string>();
    result = { create: [], update: [], residues: [], held };
    // An unknown holder's staged item, asked for once: its Shopify id, or none behind it.
    const staged = new Map<string, Json | null>();
    const stagedOf = async (id: string) => {
      if (!staged.has(id)) staged.set(id, await ctx.client.stagedItem(collectionId, id));
      return staged.get(id)!;
    };
    const ownItem = async (item: Json, holder: string) => {
      const shopifyId = idSlug ? String(item[idSlug] ?? '') : '';
      if (!shopifyId) return false;
      const data = known.get(holder) ?? ((await stagedOf(holder))?.fieldData as Json | undefined);
      return String(data?.[idSlug!] ?? '') === shopifyId;
    };
    for (const item of items) {
      const holder = held.get(slugOf(item));
      if (holder === undefined) result.create.push(item);
      else if (known.has(holder) && (orphaned.has(holder) || !ctx.startIds.has(holder))) {
        result.update.push({ item, id: holder });
      } else if (await ownItem(item, holder)) {
        result.update.push({ item, id: holder });
      } else {
        result.create.push(item);
        if (!known.has(holder) && !result.residues.includes(holder) && (await stagedOf(holder)) === null) result.residues.push(holder);
      }
    }
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    ctx.log.warn(`Couldn't check the live site for the slugs of ${plural(items.length, `new ${kind}`)}: ${message}`, {
      locale: language.tag,
      entity: kind,
    });
    return { create: [...items], update: [], residues: [], held: null };
  }
  if (result.residues.length > 0) {
    const residues = new Set(result.residues);
    const slugs = [...result.held!].filter(([, id]) => residues.has(id)).map(([slug]) => slug);
    const n = result.residues.length;
    const one = n === 1;
    ctx.log.info(
      `Took ${plural(n, kind)} off the live site, published with ${one ? 'its' : 'their'} draft gone, to free ${one ? 'its slug' : 'their slugs'}: ${slugs.join(', ')}`,
      { locale: language.tag, entity: kind, operation: 'unpublish' },
    );
    const writes = result.residues.map((id) => ({ id, cmsLocaleIds: [...ctx.localeIds], ref: { webflowId: id } }));
    for (const part of chunks(writes)) {
      await writeBatch(ctx, { entity: kind, operation: 'unpublish', locale: language.tag, counts: emptyCounts(), describe: idRef }, part, (p) =>
        ctx.client.bulkUnpublishCollectionItems(
          collectionId,
          p.map(({ id, cmsLocaleIds }) => ({ id, cmsLocaleIds })),
        ),
      );
    }
  }
  return result;
}

// A create that failed this way may still have been carried out.
function mayHaveHappened(error: unknown): boolean {
  if (!(error instanceof WebflowApiError)) return false;
  return error.status === undefined || error.status === 408 || error.status >= 500;
}

/** Creates `items` as live items; a create whose answer was lost is found by its slugs. */
export async function createWithRecovery(
  ctx: WriteContext,
  kind: SyncKind,
  collectionId: string,
  language: SyncLanguage,
  itemSet: CmsListing,
  held: ReadonlyMap<string, string> | null,
  items: readonly Json[],
): Promise<{ items: Json[] }> {
  try {
    return { items: answerItems(await ctx.client.bulkCreateCollectionItems(collectionId, language.id, false, false, items)) };
  } catch (error) {
    if (!mayHaveHappened(error) || held === null) throw error;
    let now: Map<string, string>;
    try {
      now = await ctx.client.liveSlugHolders(collectionId, language.id, items.map(slugOf), countIn(itemSet, language.tag));
    } catch {
      throw error;
    }
    const known = new Set(Object.values(itemSet).map((item) => item.id));
    const found = items.every((item) => {
      const holder = now.get(slugOf(item));
      return holder !== undefined && !known.has(holder) && held.get(slugOf(item)) !== holder;
    });
    if (!found) throw error;
    ctx.log.warn(
      `Webflow made ${plural(items.length, kind)} without answering (${(error as Error).message}): found on the live site, counted as created`,
      { locale: language.tag, entity: kind, operation: 'create' },
    );
    return {
      items: items.map((fieldData) => ({ id: now.get(slugOf(fieldData))!, cmsLocaleId: language.id, fieldData: { ...fieldData } })),
    };
  }
}

/** The wanted slug a created slug copies ("shirt-1a2b3" of "shirt"), if any. */
export function copiedSlug(slug: string, wanted: ReadonlySet<string>): string | undefined {
  if (wanted.has(slug)) return undefined;
  let best: string | undefined;
  for (const w of wanted) {
    if (slug.startsWith(`${w}-`) && /^[a-z0-9]+$/.test(slug.slice(w.length + 1)) && (!best || w.length > best.length)) best = w;
  }
  return best;
}

/** After a create batch: copies Webflow made under a suffixed slug are recorded, unpublished and deleted. */
export async function removeSlugCopies(
  ctx: WriteContext,
  kind: SyncKind,
  collectionId: string,
  language: SyncLanguage,
  wantedItems: readonly Json[],
  createdItems: readonly Json[],
  itemSet: CmsListing,
  counts: SyncCounts,
): Promise<void> {
  const wanted = new Set(wantedItems.map(slugOf));
  const copies: IdWrite[] = [];
  for (const created of createdItems) {
    const fieldData = (created.fieldData ?? {}) as Json;
    const slug = slugOf(fieldData);
    const original = copiedSlug(slug, wanted);
    if (original === undefined) continue;
    const id = String(created.id);
    delete itemSet[`${language.tag}/${slug}`];
    counts.created--;
    counts.failed++;
    const name = String(fieldData.name ?? '');
    ctx.errors.add({
      code: 'webflow_slug_conflict',
      message: `"${original}" is still taken by another item in Webflow, so this ${kind} wasn't created: it would have been a copy at "${slug}". Publish the Webflow site, or change the item that holds the slug, then sync again.`,
      retryable: false,
      fatal: false,
      operation: 'create',
      entity: kind,
      locale: language.tag,
      itemRef: { slug: original, name, webflowId: id },
      at: new Date().toISOString(),
    });
    copies.push({ id, cmsLocaleIds: [...ctx.localeIds], ref: { slug, name, webflowId: id } });
  }
  if (copies.length === 0) return;
  for (const part of chunks(copies)) {
    await unpublishAndDelete(ctx, kind, collectionId, language.tag, part, emptyCounts());
  }
}

function itemLabel(ref: ItemRef): string {
  if (ref.name && ref.slug) return `${ref.name} (${ref.slug})`;
  return ref.slug || ref.name || ref.webflowId || '';
}

/** Full runs remove, in this language only, the items Shopify no longer has; answers the ids removed. */
export async function removeOrphans(
  ctx: WriteContext,
  kind: SyncKind,
  collectionId: string,
  language: SyncLanguage,
  orphanIds: readonly string[],
  itemSet: CmsListing,
  counts: SyncCounts,
): Promise<string[]> {
  if (ctx.oneProduct || orphanIds.length === 0) return [];
  if (!removesOrphans(ctx)) {
    const why = ctx.mode === 'full' ? 'auto-sync never removes items, Sync now does' : 'only a full sync removes items';
    ctx.log.warn(`Skipping ${orphanIds.length} ${kind} deletion(s): ${why}`, {
      locale: language.tag,
      entity: kind,
      operation: 'delete',
    });
    return [];
  }
  const own = new Map<string, Json>();
  for (const [key, item] of Object.entries(itemSet)) {
    if (key.startsWith(`${language.tag}/`)) own.set(item.id, item.fieldData);
  }
  const writes = orphanIds.map((id) => {
    const fieldData = own.get(id);
    const ref: ItemRef = fieldData ? { webflowId: id, ...refOfData(fieldData) } : { webflowId: id };
    // Named languages only: a delete without them removes the item everywhere.
    return { id, cmsLocaleIds: [language.id], ref };
  });
  const removed: IdWrite[] = [];
  for (const part of chunks(writes)) {
    removed.push(...(await unpublishAndDelete(ctx, kind, collectionId, language.tag, part, counts)));
  }
  if (removed.length > 0) {
    // A reference looked up later, in this run or the next, must not find a removed item.
    ctx.client.forgetItems(collectionId, language.id, new Set(removed.map((r) => r.id)));
    ctx.log.info(
      `Removed from the CMS, no longer synced from Shopify: ${plural(removed.length, kind)}: ${removed.map((r) => itemLabel(r.ref)).join(', ')}`,
      { locale: language.tag, entity: kind, operation: 'delete' },
    );
  }
  return removed.map((r) => r.id);
}
