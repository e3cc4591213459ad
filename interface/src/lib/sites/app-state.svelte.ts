// The one application state of the page: the sites, the selected site, its
// section and view, and the few settings kept in "studio.json".
import type { RunSummary } from '$lib/reports/last-run';
import { errorMessage } from '$lib/services/transport';
import type { SyncReport } from '$lib/reports/sync-report';
import type { SiteSection } from '$lib/shell/section-switch';
import { checkAccess, fetchSiteToken, makeSite, readAutoSync, type Site, type SiteServices } from './site.svelte';
import { deleteCache, loadSites, type AccountClient } from './site-records';
import type { SiteTokens, TokenCache } from './site-tokens';

export type SiteView = 'overview' | 'history' | 'mapping' | 'script' | 'seed';
export type ReviewKind = 'domain' | 'deploy' | 'dev';

/** What the registry needs of the selected site's sync model. */
export interface SyncModelPort {
  readonly running: boolean;
  point(site: Site): Promise<void>;
  /** Hears auto-sync's reports, as it hears its own runs'. */
  runEnded?(report: SyncReport): void;
  retryInit(): Promise<void>;
}

/** An auto-sync under way, as the registry and the frame see it. */
interface AutoSyncRun {
  /** The ids of the sites it syncs. */
  readonly siteIds: readonly string[];
  readonly trayless: boolean;
  readonly stopped: Promise<void>;
  stop(): Promise<void>;
}

/** Auto-sync of the registry's sites, which sits above the registry; null when there is none. */
type StartAutoSync = (registry: AppState, hooks: { onRunEnd(report: SyncReport): void }) => Promise<AutoSyncRun | null>;

interface SettingsStore extends TokenCache {
  get(key: string): Promise<unknown>;
}

export interface AppStateOptions {
  account: AccountClient & {
    customer(): Promise<{ displayName?: string; emailAddress?: { emailAddress?: string } } | null>;
    logout(): Promise<void>;
  };
  tokens: SiteTokens;
  tokenCache: { clear(): Promise<void> };
  studio: SettingsStore;
  lastRun(siteId: string): Promise<RunSummary | null>;
  sync: SyncModelPort;
  clearLeftoverTray?: () => Promise<void>;
  startAutoSync?: StartAutoSync;
}

const ignore = (what: Promise<unknown>) => what.catch(() => undefined);

export class AppState {
  sites = $state<Site[]>([]);
  loading = $state(true);
  loadError = $state('');
  selectedId = $state<string | null>(null);
  view = $state<SiteView>('overview');
  #section = $state<SiteSection>('sync');
  #notify = $state(true);
  #failuresOnly = $state(false);
  customerName = $state('');
  /** The auto-sync under way, while the window is there to show it. */
  autoSyncRun = $state.raw<AutoSyncRun | null>(null);
  readonly verified = new Set<string>();
  #connecting: Promise<void> = Promise.resolve();
  readonly #services: SiteServices;
  readonly ready: Promise<void>;

  constructor(readonly options: AppStateOptions) {
    this.#services = { tokens: options.tokens, lastRun: options.lastRun };
    this.ready = this.#readNotify();
  }

  async #readNotify(): Promise<void> {
    try {
      const stored = (await this.options.studio.get('notify')) as { on?: unknown; failuresOnly?: unknown } | undefined;
      this.#notify = stored?.on !== false;
      this.#failuresOnly = stored?.failuresOnly === true;
    } catch {
      // The defaults stand.
    }
  }

  get selected(): Site | null {
    return this.sites.find((s) => s.id === this.selectedId) ?? null;
  }

  get section(): SiteSection {
    return this.#section;
  }

  set section(value: SiteSection) {
    const site = this.selected;
    const sections = site?.sections ?? [];
    this.#section = sections.length && !sections.includes(value) ? sections[0] : value;
    if (site) void ignore(this.options.studio.set(`section:${site.id}`, this.#section));
  }

  get notify(): boolean {
    return this.#notify;
  }
  set notify(on: boolean) {
    this.#notify = on;
    this.#storeNotify();
  }
  get failuresOnly(): boolean {
    return this.#failuresOnly;
  }
  set failuresOnly(on: boolean) {
    this.#failuresOnly = on;
    this.#storeNotify();
  }
  #storeNotify() {
    void ignore(this.options.studio.set('notify', { on: this.#notify, failuresOnly: this.#failuresOnly }));
  }

  get notificationMode(): 'off' | 'failures' | 'all' {
    return !this.#notify ? 'off' : this.#failuresOnly ? 'failures' : 'all';
  }

  get autoSyncSites(): Site[] {
    return this.sites.filter((s) => s.platform === 'webflow' && s.autoSync && s.status === 'ready');
  }

  get canSwitch(): boolean {
    return !this.options.sync.running;
  }

  async reviewKind(siteId: string): Promise<ReviewKind | null> {
    const kind = await this.options.studio.get(`review:${siteId}`).catch(() => undefined);
    return kind === 'domain' || kind === 'deploy' || kind === 'dev' ? kind : null;
  }

  rememberReview(siteId: string, kind: ReviewKind): Promise<void> {
    return ignore(this.options.studio.set(`review:${siteId}`, kind)).then(() => undefined);
  }

  async load(): Promise<void> {
    this.loading = true;
    this.loadError = '';
    try {
      await this.options.clearLeftoverTray?.().catch(() => undefined);
      const [records] = await Promise.all([loadSites(this.options.account), this.#readCustomerName()]);
      try {
        await this.options.tokens.prefetchSiteTokens();
      } catch (error) {
        console.error('Could not prefetch the Webflow tokens', errorMessage(error));
      }
      this.sites = await Promise.all(records.map((r) => makeSite(r, this.#services)));
      const wanted = this.selectedId ?? ((await this.options.studio.get('lastSite').catch(() => undefined)) as string | undefined);
      const pick = this.sites.find((s) => s.id === wanted) ?? this.sites[0];
      if (pick) await this.select(pick.id);
    } catch (error) {
      console.error('Could not load sites', errorMessage(error));
      this.loadError = errorMessage(error);
    } finally {
      this.loading = false;
    }
  }

  async #readCustomerName(): Promise<void> {
    const customer = await this.options.account.customer();
    this.customerName = customer?.displayName?.trim() || customer?.emailAddress?.emailAddress || '';
  }

  async select(siteId: string): Promise<void> {
    if (!this.canSwitch) return;
    const site = this.sites.find((s) => s.id === siteId);
    if (!site) return;
    this.selectedId = siteId;
    this.view = 'overview';
    this.#section = site.platform === 'astro' ? 'build' : site.status === 'setup' ? 'setup' : 'sync';
    void ignore(this.options.studio.set('lastSite', siteId));
    await this.#connect(this.#open(site));
  }

  async #open(site: Site): Promise<void> {
    const known = site.status !== 'checking';
    if (site.status !== 'setup') {
      const stored = await this.options.studio.get(`section:${site.id}`).catch(() => undefined);
      if (site.sections.includes(stored as SiteSection) && this.selectedId === site.id) this.#section = stored as SiteSection;
    }
    const opened = this.#section;
    await checkAccess(site, this.#services, this.verified);
    // A site chosen while its check ran opens on Setup once the check finds
    // it in set-up, unless the merchant has moved on meanwhile.
    if (!known && site.status === 'setup' && this.selectedId === site.id && this.#section === opened) this.#section = 'setup';
    await this.#point(site);
  }

  /** Ends once the connection check running now, and the sync model's binding after it, have. */
  connected(): Promise<void> {
    return this.#connecting;
  }

  #connect(work: Promise<void>): Promise<void> {
    this.#connecting = work.catch(() => {});
    return work;
  }

  async #checkAndPoint(site: Site): Promise<void> {
    await checkAccess(site, this.#services, this.verified);
    await this.#point(site);
  }

  async #point(site: Site): Promise<void> {
    if (site.platform === 'webflow' && site.wfSite && (site.status === 'ready' || site.status === 'setup')) {
      await this.options.sync.point(site);
    }
  }

  retry(site: Site): Promise<void> {
    return site.platform === 'webflow' ? this.#connect(this.#retry(site)) : Promise.resolve();
  }

  async #retry(site: Site): Promise<void> {
    this.verified.delete(site.id);
    if (!site.wfSite) {
      site.status = 'checking';
      site.problem = null;
      if (!(await fetchSiteToken(site, this.#services))) return;
      site.status = (await site.wfSite!.hasCompleteSettings()) ? 'ready' : 'setup';
      await readAutoSync(site);
      site.last = await this.options.lastRun(site.id);
    }
    await this.#checkAndPoint(site);
    if (site.wfSite && site.status !== 'problem') await this.options.sync.retryInit();
  }

  async setAutoSync(site: Site, on: boolean): Promise<void> {
    if (site.platform !== 'webflow') return;
    site.autoSync = on;
    if (site.wfSite) await ignore(site.wfSite.fileKVStore.set('isAutoSyncEnabled', on));
  }

  async refreshStatus(site: Site): Promise<void> {
    if (site.platform !== 'webflow' || !site.wfSite) return;
    site.status = (await site.wfSite.hasCompleteSettings()) ? 'ready' : 'setup';
  }

  async refreshLast(site: Site): Promise<void> {
    site.last = await this.options.lastRun(site.id);
  }

  /** Auto-sync of every site for it; null when there is none. */
  async startAutoSync(): Promise<AutoSyncRun | null> {
    const run = (await this.options.startAutoSync?.(this, { onRunEnd: (report) => this.options.sync.runEnded?.(report) })) ?? null;
    this.autoSyncRun = run;
    void run?.stopped.then(() => {
      if (this.autoSyncRun === run) this.autoSyncRun = null;
    });
    return run;
  }

  async logout(): Promise<void> {
    await deleteCache(this.options.account, this.options.tokenCache);
    await this.options.account.logout();
  }
}
