// The thin client of the core's git and GitHub CLI commands: their answers
// turned into the outcomes and notes the history panels show. A call the
// core rejects counts as no answer; nothing here throws.
import * as git from '$lib/native/git';

export interface HistoryStatus {
  available: boolean;
  repo: boolean;
  dirty: boolean;
  remote: string | null;
  commits: number;
}

export interface LogEntry {
  sha: string;
  date: string;
  message: string;
}

export type SaveOutcome = { state: 'saved' } | { state: 'nothing' } | { state: 'failed'; note: string };
type RevertOutcome = { state: 'ok' } | { state: 'conflict' | 'failed'; note: string };
/** `sent` is false when GitHub already had every commit: nothing went out. */
type PushOutcome = { state: 'ok'; sent: boolean } | { state: 'failed'; note: string };
type CreateOutcome = { state: 'ok'; url: string | null } | { state: 'taken' } | { state: 'failed'; note: string };
type GhState = 'ready' | 'signed-out' | 'missing';

const NO_GIT = 'Studio couldn\'t run Git. Is it installed?';
const NOT_SAVED = 'Studio couldn\'t save a version of the project.';
export const CONFLICT_NOTE =
  "This can't be undone by itself: later changes touch the same parts. Nothing was changed. Ask Claude to take it out by hand.";
const UNDO_FAILED = "Couldn't undo it. Nothing was changed.";
export const DIVERGED = "GitHub has changes this project doesn't have. Open the repository on GitHub to see them.";
export const NOT_ACCEPTED = "GitHub didn't accept it. Check that you're signed in to GitHub on this computer.";
const PUSH_FAILED = "Couldn't send it to GitHub.";
const NO_GITHUB = "Studio couldn't reach GitHub.";
const NOT_CREATED = "GitHub didn't create the repository.";
const PASSED_ON = ["The first version can't be undone.", "This version joins two lines of work and can't be undone here."];

type Answer = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const hasAny = (haystack: string, needles: readonly string[]) => needles.some((n) => haystack.includes(n));
const SIGN_IN_WORDS = ['denied', 'authentication', 'could not read'];

function pushNote(answer: Answer | null): string {
  const output = text(answer?.output).toLowerCase();
  if (hasAny(output, ['rejected', 'non-fast-forward', 'fetch first', 'failed to push some refs']) && !hasAny(output, SIGN_IN_WORDS)) {
    return DIVERGED;
  }
  if (hasAny(output, [...SIGN_IN_WORDS, '403', '401', 'permission'])) return NOT_ACCEPTED;
  return answer?.ran ? PUSH_FAILED : NO_GITHUB;
}

function saveOutcome(answer: Answer | null): SaveOutcome {
  if (answer?.ran === true && answer.ok === true) return { state: answer.committed === true ? 'saved' : 'nothing' };
  return { state: 'failed', note: answer?.ran === true ? NOT_SAVED : NO_GIT };
}

export function gitTools() {
  const ask = async (command: Promise<unknown>): Promise<Answer | null> => {
    try {
      const answer = await command;
      return answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Answer) : null;
    } catch {
      return null;
    }
  };

  return {
    async status(dir: string): Promise<HistoryStatus> {
      const a = await ask(git.gitStatusDirty(dir));
      return {
        available: !!a?.ran,
        repo: a?.repo === true,
        dirty: a?.dirty === true,
        remote: typeof a?.remote === 'string' && a.remote !== '' ? a.remote : null,
        commits: typeof a?.commits === 'number' ? a.commits : 0,
      };
    },
    initCommit: async (dir: string, message: string) => saveOutcome(await ask(git.gitInitCommit(dir, message))),
    commitAll: async (dir: string, message: string) => saveOutcome(await ask(git.gitCommitAll(dir, message))),
    async log(dir: string, limit = 20): Promise<LogEntry[]> {
      const commits = (await ask(git.gitLog(dir, limit)))?.commits;
      if (!Array.isArray(commits)) return [];
      return commits.filter(
        (c): c is LogEntry =>
          !!c && typeof c.sha === 'string' && typeof c.date === 'string' && typeof c.message === 'string',
      ).map(({ sha, date, message }) => ({ sha, date, message }));
    },
    async revert(dir: string, sha: string): Promise<RevertOutcome> {
      const a = await ask(git.gitRevert(dir, sha));
      if (a?.ran === true && a.ok === true) return { state: 'ok' };
      if (a?.conflict === true) return { state: 'conflict', note: CONFLICT_NOTE };
      if (PASSED_ON.includes(text(a?.output))) return { state: 'failed', note: text(a?.output) };
      return { state: 'failed', note: a?.ran === true ? UNDO_FAILED : NO_GIT };
    },
    async push(dir: string): Promise<PushOutcome> {
      const a = await ask(git.gitPush(dir));
      if (a?.ran !== true || a.ok !== true) return { state: 'failed', note: pushNote(a) };
      // Git's own words (its output is in the C locale) when the remote had it all.
      return { state: 'ok', sent: !text(a.output).includes('Everything up-to-date') };
    },
    async gh(): Promise<GhState> {
      const a = await ask(git.ghStatus());
      if (a?.installed === true) return a.loggedIn === true ? 'ready' : 'signed-out';
      return 'missing';
    },
    async createRepo(dir: string, name: string): Promise<CreateOutcome> {
      const a = await ask(git.ghRepoCreate(dir, name));
      if (a?.ran === true && a.ok === true) return { state: 'ok', url: typeof a.url === 'string' ? a.url : null };
      if (a?.nameTaken === true) return { state: 'taken' };
      return { state: 'failed', note: a?.ran === true ? NOT_CREATED : NO_GITHUB };
    },
  };
}

export type GitTools = ReturnType<typeof gitTools>;
