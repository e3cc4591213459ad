// The page's objects, one each for the whole interface, built on each other
// here from the core's wrappers, so that no feature reaches another's instance
// and a test can build the same page on another core.
import { ClaudeCode } from '$lib/agent/claude-code.svelte';
import { FieldRepair } from '$lib/agent/field-repair.svelte';
import { SiteAgent } from '$lib/agent/site-agent.svelte';
import { jobFacts, webflowFacts } from '$lib/agent/site-facts';
import { readSkillsManifest } from '$lib/agent/skills';
import { createAccountShop, type AccountShop } from '$lib/auth/account-shop';
import { defaultFlow, SignInModel } from '$lib/auth/sign-in.svelte';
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
import type { ReviewBrowser } from '$lib/native/review';
import { scriptTrash, workspaceMigrate } from '$lib/native/workspace';
import { lastWholeRun } from '$lib/reports/last-run';
import { webflowReviewAddresses } from '$lib/review/addresses';
import { NoteStore } from '$lib/review/note-store.svelte';
import { ReviewPage } from '$lib/review/review-page.svelte';
import { IterateSession } from '$lib/review/session.svelte';
import type { Transport } from '$lib/services/transport';
import { ChangelogNotice } from '$lib/shell/changelog/changelog-notice.svelte';
import { MinuteClock } from '$lib/shell/minute-clock.svelte';
import { notices } from '$lib/shell/notices';
import { AppState } from '$lib/sites/app-state.svelte';
import type { AccountClient } from '$lib/sites/site-records';
import { appSiteTokens } from '$lib/sites/site-tokens';
import { FileKVStore } from '$lib/stores/file-kv-store';
import type { WorkspaceFs } from '$lib/stores/workspace';
import { SiteSyncModel } from '$lib/sync/model.svelte';
import { SyncProgress } from '$lib/sync/screens/progress.svelte';
import { SyncActions } from '$lib/sync/screens/sync-actions';
import { SiteRuns } from '$lib/sync/site-runs';
import { storefrontsThrough } from '$lib/sync/storefront-for';
import { Terminals } from '$lib/terminals/terminals.svelte';
import { SitePage } from './site-page.svelte';
import { afterAutoSync, wireFeatures } from './wiring';

/** The core's wrappers that the page's objects are built on. */
export interface Core {
  /** The network, for every service client. */
  fetch: Transport;
  /** The workspace folder. */
  fs: WorkspaceFs;
  /** The review browser, which carries the overlay into the reviewed pages. */
  browser: ReviewBrowser;
}

export type Page = ReturnType<typeof createPage>;

/** Builds every page-wide object; the root layout calls it once per page load. */
export function createPage({ core }: { core: Core }) {
  const { fs } = core;
  const accountShop: AccountShop = createAccountShop(core.fetch);
  const signInModel = new SignInModel({ shop: accountShop, flow: defaultFlow(accountShop.settingsStore, core.fetch) });

  // Manual and automatic runs of a site wait for each other.
  const siteRuns = new SiteRuns();
  const storefrontFor = storefrontsThrough(core.fetch);
  const syncModel = new SiteSyncModel({ runs: siteRuns, storefrontFor });
  const terminals = new Terminals();
  const syncProgress = new SyncProgress(syncModel);
  const minuteClock = new MinuteClock();
  const changelogNotice = new ChangelogNotice();

  // The registry reads the account through the signed-in session.
  const account: AccountClient & Pick<AccountShop, 'customer' | 'logout'> = {
    accessToken: () => accountShop.tokens.getAccessToken(),
    queryCustomerWithCustomerAccountAPI: (token, query, variables) => accountShop.queryCustomerWithCustomerAccountAPI(token, query, variables),
    query: (text, variables) => accountShop.query(text, variables as never),
    customer: () => accountShop.customer(),
    logout: () => accountShop.logout(),
  };

  const appState = new AppState({
    account,
    tokens: appSiteTokens(() => account.accessToken(), core.fetch),
    tokenCache: new FileKVStore('sites'),
    studio: new FileKVStore('studio.json'),
    lastRun: lastWholeRun,
    sync: syncModel,
    clearLeftoverTray,
    startAutoSync: afterAutoSync((registry, hooks) => startAutoSync(registry, { ...hooks, runs: siteRuns, storefrontFor })),
  });

  const claudeCode = new ClaudeCode({ manifest: () => readSkillsManifest({ transport: core.fetch }) });
  const fieldRepair = new FieldRepair();

  // The Build screens' models.
  const projectHistory = new ProjectHistory({ git: gitTools(), fs, store: new FileKVStore('astro-git.json') });
  const astroProject = (readiness: AgentReadiness) => new AstroProject({ fs, terminals, history: projectHistory, readiness, notices });
  const customScripts = new CustomScripts({
    fs,
    template: new TemplateReader({ transport: core.fetch }),
    trash: scriptTrash,
    migrate: workspaceMigrate,
  });
  const planModel = new PlanModel({ fs });
  const planActions = new PlanActions({ terminals, model: planModel, fs, readiness: claudeCode });
  const loaderChecks = new LoaderChecks({ transport: core.fetch, selected: () => appState.selected?.id ?? null });

  const siteActions = new SiteActions({
    terminals,
    fs,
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
  const deployModel = new DeployModel({ webhooks: siteWebhooks(() => accountShop.tokens.getAccessToken(), core.fetch), fs });

  const sitePage: SitePage = new SitePage({
    app: appState,
    terminals,
    claude: claudeCode,
    changelog: changelogNotice,
    scripts: customScripts,
    fieldRepair,
    sync: syncModel,
    fs,
    features: () => ({ syncActions, session: iterateSession, review: reviewPage, agent: siteAgent, siteActions }),
  });
  const switchTo = (section: Parameters<SitePage['switchTo']>[0]) => sitePage.switchTo(section);

  const syncActions = new SyncActions({ app: appState, switchTo, model: syncModel, fieldRepair, claude: claudeCode });

  const siteAgent = new SiteAgent({
    terminals,
    claude: claudeCode,
    sync: syncModel,
    fs,
    switchTo,
    columnShown: () => fieldRepair.task !== null,
    openScript: (path) => sitePage.showScript(path),
  });

  const goingOnline = new GoingOnline(switchTo);

  const iterateSession = new IterateSession({ notes: new NoteStore(fs), browser: core.browser });

  const reviewPage = new ReviewPage({
    session: iterateSession,
    terminals,
    claude: claudeCode,
    app: appState,
    sync: syncModel,
    project: astroProject(claudeCode),
    switchTo,
    selectSite: (siteId) => sitePage.chooseSite(siteId),
    goOnline: (siteId) => goingOnline.go(siteId),
    fs,
  });

  /** Which Build panel's action the history model's last notice and error answer. */
  const buildSaid = $state<{ by: 'history' | 'github' }>({ by: 'history' });

  wireFeatures({ syncModel, planModel, appState });

  return {
    fs,
    accountShop,
    signInModel,
    syncModel,
    terminals,
    syncProgress,
    minuteClock,
    changelogNotice,
    appState,
    claudeCode,
    fieldRepair,
    projectHistory,
    astroProject,
    customScripts,
    planModel,
    planActions,
    loaderChecks,
    siteActions,
    deployModel,
    sitePage,
    syncActions,
    siteAgent,
    goingOnline,
    iterateSession,
    reviewPage,
    buildSaid,
  };
}
