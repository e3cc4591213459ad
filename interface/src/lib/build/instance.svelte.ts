// The Build screens' models, one each for the whole interface.
import { terminals } from '$lib/sites/instance.svelte';
import { notices } from '$lib/shell/notices';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { workspaceFs } from '$lib/stores/workspace';
import { AstroProject, type AgentReadiness } from './astro/astro-project.svelte';
import { gitTools } from './history/git-tools';
import { ProjectHistory } from './history/project-history.svelte';

export const projectHistory = new ProjectHistory({ git: gitTools(), fs: workspaceFs(), store: new FileKVStore('astro-git.json') });

export const astroProject = (readiness: AgentReadiness) =>
  new AstroProject({ fs: workspaceFs(), terminals, history: projectHistory, readiness, notices });
