// "Show them" on the lock's notice: the site of the terminal that holds the
// sections, with the drawer on that terminal, where it can be stopped.
import type { SiteSection } from '$lib/shell/section-switch';
import { siteFolderName } from '$lib/stores/workspace';
import type { Terminals, TerminalSession } from '$lib/terminals/terminals.svelte';
import type { Site } from './site.svelte';

export interface RevealDeps {
  sites(): readonly Site[];
  selectedId(): string | null;
  /** Selects the site as the site list does. */
  choose(siteId: string): Promise<void>;
  switchTo(section: SiteSection): boolean;
  /** Shows the panel of the selected site's script at that owner path. */
  openScript(path: string): Promise<void>;
  terminals: Pick<Terminals, 'sessions' | 'activate' | 'show'>;
}

/** An owner path starts with its site's folder. */
export function siteOfTerminal(sites: readonly Site[], session: TerminalSession): Site | null {
  const folder = session.owner.path.split('/')[0];
  return sites.find((s) => siteFolderName(s.name) === folder) ?? null;
}

export async function revealTerminal(session: TerminalSession, deps: RevealDeps): Promise<void> {
  const site = siteOfTerminal(deps.sites(), session);
  if (!site) return;
  if (deps.selectedId() !== site.id) await deps.choose(site.id);
  // Refused while a sync runs.
  if (deps.selectedId() !== site.id) return;
  // The drawer follows the screen: a script's terminals show with its panel.
  if (session.owner.path !== siteFolderName(site.name) && deps.switchTo('build')) await deps.openScript(session.owner.path);
  if (!deps.terminals.sessions.some((s) => s.id === session.id)) return;
  deps.terminals.activate(session.id);
  deps.terminals.show();
}
