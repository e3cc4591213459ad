// The review tests' pages, served on 127.0.0.1 from review/pages/. Chromium
// sends every name under "localhost" to loopback, so the same server answers
// as the maker's hosts too (cdn.quenfold.localhost, shop.quenfold.localhost).
import { readFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';

const folder = join(import.meta.dirname, 'review/pages');
const TYPES: Record<string, string> = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };

export interface ReviewPages {
  /** The page's address on 127.0.0.1, e.g. at('shop.html'). */
  at(path: string): string;
  port: number;
  close(): Promise<void>;
}

export async function startReviewPages(): Promise<ReviewPages> {
  let port = 0;
  const hanging = new Set<import('node:http').ServerResponse>();
  const server: Server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    // A page that starts and never finishes loading: no "ready" ever comes.
    if (path === '/hang.html') {
      response.writeHead(200, { 'content-type': TYPES['.html'] });
      response.write('<!doctype html><title>Loading</title><p>Still loading');
      hanging.add(response);
      return;
    }
    try {
      const file = await readFile(join(folder, path));
      // Pages name the maker's hosts on this server's port.
      const body = extname(path) === '.html' ? file.toString('utf8').replaceAll('__PORT__', String(port)) : file;
      response.writeHead(200, { 'content-type': TYPES[extname(path)] ?? 'application/octet-stream', 'cache-control': 'no-store' });
      response.end(body);
    } catch {
      // Readable from any page, as a storefront's API answers: the status reaches the page.
      response.writeHead(404, { 'content-type': 'text/plain', 'access-control-allow-origin': '*' }).end('Not found');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = (server.address() as { port: number }).port;
  return {
    port,
    at: (path) => `http://127.0.0.1:${port}/${path}`,
    close: () =>
      new Promise<void>((resolve) => {
        for (const response of hanging) response.destroy();
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
