// The frame at the window's default size and at its smallest, in Chromium:
// with the terminal drawer or the repair column beside the page, every
// button of the site header stays whole, in the window and on top, and no
// text column gets narrower than a readable width.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openApp, pageHook, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { readyStatus } from '../support/claude-status';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';
import { noteJson } from '../support/review/notes';

const config = readFileSync(join(import.meta.dirname, '../../../context/app_config.h'), 'utf8');
const setting = (name: string) => Number(new RegExp(`\\b${name} = (\\d+);`).exec(config)?.[1]);
const SIZES = [
  { width: setting('width'), height: setting('height') },
  { width: setting('min_width'), height: setting('min_height') },
];
const TEXT_COLUMN = 280;
const WEBFLOW = 'Demo Webflow site';
const ASTRO = 'Demo Astro site';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
let endRun: (() => void) | null = null;

function writeJson(path: string, value: unknown) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    viewport: SIZES[0],
    seed(fakes, demo) {
      // One price setting left, so the repair can be asked for.
      for (const kind of ['product', 'collection']) {
        const id = demo.collections[kind];
        for (const f of fakes.webflow.collections.get(id).fields) {
          if (f.type === 'PlainText' && f.slug !== 'name' && f.slug !== 'slug')
            fakes.webflow.setFieldSettings(id, f.id, { singleLine: f.displayName !== 'SEO Description' });
        }
        fakes.webflow.collections.get(id).unpublishedStructure = false;
      }
      fakes.webflow.setFieldSettings(demo.collections.product, 'Price Formatted', { singleLine: false });
    },
    prepare(native, demo) {
      const ids = demo.collections;
      writeJson(join(native.appData, 'stores/webflow', `${demo.webflowSiteId}.json`), {
        collection_settings: { product: { id: ids.product }, collection: { id: ids.collection }, vendor: { id: ids.vendor } },
      });
      const note = noteJson({
        id: '100000-aaaa',
        site: { id: 'x', name: WEBFLOW },
        note: 'The price wraps under the image on a phone, and the button is cut off',
      });
      writeJson(join(native.workspace, WEBFLOW, 'notes/2026-03-02/100000-aaaa.json'), note);
    },
    handlers: {
      ...fake.handlers,
      claude_status: () => readyStatus(),
      // The repair runs until it is stopped.
      claude_run: (_args, call) => {
        const channel = call.channel<string>('onEvent');
        endRun = () => channel.send(JSON.stringify({ type: 'app.exit', code: 0 }));
        return 7;
      },
      claude_stop: () => (endRun?.(), null),
      browser_status: () => 'Chromium',
    },
  });
}, 600_000);
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const page = () => app.page;
const hook = (script: string, arg?: unknown) => pageHook(page(), script, arg);

function openTerminal(kind: string, owner: string, title = owner) {
  return hook(`t.terminals.open({ path: arg.owner, title: arg.title }, arg.cwd, arg.kind, false, {})`, {
    owner,
    title,
    kind,
    cwd: join(app.native.workspace, owner),
  });
}

async function site(name: string, section: string) {
  await page().locator('[data-site]', { hasText: name }).first().click();
  await page().locator('[data-site-header]').getByRole('tab', { name: section }).click();
  await page().locator(`[data-panel="${section.toLowerCase()}"]`).waitFor();
}

/** What stands in the way of each header button, and the text columns narrower than they may be. */
function faults(p: Page) {
  return p.evaluate((least) => {
    const found: string[] = [];
    const header = document.querySelector<HTMLElement>('[data-site-header]')!;
    const buttons = [...header.querySelectorAll<HTMLButtonElement>('button')];
    const line = header.getBoundingClientRect();
    if (header.scrollWidth > header.clientWidth) found.push(`the header needs ${header.scrollWidth} px of ${header.clientWidth}`);
    for (const button of buttons) {
      const name = button.getAttribute('aria-label') || button.textContent!.trim();
      const box = button.getBoundingClientRect();
      if (box.left < 0 || box.top < 0 || box.right > innerWidth || box.bottom > innerHeight) found.push(`${name}: outside the window`);
      if (box.top < line.top || box.bottom > line.bottom) found.push(`${name}: off the header's line`);
      if (button.scrollWidth > button.clientWidth + 1) found.push(`${name}: cut`);
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!hit || !button.contains(hit)) found.push(`${name}: covered by ${hit?.outerHTML.slice(0, 60)}`);
    }
    // The page's other buttons stay whole inside the page.
    const main = document.querySelector('main')!.getBoundingClientRect();
    for (const button of document.querySelectorAll<HTMLButtonElement>('main button')) {
      if (header.contains(button) || !button.checkVisibility()) continue;
      const name = button.getAttribute('aria-label') || button.textContent!.trim();
      const box = button.getBoundingClientRect();
      if (box.width === 0) continue;
      if (box.left < main.left || box.right > main.right + 1) found.push(`${name}: past the page's edge`);
      if (button.scrollWidth > button.clientWidth + 1) found.push(`${name}: cut`);
    }
    // The sync band keeps its three boxes inside it.
    const band = document.querySelector('[data-node="webflow"]')?.parentElement?.getBoundingClientRect();
    for (const node of document.querySelectorAll('[data-node]')) {
      if (band && node.getBoundingClientRect().right > band.right + 1)
        found.push(`the ${node.getAttribute('data-node')} box: past the sync band's edge`);
    }
    const columns: [string, Element | null][] = [
      ['the drawer', document.querySelector('[aria-label="Terminal drawer"]')],
      ['the repair column', document.querySelector('aside[aria-label="Claude"]')],
      ['the note pane', document.querySelector('[data-panel="iterate"] section[aria-label="Note"]')],
    ];
    for (const [name, column] of columns) {
      const width = column && getComputedStyle(column).display !== 'none' ? column.getBoundingClientRect().width : null;
      if (width !== null && width < least) found.push(`${name}: ${Math.round(width)} px wide`);
    }
    return found;
  }, TEXT_COLUMN);
}

afterEach(async () => {
  await hook('t.terminals.sessions.slice().forEach((s) => t.terminals.close(s.id))');
  const column = page().getByRole('complementary', { name: 'Claude' });
  const stop = column.getByRole('button', { name: 'Stop' });
  if (await stop.count()) await stop.click();
  const close = column.getByRole('button', { name: 'Close the column' });
  if (await column.count()) await close.click();
  await column.waitFor({ state: 'detached' });
});

const shown = (label: string) => page().locator(`[aria-label="${label}"]`).waitFor({ state: 'visible' });

describe.each(SIZES)('the frame at $width×$height', { timeout: 60_000 }, (size) => {
  beforeAll(async () => {
    await page().setViewportSize(size);
  });

  it('keeps the header whole beside the drawer on the Webflow site, on Sync, Iterate and Setup', async () => {
    await site(WEBFLOW, 'Sync');
    await openTerminal('site', WEBFLOW);
    await openTerminal('shell', WEBFLOW);
    await shown('Terminal drawer');
    await page().locator('[data-terminal-count]').waitFor();
    await page().locator('[data-conversations-button]').waitFor();
    expect(await page().getByRole('button', { name: 'Sync now' }).count()).toBe(1);
    expect(await faults(page())).toEqual([]);
    await site(WEBFLOW, 'Iterate');
    await page()
      .locator('[data-panel="iterate"]')
      .getByRole('button', { name: /The price wraps/ })
      .first()
      .click();
    await page().locator('[data-note]').waitFor();
    expect(await faults(page())).toEqual([]);
    await site(WEBFLOW, 'Setup');
    expect(await faults(page())).toEqual([]);
  });

  it('keeps the header whole beside the drawer of the Astro dev server', async () => {
    await site(ASTRO, 'Build');
    await openTerminal('dev', ASTRO, `${ASTRO} · Astro`);
    await shown('Terminal drawer');
    expect(await faults(page())).toEqual([]);
    const name = page().locator('[data-site-header] [data-site-name]');
    expect(await name.getAttribute('title')).toBe(ASTRO);
  });

  it('keeps the header whole beside the repair column', async () => {
    await site(WEBFLOW, 'Setup');
    await page().getByRole('button', { name: 'Fix with Claude in Chrome' }).click();
    const column = page().getByRole('complementary', { name: 'Claude' });
    await column.waitFor();
    expect(await faults(page())).toEqual([]);
    await site(WEBFLOW, 'Sync');
    expect(await faults(page())).toEqual([]);
    await site(WEBFLOW, 'Iterate');
    expect(await faults(page())).toEqual([]);
  });
});
