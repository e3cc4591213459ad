// The site header's "Claude" button and the site's conversations: the site
// agent opened in its folder after its "CLAUDE.md" is written, and a
// conversation continued in a terminal of its kind.
import { errorText } from '$lib/native/bridge';
import { platform } from '$lib/native/os';
import { notices } from '$lib/shell/notices';
import type { SiteSection } from '$lib/shell/section-switch';
import { CLAUDE_MD_FAILED, SITE_FOLDER_FAILED } from './agent-texts';
import type { Site } from '$lib/sites/site.svelte';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { Conversation } from '$lib/terminals/conversations.svelte';
import { sectionOf } from '$lib/terminals/kinds';
import type { Terminals } from '$lib/terminals/terminals.svelte';
import type { ClaudeCode } from './claude-code.svelte';
import type { SiteFacts } from './facts';
import { webflowFacts, writeSiteInstructions, type FactsDeps } from './site-facts';

interface SiteAgentDeps {
  terminals: Terminals;
  claude: Pick<ClaudeCode, 'requireCanRun'>;
  /** The selected site's sync model, for a Webflow site's facts. */
  sync: FactsDeps['model'];
  fs: WorkspaceFs;
  /** The section switch of the site view; answers whether it switched. */
  switchTo(section: SiteSection): boolean;
  /** Whether the repair column hides the drawer now. */
  columnShown(): boolean;
  facts?: (site: Site, projectDir: string) => Promise<SiteFacts>;
  /** Shows the panel of the selected site's script at that owner path. */
  openScript?: (path: string) => Promise<void>;
}

let windows: Promise<boolean> | undefined;
const isWindows = () =>
  (windows ??= platform().then(
    (p) => p === 'windows',
    () => false,
  ));

export class SiteAgent {
  /** The site screen's "Claude on <site>" dialog. */
  conversationsOpen = $state(false);
  readonly #d: Required<Omit<SiteAgentDeps, 'facts' | 'openScript'>> & Pick<SiteAgentDeps, 'facts' | 'openScript'>;

  constructor(deps: SiteAgentDeps) {
    this.#d = deps;
  }

  /** The site's agent is what the drawer shows now. */
  shown(site: Site): boolean {
    const { terminals } = this.#d;
    const current = terminals.current;
    return terminals.visible && !this.#d.columnShown() && current?.kind === 'site' && current.owner.path === siteFolderName(site.name);
  }

  /** The "Claude" button: hides the shown agent, else opens or brings it forward. */
  async toggle(site: Site): Promise<void> {
    if (this.shown(site)) {
      this.#d.terminals.hide();
      return;
    }
    await this.#open(site, false);
  }

  /** "New conversation": the site's agent afresh. */
  restart(site: Site): Promise<void> {
    this.conversationsOpen = false;
    return this.#open(site, true);
  }

  /** The site's conversations, newest first. */
  conversations(site: Site): Conversation[] {
    return this.#d.terminals.conversations.of(siteFolderName(site.name));
  }

  forget(site: Site, conversation: Conversation): Promise<void> {
    return this.#d.terminals.conversations.forget(siteFolderName(site.name), conversation.id);
  }

  async #open(site: Site, restart: boolean): Promise<void> {
    const { terminals, claude, fs } = this.#d;
    if (!claude.requireCanRun()) return;
    const folder = siteFolderName(site.name);
    let cwd: string;
    try {
      await fs.ensure(folder);
      cwd = await fs.absolute(folder);
    } catch (error) {
      notices.error(SITE_FOLDER_FAILED, { description: errorText(error) });
      return;
    }
    if (restart || !terminals.running(folder).includes('site')) {
      try {
        await writeSiteInstructions(site, await this.#facts(site, `${cwd}/astro`), fs);
      } catch (error) {
        // The agent still works without it: it opens all the same.
        notices.error(CLAUDE_MD_FAILED, { description: errorText(error) });
      }
    }
    await terminals.open({ path: folder, title: site.name }, cwd, 'site', await isWindows(), restart ? { restart } : {});
  }

  #facts(site: Site, projectDir: string): Promise<SiteFacts> {
    if (this.#d.facts) return this.#d.facts(site, projectDir);
    if (site.platform === 'astro') {
      return Promise.resolve({
        platform: 'astro',
        siteName: site.name,
        siteId: site.id,
        shopifyDomain: site.domain,
        siteUrl: site.siteUrl,
        projectDir,
        devUrl: this.#d.terminals.devUrl(siteFolderName(site.name)),
      });
    }
    return webflowFacts(site, { model: this.#d.sync });
  }

  /** "Continue": the conversation's kind opened again on it, in its section. */
  async continue(conversation: Conversation): Promise<void> {
    const { terminals, claude, fs } = this.#d;
    this.conversationsOpen = false;
    if (!claude.requireCanRun()) return;
    if (conversation.kind === 'claude') {
      const there = await fs.exists(conversation.owner.path).catch(() => false);
      if (!there) {
        notices("That script isn't in the site's folder any more", { description: conversation.owner.title });
        return;
      }
      if (this.#d.switchTo('build')) await this.#d.openScript?.(conversation.owner.path);
    } else {
      const section = sectionOf(conversation.kind);
      if (section) this.#d.switchTo(section);
    }
    await terminals.open(conversation.owner, conversation.cwd, conversation.kind, await isWindows(), {
      resumeId: conversation.id,
      restart: true,
    });
  }

  /** The open terminal that runs this conversation, if any. */
  terminalOf(conversation: Conversation) {
    return this.#d.terminals.sessions.find((s) => s.conversation === conversation.id) ?? null;
  }

  end(conversation: Conversation): void {
    const open = this.terminalOf(conversation);
    if (open) this.#d.terminals.close(open.id);
  }
}
