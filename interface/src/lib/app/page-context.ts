// Hands the page's objects to the routes and screens below the root layout:
// the page itself to the routes, and to each feature's screens their objects
// under the feature's own key.
import { getContext, setContext } from 'svelte';
import { BUILD_PAGE, type BuildPage } from '$lib/build/screens/context';
import { DEPLOY_PAGE, type DeployPage } from '$lib/deploy/screens/context';
import { REVIEW_SCREENS, type ReviewScreens } from '$lib/review/screens/context';
import { MINUTE_CLOCK } from '$lib/shell/minute-clock.svelte';
import { required } from '$lib/shell/page-context';
import { SYNC_SCREENS, type SyncScreens } from '$lib/sync/screens/context';
import type { Page } from './page.svelte';

const PAGE = Symbol('page');

/** The page the root layout built, for the routes. */
export const usePage = (): Page => required<Page>(PAGE);

/**
 * The page for a route that the build also draws once, with no core and so no
 * page: called at the component's start, read once it runs in the window.
 */
export function usePageLater(): () => Page {
  const page = getContext<Page | undefined>(PAGE);
  return () => {
    if (!page) throw new Error('No page outside the window');
    return page;
  };
}

/** For the root layout's own initialisation. */
export function providePage(page: Page): void {
  const switchTo = page.sitePage.switchTo.bind(page.sitePage);
  setContext(PAGE, page);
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
    syncNow: (site) => page.syncActions.syncNow(site),
    switchTo,
    said: page.buildSaid,
    fs: page.fs,
  });
  setContext<DeployPage>(DEPLOY_PAGE, {
    deployModel: page.deployModel,
    projectHistory: page.projectHistory,
    terminals: page.terminals,
    claudeCode: page.claudeCode,
    appState: page.appState,
    goingOnline: page.goingOnline,
    switchTo,
    fs: page.fs,
  });
  setContext<ReviewScreens>(REVIEW_SCREENS, {
    iterateSession: page.iterateSession,
    reviewPage: page.reviewPage,
    claudeCode: page.claudeCode,
    syncModel: page.syncModel,
    terminals: page.terminals,
  });
}
