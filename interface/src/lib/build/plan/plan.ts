// The products plan in the site folder's "seed/plan.json": read leniently
// (the agent writes it), and edited on the file's own parsed JSON so the
// agent's own fields survive every decision.
import { settings, storeHandle } from '$lib/config';
import type { PlanStatus } from '$lib/agent/plan-prompts';

export type { PlanStatus };

interface PlanOption {
  name: string;
  values: string[];
}

interface PlanVariant {
  options?: Record<string, unknown>;
  price: string;
  compareAtPrice?: string;
  sku?: string;
}

interface PlanCreated {
  id: string;
  handle?: string;
  at?: string;
  active?: boolean;
  synced?: string;
}

export interface PlanProduct {
  key: string;
  title: string;
  handle?: string;
  description?: string;
  vendor?: string;
  productType?: string;
  tags?: string[];
  collections?: string[];
  options?: PlanOption[];
  variants?: PlanVariant[];
  price?: string;
  compareAtPrice?: string;
  images?: string[];
  status: PlanStatus;
  note?: string;
  created?: PlanCreated;
  error?: string;
}

interface PlanCollection {
  handle?: unknown;
  title?: unknown;
  exists?: unknown;
}

export interface Plan {
  version: 1;
  store?: string;
  currency?: string;
  images?: Record<string, unknown>;
  collections?: PlanCollection[];
  products: PlanProduct[];
}

/** Which entry a decision is for: its key, and the name its card showed. */
export interface PlanTarget {
  key: string;
  title: string;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string | undefined => (typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined);
const texts = (value: unknown): string[] | undefined =>
  Array.isArray(value) ? value.map(text).filter((v): v is string => v !== undefined) : undefined;
const price = (value: unknown): string | undefined =>
  typeof value === 'number' && Number.isFinite(value) ? value.toFixed(2) : text(value);

const STATUS_WORDS: Record<string, PlanStatus> = {
  proposed: 'proposed',
  proposal: 'proposed',
  new: 'proposed',
  pending: 'proposed',
  accepted: 'accepted',
  approved: 'accepted',
  rejected: 'rejected',
  declined: 'rejected',
  change: 'change',
  changes: 'change',
  revise: 'change',
  created: 'created',
  done: 'created',
  failed: 'failed',
  error: 'failed',
};

const statusOf = (value: unknown): PlanStatus =>
  (typeof value === 'string' && Object.hasOwn(STATUS_WORDS, value.trim().toLowerCase()) && STATUS_WORDS[value.trim().toLowerCase()]) || 'proposed';

function slugOf(name: string): string {
  return name
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '');
}

const nameOf = (entry: unknown) => (isObject(entry) ? (text(entry.title) ?? text(entry.name)) : undefined);

/** Each entry's key and name, by the reading rule; null for an entry without a name. */
function entryKeys(entries: readonly unknown[]): ({ key: string; name: string } | null)[] {
  const taken = new Set<string>();
  return entries.map((entry) => {
    const name = nameOf(entry);
    if (name === undefined) return null;
    const found = entry as Json;
    let key = text(found.key) ?? text(found.handle) ?? slugOf(name);
    for (let n = 2; taken.has(key); n++) key = `${key}-${n}`;
    taken.add(key);
    return { key, name };
  });
}

function productList(root: unknown): unknown[] | null {
  if (Array.isArray(root)) return root;
  if (isObject(root) && Array.isArray(root.products)) return root.products;
  return null;
}

function readVariant(value: unknown): PlanVariant | null {
  if (!isObject(value)) return null;
  const amount = price(value.price);
  if (amount === undefined) return null;
  const variant: PlanVariant = { price: amount };
  if (isObject(value.options)) variant.options = value.options;
  const compare = value.compareAtPrice == null ? undefined : price(value.compareAtPrice);
  if (compare !== undefined) variant.compareAtPrice = compare;
  const sku = text(value.sku);
  if (sku !== undefined) variant.sku = sku;
  return variant;
}

function readCreated(value: unknown): PlanCreated | undefined {
  if (!isObject(value) || typeof value.id !== 'string') return undefined;
  const created: PlanCreated = { id: value.id };
  if (text(value.handle)) created.handle = text(value.handle);
  if (text(value.at)) created.at = text(value.at);
  if (typeof value.active === 'boolean') created.active = value.active;
  if (text(value.synced)) created.synced = text(value.synced);
  return created;
}

function readProduct(entry: Json, key: string, title: string): PlanProduct {
  const product: PlanProduct = { key, title, status: statusOf(entry.status) };
  for (const field of ['handle', 'description', 'vendor', 'productType', 'note', 'error'] as const) {
    const value = text(entry[field]);
    if (value !== undefined) product[field] = value;
  }
  for (const field of ['tags', 'collections', 'images'] as const) {
    const value = texts(entry[field]);
    if (value !== undefined) product[field] = value;
  }
  if (Array.isArray(entry.options)) {
    product.options = entry.options.flatMap((o) =>
      isObject(o) && text(o.name) ? [{ name: text(o.name) as string, values: Array.isArray(o.values) ? o.values.filter((v): v is string => typeof v === 'string') : [] }] : [],
    );
  }
  if (Array.isArray(entry.variants)) {
    const variants = entry.variants.map(readVariant).filter((v): v is PlanVariant => v !== null);
    if (variants.length) product.variants = variants;
  }
  for (const field of ['price', 'compareAtPrice'] as const) {
    const value = price(entry[field]);
    if (value !== undefined) product[field] = value;
  }
  const created = readCreated(entry.created);
  if (created) product.created = created;
  return product;
}

export function readPlan(source: string): { plan: Plan } | { error: string } {
  let root: unknown;
  try {
    root = JSON.parse(source);
  } catch (error) {
    return { error: `seed/plan.json isn't valid JSON: ${error instanceof Error ? error.message : String(error)}` };
  }
  const entries = productList(root);
  if (!entries) return { error: 'seed/plan.json has no list of products.' };
  const keys = entryKeys(entries);
  const products = entries.flatMap((entry, i) => {
    const found = keys[i];
    return found ? [readProduct(entry as Json, found.key, found.name)] : [];
  });
  const plan: Plan = { version: 1, products };
  if (isObject(root)) {
    if (text(root.store)) plan.store = text(root.store);
    if (text(root.currency)) plan.currency = text(root.currency);
    if (isObject(root.images)) plan.images = root.images;
    if (Array.isArray(root.collections)) plan.collections = root.collections.filter(isObject);
  }
  return { plan };
}

/** The file's text with `change` applied to the entries it names, or null when nothing changed. */
function edit(source: string, targets: readonly PlanTarget[], change: (entry: Json) => boolean): string | null {
  let root: unknown;
  try {
    root = JSON.parse(source);
  } catch {
    return null;
  }
  const entries = productList(root);
  if (!entries) return null;
  const keys = entryKeys(entries);
  let changed = false;
  for (const target of targets) {
    const i = keys.findIndex((k) => k?.key === target.key);
    // Keys made from titles shift when look-alikes move: the name must match too.
    if (i < 0 || keys[i]?.name !== target.title) continue;
    if (change(entries[i] as Json)) changed = true;
  }
  return changed ? `${JSON.stringify(root, null, 2)}\n` : null;
}

export function decide(source: string, target: PlanTarget, status: PlanStatus, note?: string): string | null {
  return edit(source, [target], (entry) => {
    if (statusOf(entry.status) === 'created') return false;
    entry.status = status;
    const trimmed = note?.trim();
    if (status === 'change' && trimmed) entry.note = trimmed;
    else delete entry.note;
    if (status === 'accepted') delete entry.error;
    return true;
  });
}

export function acceptAll(source: string, plan: Plan): string | null {
  const proposed = plan.products.filter((p) => p.status === 'proposed');
  return edit(source, proposed, (entry) => {
    if (statusOf(entry.status) !== 'proposed') return false;
    entry.status = 'accepted';
    delete entry.note;
    delete entry.error;
    return true;
  });
}

export function markSynced(source: string, targets: readonly PlanTarget[], time: string): string | null {
  return edit(source, targets, (entry) => {
    const created = entry.created;
    if (!isObject(created) || created.active !== true || created.synced != null) return false;
    created.synced = time;
    return true;
  });
}

type Counts = Record<PlanStatus, number>;

export function counts(plan: Plan): Counts {
  const found: Counts = { proposed: 0, accepted: 0, rejected: 0, change: 0, created: 0, failed: 0 };
  for (const p of plan.products) found[p.status]++;
  return found;
}

function money(amount: number, currency: string | undefined, locale: string | undefined): string {
  if (!currency) return amount.toFixed(2);
  try {
    return new Intl.NumberFormat(locale, { style: 'currency', currency }).format(amount);
  } catch {
    return amount.toFixed(2);
  }
}

export function priceText(product: PlanProduct, currency?: string, locale?: string): string {
  const given = product.variants?.length ? product.variants.map((v) => v.price) : product.price !== undefined ? [product.price] : [];
  const amounts = given.map(Number).filter((n) => Number.isFinite(n));
  if (!amounts.length) return '';
  const low = Math.min(...amounts);
  const high = Math.max(...amounts);
  return low === high ? money(low, currency, locale) : `${money(low, currency, locale)} – ${money(high, currency, locale)}`;
}

export const onSale = (product: PlanProduct) => product.compareAtPrice !== undefined || (product.variants ?? []).some((v) => v.compareAtPrice !== undefined);

function optionsLine(product: PlanProduct): string {
  return (product.options ?? [])
    .filter((o) => o.values.length > 1)
    .map((o) => {
      const name = o.name.toLowerCase();
      return `${o.values.length} ${name.endsWith('s') ? name : `${name}s`}`;
    })
    .join(' · ');
}

export function metaLine(product: PlanProduct): string {
  const parts = [product.vendor, product.productType, optionsLine(product)].filter((p) => p);
  return parts.length ? parts.join(' · ') : (product.handle ?? product.key);
}

/** The collections' titles from the plan, else their handles. */
export function collectionTitles(plan: Plan, product: PlanProduct): string[] {
  return (product.collections ?? []).map((handle) => {
    const found = plan.collections?.find((c) => c.handle === handle);
    return typeof found?.title === 'string' && found.title.trim() ? found.title.trim() : handle;
  });
}

const STATUS_TAGS: Record<PlanStatus, string> = {
  proposed: 'Proposed',
  accepted: 'Accepted',
  rejected: 'Rejected',
  change: 'To change',
  created: 'Created · draft',
  failed: 'Failed',
};

export const statusTag = (product: PlanProduct) =>
  product.status === 'created' && product.created?.active ? 'Created · active' : STATUS_TAGS[product.status];

const ADMIN_DOMAIN = settings.shopify.adminDomain;

/** The created product's page in the store's admin, when its handle and id are plain. */
export function adminAddress(shopDomain: string, product: PlanProduct): string | null {
  const handle = storeHandle(shopDomain);
  const id = product.created?.id.split('/').pop() ?? '';
  if (!handle || !/^[0-9]+$/.test(id)) return null;
  return `https://admin.${ADMIN_DOMAIN}/store/${encodeURIComponent(handle)}/products/${encodeURIComponent(id)}`;
}
