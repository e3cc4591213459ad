// The Webflow Data API client of one site. Every call goes through
// webflowRequest, which owns the time limit, the retries and the turning of
// answers into WebflowApiError.
import { WebflowApiError, type HttpMethod } from './errors';
import { checkCollection as checkCollectionFields, type CollectionCheck, type WebflowField } from './field-definitions';
import { cleanSlug } from './formats';
import { errorMessage, fetchWithTimeLimit, realClock, type Clock, type Transport } from './transport';
import { pacerFor } from './webflow-pacing';
import type { CollectionSettings, SiteStore } from '$lib/stores/site-store';

export const WEBFLOW_TIME_LIMIT_MS = 120_000;
const MAX_NETWORK_RETRIES = 4;
const MAX_STATUS_RETRIES = 5;
const PAGE = 100;

type Json = Record<string, unknown>;

/** A request about to be tried again: how long it waits, and whether Webflow asked to slow down (429). */
export interface RetryNotice {
  waitMs: number;
  rateLimited: boolean;
}

export interface WebflowConnection {
  transport: Transport;
  /** The Data API's base address, without the version. */
  apiBase: string;
  clock?: Clock;
  /** Uniform in [0, 1): spreads the waits between status retries. */
  random?: () => number;
  /** Hears each wait before a retry. */
  onRetry?: (notice: RetryNotice) => void;
}

const backoff = (n: number) => Math.min(1_000 * 2 ** n, 30_000);

function statusRetryDelay(response: Response, retry: number, random: () => number): number {
  const seconds = Number(response.headers.get('retry-after') ?? undefined);
  const base = Number.isFinite(seconds) && seconds > 0 ? seconds * 1_000 : backoff(retry);
  return Math.round(base * (0.5 + random() * 0.5));
}

const hasBody = (status: number) => ![101, 103, 204, 205, 304].includes(status);

async function parsedBody(response: Response): Promise<unknown> {
  if (!hasBody(response.status)) return undefined;
  const text = await response.text();
  try {
    return text === '' ? undefined : JSON.parse(text);
  } catch {
    return undefined;
  }
}

const nonEmpty = (value: unknown): string => (value === undefined || value === null ? '' : String(value));

/** One Data API call: the parsed JSON answer, or undefined when there is none. */
export async function webflowRequest(
  connection: WebflowConnection,
  token: string,
  path: string,
  method: HttpMethod,
  version = 'v2',
  body?: string,
): Promise<unknown> {
  const clock = connection.clock ?? realClock;
  const random = connection.random ?? Math.random;
  const url = `${connection.apiBase.replace(/\/+$/, '')}/${version}${path}`;
  const init: RequestInit = {
    method,
    headers: { accept: 'application/json', 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    ...(method !== 'GET' && body !== undefined ? { body } : {}),
  };
  // A POST that failed on the way may still have been carried out.
  const retryable = method !== 'POST';
  const pacer = pacerFor(connection.apiBase, token);
  const attempt = async (): Promise<Response> => {
    for (let n = 0; ; n++) {
      const seq = await pacer.take(clock);
      try {
        const response = await fetchWithTimeLimit(
          connection.transport,
          clock,
          url,
          init,
          WEBFLOW_TIME_LIMIT_MS,
          "Webflow didn't answer in 120 seconds",
        );
        pacer.answered(seq, response.headers, clock);
        if (response.status === 429) pacer.uncounted(seq);
        return response;
      } catch (error) {
        pacer.uncounted(seq);
        if (!retryable || n >= MAX_NETWORK_RETRIES) throw error;
        connection.onRetry?.({ waitMs: backoff(n), rateLimited: false });
        await clock.sleep(backoff(n));
      }
    }
  };
  try {
    let response = await attempt();
    for (let r = 0; r < MAX_STATUS_RETRIES; r++) {
      const { status } = response;
      if (!(status === 429 || (retryable && (status === 408 || status >= 500)))) break;
      const delay = statusRetryDelay(response, r, random);
      connection.onRetry?.({ waitMs: delay, rateLimited: status === 429 });
      await response.body?.cancel().catch(() => {});
      await clock.sleep(delay);
      response = await attempt();
    }
    const parsed = await parsedBody(response);
    const fields = { status: response.status, body: parsed, path, method };
    const answer = (parsed ?? {}) as { message?: unknown; code?: unknown };
    if (response.status < 200 || response.status > 299) {
      throw new WebflowApiError(nonEmpty(answer.message) || `Webflow returned ${response.status}`, fields);
    }
    if (typeof parsed === 'object' && parsed !== null && nonEmpty(answer.code) !== '') {
      throw new WebflowApiError(nonEmpty(answer.message) || nonEmpty(answer.code), fields);
    }
    return parsed;
  } catch (error) {
    if (error instanceof WebflowApiError) throw error;
    throw new WebflowApiError(`Could not reach Webflow: ${errorMessage(error)}`, { path, method });
  }
}

// --- publishing functions on a site answer ---

export interface CustomDomain {
  id: string;
  url: string;
  lastPublished?: string | null;
}

export interface WebflowSite {
  id?: string;
  shortName?: string;
  lastPublished?: string | null;
  customDomains?: CustomDomain[];
  locales?: {
    primary?: { cmsLocaleId?: string; tag?: string } | null;
    secondary?: { cmsLocaleId?: string; tag?: string; enabled?: boolean }[];
  } | null;
  [key: string]: unknown;
}

export interface PublishTarget {
  subdomain: boolean;
  customDomains: string[];
}

/** The latest of the site's and its custom domains' publish times, or null. */
export function latestPublish(site: WebflowSite): string | null {
  let best: string | null = null;
  let bestTime = -Infinity;
  for (const value of [site.lastPublished, ...(site.customDomains ?? []).map((d) => d.lastPublished)]) {
    if (!value) continue;
    const time = Date.parse(value);
    if (Number.isNaN(time) || time <= bestTime) continue;
    best = value;
    bestTime = time;
  }
  return best;
}

export function publishTargets(site: WebflowSite): { shortName: string | null; customDomains: string[] } {
  return {
    shortName: site.lastPublished ? (site.shortName ?? null) : null,
    customDomains: (site.customDomains ?? []).filter((d) => d.lastPublished).map((d) => d.url),
  };
}

const bareHost = (address: string) =>
  address
    .replace(/^https?:\/\//i, '')
    .replace(/\/+$/, '')
    .toLowerCase();

/** Which publish target an address of the site is; `stagingSuffix` is Webflow's staging domain (a setting). */
export function publishTargetFor(address: string, site: WebflowSite, stagingSuffix: string): PublishTarget | null {
  const wanted = bareHost(address);
  if (site.shortName && wanted === `${site.shortName}${stagingSuffix}`.toLowerCase()) {
    return { subdomain: true, customDomains: [] };
  }
  const domain = (site.customDomains ?? []).find((d) => bareHost(d.url) === wanted);
  return domain ? { subdomain: false, customDomains: [domain.id] } : null;
}

function conflictText(error: unknown): string | null {
  if (!(error instanceof WebflowApiError) || error.status !== 409) return null;
  const body = error.body === undefined ? '""' : JSON.stringify(error.body);
  return `${error.message} ${body}`;
}

export function isNeverPublishedError(error: unknown): boolean {
  return conflictText(error)?.includes('never been published') ?? false;
}

/** Webflow refuses live writes to a collection whose structure changed since the site's last publish. */
export function isChangedSincePublishError(error: unknown): boolean {
  return /since the last (site )?publish/i.test(conflictText(error) ?? '');
}

// --- the client ---

export interface WebflowLanguage {
  id: string;
  tag: string;
  enabled: boolean;
}

export interface CmsItem {
  id: string;
  lastUpdated: string;
  fieldData: Json;
  isDraft?: true;
  isArchived?: true;
  shopify_id?: string;
}

/** Language tag, "/", slug -> item. */
export type CmsListing = Record<string, CmsItem>;

export interface ItemWrite {
  id: string;
  cmsLocaleId?: string;
  isDraft?: boolean;
  isArchived?: boolean;
  fieldData?: Json;
  [key: string]: unknown;
}

export interface ItemState {
  fieldData: Json;
  isDraft?: boolean;
  isArchived?: boolean;
}

export interface WebflowClientOptions extends WebflowConnection {
  token: string;
  siteId: string;
  fileKVStore: SiteStore;
}

// Shared by every client: a slug looked up once per sync run, misses included, per
// collection and language. A primed slug holds only its item's id, all that its readers take.
const slugItemCache = new Map<string, Map<string, string | Json | null>>();
function slugScope(collectionId: string, localeId: string): Map<string, string | Json | null> {
  const key = `${collectionId}/${localeId}`;
  let scope = slugItemCache.get(key);
  if (scope === undefined) slugItemCache.set(key, (scope = new Map()));
  return scope;
}

const enc = encodeURIComponent;

/** A listed or answered item as the item sets hold it. */
export function toCmsItem(raw: Json): CmsItem {
  const fieldData = (raw.fieldData ?? {}) as Json;
  const item: CmsItem = {
    id: String(raw.id),
    lastUpdated: nonEmpty(raw.lastUpdated) || nonEmpty(raw.lastPublished),
    fieldData,
  };
  if (raw.isDraft === true) item.isDraft = true;
  if (raw.isArchived === true) item.isArchived = true;
  const shopifyId = nonEmpty(fieldData['shopify-id']);
  if (shopifyId) item.shopify_id = shopifyId.replace('gid://shopify/Product/', '').replace('gid://shopify/Collection/', '');
  return item;
}

/**
 * The item with only its slug and name of its field values: what is kept of
 * an item once its values have been compared, or of one only looked up by slug.
 */
export function slimItem(item: CmsItem): CmsItem {
  const { slug, name } = item.fieldData ?? {};
  return {
    ...item,
    fieldData: { ...(slug === undefined ? {} : { slug }), ...(name === undefined ? {} : { name }) },
  };
}

const itemsOf = (answer: unknown): Json[] => {
  const items = (answer as { items?: unknown } | undefined)?.items;
  return Array.isArray(items) ? (items as Json[]) : [];
};

export class WebflowClient {
  readonly token: string;
  readonly siteId: string;
  readonly fileKVStore: SiteStore;
  languages: WebflowLanguage[] = [];
  /** Hears the retries of this client's requests (a sync run shows them). */
  onRetry: ((notice: RetryNotice) => void) | null = null;
  readonly #connection: WebflowConnection;

  constructor(options: WebflowClientOptions) {
    const { token, siteId, fileKVStore, ...connection } = options;
    this.token = token;
    this.siteId = siteId;
    this.fileKVStore = fileKVStore;
    this.#connection = connection;
  }

  #request(path: string, method: HttpMethod, body?: unknown, version = 'v2'): Promise<unknown> {
    const onRetry = this.onRetry;
    return webflowRequest(
      onRetry ? { ...this.#connection, onRetry } : this.#connection,
      this.token,
      path,
      method,
      version,
      body === undefined ? undefined : JSON.stringify(body),
    );
  }

  #get(path: string, version = 'v2') {
    return this.#request(path, 'GET', undefined, version);
  }

  #send(path: string, body: unknown, method: HttpMethod = 'POST') {
    return this.#request(path, method, body);
  }

  /** The computer's clock as this client keeps time. */
  get clock(): Clock {
    return this.#connection.clock ?? realClock;
  }

  get #site() {
    return `/sites/${enc(this.siteId)}`;
  }

  /** The site's languages; `site`, a site answer the caller already has, saves reading it again. */
  async getLanguages(site?: WebflowSite): Promise<WebflowLanguage[]> {
    if (this.languages.length > 0) return this.languages;
    site ??= await this.siteData();
    const primary = site.locales?.primary;
    if (!primary?.cmsLocaleId) {
      throw new WebflowApiError(
        'No default locale is set for this Webflow site. Open Webflow Settings > Localization, choose a default locale, then republish the site.',
        { status: 409, path: `/sites/${this.siteId}`, method: 'GET' },
      );
    }
    const languages: WebflowLanguage[] = [{ id: primary.cmsLocaleId, tag: String(primary.tag ?? ''), enabled: true }];
    for (const l of site.locales?.secondary ?? []) {
      if (l.enabled && l.cmsLocaleId) languages.push({ id: l.cmsLocaleId, tag: String(l.tag ?? ''), enabled: true });
    }
    this.languages = languages;
    return languages;
  }

  async siteData(): Promise<WebflowSite & { subdomainPublished: string | null }> {
    const site = ((await this.#get(this.#site)) ?? {}) as WebflowSite;
    return { ...site, lastPublished: latestPublish(site), subdomainPublished: site.lastPublished ?? null };
  }

  async hasCompleteSettings(): Promise<boolean> {
    const settings = await this.fileKVStore.get('collection_settings');
    const kinds: (keyof CollectionSettings)[] = ['product', 'collection', 'vendor'];
    return kinds.every((kind) => nonEmpty(settings?.[kind]?.id) !== '');
  }

  introspect(): Promise<unknown> {
    return this.#get('/token/introspect');
  }

  async hasCmsScopes(): Promise<boolean> {
    const answer = (await this.introspect()) as { authorization?: { scope?: unknown } } | undefined;
    const scopes = nonEmpty(answer?.authorization?.scope)
      .split(',')
      .map((s) => s.trim());
    return scopes.includes('cms:read') && scopes.includes('cms:write');
  }

  async listCollections(): Promise<Json[]> {
    const answer = (await this.#get(`${this.#site}/collections`)) as { collections?: Json[] } | undefined;
    return answer?.collections ?? [];
  }

  async getCollectionSchema(collectionId: string): Promise<Json & { fields: WebflowField[] }> {
    return (await this.#get(`/collections/${enc(collectionId)}`)) as Json & { fields: WebflowField[] };
  }

  createCollection(definition: unknown): Promise<unknown> {
    return this.#send(`${this.#site}/collections`, definition);
  }

  createCollectionField(collectionId: string, field: unknown): Promise<unknown> {
    return this.#send(`/collections/${enc(collectionId)}/fields`, field);
  }

  checkCollection(fields: readonly WebflowField[], kind: 'product' | 'collection'): CollectionCheck {
    return checkCollectionFields(fields, kind);
  }

  /**
   * Every item in every enabled language, 100 a page. `onPage` sees each
   * page's items as listed before the listing takes them; `keep` gives what
   * the listing holds of an item.
   */
  async getAllCollectionItems(
    collectionId: string,
    onProgress?: (count: number) => void,
    options: { onPage?: (entries: [key: string, item: CmsItem][]) => Promise<void>; keep?: (item: CmsItem) => CmsItem } = {},
  ): Promise<CmsListing> {
    const languages = await this.getLanguages();
    const tags = new Map(languages.map((l) => [l.id, l.tag]));
    const ids = languages.map((l) => enc(l.id)).join(',');
    const listing: CmsListing = {};
    let count = 0;
    for (let offset = 0; ; offset += PAGE) {
      const answer = await this.#get(`/collections/${enc(collectionId)}/items?offset=${offset}&limit=${PAGE}&cmsLocaleId=${ids}`);
      const items = itemsOf(answer);
      const entries: [string, CmsItem][] = [];
      for (const raw of items) {
        const tag = tags.get(String(raw.cmsLocaleId));
        if (tag !== undefined) entries.push([`${tag}/${nonEmpty((raw.fieldData as Json | undefined)?.slug)}`, toCmsItem(raw)]);
      }
      await options.onPage?.(entries);
      for (const [key, item] of entries) {
        if (!Object.hasOwn(listing, key)) count++;
        listing[key] = options.keep ? options.keep(item) : item;
      }
      onProgress?.(count);
      if (items.length !== PAGE) return listing;
    }
  }

  primeSlugIndex(collectionId: string, listing: CmsListing): void {
    const ids = new Map(this.languages.map((l) => [l.tag, l.id]));
    for (const [key, item] of Object.entries(listing)) {
      const slash = key.indexOf('/');
      if (slash < 0) continue;
      const localeId = ids.get(key.slice(0, slash));
      if (localeId === undefined) continue;
      const slug = nonEmpty(item.fieldData?.slug) || key.slice(slash + 1);
      if (!slug) continue;
      // Lookups by slug want the item's id: its field values stay with the listing.
      slugScope(collectionId, localeId).set(cleanSlug(slug), item.id);
    }
  }

  async getCollectionItemBySlug(collectionId: string, slug: string, localeId: string): Promise<Json | null> {
    const scope = slugScope(collectionId, localeId);
    const clean = cleanSlug(slug);
    const cached = scope.get(clean);
    if (typeof cached === 'string') return { id: cached };
    if (cached !== undefined) return cached;
    const answer = await this.#get(`/collections/${enc(collectionId)}/items?slug=${enc(clean)}&cmsLocaleId=${enc(localeId)}`, 'beta');
    const found = itemsOf(answer)[0] ?? null;
    scope.set(clean, found);
    return found;
  }

  /** Which live item holds each slug; per-slug lookups only when they cost fewer requests than paging. */
  async liveSlugHolders(collectionId: string, localeId: string, slugs: readonly string[], total: number): Promise<Map<string, string>> {
    const holders = new Map<string, string>();
    const take = (answer: unknown) => {
      const items = itemsOf(answer);
      for (const item of items) {
        const slug = nonEmpty((item.fieldData as Json | undefined)?.slug);
        if (slug) holders.set(slug, String(item.id));
      }
      return items.length;
    };
    const base = `/collections/${enc(collectionId)}/items/live`;
    if (slugs.length < Math.max(1, Math.ceil(total / PAGE))) {
      for (const slug of slugs) take(await this.#get(`${base}?slug=${enc(slug)}&cmsLocaleId=${enc(localeId)}`));
      return holders;
    }
    for (let offset = 0; ; offset += PAGE) {
      const count = take(await this.#get(`${base}?offset=${offset}&limit=${PAGE}&cmsLocaleId=${enc(localeId)}`));
      if (count < PAGE) return holders;
    }
  }

  /** The item's staged version; null when it has none (404). */
  async stagedItem(collectionId: string, itemId: string): Promise<Json | null> {
    try {
      const answer = await this.#get(`/collections/${enc(collectionId)}/items/${enc(itemId)}`);
      return typeof answer === 'object' && answer !== null ? (answer as Json) : {};
    } catch (error) {
      if (error instanceof WebflowApiError && error.status === 404) return null;
      throw error;
    }
  }

  bulkCreateCollectionItems(
    collectionId: string,
    localeId: string,
    isArchived: boolean,
    isDraft: boolean,
    fieldDataList: readonly Json[],
  ): Promise<unknown> {
    const items = fieldDataList.map((fieldData) => ({ fieldData, cmsLocaleId: localeId, isArchived, isDraft }));
    return this.#send(`/collections/${enc(collectionId)}/items/live`, { items });
  }

  /** Live update; items Webflow never published go to the staged items and are published after. */
  async bulkUpdateCollectionItems(collectionId: string, items: readonly ItemWrite[]): Promise<unknown> {
    const base = `/collections/${enc(collectionId)}/items`;
    try {
      return await this.#send(`${base}/live`, { items }, 'PATCH');
    } catch (error) {
      if (!isNeverPublishedError(error)) throw error;
    }
    const staged = await this.#send(base, { items }, 'PATCH');
    const shown = items.filter((i) => !i.isDraft && !i.isArchived);
    if (shown.length > 0) {
      await this.publishItems(
        collectionId,
        shown.map((i) => ({ id: i.id, cmsLocaleIds: [String(i.cmsLocaleId)] })),
      );
    }
    return staged;
  }

  bulkUnpublishCollectionItems(collectionId: string, items: readonly unknown[]): Promise<unknown> {
    return this.#send(`/collections/${enc(collectionId)}/items/live`, { items }, 'DELETE');
  }

  bulkDeleteCollectionItems(collectionId: string, items: readonly unknown[]): Promise<unknown> {
    return this.#send(`/collections/${enc(collectionId)}/items`, { items }, 'DELETE');
  }

  publishItems(collectionId: string, items: readonly { id: string; cmsLocaleIds: string[] }[]): Promise<unknown> {
    return this.#send(`/collections/${enc(collectionId)}/items/publish`, { items });
  }

  #itemPath(collectionId: string, item: ItemState) {
    return `/collections/${enc(collectionId)}/items${item.isDraft || item.isArchived ? '' : '/live'}`;
  }

  async createItemAs(collectionId: string, localeId: string, item: ItemState): Promise<string> {
    const { fieldData, isDraft, isArchived } = item;
    const answer = (await this.#send(this.#itemPath(collectionId, item), {
      cmsLocaleId: localeId,
      isDraft,
      isArchived,
      fieldData,
    })) as { id?: unknown } | undefined;
    const id = nonEmpty(answer?.id);
    if (!id) throw new Error("Webflow didn't say which item it made.");
    return id;
  }

  async updateItemAs(collectionId: string, localeId: string, itemId: string, item: ItemState): Promise<void> {
    const { fieldData, isDraft, isArchived } = item;
    await this.#send(this.#itemPath(collectionId, item), { items: [{ id: itemId, cmsLocaleId: localeId, isDraft, isArchived, fieldData }] }, 'PATCH');
  }

  publishSite(target: PublishTarget): Promise<unknown> {
    const body: Json = { publishToWebflowSubdomain: target.subdomain };
    if (target.customDomains.length > 0) body.customDomains = target.customDomains;
    return this.#send(`${this.#site}/publish`, body);
  }

  /** The slug cache lets go of removed items, so no later lookup answers one. */
  forgetItems(collectionId: string, localeId: string, itemIds: ReadonlySet<string>): void {
    const scope = slugItemCache.get(`${collectionId}/${localeId}`);
    if (scope === undefined) return;
    for (const [slug, item] of scope) {
      if (item !== null && itemIds.has(typeof item === 'string' ? item : String(item.id))) scope.delete(slug);
    }
  }

  /** Empties the slug cache of every site. */
  clearCache(): void {
    slugItemCache.clear();
  }
}
