// What the screens' tests share: the Webflow and Storefront fakes for the
// whole file and, for each test, a fresh fake core and a newly seeded site.
import { afterAll, afterEach, beforeAll, beforeEach, vi } from 'vitest';
import { installFakeNative, type FakeNative } from './fake-native';
import { seedSite, startFakes, type Fakes, type TestSite } from './test-site';
import type { CmsAccess, CmsSnapshot } from '$lib/reports/backups';
import { makeSnapshot } from './snapshots';
import { webflowCmsAccess } from '$lib/reports/screens/site-cms';

interface SiteFakes {
  fakes: Fakes;
  native: FakeNative;
  t: TestSite;
  /** The site's CMS access through a new client, for its three collections. */
  access(): CmsAccess;
  /** The CMS as it is now, as a backup taken by `runId`. */
  snapshot(runId: string): Promise<CmsSnapshot>;
}

export function useSiteFakes(): SiteFakes {
  const site = {
    access: () =>
      webflowCmsAccess(site.t.webflow(), { vendor: site.t.cols.vendor.id, collection: site.t.cols.collection.id, product: site.t.cols.product.id }),
    async snapshot(runId: string) {
      const now = await site.access().now();
      const meta = { runId, siteId: site.t.site.id, siteName: 'Site', at: '2026-01-01T00:00:00.000Z', locales: now.locales };
      return makeSnapshot(meta, now.schemas, now.trees);
    },
  } as SiteFakes;
  beforeAll(async () => {
    site.fakes = await startFakes();
  });
  afterAll(() => site.fakes.close());
  beforeEach(() => {
    site.native = installFakeNative();
    site.t = seedSite(site.fakes);
  });
  afterEach(async () => {
    vi.restoreAllMocks();
    await site.native.cleanup();
  });
  return site;
}
