// What the History and GitHub panels say, from the history view.
import type { HistoryView } from './project-history.svelte';

export function historyStatusLine(view: Pick<HistoryView, 'available' | 'repo' | 'busy' | 'dirty' | 'versions'>): string {
  if (!view.available) return "History needs Git, which isn't on this computer.";
  if (!view.repo) return 'History is off for this project.';
  if (view.busy) return view.busy;
  if (view.dirty) return "There are changes that aren't saved as a version yet.";
  return view.versions === 1 ? '1 version saved, everything is in it.' : `${view.versions} versions saved, everything is in them.`;
}

export function githubStatusLine(view: Pick<HistoryView, 'github' | 'otherRemote'>): string {
  if (view.github) return `Saved to ${view.github.slug} on GitHub.`;
  return view.otherRemote ? "This project is already connected to a copy that isn't on GitHub." : 'Not on GitHub.';
}

/** While the after-task switch hides "Save a version" and changes wait. */
export const SAVED_BY_NEXT_TASK =
  "The next Claude task saves them. To save them now, turn off 'Save a version after each Claude task'.";

/** The title of a failed save, by hand or after a task. */
export const SAVE_FAILED = "Couldn't save a version";

export const HISTORY_DETAILS = [
  "Studio keeps the history with Git, in the project's own folder. A version is a Git commit; Undo adds a new commit that reverses the one you picked (git revert), so nothing is ever deleted.",
  'Git is told to ignore dependencies, builds, secret files (.env) and Studio\'s own notes, so none of them end up in a version.',
];

export const GITHUB_DETAILS = [
  'Studio uses GitHub\'s own tool, gh, signed in to your account. The first time it creates a private repository named after the site and sends the project to it; after that it runs git push origin HEAD.',
  'Studio never sends anything to GitHub by itself: only when you press the button, or put the site online through GitHub.',
];

export const GH_BODY: Record<'checking' | 'missing' | 'signed-out', string> = {
  checking: "Checking GitHub's tool…",
  missing: "GitHub's tool isn't installed on this computer. Install it, then press Save to GitHub again.",
  'signed-out':
    "You aren't signed in to GitHub. A terminal opens with the sign-in typed: you only press Enter, then press Save to GitHub again.",
};

export const undoQuestion = (message: string) =>
  `Undo “${message}”? Studio adds a new version that takes this change out. Nothing is deleted: both stay in the list.`;
