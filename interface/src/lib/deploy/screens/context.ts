// What the Deploy section and its watch take of the page: its models, set once
// by the route above them, and the site page's section switch.
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import type { ProjectHistory } from '$lib/build/history/project-history.svelte';
import { required } from '$lib/shell/page-context';
import type { SiteSection } from '$lib/shell/section-switch';
import type { AppState } from '$lib/sites/app-state.svelte';
import type { WorkspaceFs } from '$lib/stores/workspace';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { DeployModel } from '../deploy-model.svelte';
import type { GoingOnline } from '../online.svelte';

export interface DeployPage {
  deployModel: DeployModel;
  projectHistory: ProjectHistory;
  terminals: Terminals;
  claudeCode: ClaudeCode;
  appState: Pick<AppState, 'load'>;
  goingOnline: GoingOnline;
  switchTo(section: SiteSection): boolean;
  fs: WorkspaceFs;
}

export const DEPLOY_PAGE = Symbol('deploy page');

export const useDeployPage = (): DeployPage => required<DeployPage>(DEPLOY_PAGE);
