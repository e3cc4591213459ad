// The Iterate section with a review open: the whole interface in Chromium,
// the review core driving a second, headless Chromium that trusts the test
// CA, on the demo Webflow site published to a custom domain on this computer
// (the Webflow fake's published pages).
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { readyStatus } from '../support/claude-status';
import { pngSize } from '../support/png';
import { clickPage, startReviewCore, until, writeNoteByHand, type ReviewCore } from '../support/review-core';
import { testKeys } from '../support/test-support';

let harness: PageHarness;
let app: AppPage;
let core: ReviewCore;
let local = '';
const SITE = 'Demo Webflow site';
const WORDS = 'The first button should be orange.';

beforeAll(async () => {
  [harness, core] = await Promise.all([startPages(), startReviewCore({ trustKeys: testKeys() })]);
  app = await openApp(harness, {
    seed(fakes, demo) {
      local = `localhost:${fakes.pages.port}`;
      fakes.webflow.addCustomDomain(demo.webflowSiteId, local, { published: true });
      fakes.webflow.publishGapMs = 0;
    },
    handlers: { ...core.handlers, claude_status: () => readyStatus() },
  });
});
afterAll(async () => {
  await app?.close();
  await core?.close();
  await harness?.close();
});

const page = () => app.page;
const panel = () => page().locator('[data-panel="iterate"]');
const card = () => panel().locator('[data-note]');
const state = () => panel().locator('[data-browser-state]');
const noteFolder = () => {
  const notes = join(app.native.workspace, SITE, 'notes');
  return join(
    notes,
    readdirSync(notes).find((name) => /^\d{4}-\d{2}-\d{2}$/.test(name))!,
  );
};
const noteFile = () =>
  join(
    noteFolder(),
    readdirSync(noteFolder()).find((name) => name.endsWith('.json'))!,
  );

async function openIterate(site: string): Promise<void> {
  await page().locator('[data-site]', { hasText: site }).first().click();
  await page().getByRole('tab', { name: 'Iterate' }).click();
  await panel().waitFor();
}

describe('a review in the Iterate section', () => {
  it('opens the site at its local domain, and a note saved in the overlay shows with its screenshot', async () => {
    await openIterate(SITE);
    await panel().getByLabel('Address').selectOption({ label: local });
    await panel().getByRole('button', { name: 'Open the site' }).click();
    await until(() => core.overlayContext(), 'the overlay in the review page');
    expect(core.page().url()).toBe(`https://${local}/`);
    await state().getByText('/', { exact: true }).waitFor();

    await writeNoteByHand(core, clickPage(core, '.add-to-cart'), WORDS);
    await panel().getByText(WORDS).first().waitFor();
    const shot = card().getByRole('img', { name: 'Picked' });
    await shot.waitFor();
    await expect.poll(() => shot.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
    const saved = JSON.parse(readFileSync(noteFile(), 'utf8'));
    expect(saved).toMatchObject({ note: WORDS, url: `https://${local}/`, element: { tag: 'button' } });
    expect(pngSize(readFileSync(join(noteFolder(), saved.screenshots.element))).width).toBeGreaterThan(0);
  });

  it("says whose review is open on another site's Iterate, and offers to open this one", async () => {
    await openIterate('Demo Astro site');
    await state().getByText(`Reviewing ${SITE}`).waitFor();
    await panel().getByRole('button', { name: 'Open the site' }).waitFor();
    await openIterate(SITE);
    await panel().getByRole('button', { name: 'Show the window' }).waitFor();
  });

  it('publishes a fix to the local domain once, then looks at it again with an "after" screenshot', async () => {
    const file = noteFile();
    const note = JSON.parse(readFileSync(file, 'utf8'));
    const answer = { at: new Date(Date.now() + 1000).toISOString(), by: 'claude', text: 'Made the button orange.', cause: 'site', confidence: 0.9 };
    writeFileSync(file, JSON.stringify({ ...note, status: 'resolved', resolution: answer }, null, 2));
    await panel().getByText("1 fix isn't live yet.").waitFor();
    // The address is chosen again on coming back to the site.
    await panel().getByLabel('Address').selectOption({ label: local });
    const publishes = () => app.fakes.webflow.count('POST /v2/sites/:site/publish');
    const before = publishes();
    await panel()
      .getByRole('button', { name: `Publish to ${local}` })
      .click();
    await panel()
      .getByText(`Everything changed in Webflow since the last publish goes live on ${local}, the site people visit, not only Claude's fixes.`)
      .waitFor();
    await panel().getByRole('button', { name: 'Publish', exact: true }).click();
    await page().getByText(`Published to ${local}`).waitFor();
    await page().getByText('Looked at the fix again').waitFor();
    expect(publishes() - before).toBe(1);
    const site = app.fakes.webflow.sites.get(app.demo.webflowSiteId);
    expect(site.customDomains.find((d: { url: string }) => d.url === local).lastPublished).not.toBe(note.publishedAt);

    const after = JSON.parse(readFileSync(file, 'utf8'));
    expect(after.after).toMatchObject({ found: true });
    expect(pngSize(readFileSync(join(noteFolder(), after.screenshots.after))).width).toBeGreaterThan(0);
    await panel()
      .getByRole('tab', { name: /To review/ })
      .click();
    await panel()
      .getByRole('button', { name: new RegExp(WORDS) })
      .first()
      .click();
    await card().getByRole('img', { name: 'Looked at again' }).waitFor();
    await card()
      .getByText(/^Looked at again · /)
      .waitFor();
  });
});
