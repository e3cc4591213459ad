// The Build and Check sections' jobs for the agent: a design pass from a
// Figma design, the site audit, and the loader set up by the site's own
// agent. The prompts hold outside text (site names, addresses read from a
// page), so they reach a running terminal only through a hand-off file.
import type { AgentState } from '$lib/agent/readiness';
import { CLAUDE_MD_FAILED, SITE_FOLDER_FAILED } from '$lib/agent/agent-texts';
import { auditStamp, type SiteFacts, type WebflowFacts } from '$lib/agent/facts';
import { figmaAnnotatePrompt, figmaAstroBuildPrompt, figmaDesignUrl, figmaWebflowBuildPrompt } from '$lib/agent/figma';
import { auditPrompt, loaderPrompt } from '$lib/agent/site-prompts';
import { writeSiteInstructions } from '$lib/agent/site-facts';
import { errorText } from '$lib/native/bridge';
import type { notices } from '$lib/shell/notices';
import { OPEN_FOLDER_FAILED } from '$lib/shell/notice-texts';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import { handToAgent } from '$lib/terminals/hand-off';
import type { TerminalKind } from '$lib/terminals/kinds';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import { astroFacts, PROJECT_FOLDER } from './astro/project';
import type { LoaderChecks } from './check/loader-check.svelte';
import { ASTRO_FOLDER_FAILED, START_FAILED, UNREACHED_TEXT } from './notice-texts';

export type FigmaKind = 'annotate' | 'webflow' | 'astro';

interface SiteActionsDeps {
  terminals: Terminals;
  fs: WorkspaceFs;
  claude: { readonly agentState: AgentState; open: boolean };
  figma: { rememberFigma(siteId: string, link: string): Promise<void> };
  checks: LoaderChecks;
  notices: Pick<typeof notices, 'error'>;
  /** A Webflow site's facts for a job, null with its notice shown when they can't be read. */
  jobFacts(site: Site): Promise<WebflowFacts | null>;
  /** For the site's own agent: the short form when Webflow can't be read. */
  agentFacts(site: Site): Promise<WebflowFacts>;
  /** The selected site's published origins. */
  origins(site: Site): Promise<readonly string[]>;
  designerUrl(): Promise<string | null>;
  openUrl(url: string): Promise<unknown>;
  openPath(path: string): Promise<unknown>;
  isWindows(): Promise<boolean>;
  now?: () => Date;
}

export class SiteActions {
  readonly #d: SiteActionsDeps;

  constructor(deps: SiteActionsDeps) {
    this.#d = deps;
  }

  running(site: Site, kind: TerminalKind): boolean {
    return this.#d.terminals.running(siteFolderName(site.name)).includes(kind);
  }

  /** A design pass; the cards offer it only with a valid link and the agent ready. */
  async figma(site: Site, kind: FigmaKind, link: string): Promise<void> {
    const design = figmaDesignUrl(link);
    if (design === null || (site.platform === 'webflow' && kind === 'astro')) return;
    const facts = await this.#description(site);
    if (!facts) return;
    await this.#d.figma.rememberFigma(site.id, link.trim()).catch((error) => console.error("Couldn't remember the Figma link:", errorText(error)));
    let prompt: string;
    if (facts.platform === 'astro') prompt = kind === 'astro' ? figmaAstroBuildPrompt(facts, design) : figmaAnnotatePrompt(facts, design);
    else if (kind === 'webflow') {
      // The Designer is where the agent builds: opened first, a failure opens the terminal anyway.
      const designer = await this.#d.designerUrl().catch(() => null);
      if (designer) await this.#d.openUrl(designer).catch(() => {});
      prompt = figmaWebflowBuildPrompt(facts, design);
    } else prompt = figmaAnnotatePrompt(facts, design);
    await this.#job(site, facts, facts.platform === 'astro' && kind === 'webflow' ? 'annotate' : kind, prompt);
  }

  async audit(site: Site): Promise<void> {
    const facts = await this.#description(site);
    if (facts) await this.#job(site, facts, 'audit', auditPrompt(facts, auditStamp(this.#d.now?.() ?? new Date())));
  }

  /** The site's running terminal of that kind, brought forward. */
  show(site: Site, kind: TerminalKind): void {
    const { terminals } = this.#d;
    const folder = siteFolderName(site.name);
    const session = terminals.sessions.find((s) => s.owner.path === folder && s.kind === kind);
    terminals.focusOn(folder);
    if (session) terminals.activate(session.id);
    terminals.show();
  }

  /** The Check section is shown: the loader check runs when the site or its origins changed. */
  loaderShown(site: Site): Promise<void> {
    return this.#d.checks.shown(site.id, () => this.#d.origins(site));
  }

  loader(site: Site): Promise<void> {
    return this.#d.checks.again(site.id, () => this.#d.origins(site));
  }

  /** The site's own agent is asked to set up 2.0's loader, from what the check found. */
  async loaderClaude(site: Site): Promise<void> {
    const { claude, notices } = this.#d;
    if (claude.agentState === 'setup') {
      claude.open = true;
      return;
    }
    const found = this.#d.checks.of(site.id);
    if (found?.state !== 'done') return;
    const cwd = await this.#folder(site);
    if (cwd === null) return;
    // The agent opens even when its instructions can't be written.
    await writeSiteInstructions(site, await this.#d.agentFacts(site), this.#d.fs).catch((error) =>
      notices.error(CLAUDE_MD_FAILED, { description: errorText(error) }),
    );
    await this.#hand(site, cwd, 'site', loaderPrompt(site.name, found));
  }

  async openFolder(site: Site): Promise<void> {
    const cwd = await this.#folder(site);
    if (cwd !== null) await this.#d.openPath(cwd).catch((error) => this.#d.notices.error(OPEN_FOLDER_FAILED, { description: errorText(error) }));
  }

  async #description(site: Site): Promise<SiteFacts | null> {
    if (site.platform === 'webflow') return this.#d.jobFacts(site);
    const folder = siteFolderName(site.name);
    try {
      return astroFacts(site, await this.#d.fs.absolute(`${folder}/${PROJECT_FOLDER}`), this.#d.terminals.devUrl(folder));
    } catch (error) {
      this.#d.notices.error(ASTRO_FOLDER_FAILED, { description: errorText(error) });
      return null;
    }
  }

  async #folder(site: Site): Promise<string | null> {
    const folder = siteFolderName(site.name);
    try {
      await this.#d.fs.ensure(folder);
      return await this.#d.fs.absolute(folder);
    } catch (error) {
      this.#d.notices.error(SITE_FOLDER_FAILED, { description: errorText(error) });
      return null;
    }
  }

  async #job(site: Site, facts: SiteFacts, kind: TerminalKind, prompt: string): Promise<void> {
    const cwd = await this.#folder(site);
    if (cwd === null) return;
    // Before a job, instructions that can't be written are left as they were.
    await writeSiteInstructions(site, facts, this.#d.fs).catch(() => {});
    await this.#hand(site, cwd, kind, prompt);
  }

  async #hand(site: Site, cwd: string, kind: TerminalKind, text: string): Promise<void> {
    const owner = { path: siteFolderName(site.name), title: site.name };
    const result = await handToAgent(this.#d.terminals, { owner, cwd, kind, text, isWindows: await this.#d.isWindows() });
    if (result === 'failed') this.#d.notices.error(START_FAILED, { description: UNREACHED_TEXT });
  }
}
