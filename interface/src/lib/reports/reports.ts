// Run reports: the whole report in a file of its own and a short summary at
// the head of the site's report index, which the history and site screens read.
import { errorCount, type SyncReport } from './sync-report';
import { readAppJson, readOrCreateJson, writeJsonFile } from '$lib/stores/app-data';
import { KeyedChain } from './keyed-chain';

export const REPORT_INDEX_LIMIT = 50;

export type ReportSummary = Pick<
  SyncReport,
  'runId' | 'siteId' | 'startedAt' | 'durationMs' | 'outcome' | 'mode' | 'trigger' | 'totals' | 'pendingPublish' | 'logFile' | 'only' | 'restore'
> & { errorCount: number };

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** The start time with ":" and "." as "-", then six random base-36 characters: sorts by time. */
export function newRunId(start: Date = new Date()): string {
  const bytes = crypto.getRandomValues(new Uint8Array(6));
  const tail = [...bytes].map((b) => BASE36[b % 36]).join('');
  return `${start.toISOString().replace(/[:.]/g, '-')}-${tail}`;
}

export function reportSummary(report: SyncReport): ReportSummary {
  return {
    runId: report.runId,
    siteId: report.siteId,
    startedAt: report.startedAt,
    durationMs: report.durationMs,
    outcome: report.outcome,
    mode: report.mode,
    trigger: report.trigger,
    totals: report.totals,
    pendingPublish: report.pendingPublish,
    logFile: report.logFile,
    ...(report.only !== undefined ? { only: report.only } : {}),
    ...(report.restore !== undefined ? { restore: report.restore } : {}),
    errorCount: errorCount(report),
  };
}

const indexPath = (siteId: string) => `reports/${siteId}/index.json`;
const reportPath = (siteId: string, runId: string) => `reports/${siteId}/${runId}.json`;

export async function listReports(siteId: string): Promise<ReportSummary[]> {
  const index = await readOrCreateJson<unknown>(indexPath(siteId), []);
  return Array.isArray(index) ? (index as ReportSummary[]) : [];
}

/** The run's whole report; null when it is missing or unreadable. */
export async function loadReport(siteId: string, runId: string): Promise<SyncReport | null> {
  // Run ids come from the index file: never let one name another folder.
  if (!/^[A-Za-z0-9-]{1,80}$/.test(runId)) return null;
  try {
    return await readAppJson<SyncReport>(reportPath(siteId, runId));
  } catch {
    return null;
  }
}

// Two runs of one site that end together must not drop each other's entry.
const indexSaves = new KeyedChain();

/**
 * Writes the report and puts its summary at the head of the index; answers the new index.
 * A report the disk can't take yet is held, and the index waits for it, so no entry on
 * disk names a missing file.
 */
export function saveReport(report: SyncReport): Promise<ReportSummary[]> {
  return indexSaves.run(report.siteId, async () => {
    const file = reportPath(report.siteId, report.runId);
    await writeJsonFile(file, report);
    const old = await listReports(report.siteId);
    const index = [reportSummary(report), ...old.filter((e) => e.runId !== report.runId)].slice(0, REPORT_INDEX_LIMIT);
    await writeJsonFile(indexPath(report.siteId), index, true, file);
    return index;
  });
}
