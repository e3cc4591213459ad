// What the screen tests share: a site on the Webflow and Storefront fakes, a
// sync model bound to it, the page's section and view, and the screens' context.
import { lastWholeRun } from '$lib/reports/last-run';
import { switchSection, type SiteSection } from '$lib/shell/section-switch';
import type { SiteView } from '$lib/sites/app-state.svelte';
import { Site, type SiteStatus } from '$lib/sites/site.svelte';
import { SiteSyncModel, type SyncModelDeps } from '$lib/sync/model.svelte';
import type { TestSite } from './test-site';
import { SYNC_SCREENS, type SyncScreens } from '$lib/sync/screens/context';
import { SyncProgress } from '$lib/sync/screens/progress.svelte';
import { reportFiles, ScreenState, type ReportSource } from '$lib/sync/screens/screen-state.svelte';
import type { FieldRepairPort } from '$lib/sync/repair-port';
import { SyncActions, type ClaudeGate, type SiteViewPort } from '$lib/sync/screens/sync-actions';
import { wireFeatures } from '$lib/app/wiring';
import { MINUTE_CLOCK, MinuteClock } from '$lib/shell/minute-clock.svelte';

interface Shown {
  kind: string;
  title: string;
  description?: string;
}

class TestView implements SiteViewPort {
  view = $state<SiteView>('overview');
  section = $state<SiteSection>('sync');
  retries = 0;

  async retry(): Promise<void> {
    this.retries++;
  }
  async setAutoSync(site: Site, on: boolean): Promise<void> {
    site.autoSync = on;
  }
  async refreshStatus(site: Site): Promise<void> {
    site.status = (await site.wfSite!.hasCompleteSettings()) ? 'ready' : 'setup';
  }
}

export interface Screens {
  site: Site;
  model: SiteSyncModel;
  view: TestView;
  actions: SyncActions;
  shown: Shown[];
  context: Map<symbol, SyncScreens | MinuteClock>;
  /** Waits for the report reads the screens started, so none outlives the test's folders. */
  settle(): Promise<void>;
}

export interface ScreensOptions {
  status?: SiteStatus;
  run?: SyncModelDeps['run'];
  fieldRepair?: FieldRepairPort | null;
  /** Claude Code's readiness as the repair reads it (able to use Chrome unless given). */
  claude?: ClaudeGate;
  /** Left unbound, as before the registry binds it. */
  unbound?: boolean;
}

export async function screensFor(t: TestSite, options: ScreensOptions = {}): Promise<Screens> {
  const shown: Shown[] = [];
  const record =
    (kind: string) =>
    (title: string, o: { description?: string } = {}) => {
      shown.push({ kind, title, description: o.description });
      return 0;
    };
  const notices = Object.assign(record('plain'), { success: record('success'), warning: record('warning'), error: record('error') });
  const model = new SiteSyncModel({ storefrontFor: () => t.shopify(), notices, ...(options.run ? { run: options.run } : {}) });
  const site = new Site({ project_id: t.site.id, name: 'Linen Co', shopify_domain: 'run-store.myshopify.com', shopify_token: 'sf', platform: 0 });
  const client = t.webflow();
  site.wfSite = client;
  site.status = options.status ?? ((await client.hasCompleteSettings()) ? 'ready' : 'setup');
  model.setStorefront('sf', site.domain);
  model.setProjectName(site.name);
  if (!options.unbound) await model.init(client);
  const view = new TestView();
  const pending = new Set<Promise<unknown>>();
  const track = <T>(read: Promise<T>) => {
    pending.add(read);
    void read.catch(() => {}).finally(() => pending.delete(read));
    return read;
  };
  const reports: ReportSource = {
    report: (siteId, runId) => track(reportFiles.report(siteId, runId)),
    lastFullAt: (siteId) => track(reportFiles.lastFullAt(siteId)),
  };
  // The page's listeners between features: a run that ends reads the site's last run again.
  const registry = { sites: [site], refreshLast: (of: Site) => track(lastWholeRun(of.id).then((last) => void (of.last = last))) };
  wireFeatures({ syncModel: model, planModel: { synced: async () => {} }, appState: registry });
  const actions = new SyncActions({
    app: view,
    // The page's section switch with no terminal open.
    switchTo: (section) =>
      switchSection(section, {
        locked: [],
        holder: null,
        view: view.view,
        closeReadiness: () => {},
        setView: (to) => (view.view = to),
        setSection: (to) => (view.section = to),
      }),
    model,
    state: new ScreenState(reports),
    notices,
    fieldRepair: options.fieldRepair ?? null,
    claude: options.claude ?? { canUseChrome: true, open: false },
  });
  const progress = new SyncProgress(model, (draw) => queueMicrotask(draw));
  const settle = async () => {
    while (pending.size > 0) await Promise.allSettled([...pending]);
  };
  return {
    site,
    model,
    view,
    actions,
    shown,
    context: new Map<symbol, SyncScreens | MinuteClock>([
      [SYNC_SCREENS, { actions, progress }],
      [MINUTE_CLOCK, new MinuteClock()],
    ]),
    settle,
  };
}
