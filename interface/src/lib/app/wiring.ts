// What one feature does when another's event comes: the listeners between
// features, in one place.
import type { PlanModel } from '$lib/build/plan/plan-model.svelte';
import type { SiteSyncModel } from '$lib/sync/model.svelte';

export interface Wired {
  syncModel: Pick<SiteSyncModel, 'listenRunEnd'>;
  planModel: Pick<PlanModel, 'synced'>;
}

export function wireFeatures({ syncModel, planModel }: Wired): void {
  // A run that brought the plan's active products to the site marks them synced.
  syncModel.listenRunEnd((report) => {
    if (report.outcome === 'success') void planModel.synced({ id: report.siteId, name: report.siteName }, report.startedAt);
  });
}
