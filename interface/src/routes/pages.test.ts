// The screens in a real browser: Debian's Chromium, headless, on a fresh
// build, with a stand-in for the core's bridge that records calls.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startPages, type PageHarness } from '$support/pages';

let harness: PageHarness;
let page: Page;
let base: string;

beforeAll(async () => {
  harness = await startPages();
  base = harness.base;
});
afterAll(async () => {
  await harness?.close();
});

beforeEach(async () => {
  page = await harness.newPage({ viewport: { width: 1100, height: 720 } });
  await page.addInitScript(() => {
    const calls: string[] = [];
    (window as unknown as { __calls: string[] }).__calls = calls;
    (window as unknown as { __quenfold: unknown }).__quenfold = {
      invoke: async (cmd: string) => {
        calls.push(cmd);
        // The start-up waits on its update check, so it stays on screen.
        if (cmd === 'plugin:updater|check') return new Promise(() => {});
        return null;
      },
      Channel: class {
        id = 1;
        close() {}
        toJSON() {
          return { __channel__: 1 };
        }
      },
      listen: async () => async () => {},
      emit: async () => {},
    };
  });
});

const calls = (p: Page) => p.evaluate(() => (window as unknown as { __calls: string[] }).__calls.splice(0));

describe('orange band', () => {
  it("moves the window from the band's header and body, never from its controls", async () => {
    await page.goto(`${base}/`);
    await page.locator('[data-screen="startup"]').waitFor();
    const header = page.locator('header[data-drag-region]');
    const body = page.locator('main[data-drag-region]');
    for (const region of [header, body]) {
      const box = (await region.boundingBox())!;
      await calls(page);
      // An empty spot of the region itself, away from its content.
      await page.mouse.move(box.x + box.width / 2, box.y + 4);
      await page.mouse.down();
      await page.mouse.up();
      expect(await calls(page)).toEqual(['plugin:window|start_dragging']);
    }
    expect(
      await page
        .locator('[data-drag-region]')
        .first()
        .evaluate((e) => getComputedStyle(e).backgroundImage),
    ).toContain('linear-gradient');

    await calls(page);
    await page.getByRole('button', { name: 'Quit Quenfold Studio' }).click();
    expect(await calls(page)).toEqual(['plugin:window|close']);
    expect(await page.getByRole('button', { name: 'Quit Quenfold Studio' }).getAttribute('title')).toBe('Quit');
  });

  it('is drawn from index.html before any script runs, and the mounted screen replaces that copy', async () => {
    const still = await harness.newPage({ viewport: { width: 1100, height: 720 }, javaScriptEnabled: false });
    await still.goto(`${base}/`);
    const band = still.locator('#first-screen .band');
    expect(await band.evaluate((e) => getComputedStyle(e).backgroundImage)).toContain('linear-gradient');
    expect(await band.evaluate((e) => e.getBoundingClientRect().height)).toBe(720);
    expect(await still.locator('#first-screen').innerText()).toContain('Quenfold Studio');
    await still.close();

    await page.goto(`${base}/`);
    await page.locator('[data-screen="startup"]').waitFor();
    expect(await page.locator('#first-screen').count()).toBe(0);
    expect(await page.locator('.band').count()).toBe(1);
    await expect.poll(() => page.getByRole('status').innerText()).toContain('Checking for updates…');
  });

  it('draws the line field on a canvas behind the content', async () => {
    await page.goto(`${base}/`);
    await page.locator('[data-screen="startup"]').waitFor();
    const painted = await page.locator('canvas').evaluate((c: HTMLCanvasElement) => {
      const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
      let lit = 0;
      for (let i = 3; i < data.length; i += 4) if (data[i] > 0) lit++;
      return { lit, width: c.width };
    });
    expect(painted.width).toBeGreaterThan(0);
    expect(painted.lit).toBeGreaterThan(0);
  });
});

describe('error page', () => {
  it('sends an unknown path to /app, replacing the history entry', async () => {
    await page.goto(`${base}/`);
    await page.locator('[data-screen="startup"]').waitFor();
    await page.goto(`${base}/no/such/screen`);
    await page.locator('[data-screen="app"]').waitFor();
    expect(new URL(page.url()).pathname).toBe('/app');
    await page.goBack();
    expect(new URL(page.url()).pathname).toBe('/');
  });
});
