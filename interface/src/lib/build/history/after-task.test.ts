import { describe, expect, it } from 'vitest';
import { memoryStore } from '$support/test-support';
import type { TerminalSession } from '$lib/terminals/terminals.svelte';
import { addNoteTitles, EndedTerminals, takeNoteTitles } from './after-task';
import type { GitTools, HistoryStatus, SaveOutcome } from './git-tools';
import { ProjectHistory, type ProjectTarget } from './project-history.svelte';

const TARGET: ProjectTarget = { folder: 'Shop', dir: '/home/me/Quenfold Studio/Shop/astro', name: 'Shop' };

/** Records the commits asked for; each commit waits until released. */
function recordingGit(status: Partial<HistoryStatus> = {}) {
  const commits: string[] = [];
  let release: () => void = () => {};
  let held: Promise<void> | null = null;
  const git = {
    status: async () => ({ available: true, repo: true, dirty: true, remote: null, commits: 3, ...status }),
    log: async () => [],
    commitAll: async (_dir: string, message: string): Promise<SaveOutcome> => {
      commits.push(message);
      if (held) await held;
      return { state: 'saved' };
    },
  } as unknown as GitTools;
  return {
    git,
    commits,
    hold() {
      held = new Promise((resolve) => (release = resolve));
    },
    release: () => release(),
  };
}

const modelWith = (git: GitTools, saveAfterTask?: boolean) =>
  new ProjectHistory({
    git,
    fs: { exists: async () => false, read: async () => '', write: async () => {} },
    store: memoryStore(saveAfterTask === undefined ? {} : { sites: { Shop: { saveAfterTask } } }),
  });

describe('afterTask', () => {
  it('saves a site task with the titles of the notes sent to it', async () => {
    const rec = recordingGit();
    addNoteTitles('Shop', ['Logo', 'Menu']);
    addNoteTitles('Shop', ['Footer', 'Price', 'Cart']);
    const notes = takeNoteTitles('Shop');
    expect(takeNoteTitles('Shop')).toEqual([]);
    const outcome = await modelWith(rec.git).afterTask(TARGET, 'site', { notes });
    expect(outcome).toEqual({ saved: 'Fixed notes: Logo, Menu, Footer and 2 more' });
    expect(rec.commits).toEqual(['Fixed notes: Logo, Menu, Footer and 2 more']);
  });

  it('saves nothing for a second task in the same folder meanwhile', async () => {
    const rec = recordingGit();
    const model = modelWith(rec.git);
    rec.hold();
    const first = model.afterTask(TARGET, 'update');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(await model.afterTask(TARGET, 'astro')).toBeNull();
    rec.release();
    expect(await first).toEqual({ saved: 'Updated the project' });
    expect(await model.afterTask(TARGET, 'deploy', { deploy: 'deploy' })).toEqual({ saved: 'Got the site ready to put online' });
    expect(rec.commits).toEqual(['Updated the project', 'Got the site ready to put online']);
  });

  it.each<[string, string, boolean | undefined, Partial<HistoryStatus>]>([
    ['the setting is off', 'update', false, {}],
    ['another kind ended', 'dev', undefined, {}],
    ['nothing changed', 'update', true, { dirty: false }],
    ['the project has no history', 'update', true, { repo: false }],
  ])('saves nothing when %s', async (_, kind, setting, status) => {
    const rec = recordingGit(status);
    expect(await modelWith(rec.git, setting).afterTask(TARGET, kind)).toBeNull();
    expect(rec.commits).toEqual([]);
  });
});

describe('EndedTerminals', () => {
  const session = (id: string): TerminalSession => ({ id, kind: 'update', owner: { path: 'Shop', title: 'Shop' }, cwd: '/x', run: '' });
  it('answers the terminals that were there and are gone', () => {
    const ended = new EndedTerminals();
    expect(ended.next([session('a'), session('b')])).toEqual([]);
    expect(ended.next([session('b'), session('c')])).toEqual([session('a')]);
    expect(ended.next([])).toEqual([session('b'), session('c')]);
  });
});
