// The marks the Setup and Sync tabs show for a site.
import type { Site } from '$lib/sites/site.svelte';
import { countFieldSettings } from '../collections';
import type { SiteSyncModel } from '../model.svelte';

type MarkModel = Pick<SiteSyncModel, 'wfSite' | 'processing' | 'syncing' | 'completeSettings' | 'fieldSettings' | 'fieldsError'>;
type MarkSite = Pick<Site, 'status' | 'wfSite' | 'last'>;

/** The model holds this site's binding, and is not still making it. */
export const boundTo = (model: MarkModel, site: Pick<Site, 'wfSite'>) =>
  model.wfSite !== null && model.wfSite === site.wfSite && !(model.processing && !model.syncing);

export function setupMarkOf(site: MarkSite, model: MarkModel): 'setup' | null {
  if (site.status === 'setup') return 'setup';
  if (!boundTo(model, site)) return null;
  const attention = !model.completeSettings || countFieldSettings(model.fieldSettings) > 0 || model.fieldsError !== '';
  return attention ? 'setup' : null;
}

export function syncMarkOf(site: MarkSite, model: MarkModel): 'on' | 'bad' | null {
  if (model.syncing && model.wfSite !== null && model.wfSite === site.wfSite) return 'on';
  return site.last?.outcome === 'failed' ? 'bad' : null;
}
