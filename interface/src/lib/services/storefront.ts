// The Shopify Storefront API client of one store: the GraphQL request, the
// catalogue reads in each language with their paging, caches and left-out
// rule, and the store's money format.
import { fieldNameSnake } from './field-names';
import { cleanSlug, DEFAULT_MONEY_FORMAT, formatMoneyText } from './formats';
import { packText, unpack, type Packed } from './packed';
import { errorMessage, fetchWithTimeLimit, realClock, type Clock, type Transport } from './transport';

const STOREFRONT_API_PATH = '/api/2026-10/graphql.json';
const STOREFRONT_TIME_LIMIT_MS = 120_000;
const CATALOGUE_CACHE_MS = 900_000;
const PAGE = 100;
// The text of the pages the cache packs together: each gzip stream holds memory of its own until it is collected.
const CACHE_PACK_CHARS = 1 << 20;

type Json = Record<string, unknown>;

export interface CustomField {
  key: string;
  namespace: string;
  webflow: string;
  type: string;
  isMetafield: boolean;
}

/** The site's "collection_settings" record, as far as the catalogue reads use it. */
export interface CatalogueMapping {
  product?: { customFields?: Record<string, CustomField> };
  collection?: { customFields?: Record<string, CustomField> };
  [kind: string]: unknown;
}

type SkipReason = 'seo.hidden' | 'sync.hidden' | 'untitled';

export interface SkippedEntry {
  slug: string;
  name: string;
  reason: SkipReason;
  /** The Shopify handle and id, by which the sync finds the item the CMS may still hold. */
  handle: string;
  id: string;
}

export interface CatalogueNode extends Json {
  id: string;
  handle: string;
  title: string;
  isHidden?: { value?: string | null } | null;
  importHidden?: { value?: string | null } | null;
}

export type OneProduct = { handle: string } | { id: string };

/** The part of the store's settings file the client uses. */
interface StoreSettings {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<unknown>;
}

export interface StorefrontClientOptions {
  token: string;
  /** The store's handle, the first label of its Shopify domain. */
  store: string;
  /** The store's settings file ("<store>-data.json"). */
  settings: StoreSettings;
  transport: Transport;
  /** Shopify's store-domain suffix (a setting), appended to the handle. */
  storeDomainSuffix: string;
  clock?: Clock;
}

const HANDLE = /^[a-z0-9][a-z0-9-]*$/;
const MUTATION = /^\s*mutation\b/;
const LANGUAGE = /^[A-Z]{2,3}$/;
const COUNTRY = /^[A-Z]{2}$/;
// Shopify's language codes that carry a country or a script.
const REGIONAL = new Set(['PT_BR', 'PT_PT', 'ZH_CN', 'ZH_TW']);
const ZH_SCRIPTS: Record<string, string> = { HANT: 'TW', HANS: 'CN' };

/**
 * The @inContext values of a language tag: fr-ca -> CA and FR, zh-hk -> HK
 * and ZH_TW. Subtags Shopify has no code for (a script such as sr-latn, a
 * region such as es-419) are left out rather than failing the language.
 */
export function languageContext(tag: string): { language: string; country?: string } {
  const [first, ...rest] = tag.toUpperCase().split('-');
  // The values are written into the query text, so only enum names pass.
  if (!LANGUAGE.test(first) || rest.some((part) => !/^[A-Z0-9]{1,8}$/.test(part))) {
    throw new Error(`"${tag}" is not a language tag Shopify knows`);
  }
  const country = rest.find((part) => COUNTRY.test(part));
  const script = rest.find((part) => part.length === 4 && /^[A-Z]+$/.test(part));
  let language = first;
  if (language === 'ZH' && script && ZH_SCRIPTS[script]) language = `ZH_${ZH_SCRIPTS[script]}`;
  else if ((language === 'ZH' || language === 'PT') && country) language = `${language}_${country}`;
  if (language === 'ZH_HK') language = 'ZH_TW';
  if (language.includes('_') && !REGIONAL.has(language)) language = first;
  return country === undefined ? { language } : { language, country };
}

function inContext(tag: string): string {
  const { language, country } = languageContext(tag);
  return country ? `@inContext(country: ${country}, language: ${language})` : `@inContext(language: ${language})`;
}

const REFERENCE_FRAGMENT = `fragment Reference on MetafieldReference {
  ... on GenericFile { url alt }
  ... on Video { previewImage { url } sources { url format height mimeType width } }
  ... on Collection { id handle }
  ... on Product { id handle }
  ... on MediaImage { alt image { url thumbhash } }
  ... on Metaobject {
    fields {
      key value
      reference { ... on Product { id handle } ... on MediaImage { alt image { url thumbhash } } }
      references(first: 50) { nodes { ... on Product { id handle } ... on MediaImage { alt image { url thumbhash } } } }
    }
  }
}`;

/** The metafields the custom field entries name, or nothing when they name none. */
function metafieldSelection(fields: Record<string, CustomField> | undefined): string {
  const wanted = Object.values(fields ?? {}).filter((f) => f.isMetafield);
  if (wanted.length === 0) return '';
  const identifiers = wanted
    .map((f) => `{key: ${JSON.stringify(fieldNameSnake(f.key))}, namespace: ${JSON.stringify(fieldNameSnake(f.namespace))}}`)
    .join(', ');
  return `metafields(identifiers: [${identifiers}]) { type value key namespace references(first: 15) { nodes { ...Reference } } reference { ...Reference } }`;
}

const HIDDEN_FLAGS = `isHidden: metafield(namespace: "seo", key: "hidden") { value }
  importHidden: metafield(namespace: "sync", key: "hidden") { value }`;

function collectionFields(metafields: string): string {
  return `id description(truncateAt: 120) seo { title description } updatedAt handle
  ${HIDDEN_FLAGS}
  ${metafields}
  descriptionHtml title image { url altText }`;
}

function productFragments(mapping: CatalogueMapping): { text: string; usesReference: boolean } {
  const own = metafieldSelection(mapping.product?.customFields);
  const ofCollections = metafieldSelection(mapping.collection?.customFields);
  const text = `fragment Product on Product {
  id title vendor handle isGiftCard descriptionHtml description(truncateAt: 120) updatedAt
  ${own}
  seo { title description }
  ${HIDDEN_FLAGS}
  productType
  collections(first: 100) { nodes { ${collectionFields(ofCollections)} } }
  featuredImage { url thumbhash altText }
  images(first: 5) { nodes { id thumbhash altText url } }
  variants(first: 1) { nodes { ...ProductVariant } }
}
fragment ProductVariant on ProductVariant { compareAtPrice { amount currencyCode } id price { amount currencyCode } }`;
  return { text, usesReference: own !== '' || ofCollections !== '' };
}

function productsQuery(mapping: CatalogueMapping, tag: string, one?: OneProduct): string {
  const { text, usesReference } = productFragments(mapping);
  const operation = one
    ? 'handle' in one
      ? `query One($handle: String!) ${inContext(tag)} { product(handle: $handle) { ...Product } }`
      : `query One($id: ID!) ${inContext(tag)} { product(id: $id) { ...Product } }`
    : `query Products($first: Int = 100, $after: String, $query: String, $sortKey: ProductSortKeys) ${inContext(tag)} {
  products(first: $first, after: $after, query: $query, sortKey: $sortKey) { nodes { ...Product } pageInfo { hasNextPage endCursor } }
}`;
  return [operation, text, usesReference ? REFERENCE_FRAGMENT : ''].join('\n');
}

function collectionsQuery(mapping: CatalogueMapping, tag: string): string {
  const metafields = metafieldSelection(mapping.collection?.customFields);
  return [
    `query Collections($first: Int = 100, $after: String, $query: String, $sortKey: CollectionSortKeys) ${inContext(tag)} {
  collections(first: $first, after: $after, query: $query, sortKey: $sortKey) { nodes { ${collectionFields(metafields)} } pageInfo { hasNextPage endCursor } }
}`,
    metafields ? REFERENCE_FRAGMENT : '',
  ].join('\n');
}

/** Why a node is left out of the sync, or null when it is kept. */
export function leftOutReason(node: CatalogueNode, kind: 'product' | 'collection'): SkipReason | null {
  if (node.isHidden?.value === '1') return 'seo.hidden';
  if (node.importHidden?.value === '1') return 'sync.hidden';
  if (kind === 'product' && String(node.handle ?? '').includes('untitled')) return 'untitled';
  return null;
}

interface Page {
  nodes: CatalogueNode[];
  skipped: SkippedEntry[];
  hasNextPage: boolean;
  endCursor: string;
}

function sortOut(nodes: readonly (CatalogueNode | null)[], kind: 'product' | 'collection') {
  const kept: CatalogueNode[] = [];
  const skipped: SkippedEntry[] = [];
  for (const node of nodes) {
    if (!node) continue;
    const reason = leftOutReason(node, kind);
    const handle = String(node.handle ?? '');
    if (reason) skipped.push({ slug: cleanSlug(handle), name: String(node.title ?? ''), reason, handle, id: String(node.id ?? '') });
    else kept.push(node);
  }
  return { kept, skipped };
}

/**
 * What conversion reads of a collection a product is in once an earlier
 * product of the same read brought the whole collection: its handle and
 * whether it is left out. The cache holds every read for 15 minutes.
 */
function keepOnce(nodes: readonly CatalogueNode[], whole: Set<string>): void {
  for (const node of nodes) {
    const collections = (node.collections as { nodes?: (CatalogueNode | null)[] } | null | undefined)?.nodes;
    if (!Array.isArray(collections)) continue;
    node.collections = {
      nodes: collections.map((c) => {
        if (!c || !whole.has(c.id)) {
          if (c) whole.add(c.id);
          return c;
        }
        return { id: c.id, handle: c.handle, title: c.title, isHidden: c.isHidden, importHidden: c.importHidden };
      }),
    };
  }
}

function errorsText(errors: unknown): string {
  const list = Array.isArray(errors) ? errors : errors === undefined || errors === null ? [] : [errors];
  return list
    .map((e) => {
      const message = (e as { message?: unknown } | null)?.message;
      if (message !== undefined) return String(message);
      return typeof e === 'string' ? e : JSON.stringify(e);
    })
    .join('; ');
}

export class StorefrontClient {
  readonly options: { token: string; store: string };
  readonly store: StoreSettings;
  format = DEFAULT_MONEY_FORMAT;
  /** Per key, the read's pages of products, a few pages to a pack. */
  productsCache: Record<string, Packed[]> = {};
  collectionsCache: Record<string, CatalogueNode[]> = {};
  productsSkipped: Record<string, SkippedEntry[]> = {};
  collectionsSkipped: Record<string, SkippedEntry[]> = {};
  productsCacheTime = 0;
  collectionsCacheTime = 0;
  /** Hears the time each answer carries in its "Date" header: the store's own clock. */
  onAnswerDate: ((time: number) => void) | null = null;
  readonly #transport: Transport;
  readonly #clock: Clock;
  readonly #domainSuffix: string;

  constructor(options: StorefrontClientOptions) {
    this.options = { token: options.token, store: options.store };
    this.store = options.settings;
    this.#transport = options.transport;
    this.#clock = options.clock ?? realClock;
    this.#domainSuffix = options.storeDomainSuffix;
  }

  /** The answer's "data"; a missing or null "data" fails with Shopify's messages. */
  async query<T = Json>(text: string, variables?: Json): Promise<T> {
    const handle = this.options.store;
    // The handle forms the host name the token is sent to.
    if (!HANDLE.test(handle)) throw new Error(`"${handle}" is not a Shopify store handle`);
    const send = () =>
      fetchWithTimeLimit(
        this.#transport,
        this.#clock,
        `https://${handle}${this.#domainSuffix}${STOREFRONT_API_PATH}`,
        {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Shopify-Storefront-Access-Token': this.options.token },
          body: JSON.stringify({ query: text, variables }),
        },
        STOREFRONT_TIME_LIMIT_MS,
        "Shopify didn't answer in 120 seconds",
      );
    let response: Response;
    try {
      response = await send();
    } catch (error) {
      // The store closes a keep-alive connection that idled, and a request sent on it
      // as it closes gets no answer at all. A read is sent again, once; a mutation never.
      if (!(error instanceof TypeError) || MUTATION.test(text)) throw error;
      response = await send();
    }
    const date = Date.parse(response.headers.get('date') ?? '');
    if (Number.isFinite(date)) this.onAnswerDate?.(date);
    const { status } = response;
    let answer: { data?: unknown; errors?: unknown } | null;
    try {
      answer = JSON.parse(await response.text()) as typeof answer;
    } catch {
      // An HTML error page from a proxy or Shopify's edge says nothing more.
      throw new Error(`Shopify returned ${status}`);
    }
    if (answer && answer.data !== undefined && answer.data !== null) return answer.data as T;
    if (status === 401 || status === 403) throw new Error(`Shopify refused the store's access (HTTP ${status}).`);
    const ok = status >= 200 && status <= 299;
    throw new Error(errorsText(answer?.errors) || (ok ? 'Shopify returned no data' : `Shopify returned ${status}`));
  }

  async setupFormatter(): Promise<string> {
    let format = '';
    try {
      const data = await this.query<{ shop?: { moneyFormat?: unknown } }>('query MoneyFormat { shop { moneyFormat } }');
      format = typeof data.shop?.moneyFormat === 'string' ? data.shop.moneyFormat : '';
    } catch (error) {
      console.warn("Could not read the store's money format", errorMessage(error));
    }
    if (format) {
      await this.store.set('moneyFormat', format);
    } else {
      const stored = await this.store.get('moneyFormat');
      format = typeof stored === 'string' && stored ? stored : DEFAULT_MONEY_FORMAT;
    }
    this.format = format;
    return format;
  }

  /** Of these product or collection ids, those the store no longer has (or no longer shows the app). */
  async missingIds(ids: readonly string[]): Promise<Set<string>> {
    const missing = new Set<string>();
    for (let i = 0; i < ids.length; i += PAGE) {
      const part = ids.slice(i, i + PAGE);
      const data = await this.query<{ nodes?: ({ id?: unknown } | null)[] }>('query Present($ids: [ID!]!) { nodes(ids: $ids) { id } }', {
        ids: part,
      });
      const present = new Set((data.nodes ?? []).map((node) => node?.id));
      for (const id of part) if (!present.has(id)) missing.add(id);
    }
    return missing;
  }

  formatMoney(amount: number | string): string {
    return formatMoneyText(amount, this.format);
  }

  cleanSlug(text: string): string {
    return cleanSlug(text);
  }

  deleteProductsCache(): void {
    this.productsCache = {};
    this.productsSkipped = {};
  }

  async getProducts(mapping: CatalogueMapping, tag: string, cursor: string | null, startTime?: string, one?: OneProduct): Promise<Page> {
    const text = productsQuery(mapping, tag, one);
    if (one) {
      const data = await this.query<{ product?: CatalogueNode | null }>(text, { ...one });
      const { kept, skipped } = sortOut([data.product ?? null], 'product');
      return { nodes: kept, skipped, hasNextPage: false, endCursor: '' };
    }
    const data = await this.query<{ products: { nodes: CatalogueNode[]; pageInfo: { hasNextPage: boolean; endCursor: string | null } } }>(
      text,
      this.#pageVariables(cursor, startTime),
    );
    return this.#page(data.products, 'product');
  }

  async getCollections(mapping: CatalogueMapping, tag: string, cursor: string | null, startTime?: string): Promise<Page> {
    const data = await this.query<{ collections: { nodes: CatalogueNode[]; pageInfo: { hasNextPage: boolean; endCursor: string | null } } }>(
      collectionsQuery(mapping, tag),
      this.#pageVariables(cursor, startTime),
    );
    return this.#page(data.collections, 'collection');
  }

  #pageVariables(cursor: string | null, startTime?: string): Json {
    return {
      first: PAGE,
      after: cursor,
      query: startTime ? `updated_at:>='${startTime}'` : null,
      sortKey: startTime ? 'UPDATED_AT' : 'ID',
    };
  }

  #page(connection: { nodes: CatalogueNode[]; pageInfo: { hasNextPage: boolean; endCursor: string | null } }, kind: 'product' | 'collection'): Page {
    const { kept, skipped } = sortOut(connection.nodes, kind);
    return {
      nodes: kept,
      skipped,
      hasNextPage: connection.pageInfo.hasNextPage,
      endCursor: connection.pageInfo.endCursor ?? '',
    };
  }

  async getAllProducts(mapping: CatalogueMapping, tag: string, startTime?: string, one?: OneProduct): Promise<CatalogueNode[]> {
    const nodes: CatalogueNode[] = [];
    await this.eachProductPage(mapping, tag, startTime, one, async (page) => void nodes.push(...page));
    return nodes;
  }

  /**
   * The products of `getAllProducts`, handed to `onPage` a page at a time as
   * they come, so a caller need not hold the whole read at once.
   */
  async eachProductPage(
    mapping: CatalogueMapping,
    tag: string,
    startTime: string | undefined,
    one: OneProduct | undefined,
    onPage: (nodes: CatalogueNode[]) => Promise<void>,
  ): Promise<void> {
    if (one) {
      const page = await this.getProducts(mapping, tag, null, undefined, one);
      this.productsSkipped[`${tag}|one`] = page.skipped;
      await onPage(page.nodes);
      return;
    }
    const key = `${tag}|${startTime ?? 'full'}`;
    const cached = this.productsCache[key];
    if (this.#fresh(cached, this.productsCacheTime)) {
      for (const packed of cached) for (const page of await unpack<CatalogueNode[][]>(packed)) await onPage(page);
      return;
    }
    // The cache keeps the pages packed: a language's read held as objects is many times its text.
    const packs: Packed[] = [];
    let held: string[] = [];
    let heldChars = 0;
    const packHeld = async () => {
      packs.push(await packText(`[${held.join(',')}]`));
      held = [];
      heldChars = 0;
    };
    const skipped: SkippedEntry[] = [];
    const whole = new Set<string>();
    await this.#eachPage(
      (cursor) => this.getProducts(mapping, tag, cursor, startTime),
      async (result) => {
        keepOnce(result.nodes, whole);
        if (result.nodes.length > 0) {
          const text = JSON.stringify(result.nodes);
          held.push(text);
          heldChars += text.length;
          if (heldChars >= CACHE_PACK_CHARS) await packHeld();
        }
        skipped.push(...result.skipped);
        await onPage(result.nodes);
      },
    );
    if (held.length > 0) await packHeld();
    this.productsCache[key] = packs;
    this.productsSkipped[key] = skipped;
    this.productsCacheTime = this.#clock.now();
  }

  async getAllCollections(mapping: CatalogueMapping, tag: string, startTime?: string): Promise<CatalogueNode[]> {
    const key = `${tag}|${startTime ?? 'full'}`;
    const cached = this.collectionsCache[key];
    if (this.#fresh(cached, this.collectionsCacheTime)) return cached;
    const nodes: CatalogueNode[] = [];
    const skipped: SkippedEntry[] = [];
    await this.#eachPage(
      (cursor) => this.getCollections(mapping, tag, cursor, startTime),
      async (result) => {
        nodes.push(...result.nodes);
        skipped.push(...result.skipped);
      },
    );
    this.collectionsCache[key] = nodes;
    this.collectionsSkipped[key] = skipped;
    this.collectionsCacheTime = this.#clock.now();
    return nodes;
  }

  // One cache time per kind, whatever the key: a read of another language restarts it. An empty read is never served.
  #fresh<T>(cached: T[] | undefined, time: number): cached is T[] {
    return cached !== undefined && cached.length > 0 && this.#clock.now() - time < CATALOGUE_CACHE_MS;
  }

  /** Pages from no cursor, following "endCursor" while "hasNextPage". */
  async #eachPage(page: (cursor: string | null) => Promise<Page>, onPage: (result: Page) => Promise<void>): Promise<void> {
    for (let cursor: string | null = null; ;) {
      const result = await page(cursor);
      await onPage(result);
      if (!result.hasNextPage || !result.endCursor) return;
      cursor = result.endCursor;
    }
  }
}
