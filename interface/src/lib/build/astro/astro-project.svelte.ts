// The Astro project card's model and actions: the project's facts as the
// card shows them, creating the project, its dev server and its update by
// the agent. Failures become notices here; nothing throws to the screen.
import { DEFAULT_DEV_URL } from '$lib/agent/facts';
import { CLAUDE_CODE_FIRST, CLAUDE_MD_FAILED, FINISH_STEPS_TEXT } from '$lib/agent/agent-texts';
import { writeSiteInstructions } from '$lib/agent/site-facts';
import { projectUpdatePrompt, SCAFFOLD_VERSION } from '$lib/agent/update-prompt';
import type { ProjectHistory, ProjectTarget } from '$lib/build/history/project-history.svelte';
import { toolPath } from '$lib/native/agent';
import { errorText } from '$lib/native/bridge';
import { openPath, openUrl } from '$lib/native/opener';
import { platform } from '$lib/native/os';
import type { notices } from '$lib/shell/notices';
import { OPEN_BROWSER_FAILED, OPEN_FOLDER_FAILED } from '$lib/shell/notice-texts';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import { startDevServer } from '../dev-server';
import { ASTRO_FOLDER_FAILED, VS_CODE_FAILED, VS_CODE_MISSING_TEXT } from '../notice-texts';
import { astroFacts, createProject, isOutdated, packageManager, PROJECT_FOLDER, projectExists, readProject } from './project';
import { packageSpec, type Hosting } from './scaffold';
import { updateSteps } from './update-steps';

/**
 * What the card needs of the agent's readiness: the `claudeCode` store's
 * `readiness.canRun`, and its settable `open` that shows the setup page.
 */
export interface AgentReadiness {
  readonly readiness: { readonly canRun: boolean } | null | undefined;
  open: boolean;
}

interface ProjectFacts {
  created: boolean | null;
  path: string;
  version: number | null;
  onDemand: boolean;
}

interface AstroProjectDeps {
  fs: WorkspaceFs;
  terminals: Terminals;
  history: Pick<ProjectHistory, 'startFor'>;
  readiness: AgentReadiness;
  notices: Pick<typeof notices, 'error' | 'warning' | 'info'>;
  /** Whether pnpm is on PATH. */
  hasPnpm?: () => Promise<boolean>;
  isWindows?: () => Promise<boolean>;
}

const pnpmFound = async () => {
  try {
    return (await toolPath('pnpm')) !== null;
  } catch {
    return false;
  }
};
const onWindows = async () => (await platform()) === 'windows';

export class AstroProject {
  facts = $state<ProjectFacts>({ created: null, path: '', version: null, onDemand: false });
  creating = $state(false);
  #siteId: string | null = null;
  readonly #deps: AstroProjectDeps;

  constructor(deps: AstroProjectDeps) {
    this.#deps = deps;
  }

  async target(site: Site): Promise<ProjectTarget> {
    const folder = siteFolderName(site.name);
    return { folder, dir: await this.#deps.fs.absolute(`${folder}/${PROJECT_FOLDER}`), name: site.name };
  }

  /** The card's view of the terminals: the dev address, and what runs. */
  devUrl(site: Site): string {
    return this.#deps.terminals.devUrl(siteFolderName(site.name)) ?? DEFAULT_DEV_URL;
  }
  running(site: Site): boolean {
    return this.#deps.terminals.running(siteFolderName(site.name)).includes('dev');
  }
  updating(site: Site): boolean {
    return this.#deps.terminals.running(siteFolderName(site.name)).includes('update');
  }
  outdated(): boolean | null {
    return this.facts.version === null ? null : this.facts.version < SCAFFOLD_VERSION;
  }

  async readFacts(site: Site): Promise<void> {
    if (this.#siteId !== site.id) {
      this.#siteId = site.id;
      this.facts = { created: null, path: '', version: null, onDemand: false };
    }
    const { fs } = this.#deps;
    try {
      const { folder, dir } = await this.target(site);
      const created = await projectExists(fs, folder);
      const read = created ? await readProject(fs, folder) : null;
      if (this.#siteId !== site.id) return;
      this.facts = { created, path: dir, version: read?.version ?? null, onDemand: read?.onDemand ?? false };
    } catch (error) {
      this.#deps.notices.error(ASTRO_FOLDER_FAILED, { description: errorText(error) });
    }
  }

  async create(site: Site, hosting: Hosting): Promise<void> {
    if (this.creating) return;
    this.creating = true;
    try {
      const target = await this.target(site);
      try {
        await createProject(this.#deps.fs, target.folder, { siteId: site.id, siteUrl: site.siteUrl, hosting, packageSpec });
      } catch (error) {
        this.#deps.notices.error("Couldn't create the Astro project", { description: errorText(error) });
        await this.readFacts(site);
        return;
      }
      await this.#deps.history.startFor(target).catch(() => {});
      await this.readFacts(site);
      await this.startDev(site);
    } finally {
      this.creating = false;
    }
  }

  async startDev(site: Site): Promise<void> {
    const { folder, dir } = await this.target(site);
    const manager = await packageManager(this.#deps.fs, folder, this.#deps.hasPnpm ?? pnpmFound);
    await startDevServer(this.#deps.terminals, { folder, name: site.name }, dir, manager, await (this.#deps.isWindows ?? onWindows)());
  }

  async update(site: Site): Promise<void> {
    const { readiness, notices, fs } = this.#deps;
    if (!readiness.readiness?.canRun) {
      notices.warning(CLAUDE_CODE_FIRST, { description: FINISH_STEPS_TEXT });
      readiness.open = true;
      return;
    }
    const { folder, dir } = await this.target(site);
    let read;
    try {
      read = await readProject(fs, folder);
    } catch (error) {
      notices.error("Couldn't read the Astro project", { description: errorText(error) });
      return;
    }
    if (!read || !isOutdated(read.version)) {
      await this.readFacts(site);
      return;
    }
    const facts = astroFacts(site, dir, this.#deps.terminals.devUrl(folder));
    const manager = await packageManager(fs, folder, this.#deps.hasPnpm ?? pnpmFound);
    const prompt = projectUpdatePrompt(
      facts,
      { version: read.version, manager, onDemand: read.onDemand, packageSpec },
      updateSteps(read.version, { onDemand: read.onDemand }),
    );
    try {
      await writeSiteInstructions(site, facts, fs);
    } catch (error) {
      notices.error(CLAUDE_MD_FAILED, { description: errorText(error) });
      return;
    }
    await this.#deps.terminals.open({ path: folder, title: site.name }, await fs.absolute(folder), 'update', await (this.#deps.isWindows ?? onWindows)(), {
      intro: prompt,
    });
  }

  async openBrowser(url: string): Promise<void> {
    await openUrl(url).catch((error) => this.#deps.notices.error(OPEN_BROWSER_FAILED, { description: errorText(error) }));
  }

  async openInCode(dir: string): Promise<void> {
    try {
      await openPath(dir, 'code');
    } catch {
      this.#deps.notices.error(VS_CODE_FAILED, { description: VS_CODE_MISSING_TEXT });
      await this.openFolder(dir);
    }
  }

  async openFolder(dir: string): Promise<void> {
    await openPath(dir).catch((error) => this.#deps.notices.error(OPEN_FOLDER_FAILED, { description: errorText(error) }));
  }
}
