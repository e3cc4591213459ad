// The Build section of a Webflow site in the whole interface, in Chromium:
// custom scripts made from the template on the raw-file fake, and the
// products plan written into the fake core's workspace.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readyStatus } from '../support/claude-status';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';
import { testSettings } from '../support/test-support';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
const trashed: string[] = [];
const SITE = 'Demo Webflow site';
const TEMPLATE = join(import.meta.dirname, '../../../testing/fakes/raw/fixtures/quenfold/custom-scripts/main');
const fixture = (path: string) => readFileSync(join(TEMPLATE, path), 'utf8');
const NEW_TYPES = '// the types, version 2\n';
const NEW_SKILL = '---\nname: quenfold-custom-script\n---\nVersion 2.\n';

function write(path: string, text: string) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

// A script made before the template changed: its kept files are as the template had them.
function oldScript(root: string, slug: string, siteId: string, skill: string) {
  const dir = join(root, SITE, slug);
  write(join(dir, 'quenfold.json'), JSON.stringify({ title: slug, site: { id: siteId, origins: [] }, port: 5190 }));
  write(join(dir, 'src/quenfold.d.ts'), fixture('template/src/quenfold.d.ts'));
  write(join(dir, '.claude/skills/quenfold-custom-script/SKILL.md'), skill);
}

const plan = () => join(app.native.workspace, SITE, 'seed/plan.json');
/** A plan entry as the file holds it: what the tests read of it, beside the fields they match. */
type PlanEntry = Record<string, unknown> & { status: string; created: { synced?: string } };
const products = () => JSON.parse(readFileSync(plan(), 'utf8')).products as PlanEntry[];

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    seed(fakes) {
      fakes.raw.publishTemplate({ types: NEW_TYPES, skill: NEW_SKILL });
    },
    prepare(native, demo) {
      const ids = demo.collections;
      write(
        join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`),
        JSON.stringify({ collection_settings: { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } } }),
      );
      oldScript(native.workspace, 'types-only', demo.webflowSiteId, NEW_SKILL);
      oldScript(native.workspace, 'both', demo.webflowSiteId, fixture('skill/SKILL.md'));
    },
    handlers: {
      ...fake.handlers,
      claude_status: () => readyStatus({ toolkit: { installed: true, version: '0.9.2', enabled: true } }),
      // As the core does: the folder leaves the workspace, so a later reading of the list no longer finds it.
      script_trash: (a) => (trashed.push(String(a.path)), rmSync(String(a.path), { recursive: true }), null),
    },
  });
  await app.page.locator('[data-site]', { hasText: SITE }).first().click();
  await app.page.getByRole('tab', { name: 'Build' }).click();
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const card = (name: string) => app.page.locator(`[data-card="${name}"]`);
// Build reads the plan each time it is shown.
async function showBuild() {
  await app.page.getByRole('tab', { name: 'Sync' }).click();
  await app.page.getByRole('tab', { name: 'Build' }).click();
}
const back = async (label: string) => app.page.locator('[data-back]', { hasText: label }).click();

describe('custom scripts', () => {
  it('creates a script, and its panel follows dist/script.js from inline to hosted', async () => {
    const scripts = card('custom-scripts');
    await scripts.getByRole('button', { name: 'New script' }).click();
    await app.page.getByPlaceholder('Its name, e.g. Checkout rules').fill('Checkout rules');
    await scripts.getByText(`~/Quenfold Studio/${SITE}/checkout-rules/`).waitFor();
    await scripts.getByRole('button', { name: 'Create script' }).click();
    await card('on-the-site').getByText('Not built yet').waitFor();
    const dir = join(app.native.workspace, SITE, 'checkout-rules');
    expect(JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).name).toBe('checkout-rules');

    write(join(dir, 'dist/script.js'), 'x'.repeat(10_000));
    await card('on-the-site').getByText('10,000 characters, so it goes inline').waitFor();
    write(join(dir, 'dist/script.js'), 'x'.repeat(10_001));
    await card('on-the-site').getByText('10,001 characters, over 10,000: host it').waitFor();
    expect(await app.page.locator('[data-policy]').innerText()).toContain(`"https://demo-webflow-site${testSettings.webflow.stagingSuffix}"`);
    await back('Scripts');
    await scripts.locator('[data-script="checkout-rules"]').getByText('10,001 chars · Hosted').waitFor();
  });

  it.each([
    ['types-only', "Quenfold's types have changed", 'Update replaces src/quenfold.d.ts with the current one.'],
    ['both', "Quenfold's types and skill have changed", "Update replaces src/quenfold.d.ts and Claude's skill with the current ones."],
  ])('the Update banner of %s', async (slug, title, text) => {
    await card('custom-scripts').locator(`[data-script="${slug}"]`).click();
    const banner = app.page.locator('[data-update-banner]');
    await banner.getByText(title).waitFor();
    expect(await banner.locator('p').innerText()).toBe(text);
    await banner.getByRole('button', { name: 'Update' }).click();
    await banner.waitFor({ state: 'detached' });
    expect(readFileSync(join(app.native.workspace, SITE, slug, 'src/quenfold.d.ts'), 'utf8')).toBe(NEW_TYPES);
    await back('Scripts');
  });

  it("Move to Trash hands the folder's absolute path to the core", async () => {
    await card('custom-scripts').locator('[data-script="both"]').click();
    await app.page.getByRole('button', { name: 'Move to Trash' }).click();
    await app.page.getByRole('dialog').getByRole('button', { name: 'Move to Trash' }).click();
    await card('custom-scripts').waitFor();
    expect(trashed).toEqual([join(app.native.workspace, SITE, 'both')]);
    // The list is read again after the move: wait for that reading, not for the machine.
    await expect.poll(() => card('custom-scripts').locator('[data-script="both"]').count()).toBe(0);
  });
});

describe('the products plan', () => {
  it('shows the cards, writes decisions into the file, and keeps markup as text', async () => {
    write(
      plan(),
      JSON.stringify({
        version: 1,
        currency: 'EUR',
        products: [
          { title: '<b>Bold</b> mug', price: 9.5, status: 'proposed', agentField: 1 },
          { title: 'Cap', price: '12.00', status: 'proposed' },
          { title: 'Tee', price: '20.00', status: 'proposed' },
        ],
      }),
    );
    await showBuild();
    await card('products').getByRole('button', { name: 'Open the plan' }).click();
    const mug = app.page.locator('[data-product="b-bold-b-mug"]');
    await mug.waitFor();
    expect(await mug.locator('[data-title]').innerText()).toBe('<b>Bold</b> mug');
    expect(await mug.locator('b').count()).toBe(0);
    await mug.getByText('€9.50').waitFor();

    await mug.getByRole('button', { name: 'Accept' }).click();
    await mug.locator('[data-status]', { hasText: 'Accepted' }).waitFor();
    expect(products()[0]).toMatchObject({ status: 'accepted', price: 9.5, agentField: 1 });

    const cap = app.page.locator('[data-product="cap"]');
    await cap.getByRole('button', { name: 'Ask for a change' }).click();
    await cap.getByPlaceholder('What should change? A price, the name, a variant…').fill('A blue one');
    await cap.getByRole('button', { name: 'Ask for it' }).click();
    await cap.getByText('Asked A blue one').waitFor();
    expect(products()[1]).toMatchObject({ status: 'change', note: 'A blue one' });

    await app.page.getByRole('button', { name: 'Accept all 1' }).click();
    await app.page.locator('[data-product="tee"] [data-status]', { hasText: 'Accepted' }).waitFor();
    expect(products().map((p) => p.status)).toEqual(['accepted', 'change', 'accepted']);
    await back('Build');
  });

  it('a successful sync marks the active products synced', async () => {
    write(
      plan(),
      JSON.stringify({
        products: [
          { title: 'Made', status: 'created', created: { id: 'gid://shopify/Product/1', active: true } },
          { title: 'Draft', status: 'created', created: { id: 'gid://shopify/Product/2' } },
        ],
      }),
    );
    await showBuild();
    await card('products').getByRole('button', { name: 'Open the plan' }).click();
    await app.page.getByText("Drafts aren't on the site: make them active on Quenfold's channel, then sync.").waitFor();
    await app.page.locator('[data-plan-view]').getByRole('button', { name: 'Sync now' }).click();
    await expect.poll(() => products()[0].created.synced ?? null).not.toBeNull();
    expect(products()[1].created.synced).toBeUndefined();
  });
});
