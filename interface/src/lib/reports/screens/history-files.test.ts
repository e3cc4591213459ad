// The history and backups models on the files that real sync runs and
// restores leave, with the Webflow and Storefront fakes behind them.
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SiteSyncModel } from '$lib/sync/model.svelte';
import { runSync, type RunOptions } from '$lib/sync/run';
import { installDomParser } from '$support/test-site';
import { diskWrites } from '$lib/stores/app-data';
import { BackupsModel, changeKey, keptText } from './backups-model.svelte';
import { runTag } from './history';
import { HistoryModel } from './history-model.svelte';
import { loadReport } from '../reports';
import { siteCmsAccess } from './site-cms';
import { useSiteFakes } from '$support/test-fakes';

await installDomParser();

const site = useSiteFakes();
const run = (options: RunOptions = {}) => runSync(site.t.webflow(), site.t.shopify(), { siteName: 'Test site', ...options });

describe('the history of real runs', () => {
  it('offers no Backup tab for an incremental run, and the full run its backup', async () => {
    const { t } = site;
    const full = await run();
    const incremental = await run({ mode: 'incremental' });
    expect(incremental.mode).toBe('incremental');

    const history = new HistoryModel(t.site.id);
    await history.open();
    expect(history.runs.map((r) => r.runId)).toEqual([incremental.runId, full.runId]);
    expect(history.selected).toBe(incremental.runId);
    expect([history.backupTab, history.tab]).toEqual([false, 'log']);
    expect(history.log.shown.some((r) => r.msg.startsWith('Sync started'))).toBe(true);
    await history.showTab('backup');
    expect(history.tab).toBe('log');

    await history.select(full.runId);
    expect(history.backupTab).toBe(true);
    await history.showTab('backup');
    expect(history.backup?.runId).toBe(full.runId);
  });

  it('restores all of two removed vendors when one fails, and records the restore, which has its own Backup tab', async () => {
    const { t, fakes, native } = site;
    await run();
    const second = await run();
    for (const id of [...t.cols.vendor.items.keys()]) t.cols.vendor.items.delete(id);

    const history = new HistoryModel(t.site.id);
    await history.open();
    await history.select(second.runId);
    await history.showTab('backup');
    const reloaded = vi.spyOn(history, 'reloadRuns');
    const backups = new BackupsModel(history.backup!, site.access, () => void history.reloadRuns());
    await backups.compare();
    const removed = backups.comparison!.removed;
    expect(removed.map((c) => c.kind)).toEqual(['vendor', 'vendor']);
    expect(backups.pending('removed')).toEqual(removed);

    // Webflow refuses the first item made again.
    fakes.webflow.addFault({ route: 'POST /v2/collections/:collection/items/live', status: 400 });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await backups.restore(backups.pending('removed'));
    const [failed, restored] = removed.map((c) => backups.states[changeKey(c)]);
    expect(failed.state).toBe('bad');
    expect(failed.text).not.toBe('');
    expect(restored).toEqual({ state: 'ok', text: 'Restored' });
    expect(Object.values(t.live('vendor')).map((v) => v.name)).toEqual(expect.arrayContaining([removed[1].name]));
    expect(backups.pending('removed')).toEqual([removed[0]]);
    expect(backups.kept).toBe(keptText(2));
    expect(backups.kept).toBe('The CMS as it was before is kept: History, "Restore · 2 items", its Backup tab. Restoring from there undoes this.');
    expect(reloaded).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(history.runs).toHaveLength(3));

    const [restore] = history.runs;
    expect((await loadReport(t.site.id, restore.runId))?.appVersion).toBe('2.1.5');
    expect(restore).toMatchObject({ outcome: 'completed_with_errors', restore: { from: second.runId, items: 2 }, errorCount: 1 });
    expect(runTag(restore)).toBe('1 error');
    expect(history.selected).toBe(second.runId);
    await history.select(restore.runId);
    expect([history.backupTab, history.tab]).toEqual([true, 'errors']);
    expect(history.report?.errors.map((e) => [e.entity, e.operation, e.itemRef?.slug])).toEqual([['vendor', 'create', removed[0].slug]]);

    // Tried again while the disk can't take the history: restored, and in the history from what is held.
    rmSync(join(native.appData, 'reports', t.site.id), { recursive: true });
    writeFileSync(join(native.appData, 'reports', t.site.id), 'in the way');
    await backups.restore([removed[0]]);
    expect(backups.states[changeKey(removed[0])]).toEqual({ state: 'ok', text: 'Restored' });
    expect(backups.kept).toBe(keptText(1));
    expect(reloaded).toHaveBeenCalledTimes(2);
    expect(Object.keys(t.live('vendor'))).toHaveLength(removed.length * t.tags.length);
    // The history on disk was taken away with its folder: what is held is this restore alone.
    await vi.waitFor(() => expect(history.runs.map((r) => r.restore)).toEqual([{ from: second.runId, items: 1 }]));
    expect(diskWrites.trouble).not.toBeNull();
    rmSync(join(native.appData, 'reports', t.site.id));
    await diskWrites.retry();
    expect(diskWrites.trouble).toBeNull();
    const latest = history.runs[0].runId;
    const onDisk = (name: string) => JSON.parse(readFileSync(join(native.appData, 'reports', t.site.id, name), 'utf8'));
    expect(onDisk(`${latest}.json`).restore).toEqual({ from: second.runId, items: 1 });
    expect(onDisk('index.json')[0].runId).toBe(latest);
  });
});

describe('the CMS access of the site shown', () => {
  const siteSyncModel = new SiteSyncModel({ storefrontFor: () => expect.unreachable('no shop is read') });
  afterEach(() => {
    siteSyncModel.wfSite = null;
    siteSyncModel.completeSettings = false;
  });

  it("is made from the sync model's client only while it is bound to that site with its collections chosen", async () => {
    const { t, fakes } = site;
    expect(siteCmsAccess(siteSyncModel, t.site.id)).toBeNull();
    siteSyncModel.wfSite = t.webflow();
    siteSyncModel.settings = { vendor: { id: t.cols.vendor.id }, collection: { id: t.cols.collection.id }, product: { id: t.cols.product.id } };
    expect(siteCmsAccess(siteSyncModel, t.site.id)).toBeNull();
    siteSyncModel.completeSettings = true;
    expect(siteCmsAccess(siteSyncModel, 'othersite')).toBeNull();
    const cms = siteCmsAccess(siteSyncModel, t.site.id)!;
    fakes.webflow.seedItem(t.cols.vendor.id, { x: { name: 'Oak', slug: 'oak' } });
    const now = await cms.now();
    expect(now.locales.map((l) => l.tag)).toEqual(t.tags);
    expect(Object.keys(now.trees.vendor)).toEqual(t.tags.map((tag) => `${tag}/oak`));
    expect(now.schemas.product.id).toBe(t.cols.product.id);
  });
});
