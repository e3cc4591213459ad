import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { WebflowField } from '$lib/services/field-definitions';
import { fieldNameKey } from '$lib/services/field-names';
import { memoryStore, startFake, testTransport } from '$support/test-support';
import { WebflowClient } from '$lib/services/webflow';
import {
  countFieldSettings,
  createPlannedCollections,
  fieldSettingsCheck,
  groupFieldSettings,
  imageModeOf,
  planCollections,
  singularName,
  type CreationProgress,
} from './collections';

const field = (displayName: string, type: string, validations?: Record<string, unknown>): WebflowField => ({
  displayName,
  type,
  slug: fieldNameKey(displayName),
  id: `id-${fieldNameKey(displayName)}`,
  ...(validations ? { validations } : {}),
});

describe('planCollections', () => {
  const names = (vendor: string, collection: string, product: string) => ({ vendor, collection, product });
  it.each([
    [names('Vendors', 'Collections', 'Products'), [], {}],
    [names('', 'Collections', 'Products'), [], { vendor: 'Give it a name' }],
    [
      names('Vendors', 'Products', 'products '),
      [],
      { collection: 'Each type needs its own collection', product: 'Each type needs its own collection' },
    ],
    [
      names('Vendors', 'Vendors!', 'Products'),
      [],
      {
        vendor: 'Too close to another name: both make the slug vendors',
        collection: 'Too close to another name: both make the slug vendors',
      },
    ],
    [
      names('Vendors', 'Collections', 'Products'),
      [{ id: 'c1', displayName: 'Catalogue', slug: 'products' }],
      {
        product: '"Catalogue" already uses the slug products. Pick it in the list instead, or choose another name.',
      },
    ],
    [names('Vendors', 'Collections', 'Products'), [{ id: 'c1', displayName: 'products', slug: 'products' }], {}],
  ])('%j with %j gives %j', (given, existing, issues) => {
    expect(planCollections(given, 'url', existing).issues).toEqual(issues);
  });

  it('takes an existing collection by name and lists the fields for the image mode', () => {
    const plan = planCollections({ vendor: ' Makers ', collection: 'Catégories', product: 'Products' }, 'image', [
      { id: 'p1', displayName: 'PRODUCTS' },
    ]);
    expect(plan.collections.map((c) => [c.kind, c.displayName, c.singularName, c.slug, c.existingId])).toEqual([
      ['vendor', 'Makers', 'Maker', 'makers', undefined],
      ['collection', 'Catégories', 'Catégory', 'categories', undefined],
      ['product', 'Products', 'Product', 'products', 'p1'],
    ]);
    expect(plan.collections[0].fields).toEqual([]);
    expect(plan.collections[1].fields.map((f) => f.displayName)).toEqual(['Image', 'Description', 'Shopify ID', 'SEO Title', 'SEO Description']);
    expect(plan.collections[2].fields.filter((f) => f.reference)).toEqual([
      { displayName: 'Vendor', type: 'Reference', reference: 'vendor' },
      { displayName: 'Collections', type: 'MultiReference', reference: 'collection' },
    ]);
  });

  it.each([
    ['Categories', 'Category'],
    ['BERRIES', 'BERRY'],
    ['Boxes', 'Box'],
    ['Brushes', 'Brush'],
    ['Products', 'Product'],
    ['Glass', 'Glass'],
    ['Days', 'Day'],
  ])('the singular of %s is %s', (plural, singular) => expect(singularName(plural)).toBe(singular));
});

describe('field settings to finish', () => {
  it('reports number formats and line settings of the known plain-text fields only', () => {
    const product = {
      displayName: 'Catalogue',
      fields: [
        field('Name', 'PlainText'),
        field('Price', 'Number', { format: 'decimal', precision: 2 }),
        field('Compare At Price', 'Number', { format: 'decimal', precision: 1 }),
        field('SEO Description', 'PlainText', { singleLine: true }),
        field('Shopify ID', 'PlainText', { singleLine: true }),
        field('Image URL', 'PlainText'),
        field('Color Thumbhash', 'PlainText', { singleLine: false }),
        field('Material', 'PlainText', { singleLine: false }),
      ],
    };
    const check = fieldSettingsCheck(product, null);
    expect(check.product.settings.map((s) => [s.field, s.setting, s.want, s.now])).toEqual([
      ['Compare At Price', 'format', 'Decimal, 0.00', 'Decimal, 1 place'],
      ['SEO Description', 'lines', 'Multi line', 'Single line'],
      ['Image URL', 'lines', 'Single line', 'Not set'],
      ['Color Thumbhash', 'lines', 'Single line', 'Multi line'],
    ]);
    expect(check.collection).toEqual({ name: 'Collections', settings: [] });
    expect(countFieldSettings(check)).toBe(4);
    expect(countFieldSettings(null)).toBe(0);
    expect(groupFieldSettings(check).map((g) => [g.collection, g.want, g.fields])).toEqual([
      ['Catalogue', 'Decimal, 0.00', ['Compare At Price']],
      ['Catalogue', 'Multi line', ['SEO Description']],
      ['Catalogue', 'Single line', ['Image URL', 'Color Thumbhash']],
    ]);
  });

  it('reads the image mode from the product fields', () => {
    expect(imageModeOf([field('Image', 'Image')])).toBe('image');
    expect(imageModeOf([field('Image URL', 'Link')])).toBe('url');
    expect(imageModeOf([field('Image', 'Image'), field('Image URL', 'PlainText')])).toBeUndefined();
    expect(imageModeOf([field('Image', 'PlainText')])).toBeUndefined();
  });
});

const TOKEN = 'wf-collections-token';
let fake: any;
let base: string;
let site: any;
const transport = testTransport();

beforeAll(async () => {
  ({ fake, base } = await startFake('webflow/server.js', 'WebflowFake'));
});
afterAll(() => fake.close());

beforeEach(() => {
  fake.reset();
  fake.faults = [];
  fake.addToken(TOKEN);
  site = fake.addSite({ locales: [{ tag: 'en' }], published: true });
});

const client = () => new WebflowClient({ token: TOKEN, siteId: site.id, fileKVStore: memoryStore(), transport, apiBase: base });
const NAMES = { vendor: 'Vendors', collection: 'Collections', product: 'Products' };
const onSite = () => [...fake.collections.values()].filter((c: any) => c.siteId === site.id);

describe('createPlannedCollections against the Webflow fake', () => {
  it('keeps an existing collection and only adds its missing fields', async () => {
    const existing = fake.addCollection(site.id, {
      displayName: 'Products',
      fields: [
        { displayName: 'Shopify ID', type: 'PlainText' },
        { displayName: 'price', type: 'Number' },
      ],
    });
    const c = client();
    const plan = planCollections(NAMES, 'url', await c.listCollections());
    const progress: CreationProgress[] = [];
    const result = await createPlannedCollections(plan, c, (p) => progress.push(p));
    expect(result.failure).toBeUndefined();
    expect(result.ids.product).toBe(existing.id);
    expect(onSite()).toHaveLength(3);
    expect(progress.filter((p) => p.state === 'done').map((p) => [p.kind, p.detail])).toEqual([
      ['vendor', 'Created'],
      ['collection', 'Created, 6 fields'],
      ['product', 'Kept, 11 fields added'],
    ]);
    expect(progress).toContainEqual({ kind: 'product', state: 'working', detail: 'Adding Image URL (1 of 11)' });
    expect(existing.fields.filter((f: any) => f.displayName.toLowerCase() === 'price')).toHaveLength(1);
    expect(result.problems).toEqual({});
    expect(result.settings.product?.map((s) => s.field)).toContain('price');
    const vendorRef = existing.fields.find((f: any) => f.displayName === 'Vendor');
    expect(vendorRef.validations.collectionId).toBe(result.ids.vendor);
  });

  it('keeps what was made when a step fails and finds it again on the next try', async () => {
    const c = client();
    const first = await createPlannedCollections(planCollections(NAMES, 'image', []), c, (p) => {
      if (p.kind === 'product' && p.state === 'working') {
        fake.addFault({ route: 'POST /v2/sites/:site/collections', status: 500 });
      }
    });
    expect(first.failure).toEqual({ kind: 'product', message: 'Fault 500' });
    expect(Object.keys(first.ids)).toEqual(['vendor', 'collection']);
    const second = await createPlannedCollections(planCollections(NAMES, 'image', await c.listCollections()), c);
    expect(second.failure).toBeUndefined();
    expect(second.ids).toMatchObject({ vendor: first.ids.vendor, collection: first.ids.collection });
    expect(onSite()).toHaveLength(3);
  });

  it('takes a collection whose creation was made but not answered', async () => {
    fake.addFault({ route: 'POST /v2/sites/:site/collections', dropAfterApply: true });
    const progress: CreationProgress[] = [];
    const result = await createPlannedCollections(planCollections(NAMES, 'url', []), client(), (p) => progress.push(p));
    expect(result.failure).toBeUndefined();
    expect(progress.find((p) => p.kind === 'vendor' && p.state === 'done')?.detail).toBe('Created');
    expect(onSite()).toHaveLength(3);
  });

  it.each([
    [401, "Webflow no longer accepts this site's token. Reconnect it in the Quenfold dashboard."],
    [409, 'A collection with this name or slug is already on the site.'],
    [400, 'Validation Error: slug is invalid'],
  ])('words a %i while creating', async (status, message) => {
    const body = { code: 'x', message: 'Validation Error', details: [{ param: 'slug', description: 'slug is invalid' }] };
    fake.addFault({ route: 'POST /v2/sites/:site/collections', status, body });
    const result = await createPlannedCollections(planCollections(NAMES, 'url', []), client());
    expect(result).toEqual({ ids: {}, problems: {}, settings: {}, failure: { kind: 'vendor', message } });
  });
});
