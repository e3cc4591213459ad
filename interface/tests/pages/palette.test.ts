// The command palette and the "What's new" page in the whole interface, in
// Chromium against the fakes; terminals on the fake core's recording double.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openApp, pageHook, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
const opened: string[] = [];
const SITE = 'Demo Webflow site';
const ASTRO = 'Demo Astro site';

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    handlers: {
      ...fake.handlers,
      'plugin:opener|open_path': (a) => {
        opened.push(String(a.path));
        return null;
      },
    },
  });
  await app.page.locator(`[data-site-header]`).waitFor();
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const palette = () => app.page.getByRole('dialog', { name: 'Commands' });
const options = () => palette().getByRole('listbox', { name: 'Commands' }).getByRole('option');
const selectedLabel = () => palette().locator('[role="option"][aria-selected="true"] .label').innerText();
const tab = (name: string) => app.page.locator('[data-site-header]').getByRole('tab', { name });
const siteRow = (page: Page, name: string) => page.getByRole('navigation', { name: 'Sites' }).locator('[data-site]', { hasText: name });
const hook = (script: string, arg?: unknown) => pageHook(app.page, script, arg);

async function openPalette() {
  await app.page.keyboard.press('Control+k');
  await palette().waitFor();
}

async function runFromPalette(query: string) {
  await openPalette();
  await palette().getByRole('textbox', { name: 'Command' }).fill(query);
  await app.page.keyboard.press('Enter');
  await palette().waitFor({ state: 'detached' });
}

async function openTerminal(kind: string) {
  return (await hook(`t.terminals.open({ path: arg.owner, title: arg.owner }, arg.cwd, arg.kind, false, {}).then((s) => s && s.id)`, {
    owner: SITE,
    cwd: join(app.native.workspace, SITE),
    kind,
  })) as string;
}

async function closeTerminals() {
  await hook('t.terminals.sessions.slice().forEach((s) => t.terminals.close(s.id))');
  await expect.poll(() => hook('t.terminals.sessions.length')).toBe(0);
}

// The tests run in order on one page.
describe('the command palette', () => {
  it("greets the first start of 2.1.5 with a notice that opens What's new", async () => {
    const notice = app.page.locator('[data-sonner-toast]').filter({ hasText: 'Quenfold Studio 2.1.5' });
    await notice.waitFor();
    expect(await notice.innerText()).toContain('A command palette on Ctrl+K');
    await notice.getByRole('button', { name: "What's new" }).click();
    await app.page.getByRole('region', { name: "What's new" }).waitFor();
    await app.page.getByRole('button', { name: 'Close', exact: true }).click();
    await app.page.locator('[data-site-header]').waitFor();
  });

  it('opens on Ctrl+K with the focus in its field, also from the terminal, and not on Ctrl+Shift+K; Escape closes it', async () => {
    const { page } = app;
    await openPalette();
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Command');
    expect(await palette().getAttribute('style')).toContain('width: 560px');
    expect(await palette().innerText()).toContain('↑ ↓ to move · Enter to run · Esc to close');
    await page.keyboard.press('Escape');
    await palette().waitFor({ state: 'detached' });

    const shell = await openTerminal('shell');
    const input = page.locator(`[data-terminal="${shell}"] textarea`);
    await input.waitFor();
    await input.focus();
    await page.keyboard.press('Control+Shift+K');
    await page.keyboard.press('Control+k');
    await palette().waitFor();
    expect(await page.locator('dialog[aria-label="Commands"]').count()).toBe(1);
    await page.keyboard.press('Control+k');
    await palette().waitFor({ state: 'detached' });
    // The terminal never got the K that opened the palette.
    expect(fake.all.at(-1)!.writes.join('')).not.toContain('\x0b');
    await closeTerminals();
  });

  it('moves with the arrows, wrapping from the first to the last, and says when nothing matches', async () => {
    const { page } = app;
    await openPalette();
    const labels = await options().locator('.label').allInnerTexts();
    expect(labels.slice(0, 5)).toEqual(['Go to Setup', 'Go to Build', 'Go to Sync', 'Go to Iterate', 'Go to Check']);
    expect(labels.slice(-5)).toEqual([`Go to ${ASTRO}`, 'Claude Code', "What's new in Studio", 'Show or hide the terminals', 'Chat with Quenfold']);
    expect(await selectedLabel()).toBe('Go to Setup');
    await page.keyboard.press('ArrowUp');
    expect(await selectedLabel()).toBe('Chat with Quenfold');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await selectedLabel()).toBe('Go to Build');
    await options().filter({ hasText: 'Go to Check' }).hover();
    expect(await selectedLabel()).toBe('Go to Check');
    const field = palette().getByRole('textbox', { name: 'Command' });
    await field.fill('sn');
    expect(await selectedLabel()).toBe('Sync now');
    await field.fill('qqq');
    expect(await palette().innerText()).toContain('Nothing matches "qqq".');
    await page.keyboard.press('Escape');
  });

  it('switches sections with Enter, and refuses one that open terminals lock', async () => {
    await runFromPalette('go to sync');
    await expect.poll(() => tab('Sync').getAttribute('aria-selected')).toBe('true');

    await openTerminal('build');
    await tab('Setup').and(app.page.locator('[disabled]')).waitFor();
    await runFromPalette('go to setup');
    const notice = app.page.locator('[data-sonner-toast]').filter({ hasText: 'Stop the terminals first' });
    await notice.waitFor();
    expect(await notice.innerText()).toContain("Build has terminals open: the other sections wait for them, Sync doesn't.");
    expect(await tab('Sync').getAttribute('aria-selected')).toBe('true');
  });

  it('goes to another site on a section that is open while a build terminal holds the others', async () => {
    await siteRow(app.page, ASTRO).click();
    await app.page.locator('[data-site-header="astrodemo1"]').waitFor();
    // The Webflow site is in set-up, which opens on Setup: locked now.
    await runFromPalette(`go to ${SITE}`);
    await app.page.locator(`[data-site-header="${app.demo.webflowSiteId}"]`).waitFor();
    await expect.poll(() => tab('Sync').getAttribute('aria-selected')).toBe('true');
    await closeTerminals();
  });

  it("opens the site's folder, making it first", async () => {
    const folder = join(app.native.workspace, SITE);
    expect(existsSync(folder)).toBe(false);
    await runFromPalette("open the site's folder");
    await expect.poll(() => opened.at(-1)).toBe(folder);
    expect(existsSync(folder)).toBe(true);
  });

  it('offers to open the site for review before its Iterate section was ever shown', async () => {
    await siteRow(app.page, ASTRO).click();
    await app.page.locator('[data-site-header="astrodemo1"]').waitFor();
    expect(await tab('Iterate').getAttribute('aria-selected')).toBe('false');
    await expect
      .poll(async () => {
        await openPalette();
        await palette().getByRole('textbox', { name: 'Command' }).fill('review');
        const labels = await options().locator('.label').allInnerTexts();
        await app.page.keyboard.press('Escape');
        await palette().waitFor({ state: 'detached' });
        return labels;
      })
      .toContain('Open the site for review');
  });
});

describe("What's new", () => {
  it('opens from the version in the footer with Installed on the running release, and another site closes it', async () => {
    const { page } = app;
    await page.locator('[data-panel="account"]').getByRole('button', { name: 'v2.1.5' }).click();
    const view = page.getByRole('region', { name: "What's new" });
    await view.waitFor();
    expect(await view.getByRole('heading', { level: 1 }).innerText()).toBe("What's new");
    const current = view.locator('[aria-current="true"]');
    expect(await current.getAttribute('data-release')).toBe('2.1.5');
    expect(await current.locator('.installed').innerText()).toBe('Installed');
    expect(await current.locator('[data-kind]').evaluateAll((groups) => groups.map((g) => g.getAttribute('data-kind')))).toEqual(['new', 'better']);
    expect(await view.locator('[data-release="2.1.4"] .date').innerText()).toBe('6 Nov 2026');
    expect(await view.locator('[data-release]').count()).toBeGreaterThan(1);
    expect(await page.locator('[data-panel="account"]').getByRole('button', { name: 'v2.1.5' }).getAttribute('title')).toBe("What's new");
    expect(await page.getByRole('navigation', { name: 'Sites' }).locator('[aria-current]').count()).toBe(0);
    await siteRow(page, ASTRO).click();
    await view.waitFor({ state: 'detached' });
    await page.locator('[data-site-header="astrodemo1"]').waitFor();
    expect(await siteRow(page, ASTRO).getAttribute('aria-current')).toBe('true');
  });

  it("opens from the palette's What's new in Studio", async () => {
    await runFromPalette('changelog');
    await app.page.getByRole('region', { name: "What's new" }).waitFor();
    await runFromPalette('go to iterate');
    await app.page.getByRole('region', { name: "What's new" }).waitFor({ state: 'detached' });
    await expect.poll(() => tab('Iterate').getAttribute('aria-selected')).toBe('true');
  });
});

describe('a locked dialog', () => {
  it('keeps Ctrl+K from opening the palette while the collections are being created', async () => {
    const { page, fakes } = app;
    await siteRow(page, SITE).click();
    await page.getByRole('button', { name: 'Create collections' }).first().click();
    const dialog = page.getByRole('dialog', { name: 'Create the collections' });
    await dialog.waitFor();
    await dialog.getByRole('radio', { name: /^Image URL and alt text/ }).click();
    // Webflow never answers, so the creation goes on.
    fakes.webflow.addFault({ hang: true, match: '/collections', times: 1000 });
    await dialog.getByRole('button', { name: 'Create collections' }).click();
    await expect.poll(() => dialog.getAttribute('data-locked')).toBe('');
    // The key's handler and the page's update are done by the time the press returns.
    await page.keyboard.press('Control+k');
    expect(await palette().count()).toBe(0);
    await page.keyboard.press('Escape');
    expect(await dialog.isVisible()).toBe(true);
  });
});
