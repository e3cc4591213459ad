// The site page's one owner: the section switch under the terminals' lock,
// which site and script show, the tabs' marks, what the palette reads, and
// the rules between the features that share the page.
import { untrack } from 'svelte';
import type { ClaudeCode } from '$lib/agent/claude-code.svelte';
import type { FieldRepair } from '$lib/agent/field-repair.svelte';
import type { SiteAgent } from '$lib/agent/site-agent.svelte';
import type { CustomScripts } from '$lib/build/scripts/custom-scripts.svelte';
import type { SiteActions } from '$lib/build/site-actions';
import { errorText } from '$lib/native/bridge';
import type { ReviewPage } from '$lib/review/review-page.svelte';
import { iterateMark } from '$lib/review/screens/texts';
import type { IterateSession } from '$lib/review/session.svelte';
import type { ChangelogNotice } from '$lib/shell/changelog/changelog-notice.svelte';
import { chatOffered, openChat } from '$lib/shell/chat';
import { notices } from '$lib/shell/notices';
import { switchSection, type SiteSection } from '$lib/shell/section-switch';
import type { SquareKind } from '$lib/shell/status-square';
import type { AppState } from '$lib/sites/app-state.svelte';
import { revealTerminal, siteOfTerminal } from '$lib/sites/reveal-terminal';
import type { Site } from '$lib/sites/site.svelte';
import { chooseSite } from '$lib/sites/site-line';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';
import type { SiteSyncModel } from '$lib/sync/model.svelte';
import { boundTo, setupMarkOf, syncMarkOf } from '$lib/sync/screens/marks';
import type { SyncActions } from '$lib/sync/screens/sync-actions';
import { sectionOf } from '$lib/terminals/kinds';
import type { Terminals, TerminalSession } from '$lib/terminals/terminals.svelte';
import type { PaletteContext } from './palette/commands';
import { openSiteFolder } from './palette/site-folder';

const ONE_PRODUCT_FOCUS_MS = 50;

interface SitePageDeps {
  app: AppState;
  terminals: Terminals;
  claude: ClaudeCode;
  changelog: ChangelogNotice;
  scripts: Pick<CustomScripts, 'open' | 'openAt'>;
  fieldRepair: Pick<FieldRepair, 'task'>;
  sync: SiteSyncModel;
  fs: WorkspaceFs;
  /** The features that sit on the page, which themselves reach the page's switch. */
  features(): {
    syncActions: SyncActions;
    session: IterateSession;
    review: ReviewPage;
    agent: SiteAgent;
    siteActions: SiteActions;
  };
}

export class SitePage {
  readonly #d: SitePageDeps;

  /**
   * The drawer shows the selected site's terminals, a script's panel in Build
   * its own folder's; none while the Claude Code page or "What's new" covers the site.
   */
  readonly focusPath = $derived.by(() => {
    const { app, claude, changelog, scripts } = this.#d;
    if (!app.selected || claude.open || changelog.open) return null;
    const script = scripts.open;
    if (app.section === 'build' && app.view === 'script' && script) return script.path;
    return siteFolderName(app.selected.name);
  });

  constructor(deps: SitePageDeps) {
    this.#d = deps;
  }

  /** The Claude Code page or "What's new" covers the site. */
  get covered(): boolean {
    return this.#d.claude.open || this.#d.changelog.open;
  }

  /**
   * The rules between features while the frame shows: the drawer follows the
   * site on screen; another site or section closes "What's new"; the Claude
   * Code page takes its place and closes it. Answers the stop.
   */
  start(): () => void {
    const { app, claude, changelog, terminals } = this.#d;
    return $effect.root(() => {
      $effect(() => {
        const path = this.focusPath;
        untrack(() => terminals.follow(path));
      });
      $effect(() => {
        void [app.selectedId, app.section];
        untrack(() => (changelog.open = false));
      });
      $effect(() => {
        if (claude.open) untrack(() => (changelog.open = false));
      });
    });
  }

  /** The one section switch of the page; refuses a section that open terminals lock. */
  switchTo(section: SiteSection): boolean {
    const { app, terminals, claude } = this.#d;
    const holding = terminals.holding;
    const owner = holding && siteOfTerminal(app.sites, holding);
    return switchSection(section, {
      locked: terminals.locked,
      holder: holding && {
        section: sectionOf(holding.kind) ?? 'build',
        otherSite: owner && owner.id !== app.selectedId ? owner.name : null,
        show: () => void this.#reveal(holding),
      },
      view: app.view,
      closeReadiness: () => (claude.open = false),
      setView: (view) => (app.view = view),
      setSection: (to) => (app.section = to),
    });
  }

  /** A switch from the palette also leaves "What's new", which may cover the section it is already on. */
  showSection(section: SiteSection): boolean {
    const switched = this.switchTo(section);
    if (switched) this.#d.changelog.open = false;
    return switched;
  }

  /** The site list's choice: the site, out of the Claude Code page and "What's new". */
  showSite(siteId: string): Promise<void> {
    this.#d.claude.open = false;
    this.#d.changelog.open = false;
    return this.chooseSite(siteId);
  }

  /** Selects the site and moves off a section the terminals lock. */
  chooseSite(siteId: string): Promise<void> {
    return chooseSite(this.#d.app, siteId, () => this.#d.terminals.locked);
  }

  /** The panel of the selected site's script at that owner path, in the Build section. */
  async showScript(path: string): Promise<void> {
    const { app, scripts } = this.#d;
    const site = app.selected;
    if (site && (await scripts.openAt(site.id, site.name, path)) && app.selected === site) app.view = 'script';
  }

  /** "Show me how" of the repair column: the guide of the task's site, on the site screen. */
  async showHow(siteId: string): Promise<void> {
    this.#d.claude.open = false;
    if (this.#d.app.selectedId !== siteId) await this.showSite(siteId);
    this.#d.features().syncActions.showGuide();
  }

  openChangelog(): void {
    this.#d.claude.open = false;
    this.#d.changelog.open = true;
  }

  toggleTerminals(): void {
    const { terminals } = this.#d;
    if (terminals.visible) terminals.hide();
    else terminals.toggle();
  }

  async startAutoSync(): Promise<void> {
    try {
      await this.#d.app.startAutoSync();
    } catch (error) {
      console.error('Could not start auto-sync', error);
      notices.error("Couldn't start auto-sync", { description: errorText(error) });
    }
  }

  signOut(): void {
    this.#d.app.logout().catch((error) => console.error('Could not sign out', errorText(error)));
  }

  /** The mark of a section's tab. */
  markOf(site: Site, tab: SiteSection): SquareKind | null {
    const { sync } = this.#d;
    const { session } = this.#d.features();
    if (tab === 'setup') return setupMarkOf(site, sync);
    if (tab === 'sync') return syncMarkOf(site, sync);
    if (tab === 'iterate') return session.notes.site?.id === site.id ? iterateMark(session.notes.files) : null;
    return null;
  }

  /** The header's "Terminal" button, while any terminal is open. */
  terminalButton(site: Site): { count: number; shown: boolean } | null {
    const { terminals, fieldRepair } = this.#d;
    if (!terminals.sessions.length) return null;
    const folder = siteFolderName(site.name);
    return {
      count: terminals.sessions.filter((s) => s.owner.path === folder).length,
      shown: terminals.visible && !fieldRepair.task,
    };
  }

  /** The header's "Claude" button and its conversations. */
  agentButton(site: Site): { shown: boolean; running: boolean; conversations: number } {
    const { agent } = this.#d.features();
    return {
      shown: agent.shown(site),
      running: this.#d.terminals.running(siteFolderName(site.name)).includes('site'),
      conversations: agent.conversations(site).length,
    };
  }

  /** A Webflow site still being checked, or with a problem, shows the sync screens' state in place of a section. */
  blocked(site: Site, section: SiteSection): boolean {
    const checking = site.platform === 'webflow' && ['checking', 'problem', 'no-token', 'no-shopify'].includes(site.status);
    if (section === 'iterate') return checking;
    // Check also waits for the site's collection settings, as the sync screens do.
    const { sync } = this.#d;
    if (section === 'check') return checking || (site.platform === 'webflow' && (!boundTo(sync, site) || sync.problem !== null));
    return false;
  }

  /** The page's state and actions as the palette reads them now. */
  paletteContext(): PaletteContext {
    const { app, sync, claude, changelog, fs } = this.#d;
    const { syncActions, review, agent, siteActions } = this.#d.features();
    const here = app.selected;
    return {
      site: here,
      sites: app.sites,
      syncing: sync.running,
      bound: here !== null && boundTo(sync, here),
      completeSettings: sync.completeSettings,
      switchTo: (section) => this.showSection(section),
      syncNow: () => {
        if (here && this.showSection('sync')) void syncActions.syncNow(here);
      },
      syncOne: () => {
        this.showSection('sync');
        setTimeout(() => document.getElementById('one-product-field')?.focus(), ONE_PRODUCT_FOCUS_MS);
      },
      openHistory: () => {
        if (this.showSection('sync')) syncActions.openHistory();
      },
      openFolder: () => here && void openSiteFolder(fs, here.name),
      chooseSite: (id) => void this.chooseSite(id),
      openChangelog: () => (changelog.open = true),
      toggleTerminals: () => this.toggleTerminals(),
      ...(chatOffered ? { chat: () => void openChat() } : {}),
      readiness: { open: () => (claude.open = true), close: () => (claude.open = false) },
      agentState: review.claude(),
      ...(here
        ? {
            siteAgent: () => void agent.toggle(here),
            audit: () => {
              if (this.showSection('check')) void siteActions.audit(here);
            },
            conversations: { count: agent.conversations(here).length, open: () => (agent.conversationsOpen = true) },
            review: { addresses: review.addressesOf(here) ?? [], open: () => review.openFirst(here) },
            ...(this.#d.features().session.notes.site?.id === here.id ? { notes: this.#unsentNotes(here.id) } : {}),
          }
        : {}),
    };
  }

  #unsentNotes(siteId: string): NonNullable<PaletteContext['notes']> {
    const { session, review } = this.#d.features();
    const unsent = session.notes.files.filter((f) => f.note?.status === 'open' && !f.note.sentAt);
    return { siteId, unsent: unsent.length, send: () => void review.actions.send(unsent) };
  }

  /** "Show them" on the lock's notice: the terminal with its site. */
  #reveal(session: TerminalSession): Promise<void> {
    const { app, terminals } = this.#d;
    return revealTerminal(session, {
      sites: () => app.sites,
      selectedId: () => app.selectedId,
      choose: (siteId) => this.showSite(siteId),
      switchTo: (section) => this.switchTo(section),
      openScript: (path) => this.showScript(path),
      terminals,
    });
  }
}
