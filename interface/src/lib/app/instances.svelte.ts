// The application page's objects, one each for the whole interface, built on
// each other here so that no feature reaches another's instance.
import { ClaudeCode } from '$lib/agent/claude-code.svelte';
import { FieldRepair } from '$lib/agent/field-repair.svelte';
import { SiteAgent } from '$lib/agent/site-agent.svelte';
import { jobFacts, webflowFacts } from '$lib/agent/site-facts';
import { accountShop, type AccountShop } from '$lib/auth/account-shop';
import { clearLeftoverTray, startAutoSync } from '$lib/autosync/auto-sync';
import { AstroProject, type AgentReadiness } from '$lib/build/astro/astro-project.svelte';
import { LoaderChecks } from '$lib/build/check/loader-check.svelte';
import { gitTools } from '$lib/build/history/git-tools';
import { ProjectHistory } from '$lib/build/history/project-history.svelte';
import { PlanActions } from '$lib/build/plan/plan-actions';
import { PlanModel } from '$lib/build/plan/plan-model.svelte';
import { CustomScripts } from '$lib/build/scripts/custom-scripts.svelte';
import { TemplateReader } from '$lib/build/scripts/template';
import { SiteActions } from '$lib/build/site-actions';
import { DeployModel } from '$lib/deploy/deploy-model.svelte';
import { GoingOnline } from '$lib/deploy/online.svelte';
import { siteWebhooks } from '$lib/deploy/site-webhooks';
import { openPath, openUrl } from '$lib/native/opener';
import { platform } from '$lib/native/os';
import { reviewBrowser } from '$lib/native/review';
import { exposeForTests } from '$lib/native/test-hooks';
import { scriptTrash, workspaceMigrate } from '$lib/native/workspace';
import { lastWholeRun } from '$lib/reports/last-run';
import { webflowReviewAddresses } from '$lib/review/addresses';
import { NoteStore } from '$lib/review/note-store.svelte';
import { ReviewPage } from '$lib/review/review-page.svelte';
import { IterateSession } from '$lib/review/session.svelte';
import { ChangelogNotice } from '$lib/shell/changelog/changelog-notice.svelte';
import { MinuteClock } from '$lib/shell/minute-clock.svelte';
import { notices } from '$lib/shell/notices';
import { AppState } from '$lib/sites/app-state.svelte';
import { revealTerminal } from '$lib/sites/reveal-terminal';
import { chooseSite } from '$lib/sites/site-line';
import type { Site } from '$lib/sites/site.svelte';
import type { AccountClient } from '$lib/sites/site-records';
import { appSiteTokens } from '$lib/sites/site-tokens';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { workspaceFs } from '$lib/stores/workspace';
import { SiteSyncModel } from '$lib/sync/model.svelte';
import { SiteRuns } from '$lib/sync/site-runs';
import { setupMarkOf, syncMarkOf } from '$lib/sync/screens/marks';
import { SyncProgress } from '$lib/sync/screens/progress.svelte';
import { Terminals } from '$lib/terminals/terminals.svelte';
import { SyncActions } from './site-page';
import { wireFeatures } from './wiring';

// Manual and automatic runs of a site wait for each other.
const siteRuns = new SiteRuns();
export const syncModel = new SiteSyncModel({ runs: siteRuns });
export const terminals = new Terminals();
export const syncProgress = new SyncProgress(syncModel);
export const minuteClock = new MinuteClock();
export const changelogNotice = new ChangelogNotice();

// The registry reads the account through the signed-in session.
const account: AccountClient & Pick<AccountShop, 'customer' | 'logout'> = {
  accessToken: () => accountShop.tokens.getAccessToken(),
  queryCustomerWithCustomerAccountAPI: (token, query, variables) =>
    accountShop.queryCustomerWithCustomerAccountAPI(token, query, variables),
  query: (text, variables) => accountShop.query(text, variables as never),
  customer: () => accountShop.customer(),
  logout: () => accountShop.logout(),
};

export const appState = new AppState({
  account,
  tokens: appSiteTokens(() => account.accessToken()),
  tokenCache: new FileKVStore('sites'),
  studio: new FileKVStore('studio.json'),
  lastRun: lastWholeRun,
  sync: syncModel,
  clearLeftoverTray,
  startAutoSync: (registry, hooks) => startAutoSync(registry, { ...hooks, runs: siteRuns }),
});

export const claudeCode = new ClaudeCode();
export const fieldRepair = new FieldRepair();

// The Build screens' models.
export const projectHistory = new ProjectHistory({ git: gitTools(), fs: workspaceFs(), store: new FileKVStore('astro-git.json') });

export const astroProject = (readiness: AgentReadiness) =>
  new AstroProject({ fs: workspaceFs(), terminals, history: projectHistory, readiness, notices });

export const customScripts = new CustomScripts({ fs: workspaceFs(), template: new TemplateReader(), trash: scriptTrash, migrate: workspaceMigrate });

export const planModel = new PlanModel({ fs: workspaceFs() });

export const planActions = new PlanActions({ terminals, model: planModel, fs: workspaceFs(), readiness: claudeCode });

export const loaderChecks = new LoaderChecks({ selected: () => appState.selected?.id ?? null });

export const siteActions = new SiteActions({
  terminals,
  fs: workspaceFs(),
  claude: claudeCode,
  figma: customScripts,
  checks: loaderChecks,
  notices,
  jobFacts: (site) => jobFacts(site, { model: syncModel }),
  agentFacts: (site) => webflowFacts(site, { model: syncModel }),
  async origins(site) {
    const client = syncModel.wfSite;
    if (!client || client !== site.wfSite) throw new Error("The site's Webflow connection isn't ready yet.");
    return webflowReviewAddresses(await client.siteData());
  },
  designerUrl: () => syncModel.designerUrl(),
  openUrl,
  openPath,
  isWindows: async () => (await platform()) === 'windows',
});

// On the maker's webhook service with the signed-in customer's access token.
export const deployModel = new DeployModel({ webhooks: siteWebhooks(() => accountShop.tokens.getAccessToken()) });

/** The panel of the selected site's script at that owner path, in the Build section. */
export async function showScript(path: string): Promise<void> {
  const site = appState.selected;
  if (site && (await customScripts.openAt(site.id, site.name, path)) && appState.selected === site) appState.view = 'script';
}

/** The site list's choice: the site, out of the Claude Code page and "What's new". */
export function showSite(siteId: string): Promise<void> {
  claudeCode.open = false;
  changelogNotice.open = false;
  return chooseSite(appState, siteId, () => terminals.locked);
}

export const syncActions: SyncActions = new SyncActions({
  app: appState,
  terminals,
  model: syncModel,
  fieldRepair,
  claude: claudeCode,
  reveal: (session) =>
    revealTerminal(session, {
      sites: () => appState.sites,
      selectedId: () => appState.selectedId,
      choose: showSite,
      switchTo: (section) => syncActions.switchTo(section),
      openScript: showScript,
      terminals,
    }),
});

export const syncNow = (site: Site) => syncActions.syncNow(site);
export const setupMark = (site: Site) => setupMarkOf(site, syncModel);
export const syncMark = (site: Site) => syncMarkOf(site, syncModel);

export const siteAgent = new SiteAgent({
  terminals,
  claude: claudeCode,
  sync: syncModel,
  switchTo: (section) => syncActions.switchTo(section),
  columnShown: () => fieldRepair.task !== null,
  openScript: showScript,
});

export const goingOnline = new GoingOnline((section) => syncActions.switchTo(section));

export const iterateSession = new IterateSession({ notes: new NoteStore(workspaceFs()), browser: reviewBrowser });
// For the benchmarks of the review in the real app.
if (__QUENFOLD_TEST_HOOKS__) exposeForTests('iterate', iterateSession);
// The live log's errors, for the benchmark that floods it.
if (__QUENFOLD_TEST_HOOKS__) exposeForTests('liveErrors', syncModel.liveErrors);

export const reviewPage = new ReviewPage({
  session: iterateSession,
  terminals,
  claude: claudeCode,
  app: appState,
  sync: syncModel,
  project: astroProject(claudeCode),
  switchTo: (section) => syncActions.switchTo(section),
  selectSite: (siteId) => chooseSite(appState, siteId, () => terminals.locked),
  goOnline: (siteId) => goingOnline.go(siteId),
});

/** Which Build panel's action the history model's last notice and error answer. */
export const buildSaid = $state<{ by: 'history' | 'github' }>({ by: 'history' });

wireFeatures({ syncModel, planModel, appState });
