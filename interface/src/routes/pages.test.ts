// The screens in a real browser: Debian's Chromium, headless, on a fresh
// build, with a stand-in for the core's bridge that records calls.
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { promisify } from 'node:util';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

let out: string;
let server: Server;
let browser: Browser;
let page: Page;
let base: string;

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.json': 'application/json' };

// Serves the built pages as the core's asset scheme does: the file, else
// "<path>.html", else the start page for the router to handle.
function serve(root: string): Promise<Server> {
  const file = (path: string) => {
    try {
      return statSync(path).isFile() ? path : null;
    } catch {
      return null;
    }
  };
  const http = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url!, 'http://x').pathname);
    const found = file(join(root, path)) ?? file(join(root, `${path}.html`)) ?? join(root, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[extname(found)] ?? 'application/octet-stream' });
    response.end(readFileSync(found));
  });
  return new Promise((resolve) => http.listen(0, '127.0.0.1', () => resolve(http)));
}

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'quenfold-pages-'));
  const env: NodeJS.ProcessEnv = { ...process.env, QUENFOLD_INTERFACE_OUT: out };
  delete env.VITEST;
  delete env.NODE_ENV;
  await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'error'], {
    cwd: new URL('../..', import.meta.url).pathname,
    env,
  });
  server = await serve(out);
  base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
}, 120_000);
afterAll(async () => {
  await browser?.close();
  server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.addInitScript(() => {
    const calls: string[] = [];
    (window as unknown as { __calls: string[] }).__calls = calls;
    (window as unknown as { __quenfold: unknown }).__quenfold = {
      invoke: async (cmd: string) => {
        calls.push(cmd);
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
    expect(await page.locator('[data-drag-region]').first().evaluate((e) => getComputedStyle(e).backgroundImage)).toContain('linear-gradient');

    await calls(page);
    await page.getByRole('button', { name: 'Quit Quenfold Studio' }).click();
    expect(await calls(page)).toEqual(['plugin:window|close']);
    expect(await page.getByRole('button', { name: 'Quit Quenfold Studio' }).getAttribute('title')).toBe('Quit');
  }, 60_000);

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
  }, 60_000);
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
  }, 60_000);
});
