// The site page's controller: its section switch under the terminals' lock,
// and the sync actions that reach the sync model and the site registry.
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import type { FieldRepair } from '$lib/agent/field-repair.svelte';
import type { OneProduct } from '$lib/services/storefront';
import { errorMessage } from '$lib/services/transport';
import { notices, type NoticeOptions } from '$lib/shell/notices';
import { switchSection, type SiteSection } from '$lib/shell/section-switch';
import type { AppState } from '$lib/sites/app-state.svelte';
import { siteOfTerminal } from '$lib/sites/reveal-terminal';
import { sectionOf } from '$lib/terminals/kinds';
import type { Terminals, TerminalSession } from '$lib/terminals/terminals.svelte';
import type { Site } from '$lib/sites/site.svelte';
import { countFieldSettings, type CreationProgress, type FieldSettingsCheck, type ImageMode } from '$lib/sync/collections';
import type { MappingProblems, SiteSyncModel } from '$lib/sync/model.svelte';
import type { SyncReport } from '$lib/reports/sync-report';
import type { SyncScreenActions } from '$lib/sync/screens/context';
import { ScreenState } from '$lib/sync/screens/screen-state.svelte';
import {
  CLAUDE_FIRST,
  COLLECTIONS_SAVED,
  LIST_FAILED,
  RESYNC_TEXT,
  settingsLeftText,
  THROUGH_CHROME_TEXT,
} from '$lib/sync/setup-texts';

type Kind = 'product' | 'collection' | 'vendor';

/** What the actions read of the terminals store: the lock on the sections. */
type TerminalsView = Pick<Terminals, 'locked' | 'holding'>;

/** What the actions need of the registry and of the page's section and view. */
export type SiteViewPort = Pick<
  AppState,
  'sites' | 'selectedId' | 'view' | 'section' | 'retry' | 'setAutoSync' | 'refreshStatus'
>;

/** What the actions use of the field-settings repair. */
export type FieldRepairPort = Pick<FieldRepair, 'fixFields' | 'running'>;

/** What the actions read of Claude Code's readiness, and its page. */
export type ClaudeGate = Pick<ClaudeCode, 'canUseChrome' | 'open'>;

interface SyncActionDeps {
  app: SiteViewPort;
  terminals: TerminalsView;
  model: SiteSyncModel;
  state?: ScreenState;
  notices?: Pick<typeof notices, 'success' | 'error'> & ((title: string, options?: NoticeOptions) => unknown);
  fieldRepair?: FieldRepairPort | null;
  claude: ClaudeGate;
  /** Shows a terminal with its site, for the lock's notice. */
  reveal?: (session: TerminalSession) => Promise<void>;
}

export class SyncActions implements SyncScreenActions {
  readonly model: SiteSyncModel;
  readonly state: ScreenState;
  readonly #app: SiteViewPort;
  readonly #terminals: TerminalsView;
  readonly #notices: NonNullable<SyncActionDeps['notices']>;
  readonly #repair: FieldRepairPort | null;
  readonly #claude: ClaudeGate;
  readonly #reveal: SyncActionDeps['reveal'];

  constructor(deps: SyncActionDeps) {
    this.model = deps.model;
    this.state = deps.state ?? new ScreenState();
    this.#app = deps.app;
    this.#terminals = deps.terminals;
    this.#notices = deps.notices ?? notices;
    this.#repair = deps.fieldRepair ?? null;
    this.#claude = deps.claude;
    this.#reveal = deps.reveal;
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
    const holding = this.#terminals.holding;
    const owner = holding && siteOfTerminal(this.#app.sites, holding);
    return switchSection(section, {
      locked: this.#terminals.locked,
      holder: holding && {
        section: sectionOf(holding.kind) ?? 'build',
        otherSite: owner && owner.id !== this.#app.selectedId ? owner.name : null,
        show: () => void this.#reveal?.(holding),
      },
      view: this.#app.view,
      closeReadiness: () => (this.#claude.open = false),
      setView: (view) => (this.#app.view = view),
      setSection: (section) => (this.#app.section = section),
    });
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
