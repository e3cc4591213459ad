// The application frame on an account with sites in every status the list
// tells apart, in Chromium against the fakes.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';

let harness: PageHarness;

beforeAll(async () => {
  harness = await startPages();
});
afterAll(async () => {
  await harness?.close();
});

const DAY_AGO = () => new Date(Date.now() - 26 * 3600_000).toISOString();
const settings = (ids: Record<string, string>) => ({
  collection_settings: { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } },
});

interface Extra {
  id: string;
  name: string;
  platform?: number;
  /** Leave the Storefront token out. */
  noShop?: boolean;
  /** The maker's service hands over no Webflow token. */
  noToken?: boolean;
  /** The site's Webflow store and report index, as earlier runs left them. */
  store?: Record<string, unknown>;
  last?: { outcome: string; startedAt: string };
}

// Sites added to the demo account, in list order after its two.
const EXTRA: Extra[] = [
  { id: 'wfauto1', name: 'Auto site', last: { outcome: 'success', startedAt: '' } },
  { id: 'wffailed1', name: 'Failed site', store: { isAutoSyncEnabled: false }, last: { outcome: 'failed', startedAt: '' } },
  { id: 'wfnoshop1', name: 'Shopless site', noShop: true },
  { id: 'wfnotoken1', name: 'Tokenless site', noToken: true },
  { id: 'future1', name: 'Future site', platform: 2 },
];

/** What these tests use of the demo seed: its site records and its collections. */
interface Demo {
  siteRecords: string[];
  collections: Record<string, string>;
}

function seed(fakes: AppPage['fakes'], demo: Demo) {
  const shop = fakes.storefront.shop('quenfold');
  const ids: string[] = [];
  for (const extra of EXTRA) {
    const token = `token-${extra.id}`;
    fakes.webflow.addToken(token);
    fakes.webflow.addSite({ id: extra.id, displayName: extra.name, shortName: extra.id });
    if (!extra.noToken && extra.platform === undefined) fakes.maker.siteTokens[extra.id] = token;
    const fields: Record<string, string | number> = {
      project_id: extra.id,
      name: extra.name,
      shopify_domain: 'demo-store',
      platform: extra.platform ?? 0,
    };
    if (!extra.noShop) fields.shopify_token = 'demo0000000000000000000000000000';
    ids.push(
      shop.addMetaobject({
        type: 'site',
        fields: Object.entries(fields).map(([key, value]) => ({
          key,
          type: typeof value === 'number' ? 'number_integer' : 'single_line_text_field',
          value: String(value),
        })),
      }),
    );
  }
  fakes.account.customer.sites = [...demo.siteRecords, ...ids];
}

function writeJson(path: string, value: unknown) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

function prepare(native: AppPage['native'], demo: Demo) {
  for (const extra of EXTRA) {
    if (extra.platform !== undefined || extra.noShop || extra.noToken) continue;
    writeJson(join(native.appData, 'stores/webflow', `${extra.id}.json`), { ...settings(demo.collections), ...extra.store });
    if (extra.last) {
      const entry = {
        runId: `run-${extra.id}`,
        siteId: extra.id,
        durationMs: 4200,
        mode: 'full',
        trigger: 'manual',
        errorCount: 0,
        ...extra.last,
        startedAt: DAY_AGO(),
      };
      writeJson(join(native.appData, 'reports', extra.id, 'index.json'), [entry]);
    }
  }
}

const row = (page: Page, id: string) => page.getByRole('navigation', { name: 'Sites' }).locator(`[data-site="${id}"]`);
const lineOf = (page: Page, id: string) =>
  row(page, id).evaluate((button) => ({
    square: button.querySelector('[data-square]')?.getAttribute('data-square'),
    platform: button.querySelector('[data-platform]')?.getAttribute('aria-label') ?? null,
    text: (button.querySelector('[data-line]') as HTMLElement).innerText,
  }));

describe('the frame on an account with sites in every status', () => {
  let app: AppPage;
  const opened: string[] = [];
  beforeAll(async () => {
    app = await openApp(harness, {
      seed,
      prepare,
      handlers: {
        'plugin:opener|open_url': (a) => {
          opened.push(String(a.url));
          return null;
        },
        open_chat: () => {
          throw 'The chat window could not be built';
        },
        'plugin:tray|new': () => {
          throw 'no system tray is available (no StatusNotifierWatcher answers): GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown';
        },
      },
    });
    await app.page.locator('[data-site="future1"]').waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('lists every site in record order with its square, platform and line', async () => {
    const { page, demo } = app;
    expect(
      await page
        .getByRole('navigation', { name: 'Sites' })
        .locator('[data-site]')
        .evaluateAll((rows) => rows.map((r) => r.getAttribute('data-site'))),
    ).toEqual([demo.webflowSiteId, 'astrodemo1', ...EXTRA.map((e) => e.id)]);
    expect(await page.locator('aside h2 [data-count]').innerText()).toBe('7');
    const lines: [string, { square: string; platform: string | null; text: string }][] = [
      [demo.webflowSiteId, { square: 'setup', platform: 'Webflow site', text: 'Choose collections' }],
      ['astrodemo1', { square: 'neutral', platform: 'Astro site', text: 'Ready' }],
      ['wfauto1', { square: 'on', platform: 'Webflow site', text: 'Auto · Synced yesterday' }],
      ['wffailed1', { square: 'bad', platform: 'Webflow site', text: 'Last sync failed' }],
      ['wfnoshop1', { square: 'bad', platform: 'Webflow site', text: 'No Shopify store' }],
      ['wfnotoken1', { square: 'bad', platform: 'Webflow site', text: 'Reconnect Webflow' }],
      ['future1', { square: 'neutral', platform: null, text: 'Update Studio' }],
    ];
    for (const [id, line] of lines) expect([id, await lineOf(page, id)]).toEqual([id, line]);
    expect(await row(page, demo.webflowSiteId).getAttribute('aria-current')).toBe('true');
    expect(await page.locator('[aria-current="true"]').count()).toBe(1);
  });

  it('shows the auto-sync panel for the one ready site, and without a tray runs it with the window open', async () => {
    const { page } = app;
    const panel = page.locator('[data-panel="auto-sync"]');
    expect(await panel.getByRole('heading').innerText()).toBe('Auto-sync');
    expect(await panel.locator('[data-count]').innerText()).toBe('1 site · every 5 min');
    const start = panel.getByRole('button', { name: 'Start in the tray' });
    expect(await start.isEnabled()).toBe(true);
    await start.click();
    await panel.getByText('Auto-sync is running · this desktop shows no tray icons').waitFor();
    expect(await page.locator('body').innerText()).not.toContain('DBus');
    await panel.getByRole('button', { name: 'Stop auto-sync' }).click();
    await start.waitFor();
  });

  it('turns notifications off, which disables and dims the failures-only switch, and stores both', async () => {
    const { page, native } = app;
    const notify = page.getByRole('switch', { name: 'Notify me' });
    const failures = page.getByRole('switch', { name: 'Only when a run fails' });
    expect([await notify.getAttribute('aria-checked'), await failures.getAttribute('aria-checked'), await failures.isEnabled()]).toEqual([
      'true',
      'false',
      true,
    ]);
    await failures.click();
    await notify.click();
    expect([await notify.getAttribute('aria-checked'), await failures.getAttribute('aria-checked'), await failures.isEnabled()]).toEqual([
      'false',
      'true',
      false,
    ]);
    const dim = await failures.evaluate((s) => getComputedStyle(s.closest('label')!).opacity);
    expect(Number(dim)).toBeLessThan(1);
    const studio = join(native.appData, 'stores/studio.json');
    await expect.poll(() => JSON.parse(readFileSync(studio, 'utf8')).notify).toEqual({ on: false, failuresOnly: true });
    await notify.click();
    expect(await failures.isEnabled()).toBe(true);
  });

  it('shows the account footer: the name, the chat with its failure, the version and the two links', async () => {
    const { page } = app;
    const footer = page.locator('[data-panel="account"]');
    expect(await footer.locator('[data-customer]').innerText()).toBe('Ada Merchant');
    expect(await footer.locator('[data-version]').innerText()).toBe('v2.1.5');
    expect(await footer.getByRole('button', { name: 'Sign out' }).isEnabled()).toBe(true);
    await footer.getByRole('button', { name: 'Chat with Quenfold' }).click();
    const notice = page.locator('[data-sonner-toast]').filter({ hasText: "Couldn't open the chat" });
    await notice.waitFor();
    expect(await notice.innerText()).toContain('The chat window could not be built');
    const test = JSON.parse(readFileSync(join(import.meta.dirname, '../../../testing/settings.json'), 'utf8'));
    await footer.getByRole('button', { name: 'Dashboard' }).click();
    await footer.getByRole('button', { name: 'Docs' }).click();
    await expect.poll(() => opened.slice(-2)).toEqual([test.maker.dashboard, test.maker.docs]);
  });

  it('shows an Astro site with its own sections and no sync buttons, and a site Studio does not know without sections', async () => {
    const { page } = app;
    await row(page, 'astrodemo1').click();
    const header = page.locator('[data-site-header="astrodemo1"]');
    await header.waitFor();
    const tabs = header.getByRole('tablist', { name: 'Site sections' }).getByRole('tab');
    expect(await tabs.allInnerTexts()).toEqual(['Build', 'Iterate', 'Check', 'Deploy']);
    expect(await header.getByRole('tab', { selected: true }).innerText()).toBe('Build');
    expect(await header.locator('[data-platform]').getAttribute('title')).toBe('Astro site');
    expect(await header.getByRole('button', { name: /Sync now|History/ }).count()).toBe(0);
    await header.getByRole('tab', { name: 'Check' }).click();
    expect(await page.getByRole('tabpanel', { name: 'Check' }).getByRole('heading').innerText()).toBe('Site audit');

    await row(page, 'future1').click();
    const future = page.locator('[data-site-header="future1"]');
    await future.waitFor();
    expect([await future.getByRole('tablist').count(), await future.locator('[data-platform]').count()]).toEqual([0, 0]);
  });

  it('offers History and Sync now for a ready Webflow site, and History replaces the panel until Back', async () => {
    const { page } = app;
    await row(page, 'wffailed1').click();
    const header = page.locator('[data-site-header="wffailed1"]');
    await header.waitFor();
    await header.getByRole('tab', { name: 'Sync' }).click();
    const syncNow = header.getByRole('button', { name: 'Sync now' });
    expect([await syncNow.isEnabled(), await syncNow.getAttribute('title')]).toEqual([true, 'Sync now']);
    const band = await page.getByRole('region', { name: 'How this site syncs' }).boundingBox();
    await header.getByRole('button', { name: 'History' }).click();
    await header.getByRole('button', { name: 'Back' }).waitFor();
    expect(await page.getByRole('tabpanel').count()).toBe(0);
    // The history keeps the margins of the panel it replaces.
    const history = await page.locator('[data-panel="history"] > *').first().boundingBox();
    expect(band && history).toBeTruthy();
    expect([history!.x, history!.x + history!.width]).toEqual([band!.x, band!.x + band!.width]);
    // It fills the window's height, so its runs and its detail scroll inside it and the header stays.
    const viewport = page.viewportSize()!;
    expect(Math.round(history!.y + history!.height)).toBe(viewport.height - 20);
    await header.getByRole('button', { name: 'Back' }).click();
    await page.getByRole('tabpanel', { name: 'Sync' }).waitFor();
  });
});

describe('the frame on the demo account', () => {
  let app: AppPage;
  beforeAll(async () => {
    app = await openApp(harness);
    await app.page.locator('[data-site="astrodemo1"]').waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('has no site for auto-sync, so "Start in the tray" is disabled', async () => {
    const panel = app.page.locator('[data-panel="auto-sync"]');
    expect(await panel.locator('[data-count]').innerText()).toBe('No sites on');
    expect(await panel.getByRole('button', { name: 'Start in the tray' }).isEnabled()).toBe(false);
  });
});

describe('the frame during a sync', () => {
  let app: AppPage;
  beforeAll(async () => {
    // The demo Webflow site with its collections chosen, so it can sync.
    app = await openApp(harness, {
      prepare: (native, demo) => writeJson(join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`), settings(demo.collections)),
    });
    await app.page.getByRole('button', { name: 'Sync now' }).waitFor();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('holds the other sites, sign-out, History and the tray start until the sync ends', async () => {
    const { page, fakes, demo } = app;
    const panel = page.locator('[data-panel="auto-sync"]');
    const start = panel.getByRole('button', { name: 'Start in the tray' });
    expect([await panel.locator('[data-count]').innerText(), await start.isEnabled()]).toEqual(['1 site · every 5 min', true]);
    // Shopify never answers, so the sync stays on.
    fakes.storefront.addFault({ hang: true, times: 1000 });
    await page.getByRole('button', { name: 'Sync now' }).click();
    const header = page.locator(`[data-site-header="${demo.webflowSiteId}"]`);
    const syncing = header.getByRole('button', { name: 'Syncing…' });
    await syncing.waitFor();
    expect([await syncing.isEnabled(), await syncing.getAttribute('title')]).toEqual([false, 'Syncing']);
    expect(await header.getByRole('button', { name: 'History' }).isEnabled()).toBe(false);
    expect(await lineOf(page, demo.webflowSiteId)).toEqual({ square: 'on', platform: 'Webflow site', text: 'Syncing…' });
    const astro = row(page, 'astrodemo1');
    expect([await astro.isEnabled(), await astro.getAttribute('title')]).toEqual([false, 'Wait for the sync to finish']);
    expect(await row(page, demo.webflowSiteId).isEnabled()).toBe(true);
    await astro.dispatchEvent('click');
    expect(await row(page, demo.webflowSiteId).getAttribute('aria-current')).toBe('true');
    expect(await page.getByRole('button', { name: 'Sign out' }).isEnabled()).toBe(false);
    expect(await start.isEnabled()).toBe(false);
  });
});

describe('the frame on an account without sites', () => {
  let app: AppPage;
  beforeAll(async () => {
    app = await openApp(harness, { demo: false });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('shows no count and the empty state under the strip', async () => {
    const { page } = app;
    await page.getByText('No sites on this account yet.').waitFor();
    expect(await page.locator('aside h2').innerText()).toBe('Sites');
    expect(await page.locator('[data-screen="app"] header[data-drag-region]').getByRole('button', { name: 'Quit Quenfold Studio' }).count()).toBe(1);
    expect(await page.getByRole('button', { name: 'Open the dashboard' }).count()).toBe(1);
  });
});
