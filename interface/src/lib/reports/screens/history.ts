// What the history screen shows, worked out without a page: the run list's
// tags and lines, the log filters and the grouping of a run's errors.
import type { SyncError, SyncReport } from '$lib/reports/sync-report';
import { changeCount, countLabel, durationLabel, runLabel } from '../labels';
import type { ReportSummary } from '../reports';
import type { LogLevel, LogRecord } from '../run-log';

/** The log tab shows at most this many records; filtering runs over all of them. */
export const LOG_LIMIT = 2_000;
export const LOG_LEVELS: readonly LogLevel[] = ['error', 'warn', 'info', 'debug'];

export type HistoryTab = 'errors' | 'log' | 'backup';

/** Newest first by start time, compared as text. */
export function orderRuns(index: readonly ReportSummary[]): ReportSummary[] {
  return [...index].sort((a, b) => (a.startedAt < b.startedAt ? 1 : a.startedAt > b.startedAt ? -1 : 0));
}

export function runTag(run: Pick<ReportSummary, 'outcome' | 'errorCount'>): string {
  switch (run.outcome) {
    case 'success':
      return 'Synced';
    case 'completed_with_errors':
      return countLabel(run.errorCount, 'error');
    case 'failed':
      return 'Failed';
    default:
      return 'Cancelled';
  }
}

export function runLine(run: ReportSummary): string {
  const { product, collection, vendor } = run.totals;
  const changes = changeCount(product) + changeCount(collection) + changeCount(vendor);
  return [runLabel(run), durationLabel(run.durationMs), countLabel(changes, 'change')].join(' · ');
}

/** The report names a backup: its own, or the earlier one it found unchanged. */
export const hasBackupTab = (report: Pick<SyncReport, 'backup'> | null): boolean => typeof report?.backup === 'string' && report.backup !== '';

export interface LogFilters {
  levels: Record<LogLevel, boolean>;
  /** A language tag, or empty for all languages. */
  locale: string;
  search: string;
}

export const defaultLogFilters = (): LogFilters => ({
  levels: { error: true, warn: true, info: true, debug: false },
  locale: '',
  search: '',
});

const textOf = (value: unknown) => (value === undefined || value === null ? '' : String(value));

function searchedText(record: LogRecord): string {
  const ref = record.itemRef === undefined ? '' : JSON.stringify(record.itemRef);
  return [textOf(record.msg), textOf(record.entity), textOf(record.op), ref].join(' ').toLowerCase();
}

function recordPasses(record: LogRecord, filters: LogFilters): boolean {
  if (!filters.levels[record.level]) return false;
  if (filters.locale !== '' && record.locale !== filters.locale) return false;
  const search = filters.search.trim().toLowerCase();
  return search === '' || searchedText(record).includes(search);
}

interface FilteredLog {
  /** Every record that passes, in file order: what Copy copies. */
  passing: LogRecord[];
  /** The first LOG_LIMIT of them: what the tab shows. */
  shown: LogRecord[];
}

export function filterLog(records: readonly LogRecord[], filters: LogFilters): FilteredLog {
  const passing = records.filter((r) => recordPasses(r, filters));
  return { passing, shown: passing.length > LOG_LIMIT ? passing.slice(0, LOG_LIMIT) : passing };
}

/** Under the shown records when more pass than are shown, else null. */
export function moreLinesText(log: FilteredLog): string | null {
  if (log.passing.length <= log.shown.length) return null;
  return `Showing the first ${LOG_LIMIT.toLocaleString()} of ${log.passing.length.toLocaleString()} lines. Narrow the filters to see the rest.`;
}

interface ErrorGroup {
  locale: string | null;
  entity: string;
  operation: string;
  /** The errors with their positions in the report, which name their rows. */
  errors: { index: number; error: SyncError }[];
}

/** By language, entity and operation, in order of first appearance. */
export function groupErrors(errors: readonly SyncError[]): ErrorGroup[] {
  const groups = new Map<string, ErrorGroup>();
  errors.forEach((error, index) => {
    const key = JSON.stringify([error.locale ?? null, error.entity, error.operation]);
    let group = groups.get(key);
    if (!group) {
      group = { locale: error.locale ?? null, entity: error.entity, operation: error.operation, errors: [] };
      groups.set(key, group);
    }
    group.errors.push({ index, error });
  });
  return [...groups.values()];
}

export const groupHeading = (group: ErrorGroup) => `${group.entity} · ${group.operation}`;

/** The item an error names: its slug, else its name, else nothing. */
export const errorItem = (error: SyncError): string => error.itemRef?.slug || error.itemRef?.name || '';

/** What an error's row shows when opened; null when it kept no payload. */
export function rawPayload(error: SyncError): string | null {
  const raw: unknown = error.raw;
  if (raw === undefined || raw === null || raw === '') return null;
  return typeof raw === 'string' ? raw : JSON.stringify(raw, null, 2);
}

/** The languages of the log's choice: the report's, in its order. */
export const reportLanguages = (report: SyncReport | null): string[] => [...new Set((report?.locales ?? []).map((l) => l.locale))];
