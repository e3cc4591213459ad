// What one feature does when another's event comes: the listeners between
// features, in one place.
import type { PlanModel } from '$lib/build/plan/plan-model.svelte';
import type { AppState } from '$lib/sites/app-state.svelte';
import type { SiteSyncModel } from '$lib/sync/model.svelte';

interface Wired {
  syncModel: Pick<SiteSyncModel, 'listenRunEnd'>;
  planModel: Pick<PlanModel, 'synced'>;
  appState: Pick<AppState, 'sites' | 'refreshLast'>;
}

export function wireFeatures({ syncModel, planModel, appState }: Wired): void {
  syncModel.listenRunEnd((report) => {
    // Every run that ends, auto-sync's too: the site's row and Sync page show the newest one.
    const site = appState.sites.find((s) => s.id === report.siteId);
    if (site) void appState.refreshLast(site).catch((error) => console.error("Couldn't read the site's last run", error));
    // A run that brought the plan's active products to the site marks them synced.
    if (report.outcome === 'success') void planModel.synced({ id: report.siteId, name: report.siteName }, report.startedAt);
  });
}

/** Auto-sync as the page starts it: once it stops, every site's row reads its last run again, the runs made meanwhile included. */
export function afterAutoSync<Registry extends Wired['appState'], Hooks, Run extends { stopped: Promise<void> }>(
  start: (registry: Registry, hooks: Hooks) => Promise<Run | null>,
): (registry: Registry, hooks: Hooks) => Promise<Run | null> {
  return async (registry, hooks) => {
    const run = await start(registry, hooks);
    void run?.stopped.then(() => Promise.all(registry.sites.map((s) => registry.refreshLast(s).catch(() => undefined))));
    return run;
  };
}
