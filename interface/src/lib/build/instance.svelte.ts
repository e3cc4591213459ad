// The Build screens' models, one each for the whole interface.
import { scriptTrash, workspaceMigrate } from '$lib/native/workspace';
import { claudeCode } from '$lib/agent/claude-code.svelte';
import { jobFacts, webflowFacts } from '$lib/agent/site-facts';
import { openPath, openUrl } from '$lib/native/opener';
import { platform } from '$lib/native/os';
import { webflowReviewAddresses } from '$lib/review/addresses';
import { appState, syncModel, terminals } from '$lib/sites/instance.svelte';
import { notices } from '$lib/shell/notices';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { workspaceFs } from '$lib/stores/workspace';
import { AstroProject, type AgentReadiness } from './astro/astro-project.svelte';
import { gitTools } from './history/git-tools';
import { ProjectHistory } from './history/project-history.svelte';
import { LoaderChecks } from './check/loader-check.svelte';
import { PlanActions } from './plan/plan-actions';
import { PlanModel } from './plan/plan-model.svelte';
import { CustomScripts } from './scripts/custom-scripts.svelte';
import { TemplateReader } from './scripts/template';
import { SiteActions } from './site-actions';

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
  jobFacts: (site) => jobFacts(site),
  agentFacts: (site) => webflowFacts(site),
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

// A run that brought the plan's active products to the site marks them synced.
syncModel.listenRunEnd((report) => {
  if (report.outcome === 'success') void planModel.synced({ id: report.siteId, name: report.siteName }, report.startedAt);
});

/** The panel of the selected site's script at that owner path, in the Build section. */
export async function showScript(path: string): Promise<void> {
  const site = appState.selected;
  if (site && (await customScripts.openAt(site.id, site.name, path)) && appState.selected === site) appState.view = 'script';
}
