// The Setup and Sync screens of the demo Webflow site, in Chromium against the fakes.
import type { Locator } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';

let harness: PageHarness;
let app: AppPage;

beforeAll(async () => {
  harness = await startPages();
  app = await openApp(harness);
  await app.page.locator('aside').getByText('Demo Webflow site').click();
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const tab = (name: string) => app.page.getByRole('tab', { name });
const visible = (locator: Locator) => locator.waitFor({ state: 'visible' });

// The tests run in order: the site starts without its collections chosen.
describe('the sync screens', () => {
  it('a site in set-up opens on the mapping form', async () => {
    await visible(app.page.getByText('Choose where each type syncs'));
    expect(await tab('Setup').getAttribute('aria-selected')).toBe('true');
    expect(await app.page.getByRole('button', { name: 'Cancel' }).count()).toBe(0);
    expect(await app.page.getByRole('button', { name: 'Save collections' }).isDisabled()).toBe(true);
  });

  it('colliding collection names disable "Create collections" and say why', async () => {
    await app.page.getByRole('button', { name: 'Create collections' }).click();
    const dialog = app.page.getByRole('dialog', { name: 'Create the collections' });
    await visible(dialog);
    await dialog.getByRole('radio', { name: /^Image URL and alt text/ }).click();
    const create = dialog.getByRole('button', { name: 'Create collections' });
    expect(await create.isEnabled()).toBe(true);
    await dialog.getByLabel('Products').fill('Collections');
    expect(await create.isDisabled()).toBe(true);
    await visible(dialog.getByText('Each type needs its own collection').first());
    expect(await dialog.getByLabel('Products').getAttribute('aria-invalid')).toBe('true');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
  });

  it('a collection without the fields says what to add, and the choices stay where they were', async () => {
    const ids = app.demo.collections as Record<string, string>;
    const products = app.page.getByLabel('Products', { exact: true });
    const before = await products.boundingBox();
    await products.selectOption(ids.vendor);
    await app.page.getByLabel('Collections', { exact: true }).selectOption(ids.collection);
    await app.page.getByLabel('Vendors', { exact: true }).selectOption(ids.product);
    await app.page.getByRole('button', { name: 'Save collections' }).click();
    await visible(app.page.getByText('Add a field named "Price" (Number).'));
    expect(await products.getAttribute('aria-invalid')).toBe('true');
    expect((await products.boundingBox())?.x).toBe(before?.x);
    await app.page.getByLabel('Vendors', { exact: true }).selectOption('');
  });

  it('saving the three collections says so and leaves set-up', async () => {
    const ids = app.demo.collections as Record<string, string>;
    await app.page.getByLabel('Products', { exact: true }).selectOption(ids.product);
    await app.page.getByLabel('Collections', { exact: true }).selectOption(ids.collection);
    await app.page.getByLabel('Vendors', { exact: true }).selectOption(ids.vendor);
    await app.page.getByRole('button', { name: 'Save collections' }).click();
    await visible(app.page.getByText('Collections saved'));
    await visible(app.page.getByRole('region', { name: 'Field settings' }));
  });

  it('a product page ending in Linen-Shirt enables "Sync it"; hello world does not', async () => {
    await tab('Sync').click();
    const field = app.page.getByLabel("The product's handle, page or admin address");
    await visible(field);
    const button = app.page.getByRole('button', { name: 'Sync it' });
    await field.fill('https://demo-store.example/products/Linen-Shirt');
    expect(await button.isEnabled()).toBe(true);
    await field.fill('hello world');
    expect(await button.isDisabled()).toBe(true);
    expect(await field.getAttribute('aria-invalid')).toBe('true');
    await visible(app.page.getByText("That isn't a handle, a product's page or its admin address."));
    await field.fill('');
  });

  it('while syncing, the live log shows at most 7 steps with no repeats, and no one-product field', async () => {
    app.fakes.webflow.latencyMs = 15;
    try {
      await app.page.getByRole('button', { name: 'Sync now' }).click();
      const log = app.page.getByRole('region', { name: 'Syncing' });
      await visible(log);
      expect(await app.page.getByLabel("The product's handle, page or admin address").count()).toBe(0);
      const seen: string[][] = [];
      while ((await log.count()) > 0 && seen.length < 40) {
        seen.push(
          await log
            .getByRole('list', { name: 'Recent steps' })
            .getByRole('listitem')
            .allTextContents()
            .catch(() => []),
        );
        await app.page.waitForTimeout(100);
      }
      expect(seen.some((steps) => steps.length > 1)).toBe(true);
      for (const steps of seen) {
        expect(steps.length).toBeLessThanOrEqual(7);
        steps.slice(1).forEach((step, i) => expect(step).not.toBe(steps[i]));
      }
    } finally {
      app.fakes.webflow.latencyMs = 0;
    }
    const last = app.page.getByRole('region', { name: 'Last sync' });
    await visible(last);
    await visible(last.getByText('Full sync', { exact: true }));
    await visible(last.getByText(/^Last full sync just now\./));
    await visible(app.page.getByRole('region', { name: 'How this site syncs' }).getByText('en · fr'));
  });

  it("after the run, each connector's count sits between its two nodes", async () => {
    const band = app.page.getByRole('region', { name: 'How this site syncs' });
    const box = async (selector: string) => {
      const found = await band.locator(selector).boundingBox();
      if (!found) throw new Error(`${selector} isn't shown`);
      return found;
    };
    const [shopify, studio, webflow] = [await box('[data-node="shopify"]'), await box('[data-node="studio"]'), await box('[data-node="webflow"]')];
    const counts = band.locator('[data-connector="count"]');
    expect(await counts.allInnerTexts()).toEqual(['24 products', '62 changes']);
    const between = [
      [shopify, studio],
      [studio, webflow],
    ] as const;
    for (const [i, [left, right]] of between.entries()) {
      const count = await counts.nth(i).boundingBox();
      expect(count).not.toBeNull();
      expect(count!.x).toBeGreaterThanOrEqual(left.x + left.width);
      expect(count!.x + count!.width).toBeLessThanOrEqual(right.x);
    }
    const whole = (await band.boundingBox())!;
    expect(webflow.x + webflow.width).toBeGreaterThan(whole.x + whole.width - 40);
  });

  it("the run's log starts every message in one column, with or without its language", async () => {
    await app.page.getByRole('button', { name: 'History' }).click();
    await app.page.getByRole('tab', { name: /^Log/ }).click();
    const records = app.page.getByRole('tabpanel').getByRole('listitem');
    await visible(records.filter({ hasText: 'Sync finished: success' }));
    const lefts = await records.evaluateAll((items) =>
      items.map((item) => [item.querySelector('.locale')?.textContent ?? '', item.querySelector('.msg')?.getBoundingClientRect().left]),
    );
    expect(new Set(lefts.map(([locale]) => locale))).toEqual(new Set(['', 'en', 'fr']));
    expect(new Set(lefts.map(([, left]) => Math.round(Number(left)))).size).toBe(1);
    await app.page.getByRole('button', { name: 'Back' }).click();
  });
});
