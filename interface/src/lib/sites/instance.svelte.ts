// The page's one application state and the models it is given: the sync
// model, and the small view it takes of the terminals store.
import { lastWholeRun } from '$lib/reports/last-run';
import type { SiteSection } from '$lib/shell/section-switch';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { clearLeftoverTray } from '$lib/autosync/auto-sync';
import { siteSyncModel } from '$lib/sync/model.svelte';
import { AppState } from './app-state.svelte';
import type { AccountClient } from './site-records';
import { appSiteTokens } from './site-tokens';

/** What the frame reads of the terminals store. */
export interface TerminalsView {
  readonly locked: readonly SiteSection[];
  readonly holder: SiteSection | null;
}

class NoTerminals implements TerminalsView {
  locked = $state<SiteSection[]>([]);
  holder = $state<SiteSection | null>(null);
}

export const syncModel = siteSyncModel;
export const terminals = new NoTerminals();

// Until the signed-in session joins, the account answers as signed out.
const account: AppStateOptionsAccount = {
  accessToken: async () => null,
  queryCustomerWithCustomerAccountAPI: async () => ({}) as never,
  query: async () => ({}) as never,
  customer: async () => null,
  logout: async () => location.replace('/'),
};
type AppStateOptionsAccount = AccountClient & {
  customer(): Promise<null>;
  logout(): Promise<void>;
};

const tokenCache = new FileKVStore('sites');

export const appState = new AppState({
  account,
  tokens: appSiteTokens(() => account.accessToken()),
  tokenCache,
  studio: new FileKVStore('studio.json'),
  lastRun: lastWholeRun,
  sync: syncModel,
  clearLeftoverTray,
});
