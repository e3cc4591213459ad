import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:https';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { loadFake, memoryStore, testKeys, testTransport } from '$support/test-support';
import { fetchWithTimeLimit, realClock } from '$lib/services/transport';
import { WebflowClient } from '$lib/services/webflow';
import { installFakeBridge, type FakeBridge } from '$support/fake-bridge';
import { fakeHttpHandlers } from '$support/fake-http';
import { fetch } from './http';
import { openPath, openUrl, revealItemInDir } from './opener';

let server: Server;
let base: string;
let bridge: FakeBridge | undefined;

const tls = () => ({
  cert: readFileSync(join(testKeys(), 'localhost.pem')),
  key: readFileSync(join(testKeys(), 'localhost.key')),
});

beforeAll(async () => {
  server = createServer(tls(), (req, res) => {
    const url = new URL(req.url ?? '/', 'https://x');
    const parts: Buffer[] = [];
    req.on('data', (part: Buffer) => parts.push(part));
    req.on('end', () => {
      if (url.pathname === '/echo') {
        res.setHeader('content-type', 'application/json');
        res.end(JSON.stringify({ method: req.method, headers: req.headers, body: Buffer.concat(parts).toString() }));
      } else if (url.pathname === '/limited') {
        res.writeHead(429, 'Too Many Requests', { 'retry-after': '3' }).end('{}');
      } else if (url.pathname === '/empty') {
        res.writeHead(204).end();
      } else if (url.pathname === '/chunks') {
        res.writeHead(200);
        let i = 0;
        const timer = setInterval(() => {
          res.write(`part${i};`);
          if (++i === 3 && !url.searchParams.has('hang')) {
            clearInterval(timer);
            res.end();
          }
        }, 50);
        res.on('close', () => clearInterval(timer));
      }
      // /hang: no answer at all
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `https://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => {
  server.closeAllConnections();
  server.close();
});
afterEach(() => {
  bridge?.uninstall();
  bridge = undefined;
});

const install = () => (bridge = installFakeBridge(fakeHttpHandlers(testTransport())));

describe('fetch over the HTTP plug-in', () => {
  it('sends JSON, text, form and byte bodies with the types the page would', async () => {
    install();
    const cases: [RequestInit, string, string][] = [
      [{ method: 'POST', body: JSON.stringify({ a: 1 }), headers: { 'Content-Type': 'application/json' } }, '{"a":1}', 'application/json'],
      [{ method: 'PATCH', body: 'plain' }, 'plain', 'text/plain;charset=UTF-8'],
      [
        {
          method: 'post',
          body: new URLSearchParams([
            ['grant_type', 'refresh_token'],
            ['client_id', 'c 1'],
          ]),
        },
        'grant_type=refresh_token&client_id=c+1',
        'application/x-www-form-urlencoded;charset=UTF-8',
      ],
      [{ method: 'DELETE', body: new TextEncoder().encode('{"items":[]}') }, '{"items":[]}', ''],
    ];
    for (const [init, body, type] of cases) {
      const response = await fetch(`${base}/echo`, init);
      const echo = await response.json();
      expect(echo.method).toBe(String(init.method).toUpperCase());
      expect(echo.body).toBe(body);
      expect(echo.headers['content-type'] ?? '').toBe(type);
    }
    const sent = bridge!.calls.find((c) => c.cmd === 'plugin:http|fetch')!.args;
    expect(sent.headers).toEqual([['content-type', 'application/json']]);
    expect(sent.body).toBe(btoa('{"a":1}'));
  });

  it('gives status, headers and url first, and the body as a stream', async () => {
    install();
    const limited = await fetch(`${base}/limited`);
    expect([limited.status, limited.statusText, limited.headers.get('retry-after'), limited.ok]).toEqual([429, 'Too Many Requests', '3', false]);
    expect(limited.url).toBe(`${base}/limited`);
    expect(await limited.text()).toBe('{}');

    const empty = await fetch(`${base}/empty`, { method: 'DELETE' });
    expect([empty.status, empty.body]).toEqual([204, null]);

    const chunks: string[] = [];
    const reader = (await fetch(`${base}/chunks`)).body!.getReader();
    for (let next = await reader.read(); !next.done; next = await reader.read()) chunks.push(new TextDecoder().decode(next.value));
    expect(chunks.join('')).toBe('part0;part1;part2;');
  });

  it('aborts while waiting for the headers and while reading the body', async () => {
    install();
    const limit = fetchWithTimeLimit(fetch, realClock, `${base}/hang`, {}, 200, "Webflow didn't answer in 120 seconds");
    await expect(limit).rejects.toThrow("Webflow didn't answer in 120 seconds");
    expect(bridge!.calls.map((c) => c.cmd)).toContain('plugin:http|fetch_cancel');

    const abort = new AbortController();
    const response = await fetch(`${base}/chunks?hang=1`, { signal: abort.signal });
    const reader = response.body!.getReader();
    await reader.read();
    setTimeout(() => abort.abort(), 200);
    await expect(
      (async () => {
        for (;;) if ((await reader.read()).done) return 'ended';
      })(),
    ).rejects.toMatchObject({ name: 'AbortError' });

    const before = new AbortController();
    before.abort();
    await expect(fetch(`${base}/echo`, { signal: before.signal })).rejects.toMatchObject({ name: 'AbortError' });
  });

  it('fails as the page would: refusals and GET bodies are TypeErrors', async () => {
    install();
    await expect(fetch('http://localhost:4321/x')).rejects.toThrow(new TypeError('url not allowed on the configured scope: http://localhost:4321/x'));
    await expect(fetch(`${base}/echo`, { body: 'x' })).rejects.toThrow(TypeError);
  });

  it('carries a Webflow client to the Webflow fake', async () => {
    install();
    const { WebflowFake } = await loadFake('webflow/server.js');
    const fake = new WebflowFake();
    const api = await fake.listen(0, tls());
    try {
      fake.addToken('t');
      const site = fake.addSite({ locales: [{ tag: 'en' }] });
      const client = new WebflowClient({ token: 't', siteId: site.id, fileKVStore: memoryStore(), transport: fetch, apiBase: api });
      expect((await client.getLanguages()).map((l) => l.tag)).toEqual(['en']);
    } finally {
      fake.close();
    }
  });
});

describe('opener wrappers', () => {
  it('name the commands and arguments of the core', async () => {
    bridge = installFakeBridge({
      'plugin:opener|open_url': () => null,
      'plugin:opener|open_path': () => null,
      'plugin:opener|reveal_item_in_dir': () => null,
    });
    await openUrl('mailto:a@b.c');
    await openPath('/home/u/Quenfold Studio/site', 'code');
    await openPath('/tmp/a.txt');
    await revealItemInDir('/tmp/a.txt');
    expect(bridge.calls).toEqual([
      { cmd: 'plugin:opener|open_url', args: { url: 'mailto:a@b.c' } },
      { cmd: 'plugin:opener|open_path', args: { path: '/home/u/Quenfold Studio/site', app: 'code' } },
      { cmd: 'plugin:opener|open_path', args: { path: '/tmp/a.txt', app: null } },
      { cmd: 'plugin:opener|reveal_item_in_dir', args: { path: '/tmp/a.txt' } },
    ]);
  });
});
