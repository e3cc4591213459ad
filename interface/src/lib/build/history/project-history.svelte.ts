// The history of the selected Astro project: its versions through git and
// its private copy on GitHub, as one view the History and GitHub panels read.
// Every answer is applied only while its project is still the current one.
import type { WorkspaceFs } from '$lib/stores/workspace';
import { ensureHistory } from './ensure-history';
import type { GitTools, HistoryStatus, SaveOutcome } from './git-tools';
import {
  BEFORE_GITHUB_MESSAGE,
  CREATED_MESSAGE,
  TASK_KINDS,
  TURNED_ON_MESSAGE,
  githubRepository,
  handSavedMessage,
  historyEntries,
  nextRepositoryName,
  repositoryName,
  taskMessage,
  validRepositoryName,
  type DeployPurpose,
  type HistoryEntry,
  type TaskKind,
} from './history-text';
import { readSettings, writeSettings, type DeployMode, type SettingsStore } from './settings';

export interface ProjectTarget {
  /** The site's folder, relative to the workspace: it names the project everywhere. */
  folder: string;
  /** The project folder's absolute path. */
  dir: string;
  name: string;
}

type GhView = 'checking' | 'ready' | 'signed-out' | 'missing';

export interface HistoryView {
  loaded: boolean;
  available: boolean;
  repo: boolean;
  dirty: boolean;
  versions: number;
  saveAfterTask: boolean;
  deployMode: DeployMode;
  history: HistoryEntry[] | null;
  undoing: string | null;
  github: { slug: string; url: string } | null;
  otherRemote: boolean;
  gh: GhView | null;
  naming: string | null;
  busy: string;
  notice: string;
  error: string;
}

type TaskOutcome = { saved: string } | { failed: string } | null;

const HISTORY_ON = 'History is on. Every version Studio saves from now on is in the list.';
export const SAVED = 'Saved a version.';
export const NOTHING_CHANGED = 'Nothing has changed since the last version.';
export const SAVE_FIRST = "There are changes that aren't saved as a version yet. Save a version first, then undo.";
export const UNDONE = 'Undone. The change is out of the project, and the list keeps both versions.';
const BAD_NAME = 'A repository name can have letters, numbers, dashes, dots and underscores.';
export const ON_GITHUB = "Saved to GitHub. It's private: only you can see it.";
export const SAVED_TO_GITHUB = 'Saved to GitHub.';

const freshView = (): HistoryView => ({
  loaded: false,
  available: true,
  repo: false,
  dirty: false,
  versions: 0,
  saveAfterTask: true,
  deployMode: 'local',
  history: null,
  undoing: null,
  github: null,
  otherRemote: false,
  gh: null,
  naming: null,
  busy: '',
  notice: '',
  error: '',
});

interface HistoryDeps {
  git: GitTools;
  fs: Pick<WorkspaceFs, 'exists' | 'read' | 'write'>;
  /** The "astro-git.json" store. */
  store: SettingsStore;
  now?: () => Date;
}

export class ProjectHistory {
  view = $state<HistoryView>(freshView());
  #target = $state<ProjectTarget | null>(null);
  readonly #inTask = new Set<string>();
  readonly #deps: HistoryDeps;

  constructor(deps: HistoryDeps) {
    this.#deps = deps;
  }

  get folder(): string | null {
    return this.#target?.folder ?? null;
  }

  #current(target: ProjectTarget): boolean {
    return this.#target?.folder === target.folder;
  }

  /** Runs `work` under a busy text, with the last notice and error cleared. */
  async #busy<T>(text: string, work: () => Promise<T>): Promise<T> {
    this.view.busy = text;
    this.view.notice = '';
    this.view.error = '';
    try {
      return await work();
    } finally {
      this.view.busy = '';
    }
  }

  async #status(target: ProjectTarget): Promise<HistoryStatus> {
    const status = await this.#deps.git.status(target.dir);
    if (this.#current(target)) {
      const github = status.remote === null ? null : githubRepository(status.remote);
      Object.assign(this.view, {
        available: status.available,
        repo: status.repo,
        dirty: status.dirty,
        versions: status.commits,
        github,
        otherRemote: status.remote !== null && github === null,
      });
    }
    return status;
  }

  async #list(target: ProjectTarget): Promise<void> {
    if (this.view.history === null) return;
    const entries = await this.#deps.git.log(target.dir, 20);
    if (this.#current(target) && this.view.history !== null) {
      this.view.history = historyEntries(entries, this.#deps.now?.() ?? new Date());
    }
  }

  #need(): ProjectTarget {
    if (!this.#target) throw new Error('No Astro project is selected.');
    return this.#target;
  }

  async load(target: ProjectTarget): Promise<void> {
    if (!this.#current(target)) {
      this.#target = { ...target };
      this.view = freshView();
    }
    const settings = await readSettings(this.#deps.store, target.folder);
    if (!this.#current(target)) return;
    this.view.saveAfterTask = settings.saveAfterTask;
    this.view.deployMode = settings.deployMode;
    await this.#status(target);
    if (this.#current(target)) this.view.loaded = true;
  }

  async refresh(): Promise<void> {
    if (this.#target) await this.#status(this.#target);
  }

  async turnOn(): Promise<void> {
    const target = this.#need();
    await this.#busy('Turning on history…', async () => {
      const outcome = await ensureHistory(this.#deps.fs, target.folder, target.dir, this.#deps.git, TURNED_ON_MESSAGE);
      if (this.#current(target)) {
        if (outcome.state === 'failed') this.view.error = outcome.note;
        else this.view.notice = HISTORY_ON;
      }
      await this.#status(target);
    });
  }

  async setSaveAfterTask(on: boolean): Promise<void> {
    const target = this.#need();
    this.view.saveAfterTask = on;
    await writeSettings(this.#deps.store, target.folder, { saveAfterTask: on });
  }

  async setDeployMode(mode: DeployMode): Promise<void> {
    const target = this.#need();
    this.view.deployMode = mode;
    await writeSettings(this.#deps.store, target.folder, { deployMode: mode });
  }

  async saveVersion(text: string): Promise<void> {
    const target = this.#need();
    await this.#busy('Saving a version…', async () => {
      const outcome = await this.#deps.git.commitAll(target.dir, handSavedMessage(text));
      if (this.#current(target)) {
        if (outcome.state === 'failed') this.view.error = outcome.note;
        else this.view.notice = outcome.state === 'saved' ? SAVED : NOTHING_CHANGED;
      }
      await this.#status(target);
      await this.#list(target);
    });
  }

  async toggleHistory(): Promise<void> {
    const target = this.#need();
    this.view.undoing = null;
    if (this.view.history !== null) {
      this.view.history = null;
      return;
    }
    this.view.history = [];
    await this.#list(target);
  }

  askUndo(sha: string | null): void {
    this.view.undoing = sha;
    this.view.notice = '';
    this.view.error = '';
  }

  async undo(sha: string): Promise<void> {
    const target = this.#need();
    this.view.undoing = null;
    const status = await this.#status(target);
    if (!this.#current(target)) return;
    if (status.dirty) {
      this.view.notice = '';
      this.view.error = SAVE_FIRST;
      return;
    }
    await this.#busy('Undoing…', async () => {
      const outcome = await this.#deps.git.revert(target.dir, sha);
      if (this.#current(target)) {
        if (outcome.state === 'ok') this.view.notice = UNDONE;
        else this.view.error = outcome.note;
      }
      await this.#status(target);
      await this.#list(target);
    });
  }

  async startGitHub(): Promise<void> {
    const target = this.#need();
    this.view.notice = '';
    this.view.error = '';
    this.view.gh = 'checking';
    const state = await this.#deps.git.gh();
    if (!this.#current(target)) return;
    this.view.gh = state;
    if (state === 'ready') this.view.naming = repositoryName(target.name);
  }

  setName(text: string): void {
    this.view.naming = text;
  }

  cancelGitHub(): void {
    this.view.naming = null;
    this.view.gh = null;
  }

  async createRepository(): Promise<boolean> {
    const target = this.#target;
    const name = this.view.naming?.trim() ?? '';
    if (!target || name === '') return false;
    if (!validRepositoryName(name)) {
      this.view.notice = '';
      this.view.error = BAD_NAME;
      return false;
    }
    if (this.view.repo) {
      const saved = await this.#busy('Saving a version…', () => this.#deps.git.commitAll(target.dir, BEFORE_GITHUB_MESSAGE));
      if (saved.state === 'failed') {
        if (this.#current(target)) this.view.error = saved.note;
        return false;
      }
    }
    return this.#busy('Creating the repository on GitHub…', async () => {
      const outcome = await this.#deps.git.createRepo(target.dir, name);
      await this.#status(target);
      if (!this.#current(target)) return false;
      if (outcome.state === 'taken') {
        const next = nextRepositoryName(name);
        this.view.naming = next;
        this.view.error = `${name} is taken on your GitHub. Try ${next}, or type another name.`;
        return false;
      }
      if (outcome.state === 'failed') {
        this.view.error = outcome.note;
        return false;
      }
      this.view.naming = null;
      this.view.gh = null;
      this.view.notice = ON_GITHUB;
      return true;
    });
  }

  /** Null when it failed; else whether any commit went to GitHub. */
  async push(message: string): Promise<{ sent: boolean } | null> {
    const target = this.#need();
    const saved = await this.#busy('Saving a version…', () => this.#deps.git.commitAll(target.dir, message));
    if (saved.state === 'failed') {
      if (this.#current(target)) this.view.error = saved.note;
      return null;
    }
    return this.#busy('Sending to GitHub…', async () => {
      const pushed = await this.#deps.git.push(target.dir);
      await this.#status(target);
      if (pushed.state === 'failed') {
        if (this.#current(target)) this.view.error = pushed.note;
        return null;
      }
      return { sent: pushed.sent };
    });
  }

  async saveToGitHub(): Promise<void> {
    const target = this.#need();
    if (await this.push(BEFORE_GITHUB_MESSAGE)) {
      if (this.#current(target)) this.view.notice = SAVED_TO_GITHUB;
    }
    await this.#list(target);
  }

  say(text: string): void {
    this.view.notice = text;
    this.view.error = '';
  }

  /** Saves a version after an agent task of one of the four kinds, once per folder at a time. */
  async afterTask(
    target: ProjectTarget,
    kind: string,
    details: { notes?: readonly string[]; deploy?: DeployPurpose } = {},
  ): Promise<TaskOutcome> {
    if (!TASK_KINDS.includes(kind) || this.#inTask.has(target.folder)) return null;
    this.#inTask.add(target.folder);
    try {
      const settings = await readSettings(this.#deps.store, target.folder);
      if (!settings.saveAfterTask) return null;
      const status = await this.#deps.git.status(target.dir);
      if (!status.repo || !status.dirty) return null;
      const message = taskMessage(kind as TaskKind, details);
      const outcome: SaveOutcome = await this.#deps.git.commitAll(target.dir, message);
      if (this.#current(target)) {
        await this.#status(target);
        await this.#list(target);
      }
      if (outcome.state === 'failed') return { failed: outcome.note };
      return outcome.state === 'saved' ? { saved: message } : null;
    } finally {
      this.#inTask.delete(target.folder);
    }
  }

  /** The first version of a project Studio has just created. */
  async startFor(target: ProjectTarget): Promise<SaveOutcome> {
    const outcome = await ensureHistory(this.#deps.fs, target.folder, target.dir, this.#deps.git, CREATED_MESSAGE);
    if (this.#current(target)) await this.#status(target);
    return outcome;
  }
}
