// What the palette offers: the commands that apply to the page's state now,
// built again from that state each time the palette reads them.
import { SECTION_LABELS, type SiteSection } from '$lib/shell/section-switch';
import { AUDIT_LABEL } from '$lib/build/section-texts';
import { SYNC_NOW } from '$lib/shell/action-labels';
import type { Platform } from '$lib/sites/site.svelte';
import type { Scored } from './score';

export interface PaletteCommand extends Scored {
  id: string;
  run: () => void;
}

/** The Build section's agent card state: "ready" with the skills, "skills" without them, else "setup". */
type AgentCardState = 'ready' | 'skills' | 'setup';

export interface PaletteSite {
  id: string;
  name: string;
  platform: Platform;
  sections: readonly SiteSection[];
}

/**
 * The page's state and actions as the palette reads them. The optional
 * fields belong to screens of their own; a command that needs one is listed
 * only while its field is given.
 */
export interface PaletteContext {
  /** The selected site. */
  site: PaletteSite | null;
  /** Every site, in list order, with its shop domain. */
  sites: readonly { id: string; name: string; domain: string }[];
  /** A sync runs. */
  syncing: boolean;
  /** The sync model holds the selected site's binding. */
  bound: boolean;
  /** The selected site's sync settings are complete. */
  completeSettings: boolean;
  /** The section switch, which refuses a locked section. */
  switchTo(section: SiteSection): void;
  syncNow(): void;
  syncOne(): void;
  openHistory(): void;
  openFolder(): void;
  /** As a click in the site list. */
  chooseSite(id: string): void;
  openChangelog(): void;
  toggleTerminals(): void;
  /** Given only where chat is offered. */
  chat?: () => void;
  /** The agent readiness card. */
  readiness?: { open(): void; close(): void };
  /** The site agent's button of the site header. */
  siteAgent?: () => void;
  /** The selected site's agent conversations and their dialog. */
  conversations?: { count: number; open(): void };
  agentState?: AgentCardState;
  audit?: () => void;
  /** The selected site's review addresses; `open` opens the first. */
  review?: { addresses: readonly string[]; open(): void };
  /** The review screen's site and its open notes not yet sent. */
  notes?: { siteId: string; unsent: number; send(): void };
}

const command = (id: string, label: string, group: string, keywords: string, run: () => void): PaletteCommand => ({
  id,
  label,
  group,
  keywords,
  run,
});

function siteCommands(c: PaletteContext, site: PaletteSite): PaletteCommand[] {
  const group = site.name;
  const list = site.sections.map((s) => command(`section-${s}`, `Go to ${SECTION_LABELS[s]}`, group, 'section tab', () => c.switchTo(s)));
  if (c.bound && !c.syncing) {
    list.push(
      command('sync', SYNC_NOW, group, 'shopify webflow cms import', () => {
        c.readiness?.close();
        c.syncNow();
      }),
    );
    if (c.completeSettings) list.push(command('sync-one', 'Sync one product', group, 'single handle item', () => c.syncOne()));
  }
  if (site.platform === 'webflow') list.push(command('history', 'Show the sync history', group, 'runs log errors', () => c.openHistory()));
  const { siteAgent, audit } = c;
  if (siteAgent) list.push(command('claude', "Open the site's Claude", group, 'terminal chat ask', () => siteAgent()));
  const { conversations, review, notes } = c;
  if (conversations && conversations.count > 0) {
    list.push(command('conversations', "Claude's conversations", group, 'history continue resume earlier', () => conversations.open()));
  }
  if (audit && c.agentState === 'ready') list.push(command('audit', AUDIT_LABEL, group, 'check report review', () => audit()));
  if (review && review.addresses.length > 0) {
    list.push(command('review', 'Open the site for review', group, 'iterate notes browser', () => review.open()));
  }
  if (notes && notes.siteId === site.id && notes.unsent > 0 && c.agentState !== undefined && c.agentState !== 'setup') {
    const label = `Send ${notes.unsent} new ${notes.unsent === 1 ? 'note' : 'notes'} to Claude`;
    list.push(command('send', label, group, 'iterate', () => notes.send()));
  }
  list.push(command('folder', "Open the site's folder", group, 'finder files', () => c.openFolder()));
  if (!c.syncing) {
    for (const other of c.sites) {
      if (other.id === site.id) continue;
      list.push(
        command(`site-${other.id}`, `Go to ${other.name}`, 'Sites', other.domain, () => {
          c.readiness?.close();
          c.chooseSite(other.id);
        }),
      );
    }
  }
  return list;
}

function studioCommands(c: PaletteContext): PaletteCommand[] {
  const group = 'Studio';
  const { readiness, chat } = c;
  const list: PaletteCommand[] = [];
  if (readiness) list.push(command('claude-code', 'Claude Code', group, 'setup skills sign in', () => readiness.open()));
  list.push(
    command('changelog', "What's new in Studio", group, 'changelog version release notes update', () => {
      readiness?.close();
      c.openChangelog();
    }),
    command('terminals', 'Show or hide the terminals', group, 'drawer', () => c.toggleTerminals()),
  );
  if (chat) list.push(command('chat', 'Chat with Quenfold', group, 'support help inbox', () => chat()));
  return list;
}

export function paletteCommands(context: PaletteContext): PaletteCommand[] {
  return [...(context.site ? siteCommands(context, context.site) : []), ...studioCommands(context)];
}
