// Auto-sync's runs where the merchant looks, and Sync now beside it, in
// Chromium against the fakes: no tray here, so the window stays while
// auto-sync runs.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';

let harness: PageHarness;
let app: AppPage;

function writeJson(path: string, value: unknown) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

beforeAll(async () => {
  harness = await startPages();
  app = await openApp(harness, {
    // The demo site with its collections chosen, synced in full a day ago.
    prepare(native, demo) {
      const ids = demo.collections as Record<string, string>;
      const collection_settings = Object.fromEntries(['product', 'collection', 'vendor'].map((k) => [k, { id: ids[k] }]));
      writeJson(join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`), { collection_settings });
      const startedAt = new Date(Date.now() - 26 * 3600_000).toISOString();
      writeJson(join(native.appData, 'reports', demo.webflowSiteId, 'index.json'), [
        {
          runId: 'run-old',
          siteId: demo.webflowSiteId,
          startedAt,
          durationMs: 1100,
          outcome: 'success',
          mode: 'full',
          trigger: 'manual',
          errorCount: 0,
        },
      ]);
    },
    handlers: {
      'plugin:tray|new': () => {
        throw 'no system tray is available (no StatusNotifierWatcher answers)';
      },
    },
  });
  await app.page.locator(`[data-site-header="${app.demo.webflowSiteId}"]`).waitFor();
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const index = () => {
  try {
    return JSON.parse(readFileSync(join(app.native.appData, 'reports', app.demo.webflowSiteId, 'index.json'), 'utf8')) as {
      mode: string;
      trigger: string;
    }[];
  } catch {
    return [];
  }
};
const runs = () => index().map((r) => `${r.trigger} ${r.mode}`);
const rowLine = () => app.page.locator(`[data-site="${app.demo.webflowSiteId}"] [data-line]`).innerText();
const lastSync = () => app.page.getByRole('region', { name: 'Last sync' }).locator('.summary').innerText();
const header = () => app.page.locator('[data-site-header]');

// In order, on one page: auto-sync starts, runs once, and stays on.
describe('auto-sync and Sync now', () => {
  it("shows an auto run on the site's row and on its Sync page", async () => {
    await expect.poll(rowLine).toBe('Auto · Synced yesterday');
    await app.page.getByRole('button', { name: 'Start in the tray' }).click();
    await app.page.getByText('Auto-sync is running · this desktop shows no tray icons').waitFor();
    await expect.poll(() => runs()[0]).toMatch(/^auto /);
    await expect.poll(rowLine).toBe('Auto · Synced just now');
    await expect.poll(lastSync).toMatch(/^just now\s+Auto-sync/);
  });

  it('offers Sync now in the header while auto-sync is on, and it runs a full sync', async () => {
    const button = header().getByRole('button', { name: 'Sync now' });
    expect(await button.isEnabled()).toBe(true);
    expect(await button.getAttribute('title')).toBe('Sync now');
    const before = index().length;
    await button.click();
    await expect.poll(() => index().length).toBe(before + 1);
    expect(runs()[0]).toBe('manual full');
    await expect.poll(lastSync).toMatch(/^just now\s+Full sync/);
  });

  it('offers Sync now in the palette while auto-sync is on, and it runs a full sync', async () => {
    await header().getByRole('button', { name: 'Sync now' }).and(app.page.locator(':enabled')).waitFor();
    const before = index().length;
    await app.page.keyboard.press('Control+k');
    const palette = app.page.getByRole('dialog', { name: 'Commands' });
    await palette.getByRole('textbox', { name: 'Command' }).fill('sync now');
    expect(await palette.locator('[role="option"][aria-selected="true"] .label').innerText()).toBe('Sync now');
    await app.page.keyboard.press('Enter');
    await expect.poll(() => index().length).toBe(before + 1);
    expect(runs()[0]).toBe('manual full');
    expect(await app.page.getByText('Auto-sync is running · this desktop shows no tray icons').count()).toBe(1);
  });

  it("keeps the running sync on the sidebar while What's new covers the site", async () => {
    const sites = app.page.getByRole('navigation', { name: 'Sites' });
    const row = sites.locator(`[data-site="${app.demo.webflowSiteId}"]`);
    await header().getByRole('button', { name: 'Sync now' }).and(app.page.locator(':enabled')).waitFor();
    // Each Webflow answer slowed while the sidebar is looked at: the run outlasts the looks.
    app.fakes.webflow.latencyMs = 2000;
    try {
      await header().getByRole('button', { name: 'Sync now' }).click();
      await app.page.locator('[data-panel="account"]').getByRole('button', { name: 'v2.1.5' }).click();
      await app.page.getByRole('region', { name: "What's new" }).waitFor();
      expect(await rowLine()).toBe('Syncing…');
      expect(await row.isEnabled()).toBe(true);
      expect(await row.getAttribute('aria-current')).toBeNull();
      expect(await sites.locator('[data-site="astrodemo1"]').getAttribute('title')).toBe('Wait for the sync to finish');
    } finally {
      app.fakes.webflow.latencyMs = 0;
    }
    await expect.poll(rowLine).toBe('Auto · Synced just now');
  });
});
