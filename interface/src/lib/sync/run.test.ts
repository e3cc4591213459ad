import { webflowCmsAccess } from '$lib/reports/screens/site-cms';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { compareWithSite, listBackups, loadBackup, restoreFromBackup } from '$lib/reports/backups';
import { listReports } from '$lib/reports/reports';
import { readRunLog } from '$lib/reports/run-log';
import type { SyncReport } from '$lib/reports/sync-report';
import { changedFields, roundToFieldPrecision } from './compare';
import { parseProductRef, productRefLabel } from './product-ref';
import { runSync, type RunOptions } from './run';
import { CHANGED_SINCE_PUBLISH_TEXT, NOT_MAPPED_TEXT } from './run-texts';
import { addWebflowSite, catalogueTitles, installDomParser, seedSite, startFakes, WF_TOKEN, type Fakes, type TestSite } from '$support/test-site';
import { realClock, type Clock } from '$lib/services/transport';
import type { RetryNotice } from '$lib/services/webflow';
import { testTransport } from '$support/test-support';

await installDomParser();

const WRITES = /^(POST|PATCH|DELETE) /;
let fakes: Fakes;
let native: FakeNative;
let t: TestSite;

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  t = seedSite(fakes);
});
afterEach(() => native.cleanup());

const writeCount = () =>
  Object.entries(fakes.webflow.counters as Record<string, number>)
    .filter(([route]) => WRITES.test(route))
    .reduce((sum, [, n]) => sum + n, 0);

async function run(options: RunOptions = {}): Promise<SyncReport & { messages: string[] }> {
  const messages: string[] = [];
  const report = await runSync(t.webflow(), t.shopify(), { siteName: 'Test site', ...options, onProcessMessage: (m) => messages.push(m) });
  return { ...report, messages };
}

const liveTitles = (kind: 'product' = 'product') => Object.fromEntries(Object.entries(t.live(kind)).map(([key, data]) => [key, data.name]));

const sum = (report: SyncReport, key: 'created' | 'updated' | 'deleted' | 'failed') =>
  report.totals.product[key] + report.totals.collection[key] + report.totals.vendor[key];

describe('runSync against the Webflow and Storefront fakes', () => {
  it('fails at once and writes nothing when the collections are not mapped', async () => {
    delete t.store.data.collection_settings;
    const report = await run();
    expect(report.outcome).toBe('failed');
    expect(report.errors).toMatchObject([{ code: 'config', message: NOT_MAPPED_TEXT, fatal: true }]);
    expect(writeCount()).toBe(0);
    expect(t.store.data.syncState).toBeUndefined();
    expect(report.messages).not.toContain('Sync failed');
  });

  it('fails naming the collection made after the last publish', async () => {
    t.cols.product.createdOn = new Date(Date.now() + 60_000).toISOString();
    const report = await run();
    expect(report.outcome).toBe('failed');
    expect(report.errors.map((e) => [e.code, e.message])).toEqual([
      [
        'webflow_publish',
        "Products was created after the site's last publish, so the live site doesn't have it yet, and Studio writes there. Publish the site in Webflow, then sync again.",
      ],
    ]);
    expect(writeCount()).toBe(0);
    expect(t.itemCount('product')).toBe(0);
  });

  it("ends at Webflow's first refusal of a field change the site hasn't published, says to publish once, and syncs whole after the publish", async () => {
    fakes.webflow.setFieldSettings(t.cols.product.id, 'Price', { precision: 2 });
    fakes.webflow.setFieldSettings(t.cols.collection.id, 'Description', { singleLine: false });
    const told = await run();
    expect(told.outcome).toBe('failed');
    expect(told.errors.map((e) => [e.code, e.message, e.fatal])).toEqual([['webflow_publish', CHANGED_SINCE_PUBLISH_TEXT, true]]);
    expect(sum(told, 'failed')).toBe(0);
    // Nothing after the refused write was tried: one refusal, and no language after it.
    expect(fakes.webflow.count('POST /v2/collections/:collection/items/live')).toBe(2);
    expect(told.locales.map((l) => l.locale)).toEqual(['en']);
    expect(told.messages).not.toContain('Sync failed');
    expect(t.store.data.syncState).toBeUndefined();
    expect(t.itemCount('product')).toBe(0);

    await t.webflow().publishSite({ subdomain: true, customDomains: [] });
    const synced = await run();
    expect(synced.outcome).toBe('success');
    expect(liveTitles()).toEqual(catalogueTitles(t));
    expect(synced.totals.product.created + synced.totals.product.updated).toBe(12);
  });

  it('creates in the first language, updates the same items in the second, and then has nothing to write', async () => {
    const first = await run();
    expect(first.outcome).toBe('success');
    expect(first.mode).toBe('full');
    expect(liveTitles()).toEqual(catalogueTitles(t));
    expect(t.itemCount('product')).toBe(t.shop.products.size);
    const [en, fr] = first.locales;
    expect([en.product.created, en.product.updated, fr.product.created, fr.product.updated]).toEqual([6, 0, 0, 6]);
    const live = t.live('product');
    const vendors = t.live('vendor');
    for (const p of t.shop.products.values()) {
      expect(live[`fr/${p.handle}`].id).toBe(live[`en/${p.handle}`].id);
      // Each language points at the vendor item of its own language (one id for all).
      expect(live[`fr/${p.handle}`].vendor).toBe(vendors[`fr/${Object.values(vendors).find((v) => v.name === p.vendor)!.slug}`].id);
    }
    expect(first.messages.at(-1)).toBe('Synced!');
    expect(t.store.data.forceImportNext).toBe(false);

    fakes.webflow.resetCounters();
    const second = await run();
    expect(second.outcome).toBe('success');
    expect(writeCount()).toBe(0);
    expect([sum(second, 'created'), sum(second, 'updated'), sum(second, 'deleted')]).toEqual([0, 0, 0]);
    expect(second.totals.product.skipped).toBe(12);
    // The second run backed up what the first wrote; a third finds the CMS as that backup has it.
    const third = await run();
    expect((await listBackups(t.site.id)).map((b) => b.runId)).toEqual([second.runId, first.runId]);
    expect([first.backup, second.backup, third.backup]).toEqual([first.runId, second.runId, second.runId]);
    expect((await listReports(t.site.id)).map((r) => r.runId)).toEqual([third.runId, second.runId, first.runId]);
    const log = await readRunLog(t.site.id, third.runId);
    expect(log.map((r) => r.msg)).toContain(`The CMS is as the last backup has it (6 products, 2 collections, 2 vendors): kept that one`);
    // Items, not item-language pairs: each is in both languages.
    expect(log.map((r) => r.msg).filter((m) => m.startsWith('Already on Webflow'))).toEqual([
      'Already on Webflow: 2 vendors',
      'Already on Webflow: 2 collections',
      'Already on Webflow: 6 products',
    ]);
  });

  it('reports an Image Alt field of the wrong type once and syncs on', async () => {
    t.cols.product.fields.find((f: { displayName: string }) => f.displayName === 'Image Alt').type = 'Number';
    const report = await run();
    expect(report.errors.map((e) => [e.code, e.message, e.fatal])).toEqual([
      [
        'schema_mismatch',
        'The field "Image Alt" must be Plain text, but it is Number. Change it in "Products"; until then it\'s left out of the sync.',
        false,
      ],
    ]);
    expect(report.outcome).toBe('completed_with_errors');
    expect(report.messages.at(-1)).toBe('Synced with 1 error');
    expect(liveTitles()).toEqual(catalogueTitles(t));
  });

  it('rewrites every existing item when forceImportNext is set', async () => {
    await run();
    await t.store.set('forceImportNext', true);
    const report = await run({ mode: 'incremental' });
    expect(report.mode).toBe('full');
    expect([report.totals.product.updated, report.totals.collection.updated]).toEqual([12, 4]);
    expect(t.itemCount('product')).toBe(6);
  });

  it('writes only the changed product in an incremental run and removes nothing', async () => {
    await run();
    const [changed] = t.shop.products.values();
    changed.title = 'Renamed thing';
    changed.translations.FR = { ...changed.translations.FR, title: 'Chose renommée' };
    changed.updatedAt = new Date().toISOString();
    fakes.webflow.resetCounters();
    const report = await run({ mode: 'incremental' });
    expect(report.mode).toBe('incremental');
    expect(report.outcome).toBe('success');
    expect(report.watermarkUsed).not.toBeNull();
    expect([report.totals.product.updated, report.totals.product.created, sum(report, 'deleted')]).toEqual([2, 0, 0]);
    expect(fakes.webflow.count('DELETE /v2/collections/:collection/items')).toBe(0);
    expect(liveTitles()).toEqual(catalogueTitles(t));
    expect(Object.keys(t.live('product'))).toHaveLength(12);
    const log = await readRunLog(t.site.id, report.runId);
    // The read covered only the changed product: nothing it says is gone.
    expect(log.filter((r) => r.msg.startsWith('Skipping'))).toEqual([]);
  });

  it("places the watermark by the store's clock: after a run while the computer was an hour ahead, the next auto run reads an edit made in between", async () => {
    await run();
    const ahead: Clock = { ...realClock, sleep: async () => {}, now: () => Date.now() + 3_600_000 };
    const skewed = await runSync(t.webflow(ahead), t.shopify(), { mode: 'incremental', trigger: 'auto' });
    expect(skewed.mode).toBe('incremental');
    const { localeWatermarks } = t.store.data.syncState as { localeWatermarks: Record<string, string> };
    for (const tag of t.tags) expect(Date.parse(localeWatermarks[tag])).toBeLessThanOrEqual(Date.now() - 300_000);
    // The clock is put right; meanwhile the merchant edits a product.
    const [edited] = t.shop.products.values();
    edited.title = 'Edited meanwhile';
    edited.updatedAt = new Date().toISOString();
    const next = await run({ mode: 'incremental', trigger: 'auto' });
    expect(next.mode).toBe('incremental');
    expect(next.totals.product.updated).toBe(2);
    expect(liveTitles()[`en/${edited.handle}`]).toBe('Edited meanwhile');
  });

  it('removes a product deleted in Shopify on the next full run, in each language', async () => {
    await run();
    const [gone] = t.shop.products.values();
    t.shop.products.delete(gone.id);
    const report = await run();
    expect(report.locales.map((l) => l.product.deleted)).toEqual([1, 1]);
    expect(Object.keys(t.live('product')).filter((k) => k.endsWith(`/${gone.handle}`))).toEqual([]);
    expect(liveTitles()).toEqual(catalogueTitles(t));
  });

  it('gives a product deleted and made again with its handle the plain slug in an auto run; the next Sync now removes the old item and moves nothing else', async () => {
    await run();
    const [old] = t.shop.products.values();
    t.shop.products.delete(old.id);
    const { id: _gone, ...again } = structuredClone(old);
    const made = t.shop.addProduct({ ...again, createdAt: new Date().toISOString(), updatedAt: new Date().toISOString() });
    const auto = await run({ mode: 'incremental', trigger: 'auto' });
    expect(auto.outcome).toBe('success');
    const live = t.live('product');
    for (const tag of t.tags) expect(live[`${tag}/${old.handle}`]['shopify-id']).toBe(made);
    // Auto-sync removes nothing: the old item is still there, aside.
    const aside = Object.entries(live).filter(([, item]) => item['shopify-id'] === old.id);
    expect(aside.map(([key]) => key)).toEqual(t.tags.map((tag) => expect.stringMatching(new RegExp(`^${tag}/${old.handle}-[0-9a-f]{6}$`))));
    const before = Object.fromEntries(
      Object.entries(live)
        .filter(([, item]) => item['shopify-id'] !== old.id)
        .map(([key, item]) => [key, item.id]),
    );

    const manual = await run();
    expect(manual.locales.map((l) => l.product.deleted)).toEqual([1, 1]);
    const after = t.live('product');
    expect(Object.fromEntries(Object.entries(after).map(([key, item]) => [key, item.id]))).toEqual(before);
    expect(liveTitles()).toEqual(catalogueTitles(t));
  });

  it('gives a 250-character handle that collides a slug of at most 256 characters, the same every run', async () => {
    const [a, b] = t.shop.products.values();
    const plain = `${'x'.repeat(248)}-e`;
    a.handle = plain;
    b.handle = `${'x'.repeat(248)}-é`;
    const first = await run();
    expect(first.errors).toEqual([]);
    const slugs = () =>
      Object.keys(t.live('product'))
        .filter((key) => key.startsWith('en/x'))
        .map((key) => key.slice(3))
        .sort();
    const made = slugs();
    expect(made).toHaveLength(2);
    expect(made[0]).toBe(plain);
    expect(made[1].length).toBeLessThanOrEqual(256);
    fakes.webflow.resetCounters();
    const second = await run();
    expect(second.errors).toEqual([]);
    expect(slugs()).toEqual(made);
    expect(writeCount()).toBe(0);
  });

  it('rounds 19.999 into a two-decimal price as 20 and says so once', async () => {
    const [p] = t.shop.products.values();
    p.variants[0].price = '19.999';
    const report = await run();
    const note = '"Price" in Webflow cannot hold 19.999 — it is saved as 20. Set the field to accept decimals to keep the exact value.';
    expect(report.messages.filter((m) => m === note)).toHaveLength(1);
    expect([t.live('product')[`en/${p.handle}`].price, t.live('product')[`fr/${p.handle}`].price]).toEqual([20, 20]);
    // Written rounded, it compares unchanged the next time.
    fakes.webflow.resetCounters();
    await run();
    expect(writeCount()).toBe(0);
  });

  it('fails a one-product run for an unknown handle in the first language and leaves the state alone', async () => {
    await run();
    const state = structuredClone(t.store.data.syncState);
    fakes.webflow.resetCounters();
    const report = await run({ only: { handle: 'no-such-thing' } });
    expect(report.outcome).toBe('failed');
    expect(report.only).toBe('no-such-thing');
    expect(report.locales).toHaveLength(1);
    expect(report.errors.map((e) => [e.code, e.message, e.fatal])).toEqual([
      ['shopify_fetch', "No product no-such-thing in the store, or not one the Quenfold app's sales channel has.", true],
    ]);
    expect(writeCount()).toBe(0);
    expect(t.store.data.syncState).toEqual(state);
    expect(report.messages.at(-1)).toBe('Sync failed');
  });

  it('syncs one product alone without touching the state', async () => {
    await run();
    const state = structuredClone(t.store.data.syncState);
    const [p] = t.shop.products.values();
    p.title = 'Only this';
    const report = await run({ only: { id: p.id } });
    expect(report.outcome).toBe('success');
    // The French title is the store's translation, unchanged.
    expect([report.totals.product.updated, report.totals.product.skipped]).toEqual([1, 1]);
    expect(t.live('product')[`en/${p.handle}`].name).toBe('Only this');
    expect(t.store.data.syncState).toEqual(state);
  });

  it('ends equal to the catalogue with no duplicate through rate limits, a 503 and a lost create answer', async () => {
    const wf = fakes.webflow;
    wf.addFault({ route: 'POST /v2/collections/:collection/items/live', status: 429, times: 3, headers: { 'retry-after': '1' } });
    wf.addFault({ route: 'PATCH /v2/collections/:collection/items/live', status: 503, times: 1 });
    wf.addFault({ route: 'GET /v2/collections/:collection/items', status: 429, times: 2, headers: { 'retry-after': '1' } });
    wf.addFault({ route: 'POST /v2/collections/:collection/items/live', match: t.cols.product.id, dropAfterApply: true, times: 1 });
    const report = await run();
    expect(report.errors).toEqual([]);
    expect(report.outcome).toBe('success');
    expect(liveTitles()).toEqual(catalogueTitles(t));
    expect(t.itemCount('product')).toBe(6);
    expect(t.itemCount('vendor')).toBe(2);
    expect(t.itemCount('collection')).toBe(2);
    const log = await readRunLog(t.site.id, report.runId);
    expect(log.some((r) => /^Webflow made 6 products without answering/.test(r.msg))).toBe(true);
  });

  it('two runs in two apps share one token: each paces itself, every 429 is retried, nothing is lost or made twice', async () => {
    fakes.webflow.setRateLimit(WF_TOKEN, 20);
    const other = addWebflowSite(fakes, t.shop, t.tags);
    // Waits move the clock the fake reads instead of taking real time.
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const clock: Clock = { now: () => Date.now(), sleep: async (ms) => void vi.setSystemTime(Date.now() + ms), after: realClock.after };
      const retries: RetryNotice[] = [];
      const clients = [t.webflow(clock), other.webflow(clock, `${fakes.apiBase}/`)];
      for (const c of clients) c.onRetry = (notice) => retries.push(notice);
      // A third app has just used up the bucket: the first run to ask meets a 429.
      for (let i = 0; i < 20; i++)
        await testTransport()(`${fakes.apiBase}/v2/sites/${t.site.id}`, { headers: { Authorization: `Bearer ${WF_TOKEN}` } });
      const reports = await Promise.all(clients.map((c) => runSync(c, t.shopify(), { siteName: 'Test site' })));
      expect(reports.map((r) => [r.outcome, r.errors])).toEqual([
        ['success', []],
        ['success', []],
      ]);
      for (const site of [t, other]) {
        expect(Object.fromEntries(Object.entries(site.live('product')).map(([k, d]) => [k, d.name]))).toEqual(catalogueTitles(t));
        expect(site.itemCount('product')).toBe(t.shop.products.size);
        expect(site.itemCount('vendor')).toBe(2);
      }
      expect(retries.filter((r) => r.rateLimited && r.waitMs > 0).length).toBeGreaterThan(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('meets no 429 in a run that starts on a bucket half used, nor in the next one on the bucket it left', async () => {
    fakes.webflow.setRateLimit(WF_TOKEN, 20);
    vi.useFakeTimers({ toFake: ['Date'] });
    try {
      const clock: Clock = { now: () => Date.now(), sleep: async (ms) => void vi.setSystemTime(Date.now() + ms), after: realClock.after };
      // An address of its own: its pacer has heard nothing, as in an app just started.
      const client = t.webflow(clock, `${fakes.apiBase}//`);
      const retries: RetryNotice[] = [];
      client.onRetry = (notice) => retries.push(notice);
      for (let i = 0; i < 10; i++)
        await testTransport()(`${fakes.apiBase}/v2/sites/${t.site.id}`, { headers: { Authorization: `Bearer ${WF_TOKEN}` } });
      for (const mode of ['full', 'full'] as const) {
        const report = await runSync(client, t.shopify(), { siteName: 'Test site', mode });
        expect([report.outcome, report.errors]).toEqual(['success', []]);
      }
      expect(retries.filter((r) => r.rateLimited)).toEqual([]);
      expect(liveTitles()).toEqual(catalogueTitles(t));
    } finally {
      vi.useRealTimers();
    }
  });

  it("backs up a listing of many pages whole and in the backup's order, whatever order Webflow lists it in", async () => {
    // Items only Webflow holds, listed in the order they were made, their ids at random: the run removes them after the backup.
    const locales = [t.site.locales.primary, ...t.site.locales.secondary];
    for (let i = 0; i < 1_100; i++) {
      const data = locales.map((l: { cmsLocaleId: string; tag: string }) => [
        l.cmsLocaleId,
        { name: `Old ${i} ${l.tag}`, slug: `old-${i}`, material: 'x'.repeat(i % 40) },
      ]);
      fakes.webflow.seedItem(t.cols.product.id, Object.fromEntries(data), { isDraft: i % 3 === 0 });
    }
    const tagOf = new Map(locales.map((l: { cmsLocaleId: string; tag: string }) => [l.cmsLocaleId, l.tag]));
    const held = [...t.cols.product.items.values()].flatMap((item) =>
      [...item.variants].map(([loc, v]) => ({
        id: item.id,
        locale: String(tagOf.get(loc)),
        fieldData: v.staged.fieldData,
        isDraft: v.staged.isDraft,
      })),
    );
    const byIdThenLocale = (a: { id: string; locale: string }, b: { id: string; locale: string }) =>
      a.id < b.id ? -1 : a.id > b.id ? 1 : a.locale < b.locale ? -1 : a.locale > b.locale ? 1 : 0;
    const report = await run();
    expect(report.outcome).toBe('success');
    expect(report.totals.product.deleted).toBe(2_200); // each item in each language
    const backup = (await loadBackup(t.site.id, report.backup!))!;
    const items = backup.collections.product.items;
    expect(items.map((i) => ({ id: i.id, locale: i.locale, fieldData: i.fieldData, isDraft: i.isDraft === true }))).toEqual(
      [...held].sort(byIdThenLocale),
    );
    expect(items.map((i) => i.id)).not.toEqual(held.map((i) => i.id));
    expect((await listBackups(t.site.id))[0].counts.product).toBe(1_100);
  });

  it('restores a product deleted in Webflow: made in its first language, the same item updated in the others', async () => {
    await run();
    // The first run's backup holds the empty CMS; the second one's the synced items.
    const second = await run();
    const backup = (await loadBackup(t.site.id, second.backup!))!;
    const [id] = [...t.cols.product.items.keys()];
    const slug = t.cols.product.items.get(id).variants.values().next().value.live.fieldData.slug;
    const frName = t.live('product')[`fr/${slug}`].name;
    t.cols.product.items.delete(id);
    const client = t.webflow();
    const access = webflowCmsAccess(client, { vendor: t.cols.vendor.id, collection: t.cols.collection.id, product: t.cols.product.id });
    const now = await access.now();
    const comparison = compareWithSite(backup, now.trees, now.schemas);
    expect(comparison.removed.map((c) => [c.kind, c.id, c.locales])).toEqual([['product', id, ['en', 'fr']]]);
    expect(comparison.changed).toEqual([]);
    const restored = new Map<string, string>();
    const outcome = await restoreFromBackup(backup, comparison.removed, access, restored, comparison);
    expect(outcome.results.map((r) => [r.ok, r.lost])).toEqual([[true, []]]);
    const live = t.live('product');
    expect(live[`en/${slug}`].id).toBe(restored.get(id));
    expect(live[`fr/${slug}`]).toMatchObject({ id: restored.get(id), name: frName });
    expect(live[`fr/${slug}`].vendor).toBe(t.live('product')[`fr/${slug}`].vendor);
    expect(t.itemCount('product')).toBe(6);
    // Trying it again within the same comparison is refused.
    const again = await restoreFromBackup(backup, comparison.removed, access, restored, comparison);
    expect(again.results[0]).toMatchObject({ ok: false, message: "It's been restored already." });
    expect(outcome.report?.totals.product.created).toBe(1);
  });
});

describe('changedFields', () => {
  const image = { fileId: 'AB12', url: 'https://cdn.example/site/ab12_Shirt-Front.jpg', alt: null };
  it.each([
    ['equal values', { a: 1, b: [1, { c: 2 }] }, { a: 1, b: [1, { c: 2 }] }, []],
    ['10 and "10"', { a: 10 }, { a: '10' }, ['a']],
    ['empty forms', { a: null, b: '', c: [] }, { b: undefined, c: null, a: '' }, []],
    ['a key only Webflow has', { note: 'merchant' }, {}, []],
    ['a key only the new data has', {}, { note: 'x' }, ['note']],
    ['the same image by name', { img: image }, { img: 'https://cdn.shopify.com/s/shirt-front.jpg?v=3' }, []],
    ['another image', { img: image }, { img: 'https://cdn.shopify.com/s/shirt-back.jpg' }, ['img']],
    ['nested key on one side', { o: { a: 1 } }, { o: { a: 1, b: 2 } }, ['o']],
    ['dates by time', { d: new Date(5) }, { d: new Date(5) }, []],
  ])('%s', (_, old, next, expected) => expect(changedFields(old, next)).toEqual(expected));
});

describe('roundToFieldPrecision', () => {
  const schema = {
    fields: [
      { slug: 'price', displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { slug: 'stock', displayName: 'Stock', type: 'Number', validations: { format: 'integer' } },
      { slug: 'free', displayName: 'Free', type: 'Number', validations: { format: 'decimal' } },
    ],
  };
  it('rounds halves upward to each field precision and notes what changed', () => {
    const data = { price: (1.005 * 1000) / 1000, stock: 2.5, free: 1.23456 };
    const notes = roundToFieldPrecision(schema, data);
    expect(data).toEqual({ price: Math.round(1.005 * 100) / 100, stock: 3, free: 1.23456 });
    expect(notes.map((n) => [n.slug, n.to])).toEqual([...(data.price !== 1.005 ? [['price', data.price]] : []), ['stock', 3]]);
    const clean = { price: 19.99, stock: 4 };
    expect(roundToFieldPrecision(schema, clean)).toEqual([]);
  });
});

describe('parseProductRef', () => {
  it.each([
    ['  gid://shopify/Product/42 ', { id: 'gid://shopify/Product/42' }],
    ['42', { id: 'gid://shopify/Product/42' }],
    ['https://admin.shopify.com/store/x/products/77?tab=1', { id: 'gid://shopify/Product/77' }],
    ['https://shop.example/products/Linen%20Shirt', null],
    ['https://shop.example/en/products/linen-shirt', { handle: 'linen-shirt' }],
    ['https://evilshopify.com/products/77', { handle: '77' }],
    ['Linen-Shirt', { handle: 'linen-shirt' }],
    ['not a handle', null],
    ['https://', null],
    ['', null],
    ['https://my-shop.myshopify.com/admin/products/31', { id: 'gid://shopify/Product/31' }],
    ['https://my-shop.myshopify.com/products/linen-shirt', { handle: 'linen-shirt' }],
  ])('%j gives %j', (text, ref) => expect(parseProductRef(text, 'shopify.com', 'myshopify.com')).toEqual(ref));

  it('labels a handle as itself and an id by its number', () => {
    expect([productRefLabel({ handle: 'mug' }), productRefLabel({ id: 'gid://shopify/Product/9' })]).toEqual(['mug', '#9']);
  });
});
