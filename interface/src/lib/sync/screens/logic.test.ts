import { describe, expect, it } from 'vitest';
import type { SiteStatus } from '$lib/sites/site.svelte';
import { localeMarker, type LocaleResult, type SyncReport } from '$lib/reports/sync-report';
import { band, type BandInput } from './band';
import { failedCell, failureReason, syncCell } from './last-sync';
import { liveErrorSubject } from './live-error';
import { NOT_A_PRODUCT_TEXT, readProductField } from './one-product';
import { addPhase, phaseWord, splitPhase, TICKER_SIZE, type TickerEntry } from './phases';
import { SyncProgress } from './progress.svelte';
import { setupMarkOf, syncMarkOf } from './marks';

describe('phases', () => {
  it('splits a progress message into its language and its plain text', () => {
    expect(splitPhase(`${localeMarker('fr-CA')}Writing <b>products</b> 3 of 9`)).toEqual({ locale: 'fr-CA', text: 'Writing products 3 of 9' });
    expect(splitPhase('Reading Shopify data')).toEqual({ locale: null, text: 'Reading Shopify data' });
    expect(splitPhase(`${localeMarker('<en>')}<img src=x onerror=alert(1)>Done`)).toEqual({ locale: '<en>', text: 'Done' });
  });

  it.each([
    ['Writing vendors 2 of 4', 'Vendors'],
    ['Linking COLLECTIONS to vendor items', 'Vendors'],
    ['Writing collections', 'Collections'],
    ['Updating Product 3 of 9', 'Products'],
    ['Fetching the catalogue', 'Reading'],
    ['Loading the schema', 'Reading'],
    ['Reading Shopify data', 'Reading'],
    ['Publishing the site', 'Publishing the site'],
  ])('the band calls "%s" %s', (text, word) => {
    expect(phaseWord(text)).toBe(word);
  });

  it('keeps the last seven steps, newest first, never the same step twice in a row', () => {
    let ticker: TickerEntry[] = [];
    const steps = ['a', 'a', 'b', 'b', 'b', 'a', 'c', 'd', 'e', 'f', 'g', 'h', 'h'];
    steps.forEach((text, i) => (ticker = addPhase(ticker, { locale: null, text }, i, `t${i}`)));
    expect(ticker.map((e) => e.text)).toEqual(['h', 'g', 'f', 'e', 'd', 'c', 'a']);
    expect(ticker).toHaveLength(TICKER_SIZE);
    expect(ticker[0]).toEqual({ id: 11, at: 't11', locale: null, text: 'h' });
    // The same text in another language is another step.
    ticker = addPhase(ticker, { locale: 'fr', text: 'h' }, 20, 't20');
    expect(ticker[0].locale).toBe('fr');
  });
});

describe('drawn progress', () => {
  function progress() {
    let listener!: { started(): void; message(text: string): void };
    const frames: (() => void)[] = [];
    const p = new SyncProgress(
      { listenProgress: (l) => ((listener = l), () => {}) },
      (draw) => frames.push(draw),
      () => new Date(0),
    );
    return { p, frames, send: (t: string) => listener.message(t), start: () => listener.started() };
  }

  it('draws many messages once a frame, with every step in the ticker', () => {
    const { p, frames, send } = progress();
    for (let i = 0; i < 50; i++) send(`${localeMarker('en')}Writing products ${i} of 50`);
    expect(frames).toHaveLength(1);
    expect(p.ticker).toEqual([]);
    frames.shift()!();
    expect(p.phase).toEqual({ locale: 'en', text: 'Writing products 49 of 50' });
    expect(p.ticker.map((e) => e.text)).toEqual([49, 48, 47, 46, 45, 44, 43].map((i) => `Writing products ${i} of 50`));
    expect(p.ticker[0].at).toBe(new Date(0).toISOString());
    send('one more');
    expect(frames).toHaveLength(1);
  });

  it('empties the ticker when a run starts', () => {
    const { p, frames, send, start } = progress();
    send('Reading Shopify data');
    frames.shift()!();
    expect(p.ticker).toHaveLength(1);
    start();
    frames.shift()!();
    expect(p.ticker).toEqual([]);
    expect(p.phase).toEqual({ locale: null, text: '' });
  });
});

describe('the one-product field', () => {
  it.each([
    ['linen-shirt', { handle: 'linen-shirt' }, false],
    ['https://shop.example/products/Linen-Shirt', { handle: 'linen-shirt' }, false],
    ['https://admin.shopify.com/store/x/products/123', { id: 'gid://shopify/Product/123' }, false],
    ['hello world', null, true],
    ['   ', null, false],
    ['', null, false],
  ])('"%s" names %j (invalid: %s)', (text, ref, invalid) => {
    expect(readProductField(text)).toEqual({ ref, invalid });
  });

  it('says what it takes', () => {
    expect(NOT_A_PRODUCT_TEXT).toBe("That isn't a handle, a product's page or its admin address.");
  });
});

describe('tab marks', () => {
  const client = {} as never;
  const other = {} as never;
  const model = (over: Record<string, unknown> = {}) => ({
    wfSite: client,
    processing: false,
    syncing: false,
    completeSettings: true,
    fieldSettings: { product: { name: 'P', settings: [] }, collection: { name: 'C', settings: [] } },
    fieldsError: '',
    ...over,
  });
  const setting = { field: 'Price', slug: 'price', id: '', setting: 'format' as const, want: 'Decimal, 0.00', now: 'Integer' };
  const site = (status: SiteStatus, outcome?: string) => ({ status, wfSite: client, last: outcome ? { outcome } : null }) as never;

  it.each([
    ['a site in setup', site('setup'), model({ wfSite: null }), 'setup'],
    ['bound and complete', site('ready'), model(), null],
    ['bound but incomplete', site('ready'), model({ completeSettings: false }), 'setup'],
    ['still binding', site('ready'), model({ completeSettings: false, processing: true }), null],
    ['bound to another site', site('ready'), model({ wfSite: other, completeSettings: false }), null],
    [
      'settings to finish',
      site('ready'),
      model({ fieldSettings: { product: { name: 'P', settings: [setting] }, collection: { name: 'C', settings: [] } } }),
      'setup',
    ],
    ['a failed read-back', site('ready'), model({ fieldsError: 'down' }), 'setup'],
  ])('Setup: %s', (_, s, m, mark) => {
    expect(setupMarkOf(s, m as never)).toBe(mark);
  });

  it.each([
    ['syncing', site('ready', 'failed'), model({ syncing: true, processing: true }), 'on'],
    ['another site syncing', site('ready'), model({ wfSite: other, syncing: true }), null],
    ['last run failed', site('ready', 'failed'), model(), 'bad'],
    ['last run with errors', site('ready', 'completed_with_errors'), model(), null],
    ['never run', site('ready'), model(), null],
  ])('Sync: %s', (_, s, m, mark) => {
    expect(syncMarkOf(s, m as never)).toBe(mark);
  });
});

const counts = (created = 0, updated = 0, deleted = 0, skipped = 0, failed = 0) => ({ created, updated, deleted, skipped, failed });
const locale = (tag: string, products = 12): LocaleResult => ({
  locale: tag,
  localeId: tag,
  product: counts(2, 3, 1, 6, 1),
  collection: counts(0, 1),
  vendor: counts(),
  shopifyFetched: { products, collections: 2, vendors: 1 },
  durationMs: 1,
  outcome: 'success',
});
const report = {
  locales: [locale('en', 1), locale('fr')],
  totals: { product: counts(4, 6, 2), collection: counts(0, 2), vendor: counts(1) },
} as unknown as SyncReport;

describe('the band', () => {
  const at = (status: SiteStatus, over: Partial<BandInput> = {}): BandInput => ({
    site: { status, domain: 'linen-co.myshopify.com', autoSync: true },
    syncing: false,
    phase: { locale: null, text: '' },
    report,
    ...over,
  });
  const text = (c: ReturnType<typeof band>['read']) => (c.state === 'count' ? c.text : c.state);

  it.each<[string, BandInput, [string, string, string, string, string, string, string, string]]>([
    [
      'no site',
      { site: null, syncing: false, phase: { locale: null, text: '' }, report: null },
      ['—', 'pending', 'Quenfold Studio', '—', 'pending', 'Your site', 'CMS', ''],
    ],
    ['ready, auto-sync on', at('ready'), ['linen-co', '1 product', 'Quenfold Studio', 'Auto-sync on', '15 changes', 'Webflow', 'en · fr', '']],
    [
      'ready, sync now only',
      at('ready', { site: { status: 'ready', domain: 'x.myshopify.com', autoSync: false } }),
      ['x', '1 product', 'Quenfold Studio', 'Sync now only', '15 changes', 'Webflow', 'en · fr', ''],
    ],
    ['ready, no report', at('ready', { report: null }), ['linen-co', 'idle', 'Quenfold Studio', 'Auto-sync on', 'idle', 'Webflow', 'CMS', '']],
    ['checking', at('checking'), ['linen-co', '1 product', 'Quenfold Studio', 'Checking Webflow…', 'pending', 'Webflow', 'en · fr', '']],
    ['setup', at('setup'), ['linen-co', '1 product', 'Quenfold Studio', 'Needs collections', 'pending', 'Webflow', 'en · fr', '']],
    [
      'no shopify',
      at('no-shopify', { site: { status: 'no-shopify', domain: '', autoSync: true } }),
      ['Not connected', 'broken', 'Quenfold Studio', 'Waiting on Shopify', '15 changes', 'Webflow', 'en · fr', 'shopify'],
    ],
    ['no token', at('no-token'), ['linen-co', '1 product', 'Quenfold Studio', 'Waiting on Webflow', 'broken', 'Webflow', 'en · fr', 'webflow']],
    ['problem', at('problem'), ['linen-co', '1 product', 'Quenfold Studio', 'Waiting on Webflow', 'broken', 'Webflow', 'en · fr', 'webflow']],
    ['syncing, starting', at('ready', { syncing: true }), ['linen-co', 'running', 'Syncing', 'Starting…', 'running', 'Webflow', 'en · fr', '']],
    [
      'syncing a language',
      at('ready', { syncing: true, phase: { locale: 'fr', text: 'Writing vendors 1 of 2' } }),
      ['linen-co', 'running', 'Syncing · fr', 'Vendors', 'running', 'Webflow', 'en · fr', ''],
    ],
  ])('%s', (_, input, [shop, read, title, sub, written, webflow, tags, bad]) => {
    const b = band(input);
    expect([b.shopify.sub, text(b.read), b.studio.title, b.studio.sub, text(b.written), b.webflow.title, b.webflow.sub]).toEqual([
      shop,
      read,
      title,
      sub,
      written,
      webflow,
      tags,
    ]);
    expect([b.shopify.bad && 'shopify', b.webflow.bad && 'webflow'].filter(Boolean).join('')).toBe(bad);
  });

  it.each([
    ['incremental', 'No changes'],
    ['full', '0 products'],
  ] as const)('after a %s run that read no product says %j', (mode, said) => {
    const quiet = { ...report, mode, locales: [locale('en', 0)] } as SyncReport;
    expect(text(band(at('ready', { report: quiet })).read)).toBe(said);
  });

  it('shows the whole shop domain as the tooltip', () => {
    expect(band(at('ready')).shopify.tooltip).toBe('linen-co.myshopify.com');
  });
});

describe('the last-sync table', () => {
  it('counts what was written of what Shopify had, and what was removed', () => {
    const fr = locale('fr');
    expect(syncCell(fr, 'product')).toEqual({ text: '5 of 12 · 1 removed', tooltip: '2 created · 3 updated · 1 removed · 6 unchanged' });
    expect(syncCell(fr, 'collection').text).toBe('1 of 2');
    expect(failedCell(fr)).toBe('1');
    expect(failedCell({ ...fr, product: counts() })).toBe('—');
  });

  it.each([
    ['incremental', 0, counts(), '—'],
    ['full', 0, counts(), '0 of 0'],
    ['incremental', 3, counts(0, 0, 0, 3), '0 of 3'],
    ['incremental', 0, counts(0, 0, 2), '0 of 0 · 2 removed'],
  ] as const)('a %s run that read %i products shows %j', (mode, read, product, text) => {
    const quiet = { ...locale('en', read), product: { ...product } };
    expect(syncCell(quiet, 'product', mode).text).toBe(text);
  });
  it('an unchanged full sync keeps what it looked at', () => {
    expect(syncCell({ ...locale('en', 24), product: counts(0, 0, 0, 24) }, 'product', 'full').text).toBe('0 of 24');
  });
});

describe('a live error', () => {
  it.each([
    [{ operation: 'update', entity: 'product', itemRef: { name: 'Linen Shirt', slug: 'linen-shirt' } }, 'update product Linen Shirt'],
    [{ operation: 'create', entity: 'collection', itemRef: { slug: 'summer' } }, 'create collection summer'],
    [{ operation: 'delete', entity: 'vendor', itemRef: { webflowId: 'abc' } }, 'remove vendor abc'],
    [{ operation: 'update', entity: 'product', itemRef: null }, 'update products'],
    [{ operation: 'fetch', entity: 'site', itemRef: null }, 'read'],
  ] as const)('%j reads %j', (error, subject) => {
    expect(liveErrorSubject(error)).toBe(subject);
  });

  it("a failed run's reason is its fatal error", () => {
    const e = (message: string, fatal = false) => ({ message, fatal }) as SyncReport['errors'][number];
    expect(failureReason({ errors: [e('first'), e('why', true)] })).toBe('why');
    expect(failureReason({ errors: [e('only')] })).toBe('only');
    expect(failureReason({ errors: [] })).toBe('');
  });
});
