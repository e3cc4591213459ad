// A local Shopify Storefront API: one GraphQL endpoint per store, the
// store chosen by the first label of the Host, as Shopify's store domains.
import { FakeServer } from '../lib/fake-server.js';
import { loadSchema, runGraphql, getDirectiveValues, GraphQLError } from './graphql-server.js';
import { Catalog } from './catalog.js';

export const STOREFRONT_VERSION = '2026-10';
const MAX_PAGE = 250;
const MAX_LISTED = 25_000;

const b64 = (s) => Buffer.from(s).toString('base64url');
const unb64 = (s) => Buffer.from(s, 'base64url').toString('utf8');

// A Relay connection over a list, with Shopify's limits.
export function connection(list, args, map = (x) => x, key = (x) => x.id) {
  const { first, last, after, before } = args;
  if (first == null && last == null) throw new GraphQLError('you must provide one of first or last', { extensions: { code: 'BAD_REQUEST' } });
  const n = first ?? last;
  if (n > MAX_PAGE || n < 0) throw new GraphQLError(`The ${first != null ? 'first' : 'last'} argument must be at most ${MAX_PAGE}`, { extensions: { code: 'BAD_REQUEST' } });
  let start = 0, end = Math.min(list.length, MAX_LISTED);
  if (after) {
    const i = list.findIndex((x) => key(x) === unb64(after));
    start = i < 0 ? end : i + 1;
  }
  if (before) {
    const i = list.findIndex((x) => key(x) === unb64(before));
    if (i >= 0) end = i;
  }
  let slice = list.slice(start, end);
  if (first != null) slice = slice.slice(0, first);
  else slice = slice.slice(Math.max(0, slice.length - last));
  const s0 = list.indexOf(slice[0]);
  const s1 = list.indexOf(slice[slice.length - 1]);
  const nodes = slice.map(map);
  return {
    nodes,
    edges: slice.map((x, i) => ({ node: nodes[i], cursor: b64(key(x)) })),
    pageInfo: {
      hasNextPage: slice.length > 0 ? s1 + 1 < Math.min(list.length, MAX_LISTED) : false,
      hasPreviousPage: slice.length > 0 ? s0 > 0 : false,
      startCursor: slice.length ? b64(key(slice[0])) : null,
      endCursor: slice.length ? b64(key(slice[slice.length - 1])) : null,
    },
  };
}

// Shopify's search syntax, the part the catalogue reads use:
// updated_at:>=<time> (quoted or not), created_at likewise.
function filter(query) {
  if (!query) return () => true;
  const tests = [];
  for (const m of query.matchAll(/(updated_at|created_at):(>=|<=|>|<)?'?"?([^'"\s]+)'?"?/g)) {
    const field = m[1] === 'updated_at' ? 'updatedAt' : 'createdAt';
    const t = Date.parse(m[3]);
    const op = m[2] || '=';
    tests.push((x) => {
      const v = Date.parse(x[field]);
      return op === '>=' ? v >= t : op === '<=' ? v <= t : op === '>' ? v > t : op === '<' ? v < t : v === t;
    });
  }
  return (x) => tests.every((f) => f(x));
}

const numericId = (gid) => Number(gid.split('/').pop());

function sortBy(list, sortKey, reverse) {
  const keyed = [...list];
  const by = {
    ID: (a, b) => numericId(a.id) - numericId(b.id),
    UPDATED_AT: (a, b) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt) || numericId(a.id) - numericId(b.id),
    TITLE: (a, b) => a.title.localeCompare(b.title) || numericId(a.id) - numericId(b.id),
    CREATED_AT: (a, b) => Date.parse(a.createdAt) - Date.parse(b.createdAt) || numericId(a.id) - numericId(b.id),
  }[sortKey || 'ID'] || ((a, b) => numericId(a.id) - numericId(b.id));
  keyed.sort(by);
  if (reverse) keyed.reverse();
  return keyed;
}

function truncate(text, n) {
  if (n == null || text.length <= n) return text;
  return text.slice(0, Math.max(0, n - 1)) + '…';
}

const plain = (html) => html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim();

// Views answer the schema's fields for one request's language context.
export class View {
  constructor(shop, language) {
    this.shop = shop;
    this.lang = language;
  }

  tr(node, key) {
    return node.translations?.[this.lang]?.[key] ?? node[key];
  }

  image(img) {
    if (!img) return null;
    return { __typename: 'Image', id: img.id, altText: img.altText, width: img.width, height: img.height, thumbhash: img.thumbhash, url: () => img.url, src: img.url, originalSrc: img.url, transformedSrc: () => img.url };
  }

  metafields(node) {
    return {
      metafield: ({ namespace, key }) => this.metafield(node.metafields.find((m) => m.namespace === namespace && m.key === key)),
      metafields: ({ identifiers }) => identifiers.map(({ namespace, key }) => this.metafield(node.metafields.find((m) => m.namespace === namespace && m.key === key))),
    };
  }

  metafield(m) {
    if (!m) return null;
    const refs = (m.type.startsWith('list.') ? JSON.parse(m.value) : [m.value]).map((g) => this.ref(g));
    return {
      __typename: 'Metafield',
      id: m.id || `gid://shopify/Metafield/${m.namespace}.${m.key}`,
      key: m.key,
      namespace: m.namespace,
      type: m.type,
      value: m.value,
      description: null,
      createdAt: '2026-01-01T00:00:00Z',
      updatedAt: '2026-01-01T00:00:00Z',
      reference: m.type.endsWith('_reference') && !m.type.startsWith('list.') ? refs[0] : null,
      references: (args) => (m.type.startsWith('list.') ? connection(refs.filter(Boolean), args, (x) => x, (x) => x.id) : null),
    };
  }

  ref(gid) {
    if (typeof gid !== 'string') return null;
    if (gid.includes('/Product/')) return this.shop.products.has(gid) ? this.product(this.shop.products.get(gid)) : null;
    if (gid.includes('/Collection/')) return this.shop.collections.has(gid) ? this.collection(this.shop.collections.get(gid)) : null;
    if (gid.includes('/Metaobject/')) return this.metaobject(this.shop.metaobjects.get(gid));
    const file = this.shop.files?.get(gid);
    if (!file) return null;
    if (gid.includes('/MediaImage/')) return { __typename: 'MediaImage', id: gid, alt: file.alt ?? null, mediaContentType: 'IMAGE', image: this.image(file.image) };
    if (gid.includes('/Video/')) return { __typename: 'Video', id: gid, alt: null, previewImage: this.image(file.previewImage), sources: file.sources || [] };
    return { __typename: 'GenericFile', id: gid, alt: file.alt ?? null, url: file.url, mimeType: file.mimeType ?? null, originalFileSize: null, previewImage: null };
  }

  metaobject(o) {
    if (!o) return null;
    const field = (f) => ({ __typename: 'MetaobjectField', key: f.key, type: f.type || 'single_line_text_field', value: f.value, reference: f.type?.endsWith('_reference') && !f.type.startsWith('list.') ? this.ref(f.value) : null, references: (args) => (f.type?.startsWith('list.') ? connection(JSON.parse(f.value).map((g) => this.ref(g)).filter(Boolean), args) : null) });
    return { __typename: 'Metaobject', id: o.id, handle: o.handle, type: o.type, updatedAt: o.updatedAt, onlineStoreUrl: null, fields: o.fields.map(field), field: ({ key }) => { const f = o.fields.find((x) => x.key === key); return f ? field(f) : null; } };
  }

  money(amount) {
    return amount == null ? null : { __typename: 'MoneyV2', amount: String(amount), currencyCode: this.shop.currency };
  }

  product(p) {
    const html = this.tr(p, 'descriptionHtml');
    const seo = p.translations?.[this.lang]?.seo ?? p.seo;
    return {
      __typename: 'Product',
      id: p.id,
      title: this.tr(p, 'title'),
      handle: this.tr(p, 'handle'),
      vendor: p.vendor,
      productType: p.productType,
      isGiftCard: p.isGiftCard,
      tags: p.tags,
      createdAt: p.createdAt,
      updatedAt: p.updatedAt,
      publishedAt: p.createdAt,
      availableForSale: true,
      onlineStoreUrl: null,
      descriptionHtml: html,
      description: ({ truncateAt }) => truncate(plain(html), truncateAt),
      seo: { title: seo.title, description: seo.description },
      featuredImage: this.image(p.images[0]),
      images: (args) => connection(p.images, args, (i) => this.image(i)),
      variants: (args) =>
        connection(p.variants, args, (v) => ({ __typename: 'ProductVariant', id: v.id, title: 'Default Title', availableForSale: true, price: this.money(v.price), compareAtPrice: this.money(v.compareAtPrice), sku: v.sku ?? null })),
      collections: (args) => connection(p.collections.map((id) => this.shop.collections.get(id)).filter(Boolean), args, (c) => this.collection(c)),
      ...this.metafields(p),
    };
  }

  collection(c) {
    const html = this.tr(c, 'descriptionHtml');
    const seo = c.translations?.[this.lang]?.seo ?? c.seo;
    return {
      __typename: 'Collection',
      id: c.id,
      title: this.tr(c, 'title'),
      handle: this.tr(c, 'handle'),
      updatedAt: c.updatedAt,
      onlineStoreUrl: null,
      descriptionHtml: html,
      description: ({ truncateAt }) => truncate(plain(html), truncateAt),
      seo: { title: seo.title, description: seo.description },
      image: this.image(c.image),
      products: (args) => connection(sortBy([...this.shop.products.values()].filter((p) => p.collections.includes(c.id)), args.sortKey === 'ID' ? 'ID' : 'ID', args.reverse), args, (p) => this.product(p)),
      ...this.metafields(c),
    };
  }

  root() {
    const shop = this.shop;
    return {
      shop: { __typename: 'Shop', id: `gid://shopify/Shop/${shop.handle}`, name: shop.name, moneyFormat: shop.moneyFormat, description: null, ...this.metafields({ metafields: shop.metafields.get('shop') || [] }) },
      products: (args) => connection(sortBy([...shop.products.values()].filter(filter(args.query)), args.sortKey, args.reverse), args, (p) => this.product(p)),
      collections: (args) => connection(sortBy([...shop.collections.values()].filter(filter(args.query)), args.sortKey, args.reverse), args, (c) => this.collection(c)),
      product: ({ id, handle }) => {
        const p = id ? shop.products.get(id) : [...shop.products.values()].find((x) => this.tr(x, 'handle') === handle || x.handle === handle);
        return p ? this.product(p) : null;
      },
      collection: ({ id, handle }) => {
        const c = id ? shop.collections.get(id) : [...shop.collections.values()].find((x) => this.tr(x, 'handle') === handle);
        return c ? this.collection(c) : null;
      },
      metaobject: ({ id, handle }) => this.metaobject(id ? shop.metaobjects.get(id) : [...shop.metaobjects.values()].find((o) => o.type === handle?.type && o.handle === handle?.handle)),
      node: ({ id }) => this.ref(id),
      nodes: ({ ids }) => ids.map((id) => this.ref(id)),
    };
  }
}

export class StorefrontFake extends FakeServer {
  constructor() {
    super('storefront', { errorBody: (s, m) => ({ errors: [{ message: m, extensions: { code: s === 401 ? 'UNAUTHORIZED' : 'BAD_REQUEST' } }] }) });
    this.schema = loadSchema('storefront.schema.json');
    this.shops = new Map();
    this.route('POST', `/api/:version/graphql.json`, (ctx) => this.graphql(ctx));
    this.control('seed', (b) => this.seedShop(b));
    this.control('mutate', (b) => this.shop(b.handle).mutate(b));
  }

  addShop(opts) {
    const c = new Catalog(opts);
    this.shops.set(c.handle, c);
    return c;
  }

  shop(handle) {
    return this.shops.get(handle);
  }

  // {handle, token, languages, moneyFormat, products, collections, vendors, seed}
  seedShop(b) {
    const c = this.addShop(b);
    c.generate(b);
    return { handle: c.handle, products: c.products.size, collections: c.collections.size };
  }

  async graphql(ctx) {
    const handle = String(ctx.headers.host || '').split('.')[0];
    const shop = this.shops.get(handle);
    if (!shop) return { status: 404, body: { errors: [{ message: 'Not Found', extensions: { code: 'NOT_FOUND' } }] } };
    if (ctx.params.version !== STOREFRONT_VERSION) {
      return { status: 404, body: { errors: [{ message: `Unsupported API version ${ctx.params.version}`, extensions: { code: 'NOT_FOUND' } }] } };
    }
    if (ctx.headers['x-shopify-storefront-access-token'] !== shop.token) {
      return { status: 401, body: { errors: [{ message: '', extensions: { code: 'UNAUTHORIZED' } }] } };
    }
    const directive = this.schema.getDirective('inContext');
    return runGraphql(this.schema, ctx.raw, (op, variables) => {
      const v = op ? getDirectiveValues(directive, op, variables) : undefined;
      // A language the store does not carry falls back silently.
      const language = v?.language && shop.languages.includes(v.language) ? v.language : shop.languages[0];
      return { rootValue: new View(shop, language).root(), extensions: { context: { country: v?.country || 'US', language } } };
    });
  }
}
