import { webflowCmsAccess } from '$lib/reports/screens/site-cms';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createHash } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';
import { compareWithSite, listBackups, loadBackup, restoreFromBackup, saveBackup, type SnapshotSource } from './backups';
import { PackedListing } from './packed-listing';
import { makeSnapshot } from '$support/snapshots';
import type { CmsItem } from '$lib/services/webflow';
import { listReports } from './reports';
import { diskWrites } from '$lib/stores/app-data';

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.cleanup());

const schemas = {
  vendor: { id: 'cv', displayName: 'Vendors', fields: [{ slug: 'name', displayName: 'Name', type: 'PlainText' }] },
  collection: { id: 'cc', displayName: 'Collections', fields: [] },
  product: { id: 'cp', displayName: 'Products', fields: [] },
};

function source(runId: string, at: string, vendorName = 'Oak', lastUpdated = ''): SnapshotSource {
  const listing = { 'en/oak': { id: 'v1', lastUpdated, fieldData: { name: vendorName, slug: 'oak' } } };
  return {
    meta: { runId, siteId: 'site-1', siteName: 'Site', at, locales: [{ id: 'l-en', tag: 'en' }] },
    schemas,
    listings: { vendor: listing, collection: {}, product: {} },
  };
}

const snapshot = (...args: Parameters<typeof source>) => {
  const { meta, schemas, listings } = source(...args);
  return makeSnapshot(meta, schemas, listings);
};

const at = (i: number) => new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString();

describe('saveBackup', () => {
  it('stores equal content once and answers the stored run id', async () => {
    expect(await saveBackup(source('run-1', at(1)))).toBe('run-1');
    expect(await saveBackup(source('run-2', at(2)))).toBe('run-1');
    const index = await listBackups('site-1');
    expect(index).toEqual([
      {
        runId: 'run-1',
        at: at(1),
        file: 'backups/site-1/run-1.json.gz',
        hash: expect.stringMatching(/^[0-9a-f]{64}$/),
        counts: { vendor: 1, collection: 0, product: 0 },
        locales: ['en'],
      },
    ]);
    const bytes = readFileSync(join(native.appData, index[0].file));
    expect([bytes[0], bytes[1]]).toEqual([0x1f, 0x8b]);
    expect(JSON.parse(gunzipSync(bytes).toString('utf8'))).toEqual(snapshot('run-1', at(1)));
    expect(await loadBackup('site-1', 'run-1')).toEqual(snapshot('run-1', at(1)));
  });

  // Enough text for several pieces of compressed output, so the file is written in appends.
  function largeSource(runId: string): SnapshotSource {
    let seed = 7;
    const next = () => {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) % 26;
    };
    const noise = (n: number) => Array.from({ length: n }, () => String.fromCharCode(0x61 + next())).join('');
    const product: Record<string, CmsItem> = {};
    for (let i = 0; i < 1500; i++) {
      for (const tag of ['fr', 'en']) {
        const slug = `item-${(i * 7919) % 1500}`;
        product[`${tag}/${slug}`] = {
          id: `p${(i * 7919) % 1500}`,
          // With and without a write time, and some with one in the field values too.
          lastUpdated: i % 3 ? at(i % 60) : '',
          fieldData: {
            name: `Très ${noise(8)} «${tag}»`,
            slug,
            body: noise(900),
            note: i % 2 ? '🌳é'.repeat(60) : '',
            nested: { ...(i % 4 === 0 ? { 'updated-on': at(1) } : {}), list: [i, null, 'ü'] },
          },
          ...(i % 5 === 0 ? { isDraft: true as const } : {}),
          ...(i % 7 === 0 ? { isArchived: true as const } : {}),
        };
      }
    }
    const productSchema = {
      id: 'cp',
      displayName: 'Products',
      fields: [
        { slug: 'name', displayName: 'Name', type: 'PlainText' },
        { slug: 'vendor', displayName: 'Vendor', type: 'Reference', validations: { collectionId: 'cv' } },
      ],
    };
    const base = source(runId, at(1));
    return {
      meta: {
        ...base.meta,
        siteName: 'Café "Oak"',
        locales: [
          { id: 'l-en', tag: 'en' },
          { id: 'l-fr', tag: 'fr' },
        ],
      },
      schemas: { ...schemas, product: productSchema },
      listings: { ...base.listings, product },
    };
  }

  // The whole snapshot's compact text, and its content's hash, as the snapshot held whole gives them.
  const wholeText = (s: SnapshotSource) => JSON.stringify(makeSnapshot(s.meta, s.schemas, s.listings));
  const STAMPS = ['lastUpdated', 'lastPublished', 'updatedOn', 'publishedOn', 'updated-on', 'published-on'];
  const wholeHash = (s: SnapshotSource) => {
    const { locales, collections } = makeSnapshot(s.meta, s.schemas, s.listings);
    const text = JSON.stringify({ locales, collections }, (key, value) => (STAMPS.includes(key) ? undefined : value));
    return createHash('sha256').update(text).digest('hex');
  };

  it("writes the snapshot as it is made, byte for byte the text of the whole snapshot, gzip'd or plain", async () => {
    const large = largeSource('run-1');
    expect(await saveBackup(large)).toBe('run-1');
    const [entry] = await listBackups('site-1');
    expect(entry).toMatchObject({ file: 'backups/site-1/run-1.json.gz', hash: wholeHash(large), counts: { product: 1500 }, locales: ['en', 'fr'] });
    const bytes = readFileSync(join(native.appData, entry.file));
    expect(bytes.length).toBeGreaterThan(2 ** 20);
    expect(gunzipSync(bytes).toString('utf8')).toBe(wholeText(large));
    expect(await loadBackup('site-1', 'run-1')).toEqual(makeSnapshot(large.meta, large.schemas, large.listings));

    // Without a compressor the file holds the text itself.
    vi.stubGlobal('CompressionStream', undefined);
    const plain = { ...largeSource('run-2'), meta: { ...large.meta, runId: 'run-2', at: at(2), siteName: 'Other' } };
    plain.listings.vendor = { 'en/elm': { id: 'v2', lastUpdated: '', fieldData: { name: 'Elm', slug: 'elm' } } };
    expect(await saveBackup(plain)).toBe('run-2');
    vi.unstubAllGlobals();
    expect(readFileSync(join(native.appData, 'backups/site-1/run-2.json'), 'utf8')).toBe(wholeText(plain));
    expect((await listBackups('site-1'))[0].hash).toBe(wholeHash(plain));
  });

  it('writes the same file from the listing packed a page at a time as Webflow listed it, out of id order', async () => {
    const large = largeSource('run-1');
    const packed = { vendor: new PackedListing(), collection: new PackedListing(), product: new PackedListing() };
    for (const kind of ['vendor', 'collection', 'product'] as const) {
      const entries = Object.entries(large.listings[kind] as Record<string, CmsItem>);
      for (let i = 0; i < entries.length; i += 100) await packed[kind].add(entries.slice(i, i + 100));
    }
    // Listed again on a later page: the later item is the one kept.
    const [key, item] = Object.entries(large.listings.product as Record<string, CmsItem>)[0];
    const again = { ...item, fieldData: { ...item.fieldData, name: 'Listed again' } };
    await packed.product.add([[key, again]]);
    const listed = { ...large, listings: { ...large.listings, product: { ...large.listings.product, [key]: again } } };
    expect(await saveBackup({ ...large, listings: packed })).toBe('run-1');
    const [entry] = await listBackups('site-1');
    expect(entry).toMatchObject({ hash: wholeHash(listed), counts: { vendor: 1, collection: 0, product: 1500 } });
    expect(gunzipSync(readFileSync(join(native.appData, entry.file))).toString('utf8')).toBe(wholeText(listed));
  });

  it('writes a large file as it is made and removes it again when the newest backup holds the same content', async () => {
    expect(await saveBackup(largeSource('run-1'))).toBe('run-1');
    const folder = join(native.appData, 'backups/site-1');
    const before = readFileSync(join(folder, 'run-1.json.gz'));
    let ended = false;
    const saving = saveBackup(largeSource('run-2')).finally(() => (ended = true));
    // Its file is on disk before the walk is done: the pieces are not all held.
    while (!ended && !existsSync(join(folder, 'run-2.json.gz'))) await new Promise((r) => setTimeout(r, 1));
    expect(ended).toBe(false);
    expect(await saving).toBe('run-1');
    expect(readdirSync(folder).sort()).toEqual(['index.json', 'run-1.json.gz']);
    expect(readFileSync(join(folder, 'run-1.json.gz')).equals(before)).toBe(true);
    expect((await listBackups('site-1')).map((e) => e.runId)).toEqual(['run-1']);
  });

  it('fails a backup whose file the disk refuses, unless the newest backup holds the same content', async () => {
    const folder = join(native.appData, 'backups/site-1');
    // A folder where the file goes: no write of it can succeed.
    const refuse = (runId: string) => mkdirSync(join(folder, `${runId}.json.gz`), { recursive: true });
    refuse('run-1');
    await expect(saveBackup(largeSource('run-1'))).rejects.toThrow();
    expect(await listBackups('site-1')).toEqual([]);
    rmSync(join(folder, 'run-1.json.gz'), { recursive: true });
    expect(await saveBackup(largeSource('run-1'))).toBe('run-1');
    refuse('run-2');
    expect(await saveBackup(largeSource('run-2'))).toBe('run-1');
    refuse('run-3');
    const changed = largeSource('run-3');
    changed.listings.vendor = { 'en/elm': { id: 'v2', lastUpdated: '', fieldData: { name: 'Elm', slug: 'elm' } } };
    await expect(saveBackup(changed)).rejects.toThrow();
    expect((await listBackups('site-1')).map((e) => e.runId)).toEqual(['run-1']);
    expect(readdirSync(folder).sort()).toEqual(['index.json', 'run-1.json.gz', 'run-2.json.gz', 'run-3.json.gz']);
  });

  it('fails the backup, and only the backup, with why a page of the listing could not be packed', async () => {
    const packed = { vendor: new PackedListing(), collection: new PackedListing(), product: new PackedListing() };
    vi.stubGlobal('CompressionStream', function () {
      throw new Error('No room to pack it');
    });
    try {
      // Pages enough to fill a run of ids, which the listing packs at once.
      const page = Array.from({ length: 1_000 }, (_, i): [string, CmsItem] => [
        `en/v${i}`,
        { id: `v${i}`, lastUpdated: '', fieldData: { slug: `v${i}` } },
      ]);
      await packed.vendor.add(page);
    } finally {
      vi.unstubAllGlobals();
    }
    await expect(saveBackup({ ...source('run-1', at(1)), listings: packed })).rejects.toThrow('No room to pack it');
    expect(await listBackups('site-1')).toEqual([]);
  });

  it("stores no new backup of a CMS rewritten with the same values: only Webflow's write times differ", async () => {
    expect(await saveBackup(source('run-1', at(1), 'Oak', at(1)))).toBe('run-1');
    expect(await saveBackup(source('run-2', at(2), 'Oak', at(2)))).toBe('run-1');
    expect(await saveBackup(source('run-3', at(3), 'Oak Works', at(3)))).toBe('run-3');
  });

  it('keeps ten: the eleventh removes the file and entry with the oldest time', async () => {
    // Stored out of time order: the oldest by time is the third stored.
    const times = [5, 6, 0, 7, 8, 9, 10, 11, 12, 13, 14];
    for (const [i, t] of times.entries()) await saveBackup(source(`run-${i}`, at(t), `Oak ${i}`));
    const index = await listBackups('site-1');
    expect(index.map((e) => e.runId)).toEqual([10, 9, 8, 7, 6, 5, 4, 3, 1, 0].map((i) => `run-${i}`));
    expect(existsSync(join(native.appData, 'backups/site-1/run-2.json.gz'))).toBe(false);
    expect(existsSync(join(native.appData, 'backups/site-1/run-0.json.gz'))).toBe(true);
  });

  it('keeps both entries of two saves that overlap', async () => {
    const saved = await Promise.all([saveBackup(source('run-1', at(1), 'A')), saveBackup(source('run-2', at(2), 'B'))]);
    expect(saved).toEqual(['run-1', 'run-2']);
    expect((await listBackups('site-1')).map((e) => e.runId)).toEqual(['run-2', 'run-1']);
  });

  it('loads a damaged or unknown backup as null and a damaged index as empty', async () => {
    await saveBackup(source('run-1', at(1)));
    writeFileSync(join(native.appData, 'backups/site-1/run-1.json.gz'), Buffer.from([0x1f, 0x8b, 1, 2, 3]));
    expect(await loadBackup('site-1', 'run-1')).toBeNull();
    expect(await loadBackup('site-1', 'run-9')).toBeNull();
    writeFileSync(join(native.appData, 'backups/site-1/index.json'), '{not json');
    expect(await listBackups('site-1')).toEqual([]);
    expect(readFileSync(join(native.appData, 'backups/site-1/index.json'), 'utf8')).toBe('[]');
  });
});

describe('comparison and restore against the Webflow fake', () => {
  let fakes: Fakes;
  let t: TestSite;
  beforeAll(async () => {
    fakes = await startFakes();
  });
  afterAll(() => fakes.close());

  it('lists an edited Webflow-made item with "Description" and a synced one only by its own fields, and restores them', async () => {
    t = seedSite(fakes);
    const wf = fakes.webflow;
    const made = wf.seedItem(t.cols.collection.id, { x: { name: 'Gift Ideas', slug: 'gift-ideas', description: '<p>Ideas</p>' } });
    const synced = wf.seedItem(t.cols.collection.id, {
      x: { name: 'Summer', slug: 'summer', 'shopify-id': 'gid://shopify/Collection/1', description: '<p>Sun</p>', note: 'Keep' },
    });
    const client = t.webflow();
    const access = webflowCmsAccess(client, { vendor: t.cols.vendor.id, collection: t.cols.collection.id, product: t.cols.product.id });
    const before = await access.now();
    const snap = makeSnapshot(
      { runId: 'run-a', siteId: t.site.id, siteName: 'Site', at: at(1), locales: before.locales },
      before.schemas,
      before.trees,
    );
    // Edited in Webflow since: every field of the merchant's item, only the extra field of the synced one.
    const [en, fr] = before.locales;
    for (const loc of [en, fr]) {
      await client.updateItemAs(t.cols.collection.id, loc.id, made, { fieldData: { description: '<p>Changed</p>' } });
      await client.updateItemAs(t.cols.collection.id, loc.id, synced, { fieldData: { description: '<p>Rain</p>', note: 'Edited' } });
    }
    const now = await access.now();
    const comparison = compareWithSite(snap, now.trees, now.schemas);
    expect(comparison.removed).toEqual([]);
    const byName = [...comparison.changed].sort((a, b) => a.name.localeCompare(b.name));
    expect(byName.map((c) => [c.name, c.fields.map((f) => f.displayName), c.locales])).toEqual([
      ['Gift Ideas', ['Description'], ['en', 'fr']],
      ['Summer', ['Note'], ['en', 'fr']],
    ]);

    const outcome = await restoreFromBackup(snap, comparison.changed, access, new Map(), comparison);
    expect(outcome.results.map((r) => r.ok)).toEqual([true, true]);
    expect(outcome.recorded).toBe(true);
    const live = t.live('collection');
    expect([live['fr/gift-ideas'].description, live['fr/summer'].note, live['fr/summer'].description]).toEqual([
      '<p>Ideas</p>',
      'Keep',
      '<p>Rain</p>',
    ]);
    const [entry] = await listReports(t.site.id);
    expect(entry).toMatchObject({
      outcome: 'success',
      mode: 'incremental',
      restore: { from: 'run-a', items: 2 },
      totals: { collection: { updated: 2 } },
    });
    // The restore kept the CMS as it was first.
    expect((await listBackups(t.site.id)).map((e) => e.runId)).toEqual([entry.runId]);

    // A history the disk can't take: the restore is done, listed from what is held, and on disk once it can be.
    rmSync(join(native.appData, 'reports', t.site.id), { recursive: true });
    writeFileSync(join(native.appData, 'reports', t.site.id), 'in the way');
    const edited = await access.now();
    const again = compareWithSite(snap, edited.trees, edited.schemas);
    const held = await restoreFromBackup(snap, again.changed, access, new Map(), again);
    expect(held.results).toEqual([]);
    expect(held.recorded).toBe(true);
    expect((await listReports(t.site.id))[0].runId).toBe(held.report!.runId);
    rmSync(join(native.appData, 'reports', t.site.id));
    await diskWrites.retry();
    const index = JSON.parse(readFileSync(join(native.appData, 'reports', t.site.id, 'index.json'), 'utf8'));
    expect(index[0].runId).toBe(held.report!.runId);
  });
});
