// The history screen's state for one site: its runs, the selected run's
// report and log, the tab, the backup once asked for, and the log filters.
import { errorText } from '$lib/native/bridge';
import { revealItemInDir } from '$lib/native/opener';
import { notices } from '$lib/shell/notices';
import { appDataPath } from '$lib/stores/app-data';
import type { SyncReport } from '$lib/reports/sync-report';
import { backupFilePath, loadBackup, type CmsSnapshot } from '../backups';
import { countLabel } from '../labels';
import { listReports, loadReport, type ReportSummary } from '../reports';
import { readRunLog, type LogRecord } from '../run-log';
import { defaultLogFilters, filterLog, hasBackupTab, orderRuns, type HistoryTab, type LogFilters } from './history';

/** Where the screen reads from; the stored files unless a caller gives another. */
export interface HistorySource {
  index(siteId: string): Promise<ReportSummary[]>;
  report(siteId: string, runId: string): Promise<SyncReport | null>;
  records(siteId: string, runId: string): Promise<LogRecord[]>;
  backup(siteId: string, runId: string): Promise<CmsSnapshot | null>;
}

export const storedHistory: HistorySource = { index: listReports, report: loadReport, records: readRunLog, backup: loadBackup };

interface HistoryDeps {
  copy(text: string): Promise<void>;
  reveal(path: string): Promise<unknown>;
  notices: Pick<typeof notices, 'success' | 'error'>;
}

const defaultDeps = (): HistoryDeps => ({
  copy: (text) => navigator.clipboard.writeText(text),
  reveal: revealItemInDir,
  notices,
});

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class HistoryModel {
  runs = $state.raw<ReportSummary[]>([]);
  selected = $state<string | null>(null);
  report = $state.raw<SyncReport | null>(null);
  records = $state.raw<LogRecord[]>([]);
  tab = $state<HistoryTab>('log');
  /** Not loaded yet (undefined), no longer kept (null), or the snapshot. */
  backup = $state.raw<CmsSnapshot | null | undefined>(undefined);
  openingBackup = $state(false);
  loading = $state(true);
  loadError = $state('');
  /** The selected run's report and log are being read. */
  reading = $state(false);
  filters = $state<LogFilters>(defaultLogFilters());
  expanded = $state.raw<ReadonlySet<number>>(new Set());
  log = $derived(filterLog(this.records, this.filters));

  readonly siteId: string;
  readonly #source: HistorySource;
  readonly #deps: HistoryDeps;
  // Answers for a run that is no longer selected are dropped.
  #selection = 0;

  constructor(siteId: string, source: HistorySource = storedHistory, deps: Partial<HistoryDeps> = {}) {
    this.siteId = siteId;
    this.#source = source;
    this.#deps = { ...defaultDeps(), ...deps };
  }

  get summary(): ReportSummary | null {
    return this.runs.find((r) => r.runId === this.selected) ?? null;
  }

  get backupTab(): boolean {
    return hasBackupTab(this.report);
  }

  async open(): Promise<void> {
    this.loading = true;
    this.loadError = '';
    try {
      this.runs = orderRuns(await this.#source.index(this.siteId));
    } catch (error) {
      this.loadError = `Couldn't read the sync history: ${messageOf(error)}`;
      return;
    } finally {
      this.loading = false;
    }
    if (this.runs.length > 0) await this.select(this.runs[0].runId);
  }

  /** After a restore is recorded: the new run joins the list, the selection stays. */
  async reloadRuns(): Promise<void> {
    try {
      this.runs = orderRuns(await this.#source.index(this.siteId));
    } catch (error) {
      console.error('Could not read the sync history again', error);
    }
  }

  async select(runId: string): Promise<void> {
    const selection = ++this.#selection;
    this.selected = runId;
    this.expanded = new Set();
    this.backup = undefined;
    this.openingBackup = false;
    this.report = null;
    this.records = [];
    this.reading = true;
    const [report, records] = await Promise.all([
      this.#source.report(this.siteId, runId).catch(() => null),
      this.#source.records(this.siteId, runId).catch((): LogRecord[] => []),
    ]);
    if (selection !== this.#selection) return;
    this.report = report;
    this.records = records;
    this.tab = (report?.errors?.length ?? 0) > 0 ? 'errors' : 'log';
    this.reading = false;
  }

  async showTab(tab: HistoryTab): Promise<void> {
    if (tab === 'backup' && !this.backupTab) return;
    this.tab = tab;
    if (tab !== 'backup' || this.backup !== undefined || this.openingBackup) return;
    const selection = this.#selection;
    const report = this.report!;
    this.openingBackup = true;
    const backup = await this.#source.backup(this.siteId, report.backup!).catch(() => null);
    if (selection !== this.#selection) return;
    this.backup = backup;
    this.openingBackup = false;
  }

  toggleError(index: number): void {
    const next = new Set(this.expanded);
    if (!next.delete(index)) next.add(index);
    this.expanded = next;
  }

  async copy(): Promise<void> {
    if (this.tab === 'backup') return;
    const errors = this.tab === 'errors';
    const value = errors ? (this.report?.errors ?? []) : this.log.passing;
    try {
      await this.#deps.copy(JSON.stringify(value, null, 2));
    } catch (error) {
      console.error('Could not copy', error);
      this.#deps.notices.error("Couldn't copy to the clipboard");
      return;
    }
    this.#deps.notices.success(errors ? 'Errors copied' : `${countLabel(value.length, 'log line')} copied`);
  }

  async showFile(): Promise<void> {
    try {
      const backup = this.tab === 'backup';
      const path = backup ? await backupFilePath(this.siteId, this.report?.backup ?? '') : await this.#logPath();
      if (!path) throw new Error(backup ? 'The backup is no longer kept.' : 'This run has no log file.');
      await this.#deps.reveal(path);
    } catch (error) {
      console.error('Could not show the file', error);
      this.#deps.notices.error("Couldn't open the log folder", { description: errorText(error) });
    }
  }

  #logPath(): Promise<string | null> {
    // A restore writes no log; its report's logFile is empty.
    const logFile = this.report?.logFile ?? this.summary?.logFile ?? '';
    return logFile === '' ? Promise.resolve(null) : appDataPath(logFile);
  }
}
