// The screens find the site page's actions and the drawn progress here, set by
// the page (or by a test) above them.
import type { OneProduct } from '$lib/services/storefront';
import type { SiteSection } from '$lib/shell/section-switch';
import { required } from '$lib/shell/page-context';
import type { SiteView } from '$lib/sites/app-state.svelte';
import type { Site } from '$lib/sites/site.svelte';
import type { SyncReport } from '$lib/reports/sync-report';
import type { CreationProgress, FieldSettingsCheck, ImageMode } from '../collections';
import type { MappingProblems, SiteSyncModel } from '../model.svelte';
import type { SyncProgress } from './progress.svelte';
import type { ScreenState } from './screen-state.svelte';

type Kind = 'product' | 'collection' | 'vendor';

/** What the sync screens call on the site page. */
export interface SyncScreenActions {
  readonly model: SiteSyncModel;
  readonly state: ScreenState;
  readonly view: SiteView;
  readonly canRepair: boolean;
  readonly repairing: boolean;
  switchTo(section: SiteSection): boolean;
  openHistory(): void;
  syncOneProduct(ref: OneProduct): Promise<SyncReport | null>;
  checkFields(): Promise<FieldSettingsCheck | null>;
  fixFields(site: Site): void;
  showHow(): void;
  closeHow(): void;
  saveMapping(site: Site, ids: Record<Kind, string>): Promise<MappingProblems | null>;
  reloadCollections(site: Site): Promise<boolean>;
  changeMapping(site: Site): Promise<void>;
  listOnce(site: Site): void;
  cancelMapping(): void;
  createCollections(
    names: Record<Kind, string>,
    mode: ImageMode,
    onProgress: (progress: CreationProgress) => void,
  ): ReturnType<SiteSyncModel['createCollections']>;
  setImageMode(mode: ImageMode): Promise<void>;
  setAutoSync(site: Site, on: boolean): Promise<void>;
  retrySite(site: Site): Promise<void>;
  retryBinding(): Promise<void>;
}

export interface SyncScreens {
  actions: SyncScreenActions;
  progress: SyncProgress;
}

export const SYNC_SCREENS = Symbol('sync-screens');

export const useScreens = (): SyncScreens => required<SyncScreens>(SYNC_SCREENS);
