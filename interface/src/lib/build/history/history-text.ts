// The texts of the project history: the messages of the versions Studio
// saves, how a version shows in the list, and the GitHub repository names.
import type { LogEntry } from './git-tools';

export const CREATED_MESSAGE = 'Project created by Quenfold Studio';
export const TURNED_ON_MESSAGE = 'History turned on by Quenfold Studio';
export const BEFORE_GITHUB_MESSAGE = 'Saved before sending to GitHub';
export const PUT_ONLINE_MESSAGE = 'Put the site online';

export type TaskKind = 'astro' | 'update' | 'site' | 'deploy';
export type DeployPurpose = 'deploy' | 'updates';
export const TASK_KINDS: readonly string[] = ['astro', 'update', 'site', 'deploy'] satisfies TaskKind[];

export interface HistoryEntry {
  sha: string;
  message: string;
  when: string;
  undoable: boolean;
}

/** Runs of white space become one space; past n characters, n-1 of them and "…". */
export function shorten(value: string, n: number): string {
  const tidy = value.replace(/\s+/gu, ' ').trim();
  const chars = [...tidy];
  return chars.length > n ? `${chars.slice(0, n - 1).join('').trimEnd()}…` : tidy;
}

export const handSavedMessage = (value: string) => shorten(value, 120) || 'Saved by hand';

/** The message of the version saved after a task of that kind. */
export function taskMessage(kind: TaskKind, { notes = [], deploy }: { notes?: readonly string[]; deploy?: DeployPurpose } = {}): string {
  if (kind === 'astro') return 'Built from Figma';
  if (kind === 'update') return 'Updated the project';
  if (kind === 'deploy') return deploy === 'deploy' ? 'Got the site ready to put online' : 'Prepared automatic updates';
  const titles = [...new Set(notes.map((t) => shorten(t, 40)).filter((t) => t !== ''))];
  if (!titles.length) return 'Changes made with Claude';
  const more = titles.length > 3 ? ` and ${titles.length - 3} more` : '';
  return `Fixed notes: ${titles.slice(0, 3).join(', ')}${more}`;
}

/** A GitHub repository name made from the site's name. */
export function repositoryName(siteName: string): string {
  const name = siteName
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 60)
    .replace(/-+$/, '');
  return name || 'astro-site';
}

export function nextRepositoryName(name: string): string {
  const numbered = /^(.*)-(\d+)$/.exec(name);
  return numbered ? `${numbered[1]}-${BigInt(numbered[2]) + 1n}` : `${name}-2`;
}

export const validRepositoryName = (name: string) => /^[A-Za-z0-9._-]{1,100}$/.test(name) && name !== '.' && name !== '..';

const GITHUB_REMOTE =
  /^(?:https:\/\/(?:www\.)?github\.com\/|git@github\.com:|ssh:\/\/git@github\.com\/)([^/\s]+)\/([^/\s]+?)(?:\.git)?\/?$/i;

/** The repository of a GitHub address: its slug and its web address. */
export function githubRepository(remote: string): { slug: string; url: string } | null {
  const found = GITHUB_REMOTE.exec(remote.trim());
  if (!found) return null;
  const slug = `${found[1]}/${found[2]}`;
  return { slug, url: `https://github.com/${slug}` };
}

const REVERTED = /^Revert "(.*)"$/s;
// Git 2.43 and later call the revert of a revert "Reapply".
const REAPPLIED = /^Reapply "(.*)"$/s;

export function displayMessage(message: string): string {
  const trimmed = message.trim();
  if (trimmed === '') return 'Saved version';
  const reapplied = REAPPLIED.exec(trimmed);
  if (reapplied) return `Put back: ${reapplied[1]}`;
  const reverted = REVERTED.exec(trimmed);
  if (!reverted) return trimmed;
  const inner = REVERTED.exec(reverted[1]);
  return inner ? `Put back: ${inner[1]}` : `Undid: ${reverted[1]}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');
const dayNumber = (d: Date) => Math.round(Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000);

export function displayDate(date: string, now: Date): string {
  const at = new Date(date);
  if (Number.isNaN(at.getTime())) return '';
  const time = `${two(at.getHours())}:${two(at.getMinutes())}`;
  const days = dayNumber(now) - dayNumber(at);
  if (days === 0) return `Today, ${time}`;
  if (days === 1) return `Yesterday, ${time}`;
  const day = `${at.getDate()} ${MONTHS[at.getMonth()]}`;
  return at.getFullYear() === now.getFullYear() ? `${day}, ${time}` : `${day} ${at.getFullYear()}, ${time}`;
}

/** The list's lines; with fewer than `limit` versions the oldest is the first one, which can't be undone. */
export function historyEntries(entries: readonly LogEntry[], now: Date, limit = 20): HistoryEntry[] {
  return entries.map((e, i) => ({
    sha: e.sha,
    message: displayMessage(e.message),
    when: displayDate(e.date, now),
    undoable: !(entries.length < limit && i === entries.length - 1),
  }));
}
