import { describe, expect, it } from 'vitest';
import { acceptAll, adminAddress, counts, decide, markSynced, metaLine, priceText, readPlan, type Plan, type PlanProduct } from './plan';

const read = (value: unknown) => {
  const found = readPlan(typeof value === 'string' ? value : JSON.stringify(value));
  if ('error' in found) throw new Error(found.error);
  return found.plan;
};
const entries = (text: string | null) => (JSON.parse(text ?? 'null') as { products: Record<string, unknown>[] }).products;

describe('reading a plan', () => {
  it('reads a bare array like a plan with products', () => {
    expect(read([{ title: 'Mug' }]).products).toEqual([{ key: 'mug', title: 'Mug', status: 'proposed' }]);
  });

  it.each([
    ['{', /^seed\/plan.json isn't valid JSON: /],
    ['{"products": 3}', /^seed\/plan.json has no list of products.$/],
  ])('refuses %j', (text, error) => {
    expect(readPlan(text)).toEqual({ error: expect.stringMatching(error) });
  });

  it('gives keys x, x-2, x-2-3 to look-alikes; a key or handle is kept; nameless entries go', () => {
    const plan = read({ products: [{ title: 'Crème X' }, { name: 'Crème X' }, { title: ' Crème X ' }, { title: 'Y', key: 'own' }, { title: 'Z', handle: 'z-h' }, { key: 'nameless' }] });
    expect(plan.products.map((p) => p.key)).toEqual(['creme-x', 'creme-x-2', 'creme-x-2-3', 'own', 'z-h']);
  });

  it.each([
    ['Approved', 'accepted'],
    ['done', 'created'],
    [' DECLINED ', 'rejected'],
    ['revise', 'change'],
    ['error', 'failed'],
    ['pending', 'proposed'],
    ['whatever', 'proposed'],
    [7, 'proposed'],
  ])('reads the status %j as %s', (status, read_) => {
    expect(read([{ title: 'a', status }]).products[0].status).toBe(read_);
  });

  it('reads only well-formed fields', () => {
    const [product] = read({
      currency: 'EUR',
      images: 'nope',
      products: [
        {
          title: 'Tee',
          tags: ['a', ' ', 3, ' b '],
          options: [{ name: 'Size', values: ['S', 'M'] }, { values: ['x'] }, { name: 'Fit' }],
          variants: [{ price: 9.5, compareAtPrice: null, options: { Size: 'S' } }, { sku: 'nope' }, { price: '12.00', compareAtPrice: 15, options: 'x' }],
          created: { handle: 'no-id' },
          description: '  ',
        },
      ],
    }).products;
    expect(product).toEqual({
      key: 'tee',
      title: 'Tee',
      status: 'proposed',
      tags: ['a', 'b'],
      options: [
        { name: 'Size', values: ['S', 'M'] },
        { name: 'Fit', values: [] },
      ],
      variants: [{ price: '9.50', options: { Size: 'S' } }, { price: '12.00', compareAtPrice: '15.00' }],
    });
  });
});

describe('editing a plan', () => {
  const source = `${JSON.stringify(
    {
      version: 1,
      agentNote: 'mine',
      products: [
        { title: 'Mug', price: 9.5, status: 'failed', error: 'no', extra: { kept: true } },
        { title: 'Cap', status: 'change', note: 'bluer' },
        { title: 'Hat', status: 'done', created: { id: 'gid://shopify/Product/12', active: true } },
        { title: 'Bag', status: 'proposed' },
      ],
    },
    null,
    2,
  )}\n`;
  const target = (key: string, title: string) => ({ key, title });

  it('accepting a failure drops its error; the agent\'s fields and 9.5 stay as written', () => {
    const [mug] = entries(decide(source, target('mug', 'Mug'), 'accepted'));
    expect(mug).toEqual({ title: 'Mug', price: 9.5, status: 'accepted', extra: { kept: true } });
    expect(JSON.parse(decide(source, target('mug', 'Mug'), 'accepted') as string).agentNote).toBe('mine');
    expect(read(source).products[0].price).toBe('9.50');
  });

  it.each([
    ['  ', undefined],
    [undefined, undefined],
    [' rounder ', 'rounder'],
  ])('asking for a change with the note %j', (note, kept) => {
    expect(entries(decide(source, target('cap', 'Cap'), 'change', note))[1].note).toBe(kept);
  });

  it.each([
    ['a created entry', target('hat', 'Hat')],
    ['a missing key', target('nope', 'Nope')],
    ['a key now under another name', target('mug', 'Cap')],
  ])('leaves %s alone', (_, given) => {
    expect(decide(source, given, 'rejected')).toBeNull();
  });

  it('accepts every proposal, and only those', () => {
    const plan = read(source);
    const written = entries(acceptAll(source, plan));
    expect(written.map((p) => p.status)).toEqual(['failed', 'change', 'done', 'accepted']);
  });

  it('marks active created entries synced once', () => {
    const all = read(source).products.map((p) => target(p.key, p.title));
    const once = markSynced(source, all, '2026-06-01T10:00:00.000Z');
    expect(entries(once)[2].created).toEqual({ id: 'gid://shopify/Product/12', active: true, synced: '2026-06-01T10:00:00.000Z' });
    expect(markSynced(once as string, all, '2026-06-02T10:00:00.000Z')).toBeNull();
  });
});

describe('showing a plan', () => {
  const product = (p: Partial<PlanProduct>): PlanProduct => ({ key: 'k', title: 't', status: 'proposed', ...p });

  it.each([
    [product({ price: '9.5' }), undefined, '9.50'],
    [product({ price: '9.5' }), 'EUR', '€9.50'],
    [product({ price: '9.5' }), 'NOT-A-CODE', '9.50'],
    [product({ variants: [{ price: '12' }, { price: '9.5' }, { price: 'x' }] }), 'USD', '$9.50 – $12.00'],
    [product({}), 'USD', ''],
  ])('price of %j in %s: %s', (p, currency, shown) => {
    expect(priceText(p, currency, 'en-US')).toBe(shown);
  });

  it.each([
    [product({ vendor: 'V', productType: 'Tee', options: [{ name: 'Size', values: ['S', 'M', 'L'] }, { name: 'Colors', values: ['a', 'b'] }, { name: 'Fit', values: ['x'] }] }), 'V · Tee · 3 sizes · 2 colors'],
    [product({ handle: 'h' }), 'h'],
    [product({}), 'k'],
  ])('meta line of %j', (p, line) => {
    expect(metaLine(p)).toBe(line);
  });

  it('counts by status', () => {
    const plan: Plan = { version: 1, products: [product({}), product({ status: 'failed' }), product({})] };
    expect(counts(plan)).toMatchObject({ proposed: 2, failed: 1, accepted: 0 });
  });

  it.each([
    ['demo.myshopify.com', 'gid://shopify/Product/12', 'https://admin.shopify.com/store/demo/products/12'],
    ['demo', '12', 'https://admin.shopify.com/store/demo/products/12'],
    ['de mo.myshopify.com', '12', null],
    ['demo.myshopify.com', 'gid://shopify/Product/12?x', null],
  ])('admin page of %s, %s', (shop, id, address) => {
    expect(adminAddress(shop, product({ status: 'created', created: { id } }))).toBe(address);
  });
});
