// The Shopify catalogue of one language as Webflow field data: products,
// collections and vendors keyed by the field slugs of the site's three
// collections, the extra Webflow fields filled from Shopify metafields.
import { imageAltSlug, type WebflowField } from '$lib/services/field-definitions';
import { fieldNameKey, fieldNameSnake } from '$lib/services/field-names';
import { richTextToHtml, sha256Hex, thumbhashToDataUrl } from '$lib/services/formats';
import {
  leftOutReason,
  type CatalogueMapping,
  type CatalogueNode,
  type CustomField,
  type OneProduct,
  type SkippedEntry,
  type StorefrontClient,
} from '$lib/services/storefront';
import { nextTask } from '$lib/services/next-task';
import type { WebflowClient } from '$lib/services/webflow';
import { plainItemSlugs, type ItemSlugs } from './slugs';

type Json = Record<string, unknown>;

/** Field-name key of a field's display name -> its slug. */
type FieldsMap = Record<string, string>;

export interface CollectionSchema {
  id?: string;
  displayName?: string;
  fields?: WebflowField[];
  [key: string]: unknown;
}

export interface SiteSchemas {
  vendors: CollectionSchema;
  collections: CollectionSchema;
  products: CollectionSchema;
}

export interface SiteProductsData {
  products: Json[];
  vendors: { slug: string; name: string }[];
  collections: Json[];
  productsMappedSchema: FieldsMap;
  skipped: { products: SkippedEntry[]; collections: SkippedEntry[] };
  /** Reference metafields whose items are not in the CMS: left empty. */
  missingReferences: MissingReference[];
}

interface MissingReference {
  /** The kind of the item that holds the reference. */
  kind: 'product' | 'collection';
  name: string;
  /** The Webflow field's slug. */
  field: string;
  handles: string[];
}

// Products converted, and completed, in one task: a page's descriptions and image placeholders take a while.
const CONVERT_SLICE = 20;
const COMPLETE_SLICE = 500;

/** Thumbhash -> the image placeholder drawn from it (none when it does not decode), for a whole run. */
export type Placeholders = Map<string, string | undefined>;

/** Vendor name -> vendor slug, for the names of one catalogue read. */
export type VendorSlugs = (names: readonly string[]) => Promise<Map<string, string>>;

/** Every field's key -> slug; with a kind, the image key falls back to the Image URL field. */
export function getFieldsMap(schema: CollectionSchema, kind?: 'product' | 'collection'): FieldsMap {
  const map: FieldsMap = {};
  for (const field of schema.fields ?? []) map[fieldNameKey(field.displayName)] = field.slug;
  if (kind && map.image === undefined && map['image-url'] !== undefined) map.image = map['image-url'];
  return map;
}

/**
 * Shopify's description HTML made fit for a Webflow rich-text field. Parsed
 * only into an inert document: nothing in it runs or loads.
 */
export function cleanDescription(html: string): string {
  try {
    const doc = new DOMParser().parseFromString(html, 'text/html');
    for (const img of [...doc.querySelectorAll('img')]) {
      const src = img.getAttribute('src');
      if (!src || src.includes('.gif') || !isAbsolute(src)) img.remove();
    }
    for (const li of [...doc.querySelectorAll('li')]) li.replaceChildren(li.textContent ?? '');
    for (const list of [...doc.querySelectorAll('ul, ol')]) {
      const div = doc.createElement('div');
      list.replaceWith(div);
      div.append(list);
    }
    return doc.body?.innerHTML ?? '';
  } catch {
    return '';
  }
}

function isAbsolute(address: string): boolean {
  try {
    new URL(address);
    return true;
  } catch {
    return false;
  }
}

const PRODUCT_FORMS: Record<string, string> = { seo_title: 'seo.title', seo_description: 'seo.description', product_type: 'productType' };
const COLLECTION_FORMS: Record<string, string> = { seo_title: 'seo.title', seo_description: 'seo.description' };

/** The extra fields of a collection as custom field entries, keyed by their snake-case form. */
function customFieldsOf(extra: readonly WebflowField[], kind: 'product' | 'collection'): Record<string, CustomField> {
  const forms = kind === 'product' ? PRODUCT_FORMS : COLLECTION_FORMS;
  const out: Record<string, CustomField> = {};
  for (const field of extra) {
    const form = fieldNameSnake(field.displayName);
    const renamed = Object.hasOwn(forms, form) ? forms[form] : undefined;
    const ownData = kind === 'product' && (form === 'thumbhash' || form.endsWith('_thumbhash') || form === 'images_json');
    out[form] = {
      key: renamed ?? form,
      namespace: 'custom',
      webflow: field.slug,
      type: field.type,
      isMetafield: renamed === undefined && !ownData,
    };
  }
  return out;
}

/** What clears a field of this Webflow type. */
function emptyValueFor(type: string | undefined): unknown {
  if (type === 'PlainText' || type === 'RichText') return '';
  if (type === 'MultiReference' || type === 'MultiImage') return [];
  if (type === 'Switch') return false;
  return null;
}

// --- vendor slugs ---

const WEBFLOW_SLUG = /^[a-z0-9]+(?:-[a-z0-9]+)*$/;

/** Whether Webflow takes the text as an item slug. */
export const isWebflowSlug = (slug: string) => WEBFLOW_SLUG.test(slug);

/**
 * The plain slug of a vendor name: its field-name key with every letter
 * reduced to Latin (NFKD, marks dropped), or "vendor-" and a hash of the
 * exact name when nothing Latin is left.
 */
export async function vendorSlug(name: string): Promise<string> {
  const words = fieldNameKey(name)
    .split('-')
    .map((word) =>
      word
        .normalize('NFKD')
        .replace(/\p{M}/gu, '')
        .toLowerCase()
        .replace(/[^a-z0-9]/g, ''),
    )
    .filter((word) => word !== '');
  return words.length > 0 ? words.join('-') : `vendor-${(await sha256Hex(name)).slice(0, 8)}`;
}

/** The plain slug of each name, with no regard to what the CMS holds. */
const plainVendorSlugs: VendorSlugs = async (names) => new Map(await Promise.all(names.map(async (name) => [name, await vendorSlug(name)] as const)));

/** Handle -> slug of the products and collections of one read. */
interface Slugs {
  product: ReadonlyMap<string, string>;
  collection: ReadonlyMap<string, string>;
}

// --- metafields ---

interface MetafieldNode {
  key?: string;
  namespace?: string;
  type?: string;
  value?: string | null;
  reference?: Json | null;
  references?: { nodes?: (Json | null)[] } | null;
}

/** Where reference metafields find their Webflow items. */
interface ReferenceLookup {
  itemId(kind: 'collection' | 'product', handle: string, shopifyId: string): Promise<string | null>;
}

const parseJson = (text: string): unknown => {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
};

function fileValue(gid: string, ref: Json | null | undefined): Json | null {
  if (gid.includes('Video')) return null;
  if (gid.includes('MediaImage')) {
    return { alt: String(ref?.alt ?? ''), url: String((ref?.image as Json | undefined)?.url ?? '') };
  }
  return { url: String(ref?.url ?? '') };
}

function metaobjectValue(node: Json | null | undefined): Json | null {
  const fields = node?.fields;
  if (!Array.isArray(fields) || fields.length === 0) return null;
  const out: Json = {};
  for (const f of fields as Json[]) {
    const refs = (f.references as { nodes?: unknown } | null | undefined)?.nodes;
    out[String(f.key)] = refs ?? f.reference ?? f.value;
  }
  return out;
}

/** One metafield as the value of a Webflow field of `field.type`; null sets nothing. */
export async function convertMetafield(
  metafield: MetafieldNode,
  field: { type: string; validations?: Record<string, unknown> | null },
  lookup: ReferenceLookup,
): Promise<unknown> {
  const v = metafield.value ?? '';
  const type = metafield.type ?? '';
  const to = field.type;
  if (v === '') return type === 'boolean' ? false : null;
  const json = () => parseJson(v) as Json | undefined;
  switch (type) {
    case 'boolean':
      return to === 'Switch' ? v === 'true' : null;
    case 'color':
      return to === 'Color' ? v : null;
    case 'date':
    case 'date_time':
      return to === 'DateTime' || to === 'Date' ? v : null;
    case 'dimension':
    case 'volume':
    case 'weight': {
      const m = json();
      return to === 'PlainText' && m ? `${m.value} ${m.unit}` : null;
    }
    case 'money': {
      const m = json();
      return to === 'PlainText' && m ? `${m.amount} ${m.currency_code}` : null;
    }
    case 'json': {
      if (to !== 'PlainText') return null;
      const parsed = parseJson(v);
      return parsed === undefined ? v : JSON.stringify(parsed);
    }
    case 'multi_line_text_field':
      return to === 'PlainText' ? v : null;
    case 'number_decimal':
    case 'number_integer': {
      // Webflow's Number fields take numbers only, never their text.
      const n = Number(v);
      return to === 'Number' && Number.isFinite(n) ? n : null;
    }
    case 'rich_text_field':
      if (to !== 'RichText') return null;
      try {
        return richTextToHtml(v);
      } catch {
        return null;
      }
    case 'single_line_text_field':
      if (to === 'PlainText') return v;
      if (to === 'Option') {
        const options = (field.validations?.options ?? []) as { id?: string; name?: string }[];
        return options.find((o) => o.name === v)?.id ?? null;
      }
      return null;
    case 'url':
      return to === 'PlainText' || to === 'Link' || to === 'Url' ? v : null;
    case 'file_reference':
      return fileValue(v, metafield.reference);
    case 'list.file_reference': {
      const gids = parseJson(v);
      if (!Array.isArray(gids)) return null;
      const nodes = metafield.references?.nodes ?? [];
      const list: Json[] = [];
      gids.forEach((gid, i) => {
        const node = nodes[i];
        if (!node) return;
        const entry = fileValue(String(gid), node);
        if (entry && entry.url) list.push(entry);
      });
      return to === 'PlainText' ? JSON.stringify(list) : list;
    }
    case 'list.single_line_text_field': {
      const list = parseJson(v);
      return to === 'PlainText' && Array.isArray(list) ? list.join('|') : null;
    }
    case 'collection_reference':
    case 'product_reference': {
      const handle = metafield.reference?.handle;
      if (typeof handle !== 'string') return null;
      return lookup.itemId(type === 'collection_reference' ? 'collection' : 'product', handle, String(metafield.reference?.id ?? ''));
    }
    case 'list.collection_reference':
    case 'list.product_reference': {
      const kind = type === 'list.collection_reference' ? 'collection' : 'product';
      const ids: string[] = [];
      for (const node of metafield.references?.nodes ?? []) {
        const handle = node?.handle;
        if (typeof handle !== 'string') continue;
        const id = await lookup.itemId(kind, handle, String(node?.id ?? ''));
        if (id) ids.push(id);
      }
      return ids;
    }
    case 'list.metaobject_reference':
      return JSON.stringify((metafield.references?.nodes ?? []).map((n) => metaobjectValue(n) ?? {}));
    case 'metaobject_reference': {
      const value = metaobjectValue(metafield.reference);
      return to === 'PlainText' && value ? JSON.stringify(value) : null;
    }
    default:
      return null;
  }
}

function readPath(node: Json, path: string): unknown {
  let value: unknown = node;
  for (const step of path.replace(/\[(\d+)\]/g, '.$1').split('.')) {
    if (value === null || typeof value !== 'object') return undefined;
    value = (value as Json)[step];
  }
  return value;
}

const isEmpty = (value: unknown) => value === undefined || value === null || value === '' || (Array.isArray(value) && value.length === 0);

// Node paths the sync fills from Shopify's own fields; the others are filled by the item conversion.
const OWN_PATHS = new Set(['seo.title', 'seo.description', 'productType']);

// Metafield types whose value is an item of the CMS, found by the slugs of the whole read.
const ITEM_REFERENCES = new Set(['collection_reference', 'product_reference', 'list.collection_reference', 'list.product_reference']);

const clearEntry = (item: Json, entry: CustomField) => {
  item[entry.webflow] = emptyValueFor(entry.type);
};

async function setMetafield(item: Json, title: unknown, found: MetafieldNode, entry: CustomField, k: KindContext, lookup: ReferenceLookup) {
  const missing: string[] = [];
  const watched: ReferenceLookup = {
    async itemId(kind, handle, shopifyId) {
      const id = await lookup.itemId(kind, handle, shopifyId);
      if (id === null) missing.push(handle);
      return id;
    },
  };
  const value = await convertMetafield(found, k.schema.get(entry.webflow) ?? { type: entry.type }, watched);
  if (missing.length > 0) {
    k.missing.push({ kind: k.kind, name: String(item.name ?? title ?? ''), field: entry.webflow, handles: missing });
  }
  // A reference whose target is gone, in Shopify or in the CMS, is cleared too.
  if (value !== null && value !== undefined) item[entry.webflow] = value;
  else if (missing.length > 0 || String(found.type ?? '').endsWith('_reference')) clearEntry(item, entry);
}

/** A reference metafield converted once the whole read's slugs are known. */
type LaterReference = (lookup: ReferenceLookup) => Promise<void>;

/** Fills the extra fields; with `later`, reference metafields wait there for the whole read. */
async function setCustomFields(
  item: Json,
  node: Json,
  fields: Record<string, CustomField>,
  k: KindContext,
  lookup: ReferenceLookup,
  later?: LaterReference[],
): Promise<void> {
  const metafields = (Array.isArray(node.metafields) ? node.metafields : []) as (MetafieldNode | null)[];
  const clear = (entry: CustomField) => clearEntry(item, entry);
  for (const entry of Object.values(fields)) {
    if (entry.isMetafield) {
      const found = metafields.find((m) => m && m.key === entry.key && m.namespace === entry.namespace);
      // A metafield the merchant removed or emptied empties its field.
      if (!found || !found.value) {
        if (found?.type === 'boolean' || entry.type === 'Switch') item[entry.webflow] = false;
        else clear(entry);
        continue;
      }
      if (later && ITEM_REFERENCES.has(String(found.type))) {
        // Its place among the fields is taken now, its value set later.
        clear(entry);
        const title = node.title;
        later.push((complete) => setMetafield(item, title, found, entry, k, complete));
        continue;
      }
      await setMetafield(item, node.title, found, entry, k, lookup);
      continue;
    }
    if (!OWN_PATHS.has(entry.key)) continue;
    let value = readPath(node, entry.key);
    if (isEmpty(value) && entry.key === 'seo.title') value = node.title;
    if (isEmpty(value) && entry.key === 'seo.description') value = node.description ?? '';
    if (!isEmpty(value)) item[entry.webflow] = value;
    else clear(entry);
  }
}

function base64Bytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// One drawing per hash: a product's featured image is most often its first image too.
function placeholder(k: KindContext, hash: string): string | undefined {
  if (k.placeholders.has(hash)) return k.placeholders.get(hash);
  let url: string | undefined;
  try {
    url = thumbhashToDataUrl(base64Bytes(hash));
  } catch {
    url = undefined;
  }
  k.placeholders.set(hash, url);
  return url;
}

// Printable ASCII but the quote and backslash: JSON writes such a text as it is, between quotes.
const PLAIN_TEXT = /^[\x20\x21\x23-\x5b\x5d-\x7e]*$/;

/**
 * The images as JSON text, each hash as its placeholder: the text JSON.stringify
 * gives, joined from pieces so that it holds the run's placeholder strings
 * rather than a copy of each in every language's catalogue.
 */
function imagesJson(images: readonly Json[], k: KindContext): string {
  let text = '[';
  for (const [i, image] of images.entries()) {
    const hash = image.thumbhash;
    const url = typeof hash === 'string' && hash ? placeholder(k, hash) : undefined;
    let part: string;
    if (url === undefined || !PLAIN_TEXT.test(url)) {
      part = JSON.stringify(typeof hash === 'string' && hash ? { ...image, thumbhash: url ?? hash } : image);
    } else {
      const fields: string[] = [];
      for (const [key, value] of Object.entries(image)) {
        const written = key === 'thumbhash' ? '"' + url + '"' : JSON.stringify(value);
        if (written !== undefined) fields.push(JSON.stringify(key) + ':' + written);
      }
      part = '{';
      for (const [j, field] of fields.entries()) part = part + (j > 0 ? ',' : '') + field;
      part = part + '}';
    }
    text = text + (i > 0 ? ',' : '') + part;
  }
  return text + ']';
}

/** Slugs of the image fields the collection has: Image and Image URL both get the image. */
function imageSlugs(fields: readonly WebflowField[]): string[] {
  return fields.filter((f) => ['image', 'image-url'].includes(fieldNameKey(f.displayName))).map((f) => f.slug);
}

const nodesOf = (connection: unknown): Json[] => {
  const nodes = (connection as { nodes?: unknown } | null | undefined)?.nodes;
  return Array.isArray(nodes) ? (nodes.filter(Boolean) as Json[]) : [];
};

interface KindContext {
  kind: 'product' | 'collection';
  map: FieldsMap;
  alt?: string;
  images: string[];
  custom: Record<string, CustomField>;
  schema: Map<string, WebflowField>;
  missing: MissingReference[];
  /** Thumbhash -> its image placeholder: every language has the same images. */
  placeholders: Placeholders;
}

function kindContext(
  schema: CollectionSchema,
  kind: 'product' | 'collection',
  custom: Record<string, CustomField>,
  missing: MissingReference[],
  placeholders: Placeholders,
): KindContext {
  const fields = schema.fields ?? [];
  return {
    kind,
    map: getFieldsMap(schema, kind),
    alt: imageAltSlug(fields),
    images: imageSlugs(fields),
    custom,
    schema: new Map(fields.map((f) => [f.slug, f])),
    missing,
    placeholders,
  };
}

/** Sets the field at `slug`, when the collection has one, to what clears it. */
function clearField(item: Json, k: KindContext, slug: string | undefined): void {
  if (slug) item[slug] = emptyValueFor(k.schema.get(slug)?.type);
}

/** Every image field gets the image's address, or is cleared when there is none. */
function setImage(item: Json, k: KindContext, url: string | undefined): void {
  for (const slug of k.images) {
    if (url) item[slug] = url;
    else clearField(item, k, slug);
  }
}

function setDescription(item: Json, k: KindContext, node: Json): void {
  const html = String(node.descriptionHtml ?? '');
  if (!k.map.description) return;
  if (html) item[k.map.description] = cleanDescription(html);
  else clearField(item, k, k.map.description);
}

const imageOf = (node: Json, key: string) => (node[key] ?? null) as { url?: string; altText?: string | null; thumbhash?: string | null } | null;

async function collectionItem(node: Json, k: KindContext, lookup: ReferenceLookup, slug: string): Promise<Json> {
  const item: Json = { name: node.title, slug, updatedAt: node.updatedAt };
  if (k.map['shopify-id']) item[k.map['shopify-id']] = node.id;
  const image = imageOf(node, 'image');
  setImage(item, k, image?.url);
  if (k.alt) item[k.alt] = image?.altText ?? '';
  setDescription(item, k, node);
  await setCustomFields(item, node, k.custom, k, lookup);
  return item;
}

/**
 * A product converted as its page comes; what depends on the whole read (its
 * slug, vendor and collection slugs, its item references) is set by `complete`.
 */
interface ReadProduct {
  item: Json;
  handle: string;
  /** Shopify id. */
  id: string;
  vendor: string;
  collections: string[];
  later: LaterReference[];
}

async function productItem(node: Json, k: KindContext, formatMoney: (amount: number) => string): Promise<ReadProduct> {
  const m = k.map;
  const item: Json = {};
  const handle = String(node.handle ?? '');
  const vendor = String(node.vendor ?? '');
  if (m['shopify-id']) item[m['shopify-id']] = node.id;
  item.slug = null;
  item.name = node.title;
  item.updatedAt = node.updatedAt;
  if (m.vendor) item[m.vendor] = null;
  const variant = nodesOf(node.variants)[0];
  const price = Number((variant?.price as Json | undefined)?.amount ?? 0);
  const safePrice = Number.isFinite(price) ? price : 0;
  if (m.price) item[m.price] = safePrice;
  if (m['price-formatted']) item[m['price-formatted']] = formatMoney(safePrice);
  const compareText = String((variant?.compareAtPrice as Json | null | undefined)?.amount ?? '');
  const compare = compareText === '' ? NaN : Number(compareText);
  const onSale = Number.isFinite(compare);
  if (m['compare-at-price']) item[m['compare-at-price']] = onSale ? compare : 0;
  if (m['compare-at-price-formatted']) item[m['compare-at-price-formatted']] = onSale ? formatMoney(compare) : '';
  const featured = imageOf(node, 'featuredImage');
  setImage(item, k, featured?.url);
  if (k.alt) item[k.alt] = featured?.altText ?? '';
  if (m.thumbhash) {
    const url = featured?.thumbhash ? placeholder(k, featured.thumbhash) : undefined;
    if (url) item[m.thumbhash] = url;
    else clearField(item, k, m.thumbhash);
  }
  if (m['images-json']) item[m['images-json']] = imagesJson(nodesOf(node.images), k);
  setDescription(item, k, node);
  if (m['is-gift-card']) item[m['is-gift-card']] = node.isGiftCard;
  const collections = nodesOf(node.collections)
    .filter((c) => leftOutReason(c as CatalogueNode, 'collection') === null)
    .map((c) => String(c.handle));
  if (m.collections && collections.length > 0) item[m.collections] = null;
  const later: LaterReference[] = [];
  await setCustomFields(item, node, k.custom, k, NO_LOOKUP, later);
  return { item, handle, id: String(node.id ?? ''), vendor, collections, later };
}

const NO_LOOKUP: ReferenceLookup = {
  itemId: () => Promise.reject(new Error('An item reference is converted only once the whole read is in')),
};

/** Sets what needed the whole read: the product's own slug, its vendor's and its collections'. */
async function completeProduct(
  read: ReadProduct,
  k: KindContext,
  lookup: ReferenceLookup,
  vendorSlugs: ReadonlyMap<string, string>,
  slugs: Slugs,
): Promise<Json> {
  const { item, vendor } = read;
  const m = k.map;
  item.slug = slugs.product.get(read.handle);
  if (m.vendor) item[m.vendor] = vendor ? (vendorSlugs.get(vendor) ?? null) : null;
  if (m.collections && read.collections.length > 0) item[m.collections] = read.collections.map((h) => slugs.collection.get(h));
  for (const reference of read.later) await reference(lookup);
  return item;
}

function customFieldsHolder(mapping: CatalogueMapping, kind: 'product' | 'collection' | 'vendor') {
  const entry = (mapping[kind] ?? {}) as { customFields?: Record<string, CustomField> };
  mapping[kind] = entry;
  return entry;
}

/**
 * The catalogue of one language as Webflow field data. Fills the mapping's
 * `customFields` from the extra fields of the product and collection schemas.
 */
export async function getSiteProductsData(
  storefront: StorefrontClient,
  mapping: CatalogueMapping,
  tag: string,
  localeId: string,
  schemas: SiteSchemas,
  webflow: WebflowClient,
  startTime?: string,
  one?: OneProduct,
  vendorSlugs: VendorSlugs = plainVendorSlugs,
  itemSlugs: ItemSlugs = plainItemSlugs,
  placeholders: Placeholders = new Map(),
): Promise<SiteProductsData> {
  for (const kind of ['product', 'collection', 'vendor'] as const) customFieldsHolder(mapping, kind).customFields = {};
  const productCustom = customFieldsOf(webflow.checkCollection(schemas.products.fields ?? [], 'product').extra, 'product');
  const collectionCustom = customFieldsOf(webflow.checkCollection(schemas.collections.fields ?? [], 'collection').extra, 'collection');
  customFieldsHolder(mapping, 'product').customFields = productCustom;
  customFieldsHolder(mapping, 'collection').customFields = collectionCustom;
  const missing: MissingReference[] = [];
  const products = kindContext(schemas.products, 'product', productCustom, missing, placeholders);
  const collections = kindContext(schemas.collections, 'collection', collectionCustom, missing, placeholders);

  const idOf = (kind: 'product' | 'collection') =>
    String((mapping[kind] as { id?: unknown } | undefined)?.id ?? '') ||
    String((kind === 'product' ? schemas.products : schemas.collections).id ?? '');
  // Converted as the pages come: a language's whole read is never held at once.
  const read: ReadProduct[] = [];
  const productCollections: CatalogueNode[] = [];
  const inProducts = new Set<string>();
  await storefront.eachProductPage(mapping, tag, startTime, one, async (nodes) => {
    for (const [i, node] of nodes.entries()) {
      if (i > 0 && i % CONVERT_SLICE === 0) await nextTask();
      // The first product in a collection brings it whole.
      for (const c of nodesOf(node.collections) as CatalogueNode[]) {
        if (inProducts.has(c.id) || leftOutReason(c, 'collection') !== null) continue;
        inProducts.add(c.id);
        productCollections.push(c);
      }
      read.push(await productItem(node, products, (amount) => storefront.formatMoney(amount)));
    }
  });
  const collectionNodes = one ? [] : await storefront.getAllCollections(mapping, tag, startTime);
  const key = one ? `${tag}|one` : `${tag}|${startTime ?? 'full'}`;

  const seen = new Set(collectionNodes.map((node) => node.id));
  const collectionNodesRead = [...collectionNodes, ...productCollections.filter((node) => !seen.has(node.id))];
  const handles = (nodes: readonly CatalogueNode[]) => nodes.map((n) => ({ handle: String(n.handle ?? ''), id: String(n.id ?? '') }));
  const handleSlugs: Slugs = {
    product: await itemSlugs.resolve('product', read),
    collection: await itemSlugs.resolve('collection', handles(collectionNodesRead)),
  };
  const lookup: ReferenceLookup = {
    async itemId(kind, handle, shopifyId) {
      const found = handleSlugs[kind].get(handle);
      for (const slug of found !== undefined ? [found] : await itemSlugs.candidates(kind, { handle, id: shopifyId })) {
        const item = await webflow.getCollectionItemBySlug(idOf(kind), slug, localeId);
        if (item && item.id !== undefined) return String(item.id);
      }
      return null;
    },
  };

  const collectionItems: Json[] = [];
  for (const node of collectionNodesRead) {
    collectionItems.push(await collectionItem(node, collections, lookup, handleSlugs.collection.get(String(node.handle ?? ''))!));
  }

  const names = [...new Set(read.map((p) => p.vendor).filter((name) => name !== ''))];
  const slugs = await vendorSlugs(names);
  const vendors = names.filter((name) => slugs.has(name)).map((name) => ({ slug: slugs.get(name)!, name }));

  const productItems: Json[] = [];
  for (const [i, product] of read.entries()) {
    if (i > 0 && i % COMPLETE_SLICE === 0) await nextTask();
    productItems.push(await completeProduct(product, products, lookup, slugs, handleSlugs));
  }

  return {
    products: productItems,
    vendors: [...vendors.values()],
    collections: collectionItems,
    productsMappedSchema: products.map,
    skipped: {
      products: storefront.productsSkipped[key] ?? [],
      collections: storefront.collectionsSkipped[key] ?? [],
    },
    missingReferences: missing,
  };
}
