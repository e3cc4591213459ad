// The screens find their actions and the drawn progress here: the page's own
// unless a test hands them others.
import { getContext } from 'svelte';
import { syncProgress, type SyncProgress } from './progress.svelte';
import { syncActions, type SyncActions } from './sync-actions';

export interface SyncScreens {
  actions: SyncActions;
  progress: SyncProgress;
}

export const SYNC_SCREENS = Symbol('sync-screens');

export const useScreens = (): SyncScreens =>
  getContext<SyncScreens | undefined>(SYNC_SCREENS) ?? { actions: syncActions, progress: syncProgress };
