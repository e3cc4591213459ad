// Webflow slugs for Shopify handles of products and collections. A handle in
// any script becomes a slug Webflow takes; an item already in the CMS keeps
// the slug it has, so the merchant's live addresses never move; two handles
// that give one slug each get their own, the same every run.
import { cleanSlug, sha256Hex } from '$lib/services/formats';
import type { CmsListing } from '$lib/services/webflow';

type HandleKind = 'product' | 'collection';

interface HandleItem {
  handle: string;
  /** Shopify id ("" when unknown). */
  id: string;
}

/** What the CMS holds of one kind in one language. */
export interface HeldSlugs {
  /** Shopify id -> the slug of the item that stores it. */
  byShopifyId: Map<string, string>;
  /** Slug -> the Shopify id its item stores ("" when none). */
  bySlug: Map<string, string>;
  /** Slugs that an item of this read takes from an item whose Shopify item is gone -> that Shopify id. */
  displaced: Map<string, string>;
}

/** Which of these Shopify ids Shopify no longer has. */
type GoneCheck = (shopifyIds: readonly string[]) => Promise<ReadonlySet<string>>;

const noneGone: GoneCheck = async () => new Set();

/** The item slugs of one language of a listing; `idSlug` is the "Shopify ID" field's slug. */
export function heldSlugs(set: CmsListing, tag: string, idSlug: string | undefined): HeldSlugs {
  const held = noSlugsHeld();
  const prefix = `${tag}/`;
  for (const [key, item] of Object.entries(set)) {
    if (!key.startsWith(prefix)) continue;
    const slug = key.slice(prefix.length);
    const shopifyId = idSlug ? String(item.fieldData[idSlug] ?? '') : '';
    held.bySlug.set(slug, shopifyId);
    if (shopifyId && !held.byShopifyId.has(shopifyId)) held.byShopifyId.set(shopifyId, slug);
  }
  return held;
}

export const noSlugsHeld = (): HeldSlugs => ({ byShopifyId: new Map(), bySlug: new Map(), displaced: new Map() });

/**
 * The handle's letters reduced to Latin (NFKD, marks dropped), then the
 * cleaning rule; hyphens left with no word on one side go, and the result is
 * lower case, as Webflow takes nothing else.
 */
export function latinSlug(handle: string): string {
  const cleaned = cleanSlug(handle.normalize('NFKD').replace(/\p{M}/gu, '')).toLowerCase();
  return cleaned
    .split('-')
    .filter((word) => word !== '')
    .join('-');
}

const hex = async (text: string, digits: number) => (await sha256Hex(text)).slice(0, digits);

/** The slug a new item gets when no other handle wants it: "product-" and a hash when nothing Latin is left. */
async function plainSlug(kind: HandleKind, handle: string): Promise<string> {
  return latinSlug(handle) || `${kind}-${await hex(handle, 8)}`;
}

/** Webflow's longest item slug. */
const SLUG_LIMIT = 256;

/** `slug` and "-" and `suffix`, the slug cut (at a character, with no hyphen left at the cut) so the whole fits Webflow. */
export function withSuffix(slug: string, suffix: string): string {
  const room = SLUG_LIMIT - suffix.length - 1;
  let head = '';
  for (const character of slug) {
    if (head.length + character.length > room) break;
    head += character;
  }
  return `${head.replace(/-+$/, '')}-${suffix}`;
}

/** The slug of a handle whose plain slug another handle keeps. */
export async function suffixedSlug(kind: HandleKind, handle: string): Promise<string> {
  return withSuffix(await plainSlug(kind, handle), await hex(handle, 6));
}

/** Where the item of a Shopify item that is gone moves, to leave its slug to a new one: the same every run. */
export async function asideSlug(slug: string, shopifyId: string): Promise<string> {
  return withSuffix(slug, await hex(shopifyId, 6));
}

/** Every slug this handle may have been given: the plain one, the one before letters were reduced, the suffixed one. */
async function ownSlugs(kind: HandleKind, handle: string): Promise<string[]> {
  return [...new Set([await plainSlug(kind, handle), cleanSlug(handle), await suffixedSlug(kind, handle)])].filter((s) => s !== '');
}

const byCodeUnits = (a: HandleItem, b: HandleItem) => (a.handle < b.handle ? -1 : a.handle > b.handle ? 1 : 0);

/**
 * One slug per handle for the items of one read. An item found in the CMS, by
 * its Shopify id or else by a slug of its handle that no other item stores,
 * keeps its slug; one that holds its suffixed slug moves to its plain slug
 * once no item of the read and no item of the CMS holds that. The others get
 * their plain slug unless an item keeps it or, when `holdUnclaimed`, any item
 * of the CMS holds it; then the suffixed one. A plain slug held only by an
 * item whose Shopify item is gone (`gone` asks) counts as free: that item is
 * noted in `held.displaced`, to be moved aside before the writes. A found item
 * whose slug is none of its handle's had its handle changed in Shopify: its
 * slug follows the new handle.
 */
export async function resolveSlugs(
  kind: HandleKind,
  items: readonly HandleItem[],
  held: HeldSlugs,
  holdUnclaimed: boolean,
  gone: GoneCheck = noneGone,
): Promise<Map<string, string>> {
  const slugs = new Map<string, string>();
  // Slugs that items of this read keep, or that are an item's of this read whatever happens.
  const claimed = new Set<string>();
  const sorted = [...items].sort(byCodeUnits);
  const own = new Map<HandleItem, string[]>();
  // Items that hold their suffixed slug: each may go back to its plain one.
  const suffixed: HandleItem[] = [];
  for (const item of sorted) {
    own.set(item, await ownSlugs(kind, item.handle));
    const stored = item.id ? held.byShopifyId.get(item.id) : undefined;
    if (stored === undefined) continue;
    claimed.add(stored);
    if (!own.get(item)!.includes(stored)) continue;
    slugs.set(item.handle, stored);
    if (stored !== own.get(item)![0] && stored === (await suffixedSlug(kind, item.handle))) suffixed.push(item);
  }
  for (const item of sorted) {
    if (item.id && held.byShopifyId.has(item.id)) continue;
    const kept = own.get(item)!.find((slug) => held.bySlug.get(slug) === '' && !claimed.has(slug));
    if (kept === undefined) continue;
    slugs.set(item.handle, kept);
    claimed.add(kept);
  }
  const fresh = sorted.filter((item) => !slugs.has(item.handle));
  const free = await freeOfGone(
    held,
    [...suffixed, ...(holdUnclaimed ? fresh : [])].map((item) => own.get(item)![0]),
    claimed,
    gone,
  );
  for (const item of suffixed) {
    const plain = own.get(item)![0];
    if (claimed.has(plain) || (held.bySlug.has(plain) && !free.has(plain))) continue;
    slugs.set(item.handle, plain);
    claimed.add(plain);
    if (free.has(plain)) held.displaced.set(plain, free.get(plain)!);
  }
  for (const item of fresh) {
    const plain = own.get(item)![0];
    const taken = claimed.has(plain) || (holdUnclaimed && held.bySlug.has(plain) && !free.has(plain));
    const slug = taken ? await suffixedSlug(kind, item.handle) : plain;
    slugs.set(item.handle, slug);
    claimed.add(slug);
    if (!taken && holdUnclaimed && free.has(plain)) held.displaced.set(plain, free.get(plain)!);
  }
  return slugs;
}

/** Of these wanted slugs, those the CMS holds only by an item whose Shopify item is gone: slug -> that Shopify id. */
async function freeOfGone(held: HeldSlugs, wanted: readonly string[], claimed: ReadonlySet<string>, gone: GoneCheck): Promise<Map<string, string>> {
  const holders = new Map<string, string>();
  for (const slug of wanted) {
    const shopifyId = held.bySlug.get(slug);
    if (shopifyId && !claimed.has(slug)) holders.set(slug, shopifyId);
  }
  if (holders.size === 0) return new Map();
  const goneIds = await gone([...new Set(holders.values())]);
  return new Map([...holders].filter(([, shopifyId]) => goneIds.has(shopifyId)));
}

/** Where an item of a handle outside the read may be in the CMS, likeliest first. */
export async function slugCandidates(kind: HandleKind, item: HandleItem, held: HeldSlugs): Promise<string[]> {
  const stored = item.id ? held.byShopifyId.get(item.id) : undefined;
  return [...new Set([...(stored === undefined ? [] : [stored]), ...(await ownSlugs(kind, item.handle))])];
}

/** Decides the slugs of one read; the run's own takes what the CMS holds into account. */
export interface ItemSlugs {
  resolve(kind: HandleKind, items: readonly HandleItem[]): Promise<Map<string, string>>;
  candidates(kind: HandleKind, item: HandleItem): Promise<string[]>;
}

/** Slugs with no regard to what the CMS holds. */
export const plainItemSlugs: ItemSlugs = {
  resolve: (kind, items) => resolveSlugs(kind, items, noSlugsHeld(), false),
  candidates: (kind, item) => slugCandidates(kind, item, noSlugsHeld()),
};

/** The slug of the item the CMS holds for this handle's Shopify item, if any. */
export async function heldSlugOf(kind: HandleKind, item: HandleItem, held: HeldSlugs): Promise<string | undefined> {
  const stored = item.id ? held.byShopifyId.get(item.id) : undefined;
  if (stored !== undefined) return stored;
  return (await ownSlugs(kind, item.handle)).find((slug) => held.bySlug.get(slug) === '');
}

/** What one language's CMS holds of products and collections. */
export type LanguageSlugs = Record<HandleKind, HeldSlugs>;

/** Slugs decided by what the CMS holds; `holdUnclaimed` when the run leaves unmatched items in place. */
export const cmsItemSlugs = (held: LanguageSlugs, holdUnclaimed: boolean, gone: GoneCheck): ItemSlugs => ({
  resolve: (kind, items) => resolveSlugs(kind, items, held[kind], holdUnclaimed, gone),
  candidates: (kind, item) => slugCandidates(kind, item, held[kind]),
});
