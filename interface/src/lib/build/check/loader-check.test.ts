import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installDomParser } from '$support/test-site';
import { loadFake, memoryStore, startFake, testKeys, testSettings, testTransport } from '$support/test-support';
import { STAGING_SUFFIX } from '$lib/agent/facts';
import { webflowReviewAddresses } from '$lib/review/addresses';
import type { Transport } from '$lib/services/transport';
import { WebflowClient } from '$lib/services/webflow';
import { LoaderChecks, loaderVersion, quenfoldScripts, SCRIPTS_LISTED } from './loader-check.svelte';

const OLD = 'https://cdn.quenfold.io/assets/quenfold.js';
const V2 = 'https://cdn.quenfold.io/assets/v2/loader.js';
const page = (...scripts: string[]) =>
  `<!doctype html><html><head>${scripts.map((s) => `<script src="${s}"></script>`).join('')}</head><body><p>Shop</p></body></html>`;

beforeAll(installDomParser);

describe('the scripts of a published page', () => {
  it.each([
    ['old and v2 together', page(OLD, V2), [OLD, V2], '2.0'],
    ['the old path alone', page(OLD), [OLD], '1.x'],
    ['a query and a fragment are cut', page(`${V2}?v=3`, `${OLD}#x`), [V2, OLD], '2.0'],
    ['the same script twice counts once', page(OLD, `${OLD}?cache=2`, OLD), [OLD], '1.x'],
    ['an address without its scheme', page('//cdn.quenfold.io/assets/v2/loader.js'), ['//cdn.quenfold.io/assets/v2/loader.js'], '2.0'],
    ['a Quenfold host outside the assets', page('https://quenfold.example/widget.js'), ['https://quenfold.example/widget.js'], null],
    [
      'other scripts, paths on the site and inline code',
      `${page('https://cdn.example/quenfold.js', '/quenfold/assets/v2/x.js', 'cdn.quenfold.io/assets/v2/x.js')}<script>var quenfold = "https://cdn.quenfold.io/assets/v2/a.js";</script>`,
      [],
      null,
    ],
    ['the host name in capitals', page('https://CDN.QUENFOLD.IO/assets/v2/loader.js'), ['https://CDN.QUENFOLD.IO/assets/v2/loader.js'], '2.0'],
  ])('%s', (_, html, scripts, version) => {
    const found = quenfoldScripts(html);
    expect(found).toEqual(scripts);
    expect(loaderVersion(found)).toBe(version);
  });
});

/** What this test uses of the Webflow fake: its sites and tokens. */
interface WebflowSites {
  sites: Map<string, { lastPublished: string | null }>;
  addToken(token: string, options: { rateLimit: number }): void;
  addSite(site: { displayName: string; shortName: string; published: boolean }): { id: string; shortName: string };
  close(): Promise<void>;
}

/** What this test uses of the fake of Webflow's published pages. */
interface PublishedPages {
  port: number;
  listen(port: number, keys: { cert: Buffer; key: Buffer }): Promise<string>;
  setScripts(shortName: string, scripts: string[]): void;
  close(): Promise<void>;
}

describe("the published home page on Webflow's hosting", () => {
  const TOKEN = 'pages-token';
  let webflow: { fake: WebflowSites; base: string }, pages: PublishedPages, transport: Transport;
  let selected: string | null;

  beforeAll(async () => {
    webflow = await startFake('webflow/server.js', 'WebflowFake');
    const { WebflowPagesFake } = await loadFake('webflow/pages.js');
    pages = new WebflowPagesFake(webflow.fake, { stagingSuffix: testSettings.webflow.stagingSuffix });
    const keys = testKeys();
    await pages.listen(0, { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) });
    // The settings' staging port is where the pages fake listens now.
    const staging = testSettings.webflow.stagingSuffix.split(':').pop();
    const real = testTransport();
    transport = (input, init) => real(String(input).replace(`:${staging}/`, `:${pages.port}/`), init);
    webflow.fake.addToken(TOKEN, { rateLimit: 100_000 });
  });
  afterAll(async () => {
    await pages?.close();
    await webflow?.fake.close();
  });

  // The check as the Check section runs it: the origins from the site's data, the page through the transport.
  function checkOf(published: boolean, scripts: string[] = []) {
    const site = webflow.fake.addSite({ displayName: 'Shop', shortName: `shop-${Math.random().toString(36).slice(2, 8)}`, published });
    pages.setScripts(site.shortName, scripts);
    const client = new WebflowClient({ token: TOKEN, siteId: site.id, fileKVStore: memoryStore(), transport, apiBase: webflow.base });
    const checks = new LoaderChecks({ transport, selected: () => selected });
    selected = site.id;
    const origins = async () => webflowReviewAddresses(await client.siteData());
    return { site, checks, origins, run: () => checks.shown(site.id, origins) };
  }

  it.each([
    ['v2 beside the old script', [`${OLD}?shop=demo`, V2], '2.0', [OLD, V2]],
    ['the old script alone', [OLD], '1.x', [OLD]],
    ['no Quenfold script', ['https://cdn.example/analytics.js'], null, []],
  ])('%s', async (_, scripts, version, listed) => {
    const { site, checks, run } = checkOf(true, scripts);
    await run();
    expect(checks.of(site.id)).toMatchObject({ state: 'done', version, scripts: listed, url: `https://${site.shortName}${STAGING_SUFFIX}/` });
  });

  it('lists five scripts and reads the version from all of them', async () => {
    const six = [1, 2, 3, 4, 5].map((n) => `https://cdn.quenfold.io/assets/s${n}.js`);
    const { site, checks, run } = checkOf(true, [...six, V2]);
    await run();
    expect(checks.of(site.id)).toMatchObject({ state: 'done', version: '2.0', scripts: six.slice(0, SCRIPTS_LISTED) });
  });

  it('an unpublished site is not read', async () => {
    const { site, checks, run } = checkOf(false, [V2]);
    await run();
    expect(checks.of(site.id)).toMatchObject({ state: 'unpublished', version: null, scripts: [] });
  });

  it("a name Webflow doesn't host fails with the page's address and the answer", async () => {
    const { site, checks } = checkOf(true, [V2]);
    const url = `https://nowhere${STAGING_SUFFIX}/`;
    await checks.shown(site.id, async () => [url.slice(0, -1)]);
    expect(checks.of(site.id)).toEqual({ siteId: site.id, state: 'failed', version: null, scripts: [], url, error: 'The server answered 404 Not Found' });
  });

  it('runs again only when the origins changed or when asked', async () => {
    const { site, checks, origins, run } = checkOf(true, [OLD]);
    await run();
    expect(checks.of(site.id)?.version).toBe('1.x');
    pages.setScripts(site.shortName, [V2]);
    await run();
    expect(checks.of(site.id)?.version).toBe('1.x');
    await checks.again(site.id, origins);
    expect(checks.of(site.id)?.version).toBe('2.0');
    webflow.fake.sites.get(site.id)!.lastPublished = null;
    await run();
    expect(checks.of(site.id)?.state).toBe('unpublished');
  });

  it('drops the answer for a site no longer selected, and checks again on coming back', async () => {
    const { site, origins } = checkOf(true, [OLD]);
    // The merchant picks another site while the page is being read, once.
    let away = true;
    const leaving: Transport = (input, init) => {
      if (away) selected = 'another-site';
      away = false;
      return transport(input, init);
    };
    const checks = new LoaderChecks({ transport: leaving, selected: () => selected });
    await checks.shown(site.id, origins);
    expect(checks.of(site.id)?.state).toBe('checking');
    selected = site.id;
    await checks.shown(site.id, origins);
    expect(checks.of(site.id)?.version).toBe('1.x');
  });
});
