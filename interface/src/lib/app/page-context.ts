// Hands the page's objects to the screens below the application layout, under
// each feature's own key.
import { setContext } from 'svelte';
import { BUILD_PAGE, type BuildPage } from '$lib/build/screens/context';
import { DEPLOY_PAGE, type DeployPage } from '$lib/deploy/screens/context';
import { REVIEW_SCREENS, type ReviewScreens } from '$lib/review/screens/context';
import { MINUTE_CLOCK } from '$lib/shell/minute-clock.svelte';
import { SYNC_SCREENS, type SyncScreens } from '$lib/sync/screens/context';
import * as page from './instances.svelte';

const switchTo = page.syncActions.switchTo.bind(page.syncActions);

/** For the application layout's own initialisation. */
export function providePage(): void {
  setContext(MINUTE_CLOCK, page.minuteClock);
  setContext<SyncScreens>(SYNC_SCREENS, { actions: page.syncActions, progress: page.syncProgress });
  setContext<BuildPage>(BUILD_PAGE, {
    appState: page.appState,
    syncModel: page.syncModel,
    terminals: page.terminals,
    claudeCode: page.claudeCode,
    projectHistory: page.projectHistory,
    customScripts: page.customScripts,
    planModel: page.planModel,
    planActions: page.planActions,
    loaderChecks: page.loaderChecks,
    siteActions: page.siteActions,
    astroProject: page.astroProject,
    syncNow: page.syncNow,
    switchTo,
    said: page.buildSaid,
  });
  setContext<DeployPage>(DEPLOY_PAGE, {
    deployModel: page.deployModel,
    projectHistory: page.projectHistory,
    terminals: page.terminals,
    claudeCode: page.claudeCode,
    appState: page.appState,
    goingOnline: page.goingOnline,
    switchTo,
  });
  setContext<ReviewScreens>(REVIEW_SCREENS, {
    iterateSession: page.iterateSession,
    reviewPage: page.reviewPage,
    claudeCode: page.claudeCode,
    syncModel: page.syncModel,
    terminals: page.terminals,
  });
}
