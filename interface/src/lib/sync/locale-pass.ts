// One language's pass of a sync run: its catalogue read from Shopify, then
// vendors, collections and products synced, and what is gone removed.
import { sha256Hex } from '$lib/services/formats';
import { getSiteProductsData, isWebflowSlug, vendorSlug, type SiteProductsData, type VendorSlugs } from './catalogue';
import { clearRemovedReferences, syncCollections, syncProducts, syncVendors } from './kind-passes';
import { productRefLabel } from './product-ref';
import { withRefused } from './refused';
import { localeMarker, type LocaleResult } from '$lib/reports/sync-report';
import { ownKeys, writeContext, type RunContext } from './run-context';
import { countText, leftOutSummary, missingReferenceText, noProductText } from './run-texts';
import { cmsItemSlugs, heldSlugs, withSuffix } from './slugs';
import { removeOrphans, removesOrphans, type SyncLanguage } from './writes';

interface PassEnd {
  stop: boolean;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The vendor slugs the CMS holds: a name with an item keeps its valid slug. */
export function takeVendorSlugs(run: RunContext): void {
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
    if (holder !== undefined && holder !== name) slug = withSuffix(slug, (await sha256Hex(name)).slice(0, 6));
    run.vendorSlugs.set(name, slug);
    run.vendorNames.set(slug, name);
  }
  return new Map(names.map((name) => [name, run.vendorSlugs.get(name)!]));
};

export async function localePass(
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
      cmsItemSlugs(run.held, !removesOrphans(writeContext(run)), (ids) => run.storefront.missingIds(ids)),
      run.placeholders,
    );
  let data = await read(watermark ?? undefined, only);
  // What changed since the watermark leaves out the products refused last time, unless they changed too.
  if (watermark !== null && refused.length > 0) {
    const extra: SiteProductsData[] = [];
    for (const id of refused) extra.push(await read(undefined, { id }));
    data = withRefused(data, extra, run.idSlugs.product);
  }
  // Taken in once Shopify's catalogue is read: the read does not carry the language's Webflow values too.
  for (const kind of ['collection', 'product'] as const) await run.listed[kind].takeInto(run.sets[kind], tag);
  const [p, v, c] = [data.products.length, data.vendors.length, data.collections.length];
  run.progress(`${marker}${p} products, ${v} vendors, ${c} collections`);
  result.shopifyFetched = { products: p, collections: c, vendors: v };
  run.log.info(`Fetched from Shopify: ${countText(p, 'product')}, ${countText(v, 'vendor')}, ${countText(c, 'collection')}`, {
    locale: tag,
  });
  if (only && p === 0) {
    const label = productRefLabel(only);
    const message =
      data.skipped.products.length > 0 ? `Left out of the CMS: ${leftOutSummary(data.skipped.products, 'product')}` : noProductText(label);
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
    run.log.warn(missingReferenceText(miss.kind, miss.name, field, miss.handles), { locale: tag, entity: miss.kind });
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
