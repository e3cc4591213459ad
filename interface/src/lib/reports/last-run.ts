// The newest run of a whole site, as the site list shows it.
import type { SyncReport } from '$lib/reports/sync-report';
import { listReports } from './reports';

/** The part of a report-index entry that the site screens read. */
export type RunSummary = Pick<SyncReport, 'runId' | 'siteId' | 'startedAt' | 'durationMs' | 'outcome' | 'mode' | 'trigger' | 'only' | 'restore'> & {
  errorCount: number;
};

/** The first entry that is neither a one-product run nor a restore. */
export function firstWholeRun<T extends Pick<RunSummary, 'only' | 'restore'>>(entries: readonly T[]): T | null {
  return entries.find((e) => e.only === undefined && e.restore === undefined) ?? null;
}

export async function lastWholeRun(siteId: string): Promise<RunSummary | null> {
  return firstWholeRun(await listReports(siteId));
}
