// One site's background runner: an incremental sync, then the next one a
// fixed interval after it ended, with desktop notices of each turn.
import { sendNotification } from '$lib/native/notification';
import type { StorefrontClient } from '$lib/services/storefront';
import type { WebflowClient } from '$lib/services/webflow';
import type { SyncReport } from '$lib/reports/sync-report';
import { runSync } from '$lib/sync/run';
import { SiteRuns } from '$lib/sync/site-runs';
import type { StorefrontFactory } from '$lib/sync/storefront-for';

export type NotifyMode = 'all' | 'failures' | 'off';

const STAGGER_MS = 30_000;
export const DEFAULT_INTERVAL_MINUTES = 5;

export interface RunnerDeps {
  run?: typeof runSync;
  storefrontFor: StorefrontFactory;
  notify?: (title: string, body: string) => unknown;
  /** Hears each turn's report. */
  onRunEnd?: (report: SyncReport) => void;
  /** The runs of every site, the sync screens' too. */
  runs?: SiteRuns;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;
const changed = (c: { created: number; updated: number; deleted: number }) => c.created + c.updated + c.deleted;

/** The first line of a turn's notice. */
function turnSummary(report: SyncReport): string {
  if (report.outcome === 'success') {
    const t = report.totals;
    return `${changed(t.product)} products, ${changed(t.collection)} collections, ${changed(t.vendor)} vendors updated.`;
  }
  return `Finished with ${plural(report.errors.length, 'error')}: ${report.errors[0]?.message ?? ''}`;
}

export class AutoSyncRunner {
  enabled = $state(false);
  interval: number;
  mode: NotifyMode;
  readonly storefront: StorefrontClient;
  #timer: ReturnType<typeof setTimeout> | null = null;
  #start: ReturnType<typeof setTimeout> | null = null;
  #cancelled: (() => void) | null = null;
  readonly #run: typeof runSync;
  readonly #runs: SiteRuns;
  readonly #notify: (title: string, body: string) => unknown;
  readonly #onRunEnd: (report: SyncReport) => void;

  constructor(
    storefrontToken: string,
    shopDomain: string,
    readonly wfSite: WebflowClient,
    readonly name: string,
    mode: NotifyMode,
    interval: number,
    deps: RunnerDeps,
  ) {
    this.mode = mode;
    this.interval = interval;
    this.storefront = deps.storefrontFor(storefrontToken, shopDomain);
    this.#run = deps.run ?? runSync;
    this.#runs = deps.runs ?? new SiteRuns();
    this.#notify = deps.notify ?? ((title, body) => sendNotification({ title, body }));
    this.#onRunEnd = deps.onRunEnd ?? (() => {});
  }

  /** Starts after index x 30 s; a runner disabled meanwhile never starts. */
  enableAutoSyncGlobal(index: number, minutes = DEFAULT_INTERVAL_MINUTES, mode: NotifyMode = 'all'): Promise<void> {
    return new Promise((resolve) => {
      this.#start = setTimeout(() => {
        this.#start = null;
        this.enabled = true;
        this.interval = minutes;
        this.mode = mode;
        void this.autoSync().finally(resolve);
      }, index * STAGGER_MS);
      this.#cancelled = resolve;
    });
  }

  disableAutoSyncGlobal(): void {
    this.enabled = false;
    if (this.#start !== null) {
      clearTimeout(this.#start);
      this.#start = null;
      this.#cancelled?.();
    }
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      console.info(`Cleared timeout ${String(this.#timer)}: ${this.name}`);
      this.#timer = null;
    }
  }

  async autoSync(): Promise<void> {
    if (!this.enabled) return;
    const title = `AutoSync ${this.name}`;
    if (this.mode === 'all') this.#send(title, 'Checking data...');
    try {
      const report = await this.#runs.exclusive(this.wfSite.siteId, 'auto', () =>
        this.#run(this.wfSite, this.storefront, { mode: 'incremental', trigger: 'auto', siteName: this.name }),
      );
      this.#onRunEnd(report);
      if (this.mode === 'all' || (this.mode === 'failures' && report.outcome !== 'success')) {
        const next = new Date(Date.now() + this.interval * 60_000).toLocaleTimeString();
        this.#send(title, `${turnSummary(report)}\nNext check at ${next}`);
      }
    } catch (error) {
      console.error('Auto sync threw', error);
      const message = error instanceof Error && error.message ? error.message : typeof error === 'string' && error ? error : 'unknown error';
      if (this.mode !== 'off') this.#send(title, `Auto sync failed: ${message}`);
    }
    // A runner stopped during its run arms nothing: no turn follows.
    if (this.enabled) this.#timer = setTimeout(() => void this.autoSync(), this.interval * 60_000);
  }

  #send(title: string, body: string) {
    void Promise.resolve()
      .then(() => this.#notify(title, body))
      .catch((error) => console.error('Could not send a notification', error));
  }
}

export const createAutoSyncRunner = (
  storefrontToken: string,
  shopDomain: string,
  wfSite: WebflowClient,
  name: string,
  mode: NotifyMode,
  interval: number,
  deps: RunnerDeps,
) => new AutoSyncRunner(storefrontToken, shopDomain, wfSite, name, mode, interval, deps);
