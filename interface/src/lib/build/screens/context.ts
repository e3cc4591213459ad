// What the Build and Check sections and the history watch take of the page:
// its models, set once by the route above them, and the site page's actions.
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import { required } from '$lib/shell/page-context';
import type { SiteSection } from '$lib/shell/section-switch';
import type { AppState } from '$lib/sites/app-state.svelte';
import type { Site } from '$lib/sites/site.svelte';
import type { WorkspaceFs } from '$lib/stores/workspace';
import type { SiteSyncModel } from '$lib/sync/model.svelte';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { AgentReadiness, AstroProject } from '../astro/astro-project.svelte';
import type { LoaderChecks } from '../check/loader-check.svelte';
import type { ProjectHistory } from '../history/project-history.svelte';
import type { PlanActions } from '../plan/plan-actions';
import type { PlanModel } from '../plan/plan-model.svelte';
import type { CustomScripts } from '../scripts/custom-scripts.svelte';
import type { SiteActions } from '../site-actions';

export interface BuildPage {
  appState: Pick<AppState, 'view' | 'connected'>;
  syncModel: SiteSyncModel;
  terminals: Terminals;
  claudeCode: ClaudeCode;
  projectHistory: ProjectHistory;
  customScripts: CustomScripts;
  planModel: PlanModel;
  planActions: PlanActions;
  loaderChecks: LoaderChecks;
  siteActions: SiteActions;
  astroProject(readiness: AgentReadiness): AstroProject;
  syncNow(site: Site): Promise<unknown>;
  switchTo(section: SiteSection): boolean;
  fs: WorkspaceFs;
  /** Which panel's action the history model's last notice and error answer: kept across the section's visits, as the model keeps them. */
  said: { by: 'history' | 'github' };
}

export const BUILD_PAGE = Symbol('build page');

export const useBuildPage = (): BuildPage => required<BuildPage>(BUILD_PAGE);
