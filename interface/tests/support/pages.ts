// For page tests: the test build of the interface, served as the core's asset
// scheme serves it, in Debian's Chromium, headless.
import { readFileSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join } from 'node:path';
import { chromium, type BrowserContextOptions, type Page } from 'playwright-core';
import { inject } from 'vitest';
import { WAIT_MS } from './limits';

const TYPES: Record<string, string> = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.json': 'application/json',
};

export interface PageHarness {
  base: string;
  /** A page whose waits take the project's wait limit. */
  newPage(options?: BrowserContextOptions): Promise<Page>;
  close(): Promise<void>;
}

// The file, else "<path>.html", else the start page for the router to handle.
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

export async function startPages(): Promise<PageHarness> {
  const server = await serve(inject('testInterfaceDir'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  return {
    base: `http://127.0.0.1:${(server.address() as { port: number }).port}`,
    async newPage(options) {
      const page = await browser.newPage(options);
      page.setDefaultTimeout(WAIT_MS);
      return page;
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
}
