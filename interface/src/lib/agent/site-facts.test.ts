import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';
import { Site, type SiteStatus } from '$lib/sites/site.svelte';
import { WorkspaceFs } from '$lib/stores/workspace';
import { SiteSyncModel } from '$lib/sync/model.svelte';
import type { AstroFacts, WebflowFacts } from './facts';
import { jobFacts, webflowFacts, writeSiteInstructions } from './site-facts';
import { siteInstructions } from './site-instructions';

let fakes: Fakes;
let native: FakeNative;
let t: TestSite;
let shown: string[];

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  t = seedSite(fakes, { languages: ['FR', 'EN'] });
  shown = [];
});
afterEach(() => native.cleanup());

const recorder =
  (kind: string) =>
  (title: string, o: { description?: string } = {}) =>
    shown.push(`${kind}: ${title} | ${o.description}`);
const deps = (model: SiteSyncModel) => ({ model, notices: { warning: recorder('warning'), error: recorder('error') } });

async function boundSite(status: SiteStatus = 'ready') {
  const site = new Site({ project_id: t.site.id, name: 'Linen & Co', shopify_domain: 'linen-co', shopify_token: 'sf', platform: 0 });
  site.wfSite = t.webflow();
  site.status = status;
  const model = new SiteSyncModel({ storefrontFor: () => t.shopify() });
  if (status === 'ready' || status === 'setup') await model.init(site.wfSite);
  return { site, model };
}

// What a site agent is told of a site Webflow couldn't give.
const unread = { read: false, shortName: null, customDomains: [], languages: [], collections: {}, imageMode: null };
const shortForm = (site: Site): WebflowFacts => ({
  platform: 'webflow',
  siteName: site.name,
  webflowId: t.site.id,
  shopifyDomain: 'linen-co',
  ...unread,
});

describe("a Webflow site's facts", () => {
  it.each<SiteStatus>(['ready', 'setup'])('a %s site gives what its sync model reads, primary language first', async (status) => {
    t.site.shortName = 'linen-co';
    t.site.customDomains = [{ id: 'd1', url: 'www.linen.example', lastPublished: null }];
    const { site, model } = await boundSite(status);
    // The binding reads the field settings back, which finds the product collection's Image field.
    await vi.waitFor(() => expect(model.imageMode).toBe('image'));
    const expected: WebflowFacts = {
      ...shortForm(site),
      read: true,
      shortName: 'linen-co',
      customDomains: ['www.linen.example'],
      languages: ['fr', 'en'],
      collections: {
        product: { name: 'Products', slug: t.cols.product.slug },
        collection: { name: 'Collections', slug: t.cols.collection.slug },
        vendor: { name: 'Vendors', slug: t.cols.vendor.slug },
      },
      imageMode: 'image',
    };
    expect(await webflowFacts(site, deps(model))).toEqual(expected);
    expect(await jobFacts(site, deps(model))).toEqual(expected);
    expect(shown).toEqual([]);
  });

  it('a failed read gives the short form to the site agent and the notice to a job', async () => {
    const { site, model } = await boundSite();
    fakes.webflow.addFault({ route: 'GET /v2/sites/:site', status: 404, body: { code: 'resource_not_found', message: 'Site gone' }, times: 100 });
    expect(await webflowFacts(site, deps(model))).toEqual(shortForm(site));
    expect(shown).toEqual([]);
    expect(await jobFacts(site, deps(model))).toBeNull();
    expect(shown).toHaveLength(1);
    expect(shown[0]).toMatch(/^error: Couldn't read the site from Webflow \| .*Site gone/);
  });

  it.each<SiteStatus>(['checking', 'no-token', 'problem'])('a site %s is not ready: the short form, and no job', async (status) => {
    const { site, model } = await boundSite(status);
    expect(await webflowFacts(site, deps(model))).toEqual(shortForm(site));
    expect(await jobFacts(site, deps(model))).toBeNull();
    expect(shown).toEqual([
      "warning: The site isn't ready yet | Its Webflow connection gives Claude the site's addresses and collections: check Setup first.",
    ]);
  });

  it('a site the sync model is not bound to is not ready either', async () => {
    const { site } = await boundSite();
    const { model: other } = await boundSite();
    expect(await jobFacts(site, deps(other))).toBeNull();
    expect(shown).toHaveLength(1);
  });
});

describe("writing a site's CLAUDE.md", () => {
  it('replaces the file whole in the site folder', async () => {
    const { site } = await boundSite();
    const file = join(native.workspace, 'Linen & Co', 'CLAUDE.md');
    const astro: AstroFacts = {
      platform: 'astro',
      siteName: 'Linen & Co',
      siteId: t.site.id,
      shopifyDomain: 'linen-co',
      siteUrl: null,
      projectDir: '/w/astro',
      devUrl: null,
    };
    await writeSiteInstructions(site, { ...shortForm(site), read: true, languages: ['fr', 'en'] }, new WorkspaceFs());
    await writeSiteInstructions(site, astro, new WorkspaceFs());
    expect(await readFile(file, 'utf8')).toBe(siteInstructions(astro));
  });
});
