// What a version saved after an agent task is made from: the terminals that
// ended, the review-note titles sent to the site's agent since its last
// terminal ended, and why a deploy terminal was opened.
import type { TerminalSession } from '$lib/terminals/terminals.svelte';
import type { DeployPurpose } from './history-text';

const noteTitles = new Map<string, string[]>();
const deployPurposes = new Map<string, DeployPurpose>();

/** Called each time review notes go to the site's agent terminal. */
export function addNoteTitles(folder: string, titles: readonly string[]): void {
  noteTitles.set(folder, [...(noteTitles.get(folder) ?? []), ...titles]);
}

/** The folder's titles, and the list cleared. */
export function takeNoteTitles(folder: string): string[] {
  const titles = noteTitles.get(folder) ?? [];
  noteTitles.delete(folder);
  return titles;
}

/** Called when a deploy terminal opens. */
export function recordDeployPurpose(folder: string, purpose: DeployPurpose): void {
  deployPurposes.set(folder, purpose);
}

export const deployPurposeOf = (folder: string): DeployPurpose => deployPurposes.get(folder) ?? 'updates';

/** Follows the open terminals and answers, each time, those that were there before and are gone now. */
export class EndedTerminals {
  #before: TerminalSession[] = [];

  next(sessions: readonly TerminalSession[]): TerminalSession[] {
    const now = new Set(sessions.map((s) => s.id));
    const gone = this.#before.filter((s) => !now.has(s.id));
    this.#before = [...sessions];
    return gone;
  }
}
