// The sync and sync-setup actions of the site page: what the sync screens
// call, on the sync model and the site registry.
import type { OneProduct } from '$lib/services/storefront';
import { errorMessage } from '$lib/services/transport';
import { notices, type NoticeOptions } from '$lib/shell/notices';
import type { SiteSection } from '$lib/shell/section-switch';
import type { AppState } from '$lib/sites/app-state.svelte';
import type { Site } from '$lib/sites/site.svelte';
import type { SyncReport } from '$lib/reports/sync-report';
import { countFieldSettings, type CreationProgress, type FieldSettingsCheck, type ImageMode } from '../collections';
import type { MappingProblems, SiteSyncModel } from '../model.svelte';
import type { FieldRepairPort } from '../repair-port';
import { CLAUDE_FIRST, COLLECTIONS_SAVED, LIST_FAILED, RESYNC_TEXT, settingsLeftText, THROUGH_CHROME_TEXT } from '../setup-texts';
import type { SyncScreenActions } from './context';
import { ScreenState } from './screen-state.svelte';

type Kind = 'product' | 'collection' | 'vendor';

/** What the actions need of the registry and of the page's view. */
export type SiteViewPort = Pick<AppState, 'view' | 'retry' | 'setAutoSync' | 'refreshStatus'>;

/** What the actions read of Claude Code's readiness, and its page. */
export interface ClaudeGate {
  readonly canUseChrome: boolean;
  open: boolean;
}

interface SyncActionDeps {
  app: SiteViewPort;
  /** The site page's section switch; answers whether it switched. */
  switchTo(section: SiteSection): boolean;
  model: SiteSyncModel;
  state?: ScreenState;
  notices?: Pick<typeof notices, 'success' | 'error'> & ((title: string, options?: NoticeOptions) => unknown);
  fieldRepair?: FieldRepairPort | null;
  claude: ClaudeGate;
}

export class SyncActions implements SyncScreenActions {
  readonly model: SiteSyncModel;
  readonly state: ScreenState;
  readonly #app: SiteViewPort;
  readonly #switchTo: SyncActionDeps['switchTo'];
  readonly #notices: NonNullable<SyncActionDeps['notices']>;
  readonly #repair: FieldRepairPort | null;
  readonly #claude: ClaudeGate;

  constructor(deps: SyncActionDeps) {
    this.model = deps.model;
    this.state = deps.state ?? new ScreenState();
    this.#app = deps.app;
    this.#switchTo = deps.switchTo;
    this.#notices = deps.notices ?? notices;
    this.#repair = deps.fieldRepair ?? null;
    this.#claude = deps.claude;
  }

  get view(): SiteViewPort['view'] {
    return this.#app.view;
  }

  get canRepair(): boolean {
    return this.#repair !== null;
  }

  /** A repair runs, for any site. */
  get repairing(): boolean {
    return this.#repair?.running ?? false;
  }

  switchTo(section: SiteSection): boolean {
    return this.#switchTo(section);
  }

  openHistory(): void {
    this.#app.view = 'history';
  }

  async syncNow(_site: Site): Promise<SyncReport | null> {
    if (this.model.syncing) return null;
    this.switchTo('sync');
    return this.model.sync('full');
  }

  async syncOneProduct(ref: OneProduct): Promise<SyncReport | null> {
    if (this.model.syncing) return null;
    this.switchTo('sync');
    return this.model.syncOne(ref);
  }

  /** A clean read-back closes the guide: nothing is left to show there. */
  async checkFields(): Promise<FieldSettingsCheck | null> {
    const check = await this.model.checkFieldSettings();
    if (check && countFieldSettings(check) === 0) this.state.how = false;
    return check;
  }

  /** Hands the wrong settings to Claude in Chrome; the column shows the run at once. */
  fixFields(site: Site): void {
    if (!this.#claude.canUseChrome) {
      this.#notices(CLAUDE_FIRST, { description: THROUGH_CHROME_TEXT });
      this.#claude.open = true;
      return;
    }
    const { model, state } = this;
    const check = model.fieldSettings;
    const api = model.wfSite;
    if (!this.#repair || !check || !api || this.#repair.running) return;
    state.how = false;
    this.#repair.fixFields({
      siteId: site.id,
      siteName: site.name,
      designerUrl: model.designerUrl(),
      check,
      api,
      ids: { product: model.settings.product.id, collection: model.settings.collection.id },
      onverified: (verified) => model.useFieldSettings(site.id, verified),
    });
  }

  /** The column's "Show me how": the guide of that site's field settings. */
  showGuide(): void {
    this.state.how = true;
  }

  showHow(): void {
    this.state.how = !this.state.how;
  }

  closeHow(): void {
    this.state.how = false;
  }

  /** Null when saved; else the problems, which go back to the form. */
  async saveMapping(site: Site, ids: Record<Kind, string>): Promise<MappingProblems | null> {
    const problems = await this.model.saveMapping(ids);
    if (problems) return problems;
    await this.#app.refreshStatus(site);
    this.#app.view = 'overview';
    const left = countFieldSettings(this.model.fieldSettings);
    this.#notices.success(COLLECTIONS_SAVED, { description: left > 0 ? settingsLeftText(left) : RESYNC_TEXT });
    return null;
  }

  /** Answers whether the collections were listed. */
  async reloadCollections(site: Site): Promise<boolean> {
    this.state.listed.add(site.id);
    this.state.listing = true;
    try {
      await this.model.loadCollections();
      return true;
    } catch (error) {
      this.#notices.error(LIST_FAILED, { description: errorMessage(error) });
      return false;
    } finally {
      this.state.listing = false;
    }
  }

  async changeMapping(site: Site): Promise<void> {
    if (await this.reloadCollections(site)) this.#app.view = 'mapping';
  }

  /** The form's own listing: once per site, and only when nothing is listed or going on. */
  listOnce(site: Site): void {
    const { model, state } = this;
    if (state.listed.has(site.id) || state.listing || model.collections.length > 0 || model.problem || model.processing) return;
    void this.reloadCollections(site);
  }

  cancelMapping(): void {
    this.#app.view = 'overview';
  }

  createCollections(names: Record<Kind, string>, mode: ImageMode, onProgress: (progress: CreationProgress) => void) {
    return this.model.createCollections(names, mode, onProgress);
  }

  async setImageMode(mode: ImageMode): Promise<void> {
    await this.model.setImageMode(mode).catch((error) => console.error("Couldn't store the image mode", error));
  }

  setAutoSync(site: Site, on: boolean): Promise<void> {
    return this.#app.setAutoSync(site, on);
  }

  retrySite(site: Site): Promise<void> {
    return this.#app.retry(site);
  }

  retryBinding(): Promise<void> {
    return this.model.retryInit();
  }
}
