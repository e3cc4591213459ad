// The page's one application state and the small views it takes of the
// models that later parts of the interface bring (sync model, terminals).
import { lastWholeRun } from '$lib/reports/last-run';
import type { SiteSection } from '$lib/shell/section-switch';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { AppState, type SyncModelPort } from './app-state.svelte';
import type { AccountClient } from './site-records';
import { appSiteTokens } from './site-tokens';

/** What the frame reads of the terminals store. */
export interface TerminalsView {
  readonly locked: readonly SiteSection[];
  readonly holder: SiteSection | null;
}

class IdleSync implements SyncModelPort {
  running = $state(false);
  async point() {}
  async retryInit() {}
}

class NoTerminals implements TerminalsView {
  locked = $state<SiteSection[]>([]);
  holder = $state<SiteSection | null>(null);
}

export const syncModel = new IdleSync();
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
});
