import { rgbaToThumbHash } from 'thumbhash';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { thumbhashToDataUrl } from '$lib/services/formats';
import { StorefrontClient, type CatalogueMapping } from '$lib/services/storefront';
import { memoryStore, startFake, testTransport } from '$support/test-support';
import { WebflowClient } from '$lib/services/webflow';
import { cleanDescription, convertMetafield, getFieldsMap, getSiteProductsData, type SiteSchemas } from './catalogue';

// The app's web view has a DOMParser; Node gets jsdom's (a library without type declarations here).
type Jsdom = { JSDOM: new (html: string) => { window: { DOMParser: typeof DOMParser } } };
const { JSDOM } = (await import('jsdom' as string)) as Jsdom;
globalThis.DOMParser = new JSDOM('').window.DOMParser;

const TOKEN = 'sf-catalogue-token';
const WF_TOKEN = 'wf-catalogue-token';
const transport = testTransport();
let storefront: any;
let webflowFake: any;
let suffix: string;
let apiBase: string;

beforeAll(async () => {
  const shopify = await startFake('shopify/storefront.js', 'StorefrontFake');
  storefront = shopify.fake;
  suffix = `.myshopify.localhost:${new URL(shopify.base).port}`;
  ({ fake: webflowFake, base: apiBase } = await startFake('webflow/server.js', 'WebflowFake'));
});
afterAll(async () => {
  await storefront.close();
  await webflowFake.close();
});

const hash = (seed: number) => {
  const px = new Uint8Array(8 * 8 * 4).map((_, i) => (i % 4 === 3 ? 255 : (seed * 37 + i * 5) % 256));
  return Buffer.from(rgbaToThumbHash(8, 8, px)).toString('base64');
};
const placeholder = (b64: string) => thumbhashToDataUrl(Uint8Array.from(Buffer.from(b64, 'base64')));

const HERO = 'https://cdn.shopify.com/s/files/hero.jpg';
const SHIRT_IMAGE = 'https://cdn.shopify.com/s/files/linen-shirt.jpg?v=1';
const SUMMER_IMAGE = 'https://cdn.shopify.com/s/files/summer.jpg';
const DESCRIPTION =
  '<p>Soft <img src="https://cdn.shopify.com/a.jpg"><img src="/files/b.jpg"><img src="https://cdn.shopify.com/c.gif"><img></p><ul><li>Care: <b>gentle</b></li></ul>';

let shop: any;
let ids: Record<string, string>;
let site: any;
let cols: Record<string, any>;
let webflowIds: Record<string, string>;

const mf = (key: string, type: string, value: string) => ({ namespace: 'custom', key, type, value });

function seedShop() {
  shop = storefront.addShop({ handle: 'catalogue-store', token: TOKEN, languages: ['EN', 'FR'] });
  shop.files = new Map<string, unknown>([
    ['gid://shopify/MediaImage/1', { alt: 'Front', image: { id: 'i1', url: HERO, altText: null, width: 10, height: 10 } }],
    ['gid://shopify/Video/2', { previewImage: null, sources: [] }],
    ['gid://shopify/GenericFile/3', { url: 'https://cdn.shopify.com/care.pdf' }],
  ]);
  const fit = (value: string) => shop.addMetaobject({ type: 'fit', fields: [{ key: 'fit', value }] });
  const relaxed = fit('Relaxed');
  const slim = fit('Slim');
  const summer = shop.addCollection({
    title: 'Summer',
    handle: 'summer',
    descriptionHtml: '<p>Sun</p>',
    image: { id: 'ci1', url: SUMMER_IMAGE, altText: 'Beach', width: 10, height: 10 },
    translations: { FR: { title: 'Été', descriptionHtml: '<p>Soleil</p>' } },
  });
  const hidden = shop.addCollection({
    title: 'Hidden Sale',
    handle: 'hidden-sale',
    metafields: [{ namespace: 'seo', key: 'hidden', type: 'single_line_text_field', value: '1' }],
  });
  const winter = shop.addCollection({ title: 'Winter', handle: 'winter' });
  const mug = shop.addProduct({
    title: 'Clay Mug',
    handle: 'clay-mug',
    vendor: 'Oak Works',
    productType: 'Mug',
    variants: [{ id: 'gid://shopify/ProductVariant/9', price: '8.00', compareAtPrice: null }],
    metafields: [mf('organic', 'boolean', '')],
    collections: [hidden],
  });
  const scarf = shop.addProduct({ title: 'Wool Scarf', handle: 'wool-scarf', vendor: 'Harbor Goods', isGiftCard: true, collections: [winter] });
  const shirt = shop.addProduct({
    title: 'Linen Shirt',
    handle: 'linen-shirt',
    vendor: 'Oak Works',
    productType: 'Shirt',
    descriptionHtml: DESCRIPTION,
    images: [{ id: 'gid://shopify/ProductImage/1', url: SHIRT_IMAGE, altText: 'Linen shirt front', width: 10, height: 10, thumbhash: hash(1) }],
    variants: [{ id: 'gid://shopify/ProductVariant/8', price: '19.90', compareAtPrice: '25.00' }],
    collections: [summer, hidden],
    translations: { FR: { title: 'Chemise en lin', descriptionHtml: '<p>Douce</p>' } },
    metafields: [
      mf('organic', 'boolean', 'true'),
      mf('swatch', 'color', '#aa3300'),
      mf('launch', 'date', '2026-02-01'),
      mf('made_at', 'date_time', '2026-01-10T08:00:00Z'),
      mf('size', 'dimension', '{"value":10.5,"unit":"cm"}'),
      mf('capacity', 'volume', '{"value":2,"unit":"l"}'),
      mf('weight_info', 'weight', '{"value":300,"unit":"g"}'),
      mf('deposit', 'money', '{"amount":"5.00","currency_code":"EUR"}'),
      mf('specs', 'json', '{ "a": [1, 2] }'),
      mf('care', 'multi_line_text_field', 'Wash cold\nDry flat'),
      mf('rating', 'number_decimal', '4.5'),
      mf('stock', 'number_integer', '12'),
      mf(
        'story',
        'rich_text_field',
        '{"type":"root","children":[{"type":"paragraph","children":[{"type":"text","value":"Hand made","bold":true}]}]}',
      ),
      mf('material', 'single_line_text_field', 'Linen'),
      mf('finish', 'single_line_text_field', 'Matte'),
      mf('manual', 'url', 'https://example.com/manual.pdf'),
      mf('hero', 'file_reference', 'gid://shopify/MediaImage/1'),
      mf('gallery', 'list.file_reference', '["gid://shopify/MediaImage/1","gid://shopify/Video/2","gid://shopify/GenericFile/3"]'),
      mf('tags_list', 'list.single_line_text_field', '["soft","breezy"]'),
      mf('featured_collection', 'collection_reference', summer),
      mf('related', 'list.product_reference', JSON.stringify([mug, scarf])),
      mf('spec_sheet', 'metaobject_reference', relaxed),
      mf('blocks', 'list.metaobject_reference', JSON.stringify([relaxed, slim])),
    ],
  });
  shop.addProduct({ title: 'Untitled draft', handle: 'untitled-draft', vendor: 'Oak Works' });
  shop.addProduct({
    title: 'Secret Lamp',
    handle: 'secret-lamp',
    vendor: 'Oak Works',
    metafields: [{ namespace: 'sync', key: 'hidden', type: 'single_line_text_field', value: '1' }],
  });
  ids = { summer, hidden, winter, mug, scarf, shirt };
}

const PRODUCT_FIELDS = [
  ['Shopify ID', 'PlainText'],
  ['Description', 'RichText'],
  ['Image', 'Image'],
  ['Image URL', 'PlainText', 'picture-link'],
  ['Image Alt', 'PlainText'],
  ['Price', 'Number', 'cost'],
  ['Price Formatted', 'PlainText'],
  ['Compare At Price', 'Number'],
  ['Compare At Price Formatted', 'PlainText'],
  ['Is Gift Card', 'Switch'],
  ['thumbhash', 'PlainText'],
  ['Images JSON', 'PlainText'],
  ['Product Type', 'PlainText'],
  ['SEO Title', 'PlainText'],
  ['Organic', 'Switch'],
  ['Gift Wrap', 'Switch'],
  ['Swatch', 'Color'],
  ['Launch', 'DateTime'],
  ['Made At', 'DateTime'],
  ['Size', 'PlainText'],
  ['Capacity', 'PlainText'],
  ['Weight Info', 'PlainText'],
  ['Deposit', 'PlainText'],
  ['Specs', 'PlainText'],
  ['Care', 'PlainText'],
  ['Rating', 'Number'],
  ['Stock', 'Number'],
  ['Story', 'RichText'],
  ['Material', 'PlainText'],
  ['Manual', 'Link'],
  ['Hero', 'Image'],
  ['Gallery', 'MultiImage'],
  ['Tags List', 'PlainText'],
  ['Spec Sheet', 'PlainText'],
  ['Blocks', 'PlainText'],
].map(([displayName, type, slug]) => ({ displayName, type, ...(slug ? { slug } : {}) }));

function seedWebflow() {
  webflowFake.reset();
  webflowFake.addToken(WF_TOKEN);
  site = webflowFake.addSite({ locales: [{ tag: 'en' }, { tag: 'fr' }], published: true });
  const vendors = webflowFake.addCollection(site.id, { displayName: 'Vendors' });
  const collections = webflowFake.addCollection(site.id, {
    displayName: 'Collections',
    fields: [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Description', type: 'RichText' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Image Alt', type: 'PlainText' },
      { displayName: 'SEO Title', type: 'PlainText' },
    ],
  });
  const productsId = 'a'.repeat(24);
  const products = webflowFake.addCollection(site.id, {
    id: productsId,
    displayName: 'Products',
    fields: [
      ...PRODUCT_FIELDS,
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendors.id } },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collections.id } },
      { displayName: 'Finish', type: 'Option', validations: { options: [{ name: 'Gloss' }, { name: 'Matte' }] } },
      { displayName: 'Featured Collection', type: 'Reference', metadata: { collectionId: collections.id } },
      { displayName: 'Related', type: 'MultiReference', metadata: { collectionId: productsId } },
    ],
  });
  cols = { vendors, collections, products };
  webflowIds = {
    summer: webflowFake.seedItem(collections.id, { x: { name: 'Summer', slug: 'summer' } }),
    mug: webflowFake.seedItem(products.id, { x: { name: 'Clay Mug', slug: 'clay-mug' } }),
  };
}

let webflow: WebflowClient;
let schemas: SiteSchemas;
let mapping: CatalogueMapping;
const client = () => new StorefrontClient({ token: TOKEN, store: 'catalogue-store', settings: memoryStore(), transport, storeDomainSuffix: suffix });

beforeEach(async () => {
  storefront.shops.clear();
  seedShop();
  seedWebflow();
  webflow = new WebflowClient({ token: WF_TOKEN, siteId: site.id, fileKVStore: memoryStore(), transport, apiBase });
  webflow.clearCache();
  const [vendors, collections, products] = await Promise.all(
    [cols.vendors, cols.collections, cols.products].map((c) => webflow.getCollectionSchema(c.id)),
  );
  schemas = { vendors, collections, products };
  mapping = { product: { id: cols.products.id }, collection: { id: cols.collections.id }, vendor: { id: cols.vendors.id } } as CatalogueMapping;
});

const en = () => site.locales.primary.cmsLocaleId;
const fr = () => site.locales.secondary[0].cmsLocaleId;
const updatedAt = (id: string) => (shop.products.get(id) ?? shop.collections.get(id)).updatedAt;

describe('getSiteProductsData against the Storefront and Webflow fakes', () => {
  it('converts products, collections and vendors into the exact field data', async () => {
    const data = await getSiteProductsData(client(), mapping, 'en', en(), schemas, webflow);
    const matte = cols.products.fields.find((f: any) => f.displayName === 'Finish').validations.options.find((o: any) => o.name === 'Matte').id;
    const [shirt, mug, scarf] = [ids.shirt, ids.mug, ids.scarf].map((id) => data.products.find((p) => p['shopify-id'] === id));
    expect(data.products).toHaveLength(3);
    expect(shirt).toEqual({
      'shopify-id': ids.shirt,
      slug: 'linen-shirt',
      name: 'Linen Shirt',
      updatedAt: updatedAt(ids.shirt),
      vendor: 'oak-works',
      cost: 19.9,
      'price-formatted': '$19.90',
      'compare-at-price': 25,
      'compare-at-price-formatted': '$25.00',
      image: SHIRT_IMAGE,
      'picture-link': SHIRT_IMAGE,
      'image-alt': 'Linen shirt front',
      thumbhash: placeholder(hash(1)),
      'images-json': JSON.stringify([
        { id: 'gid://shopify/ProductImage/1', thumbhash: placeholder(hash(1)), altText: 'Linen shirt front', url: SHIRT_IMAGE },
      ]),
      description: '<p>Soft <img src="https://cdn.shopify.com/a.jpg"></p><div><ul><li>Care: gentle</li></ul></div>',
      'is-gift-card': false,
      collections: ['summer'],
      'product-type': 'Shirt',
      'seo-title': 'Linen Shirt',
      organic: true,
      'gift-wrap': false,
      swatch: '#aa3300',
      launch: '2026-02-01',
      'made-at': '2026-01-10T08:00:00Z',
      size: '10.5 cm',
      capacity: '2 l',
      'weight-info': '300 g',
      deposit: '5.00 EUR',
      specs: '{"a":[1,2]}',
      care: 'Wash cold\nDry flat',
      rating: 4.5,
      stock: 12,
      story: '<p><strong>Hand made</strong></p>',
      material: 'Linen',
      finish: matte,
      manual: 'https://example.com/manual.pdf',
      hero: { alt: 'Front', url: HERO },
      gallery: [{ alt: 'Front', url: HERO }, { url: 'https://cdn.shopify.com/care.pdf' }],
      'tags-list': 'soft|breezy',
      'featured-collection': webflowIds.summer,
      related: [webflowIds.mug],
      'spec-sheet': '{"fit":"Relaxed"}',
      blocks: '[{"fit":"Relaxed"},{"fit":"Slim"}]',
    });
    // No compare-at price, an empty boolean, a missing Switch, only a hidden collection; every field
    // Shopify has nothing for is written empty, as its type takes it, so a cleared value is cleared.
    expect(mug).toEqual({
      'shopify-id': ids.mug,
      slug: 'clay-mug',
      name: 'Clay Mug',
      updatedAt: updatedAt(ids.mug),
      vendor: 'oak-works',
      cost: 8,
      'price-formatted': '$8.00',
      'compare-at-price': 0,
      'compare-at-price-formatted': '',
      'image-alt': '',
      'images-json': '[]',
      'is-gift-card': false,
      'product-type': 'Mug',
      'seo-title': 'Clay Mug',
      organic: false,
      'gift-wrap': false,
      image: null,
      'picture-link': '',
      thumbhash: '',
      description: '',
      swatch: null,
      launch: null,
      'made-at': null,
      size: '',
      capacity: '',
      'weight-info': '',
      deposit: '',
      specs: '',
      care: '',
      rating: null,
      stock: null,
      story: '',
      material: '',
      finish: null,
      manual: null,
      hero: null,
      gallery: [],
      'tags-list': '',
      'featured-collection': null,
      related: [],
      'spec-sheet': '',
      blocks: '',
    });
    expect(scarf).toMatchObject({ 'is-gift-card': true, collections: ['winter'], vendor: 'harbor-goods' });
    expect(data.vendors).toEqual([
      { slug: 'oak-works', name: 'Oak Works' },
      { slug: 'harbor-goods', name: 'Harbor Goods' },
    ]);
    expect(data.collections).toEqual([
      {
        name: 'Summer',
        slug: 'summer',
        updatedAt: updatedAt(ids.summer),
        'shopify-id': ids.summer,
        image: SUMMER_IMAGE,
        'image-alt': 'Beach',
        description: '<p>Sun</p>',
        'seo-title': 'Summer',
      },
      {
        name: 'Winter',
        slug: 'winter',
        updatedAt: updatedAt(ids.winter),
        'shopify-id': ids.winter,
        'image-alt': '',
        'seo-title': 'Winter',
        image: null,
        description: '',
      },
    ]);
    expect(data.skipped).toMatchObject({
      products: [
        { slug: 'untitled-draft', name: 'Untitled draft', reason: 'untitled', handle: 'untitled-draft' },
        { slug: 'secret-lamp', name: 'Secret Lamp', reason: 'sync.hidden', handle: 'secret-lamp' },
      ],
      collections: [{ slug: 'hidden-sale', name: 'Hidden Sale', reason: 'seo.hidden', handle: 'hidden-sale' }],
    });
    expect(data.productsMappedSchema).toMatchObject({ image: 'image', 'image-url': 'picture-link', price: 'cost' });
    const custom = (mapping.product as any).customFields;
    expect(custom.product_type).toEqual({ key: 'productType', namespace: 'custom', webflow: 'product-type', type: 'PlainText', isMetafield: false });
    expect(custom.seo_title).toMatchObject({ key: 'seo.title', isMetafield: false });
    expect([custom.thumbhash.isMetafield, custom.images_json.isMetafield, custom.organic.isMetafield]).toEqual([false, false, true]);
    expect((mapping.collection as any).customFields.seo_title).toMatchObject({ key: 'seo.title', isMetafield: false });
  });

  it('reads the second language in its own words', async () => {
    const data = await getSiteProductsData(client(), mapping, 'fr', fr(), schemas, webflow);
    const shirt = data.products.find((p) => p['shopify-id'] === ids.shirt)!;
    expect([shirt.name, shirt.description, shirt['seo-title']]).toEqual(['Chemise en lin', '<p>Douce</p>', 'Chemise en lin']);
    expect(shirt['featured-collection']).toBe(webflowIds.summer);
    expect(data.collections[0]).toMatchObject({ name: 'Été', description: '<p>Soleil</p>' });
  });

  it('reads one product with only its own kept collections', async () => {
    const data = await getSiteProductsData(client(), mapping, 'en', en(), schemas, webflow, undefined, { handle: 'linen-shirt' });
    expect(data.products.map((p) => p.slug)).toEqual(['linen-shirt']);
    expect(data.collections.map((c) => c.slug)).toEqual(['summer']);
    expect(data.skipped).toEqual({ products: [], collections: [] });
  });

  it('writes the image list as JSON writes it, whatever its images hold', async () => {
    const image = (n: number, url: string, altText: string | null, thumbhash: string | null) => ({
      id: `gid://shopify/ProductImage/${n}`,
      url,
      altText,
      width: 10,
      height: 10,
      thumbhash,
    });
    const images = [image(7, HERO, 'A "quoted" \\ alt\n', hash(2)), image(8, SHIRT_IMAGE, null, null), image(9, SUMMER_IMAGE, 'Été', 'not a hash!')];
    const bowl = shop.addProduct({ title: 'Oak Bowl', handle: 'oak-bowl', vendor: 'Oak Works', images });
    const data = await getSiteProductsData(client(), mapping, 'en', en(), schemas, webflow);
    const listed = images.map(({ id, thumbhash, altText, url }) => ({
      id,
      thumbhash: thumbhash === hash(2) ? placeholder(thumbhash) : thumbhash,
      altText,
      url,
    }));
    expect(data.products.find((p) => p['shopify-id'] === bowl)!['images-json']).toBe(JSON.stringify(listed));
  });
});

describe('getFieldsMap', () => {
  it('points the image key at the Image URL field when there is no Image field', () => {
    const schema = {
      fields: [
        { displayName: 'Image URL', slug: 'link-1', type: 'Link' },
        { displayName: 'Shopify ID', slug: 'sid', type: 'PlainText' },
      ],
    };
    expect(getFieldsMap(schema, 'product')).toEqual({ image: 'link-1', 'image-url': 'link-1', 'shopify-id': 'sid' });
    expect(getFieldsMap(schema)).toEqual({ 'image-url': 'link-1', 'shopify-id': 'sid' });
  });
});

describe('convertMetafield', () => {
  const none = { itemId: async () => null };
  it.each([
    ['boolean', 'true', 'PlainText', null],
    ['boolean', '', 'Switch', false],
    ['color', '', 'Color', null],
    ['json', 'not json', 'PlainText', 'not json'],
    ['rich_text_field', '{"type":"root","children":[]}', 'RichText', null],
    ['number_integer', 'many', 'Number', null],
    ['single_line_text_field', 'Shiny', 'Option', null],
    ['file_reference', 'gid://shopify/Video/1', 'Image', null],
    ['list.product_reference', '["gid://shopify/Product/1"]', 'MultiReference', []],
    ['unknown_type', 'x', 'PlainText', null],
  ])('%s %j into %s gives %j', async (type, value, to, expected) => {
    expect(await convertMetafield({ type, value }, { type: to, validations: { options: [] } }, none)).toEqual(expected);
  });

  it('gives nothing for a metaobject without fields', async () => {
    expect(
      await convertMetafield({ type: 'metaobject_reference', value: 'gid://x', reference: { fields: [] } }, { type: 'PlainText' }, none),
    ).toBeNull();
  });
});

describe('cleanDescription', () => {
  it.each([
    ['<p>a<img src="//cdn.example/x.jpg"></p>', '<p>a</p>'],
    ['<ol><li>One <em>two</em><ul><li>x</li></ul></li></ol>', '<div><ol><li>One twox</li></ol></div>'],
  ])('%j gives %j', (html, cleaned) => expect(cleanDescription(html)).toBe(cleaned));
});
