// The Build section's layout and the Check section in the whole interface, in
// Chromium: the loader read from Webflow's published pages fake, the agent's
// jobs on the fake core's recording terminals.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readyStatus } from '../support/claude-status';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { fakeTerminals, type FakeTerminal, type FakeTerminals } from '../support/fake-terminals';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
const opened: string[] = [];
const SITE = 'Demo Webflow site';
const ASTRO = 'Demo Astro site';
const OLD = 'https://cdn.quenfold.localhost/assets/quenfold.js';

function write(path: string, text: string) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    seed(fakes, demo) {
      fakes.pages.setScripts(fakes.webflow.sites.get(demo.webflowSiteId).shortName, [`${OLD}?shop=demo-store`, OLD]);
    },
    prepare(native, demo) {
      const ids = demo.collections;
      write(
        join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`),
        JSON.stringify({ collection_settings: { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } } }),
      );
    },
    handlers: {
      ...fake.handlers,
      claude_status: () => readyStatus(),
      'plugin:opener|open_url': (a) => (opened.push(String(a.url)), null),
    },
  });
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const card = (name: string) => app.page.locator(`[data-card="${name}"]`);
const cards = (page: Page) => page.locator('[role="tabpanel"] [data-card]').evaluateAll((all) => all.map((c) => c.getAttribute('data-card')));
const tab = (name: string) => app.page.locator('[data-site-header]').getByRole('tab', { name });
const choose = (name: string) => app.page.getByRole('navigation', { name: 'Sites' }).locator('[data-site]', { hasText: name }).first().click();

async function show(site: string, section: string) {
  await choose(site);
  await tab(section).click();
  await expect.poll(() => tab(section).getAttribute('aria-selected')).toBe('true');
}

/** The opening prompt of a terminal started with one, read from its prompt file. */
function openingOf(terminal: FakeTerminal): string {
  const file = /"\$\(cat '?([^')]+)'?\)"/.exec(terminal.run ?? '')?.[1];
  if (!file) throw new Error(`no opening prompt in ${terminal.run}`);
  return readFileSync(join(terminal.cwd ?? '', file), 'utf8');
}

describe('the Build section', () => {
  it('of a Webflow site: scripts, components, Figma, products', async () => {
    await show(SITE, 'Build');
    await card('products').waitFor();
    expect(await cards(app.page)).toEqual(['custom-scripts', 'components', 'figma', 'products']);
    expect(await card('components').innerText()).toContain('open the Apps panel in the Designer and choose Quenfold.');
  });

  it('keeps the design buttons off until the link is a Figma design', async () => {
    const figma = card('figma');
    const field = figma.getByLabel('The Figma design');
    const buttons = [figma.getByRole('button', { name: 'Annotate with Claude' }), figma.getByRole('button', { name: 'Build in Webflow' })];
    for (const [link, enabled] of [
      ['https://www.figma.com/files/team/1234567/Shop', false],
      ['https://www.figma.com/design', false],
      ['http://www.figma.com/design/AbC123/Shop', false],
      ['https://figma.example/design/AbC123/Shop', false],
      ['https://www.figma.com/design/AbC123/Shop?node-id=1-2', true],
    ] as const) {
      await field.fill(link);
      for (const button of buttons) expect(await button.isEnabled(), link).toBe(enabled);
    }
  });

  it('builds a design in Webflow: the Designer first, then the agent with the link, which the field keeps', async () => {
    const link = 'https://www.figma.com/design/AbC123/Shop?node-id=1-2';
    await card('figma').getByRole('button', { name: 'Build in Webflow' }).click();
    await expect.poll(() => fake.open().length).toBe(1);
    const agent = fake.open()[0];
    expect(opened).toEqual(['https://127.0.0.1:47414/designer/demo-webflow-site']);
    expect(openingOf(agent)).toBe(
      `Build this annotated Figma design in my Webflow site, ${SITE} (site id ${app.demo.webflowSiteId}), with the figma-to-webflow-quenfold skill: ${link}. I'm opening the site in the Webflow Designer.`,
    );
    await card('figma').getByText('Claude is on it, in the terminal: Webflow build').waitFor();
    agent.exit();
    await expect.poll(() => fake.open().length).toBe(0);
    await show(ASTRO, 'Build');
    await show(SITE, 'Build');
    await expect.poll(() => card('figma').getByLabel('The Figma design').inputValue()).toBe(link);
  });

  it('of an Astro site: the project, then with it its history and Figma, then products', async () => {
    await show(ASTRO, 'Build');
    await card('astro-project').getByText('Not created yet').waitFor();
    expect(await cards(app.page)).toEqual(['astro-project', 'products']);
    write(join(app.native.workspace, ASTRO, 'astro/quenfold.config.mjs'), 'export const scaffoldVersion = 8;\n');
    await show(SITE, 'Build');
    await show(ASTRO, 'Build');
    // The history panel follows once git has been asked.
    await expect.poll(() => cards(app.page)).toEqual(['astro-project', 'history', 'figma', 'products']);
  });
});

describe('the Check section', () => {
  it('of a Webflow site reads the fields back and finds Quenfold 1.x once on the published home page', async () => {
    await show(SITE, 'Check');
    await card('audit').waitFor();
    expect(await cards(app.page)).toEqual(['collections', 'loader', 'audit']);
    const loader = card('loader');
    await loader.getByText('Quenfold 1.x.', { exact: false }).waitFor();
    expect(await loader.locator('[data-scripts]').innerText()).toBe(OLD);
    await expect.poll(() => card('collections').innerText()).not.toContain('Reading the fields back');
    expect(await card('collections').locator('p').innerText()).toMatch(/^\d+ field settings still to finish in the Designer\.$/);
  });

  it('asks the site agent to set up the loader: opened with the prompt, then told through a hand-off file', async () => {
    const loader = card('loader');
    await loader.getByRole('button', { name: 'Ask Claude to set it up' }).click();
    await expect.poll(() => fake.open().length).toBe(1);
    const agent = fake.open()[0];
    expect(agent.cwd).toBe(join(app.native.workspace, SITE));
    expect(openingOf(agent)).toBe(
      `My Webflow site, ${SITE}, still loads Quenfold 1.x (${OLD}), and it's built for Quenfold 2.0. Set up 2.0's loader in the site's custom code through the webflow MCP, as Quenfold's skills say, with the options its collections need (CLAUDE.md lists them). Tell me what you'll change before changing it, and don't publish.`,
    );
    expect(readFileSync(join(agent.cwd ?? '', 'CLAUDE.md'), 'utf8')).toContain(SITE);

    await loader.getByRole('button', { name: 'Ask Claude to set it up' }).click();
    await expect.poll(() => agent.writes.length).toBe(1);
    const line = /^Read (\.quenfold\/prompts\/handoff-[0-9a-z-]+\.md) and do what it asks\.\r?$/.exec(agent.writes[0]);
    expect(line, agent.writes[0]).not.toBeNull();
    expect(readFileSync(join(agent.cwd ?? '', line![1]), 'utf8')).toContain('still loads Quenfold 1.x');
    expect(fake.open()).toHaveLength(1);
    agent.exit();
    await expect.poll(() => fake.open().length).toBe(0);
  });

  it('sees 2.0 once the page loads its loader, on "Check again"', async () => {
    app.fakes.pages.setScripts('demo-webflow-site', ['https://cdn.quenfold.localhost/assets/v2/loader.js']);
    const loader = card('loader');
    await loader.getByRole('button', { name: 'Check again' }).click();
    await loader.getByText('Quenfold 2.0, the version Studio and its skills build for.').waitFor();
    expect(await loader.getByRole('button', { name: 'Ask Claude to set it up' }).count()).toBe(0);
    await card('collections').getByRole('button', { name: 'Open Setup' }).click();
    await expect.poll(() => tab('Setup').getAttribute('aria-selected')).toBe('true');
  });

  it('of an unpublished site has nothing to read and no "Check again"', async () => {
    const site = app.fakes.webflow.sites.get(app.demo.webflowSiteId);
    const published = site.lastPublished;
    site.lastPublished = null;
    try {
      await show(ASTRO, 'Check');
      await show(SITE, 'Check');
      const loader = card('loader');
      await loader.getByText("The site isn't published yet: nothing to read.").waitFor();
      expect(await loader.getByRole('button').count()).toBe(0);
    } finally {
      site.lastPublished = published;
    }
  });

  it('of an Astro site has only the audit; the palette hands the audit to the agent from any section', async () => {
    await show(ASTRO, 'Check');
    await card('audit').waitFor();
    expect(await cards(app.page)).toEqual(['audit']);
    await tab('Build').click();
    await app.page.keyboard.press('Control+k');
    const palette = app.page.getByRole('dialog', { name: 'Commands' });
    await palette.getByRole('textbox', { name: 'Command' }).fill('audit');
    await app.page.keyboard.press('Enter');
    await expect.poll(() => tab('Check').getAttribute('aria-selected')).toBe('true');
    await expect.poll(() => fake.open().length).toBe(1);
    const audit = fake.open()[0];
    expect(audit.cwd).toBe(join(app.native.workspace, ASTRO));
    expect(openingOf(audit)).toMatch(
      /^Audit my Astro site, Demo Astro site, with the quenfold-site-audit skill\. .* Save the report in this folder as audit-\d{4}-\d\d-\d\d-\d{4}\.md\.$/,
    );
    await card('audit').getByRole('button', { name: 'Show the audit' }).waitFor();
    await card('audit').getByText('Claude is auditing the site, in the terminal.').waitFor();
    audit.exit();
    await card('audit').getByRole('button', { name: 'Audit with Claude' }).waitFor();
  });
});
