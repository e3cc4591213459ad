// What the sync screens keep beside the model: the listing of collections
// they asked for, the field-settings guide, and the last report of
// each site as the band and the last-sync panel read it.
import { listReports, loadReport } from '$lib/reports/reports';
import { siteIdSegment } from '$lib/stores/app-data';
import type { SyncReport } from '$lib/reports/sync-report';

interface SiteReport {
  /** The run the site's last summary names, or null without one. */
  runId: string | null;
  report: SyncReport | null;
  /** Start of the newest full run in the site's report index. */
  lastFullAt: string | null;
}

export interface ReportSource {
  report(siteId: string, runId: string): Promise<SyncReport | null>;
  lastFullAt(siteId: string): Promise<string | null>;
}

export const reportFiles: ReportSource = {
  async report(siteId, runId) {
    const report = await loadReport(siteIdSegment(siteId), runId);
    return typeof report === 'object' && report !== null && Array.isArray(report.locales) ? report : null;
  },
  async lastFullAt(siteId) {
    const full = (await listReports(siteIdSegment(siteId))).filter((e) => e.mode === 'full').map((e) => e.startedAt);
    return full.sort().at(-1) ?? null;
  },
};

export class ScreenState {
  listing = $state(false);
  how = $state(false);
  reports = $state<Record<string, SiteReport>>({});
  /** Sites whose collections were listed without asking, once each. */
  readonly listed = new Set<string>();
  readonly #source: ReportSource;

  constructor(source: ReportSource = reportFiles) {
    this.#source = source;
  }

  /** Reads the site's last report when its last summary names another run than the one held. */
  async loadReport(site: { id: string; last: { runId: string } | null }): Promise<void> {
    const runId = site.last?.runId ?? null;
    const held = this.reports[site.id];
    if (held && held.runId === runId) return;
    this.reports[site.id] = { runId, report: held?.report ?? null, lastFullAt: held?.lastFullAt ?? null };
    const [report, lastFullAt] = await Promise.all([
      runId ? this.#source.report(site.id, runId).catch(() => null) : Promise.resolve(null),
      this.#source.lastFullAt(site.id).catch(() => null),
    ]);
    if (this.reports[site.id]?.runId === runId) this.reports[site.id] = { runId, report, lastFullAt };
  }

  reportOf(siteId: string): SiteReport | null {
    return this.reports[siteId] ?? null;
  }
}
