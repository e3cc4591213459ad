// The signed-in app on the demo account, in Chromium against the fakes.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';

let harness: PageHarness;
let app: AppPage;

beforeAll(async () => {
  harness = await startPages();
  app = await openApp(harness);
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

describe('the signed-in app', () => {
  it("lists the account's sites", async () => {
    const sidebar = app.page.locator('aside');
    await sidebar.getByText('Demo Webflow site').waitFor();
    await sidebar.getByText('Demo Astro site').waitFor();
    expect(await app.page.locator('[data-screen="app"]').count()).toBe(1);
  });
});
