// The site list's rules: the status square and the text under each site's
// name, and the section that choosing a site lands on.
import { timeAgo } from '$lib/reports/labels';
import { CANT_REACH_WEBFLOW, RECONNECT_WEBFLOW } from '$lib/services/errors';
import type { RunSummary } from '$lib/reports/last-run';
import type { SiteSection } from '$lib/shell/section-switch';
import type { SquareKind } from '$lib/shell/status-square';
import type { Platform, ProblemTag, SiteStatus } from './site.svelte';

export const CHECKING_WEBFLOW = 'Checking Webflow…';

export interface SiteLineInput {
  platform: Platform;
  status: SiteStatus;
  problemTag: ProblemTag;
  autoSync: boolean;
  last: Pick<RunSummary, 'outcome' | 'startedAt'> | null;
}

export function siteLine(site: SiteLineInput, syncingHere: boolean, now: number = Date.now()): { square: SquareKind; text: string } {
  if (syncingHere) return { square: 'on', text: 'Syncing…' };
  if (site.platform === 'unsupported') return { square: 'neutral', text: 'Update Studio' };
  switch (site.status) {
    case 'checking':
      return { square: 'neutral', text: CHECKING_WEBFLOW };
    case 'setup':
      return { square: 'setup', text: 'Choose collections' };
    case 'code':
      return { square: 'neutral', text: 'Ready' };
    case 'no-shopify':
      return { square: 'bad', text: 'No Shopify store' };
    case 'no-token':
      return { square: 'bad', text: RECONNECT_WEBFLOW };
    case 'problem':
      return { square: 'bad', text: site.problemTag === 'Quenfold' ? 'Token unavailable' : CANT_REACH_WEBFLOW };
  }
  const auto = site.autoSync ? 'Auto · ' : '';
  const calm: SquareKind = site.autoSync ? 'on' : 'neutral';
  if (!site.last) return { square: calm, text: `${auto}Never synced` };
  if (site.last.outcome === 'failed') return { square: 'bad', text: `${auto}Last sync failed` };
  if (site.last.outcome === 'completed_with_errors') return { square: 'bad', text: `${auto}Synced with errors` };
  return { square: calm, text: `${auto}Synced ${timeAgo(site.last.startedAt, now)}` };
}

/** What choosing a site reads and changes of the application state. */
interface ChoosingState {
  readonly selectedId: string | null;
  readonly selected: { readonly platform: Platform; readonly sections: readonly SiteSection[] } | null;
  section: SiteSection;
  select(siteId: string): Promise<void>;
}

/**
 * Selects the site, then moves off a section that open terminals lock: an
 * Astro site to its first open section ("build" when all are locked), a
 * Webflow site to Sync, which terminals never lock.
 */
export async function chooseSite(state: ChoosingState, siteId: string, locked: () => readonly SiteSection[]): Promise<void> {
  await state.select(siteId);
  const site = state.selected;
  // Refused during a sync, or another site was chosen while this one was checked.
  if (!site || state.selectedId !== siteId) return;
  const held = locked();
  if (!held.includes(state.section)) return;
  state.section = site.platform === 'astro' ? (site.sections.find((s) => !held.includes(s)) ?? 'build') : 'sync';
}
