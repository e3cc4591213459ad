// The page's one application state and the models it is given: the sync
// model and the terminals store.
import { accountShop, type AccountShop } from '$lib/auth/account-shop';
import { lastWholeRun } from '$lib/reports/last-run';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { clearLeftoverTray } from '$lib/autosync/auto-sync';
import { siteSyncModel } from '$lib/sync/model.svelte';
import { Terminals } from '$lib/terminals/terminals.svelte';
import { AppState } from './app-state.svelte';
import type { AccountClient } from './site-records';
import { appSiteTokens } from './site-tokens';

export const syncModel = siteSyncModel;
export const terminals = new Terminals();

// The registry reads the account through the signed-in session.
const account: AccountClient & Pick<AccountShop, 'customer' | 'logout'> = {
  accessToken: () => accountShop.tokens.getAccessToken(),
  queryCustomerWithCustomerAccountAPI: (token, query, variables) =>
    accountShop.queryCustomerWithCustomerAccountAPI(token, query, variables),
  query: (text, variables) => accountShop.query(text, variables as never),
  customer: () => accountShop.customer(),
  logout: () => accountShop.logout(),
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
