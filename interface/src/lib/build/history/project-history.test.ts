// The history model against real git and the fake GitHub CLI, through the
// core's own command bodies (core-call) in the fake core's temporary home.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { coreCall, FAKE_TOOLS, SYSTEM_PATH, type CoreCall } from '$support/core-call';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { memoryStore } from '$support/test-support';
import { WorkspaceFs } from '$lib/stores/workspace';
import { ensureHistory } from './ensure-history';
import { CONFLICT_NOTE, DIVERGED, NOT_ACCEPTED, gitTools } from './git-tools';
import { IGNORE_LIST } from './ignore-list';
import { githubStatusLine, historyStatusLine } from './panel-text';
import { NOTHING_CHANGED, ON_GITHUB, SAVE_FIRST, SAVED, SAVED_TO_GITHUB, UNDONE, ProjectHistory, type ProjectTarget } from './project-history.svelte';

// Each tool call starts the core's command runner afresh.

let native: FakeNative;
let tools: CoreCall;
let target: ProjectTarget;
let model: ProjectHistory;
let remotes: string;

const git = (args: string[], cwd = target.dir) =>
  execFileSync('git', args, {
    cwd,
    encoding: 'utf8',
    env: { PATH: SYSTEM_PATH, HOME: native.home, GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' },
  }).trim();
const put = (file: string, text: string) => {
  mkdirSync(join(target.dir, file, '..'), { recursive: true });
  writeFileSync(join(target.dir, file), text);
};
const read = (file: string) => readFileSync(join(target.dir, file), 'utf8');

beforeEach(async () => {
  native = installFakeNative();
  remotes = join(native.root, 'remotes');
  mkdirSync(remotes);
  tools = coreCall(native.home, `${FAKE_TOOLS}:${SYSTEM_PATH}`, { FAKE_GH_REMOTES: remotes });
  for (const [cmd, handler] of Object.entries(tools.handlers)) native.bridge.handle(cmd, handler);
  target = { folder: 'Shop 7', dir: join(native.workspace, 'Shop 7', 'astro'), name: 'Shop 7' };
  mkdirSync(target.dir, { recursive: true });
  put('index.astro', '<h1>one</h1>\n');
  model = new ProjectHistory({ git: gitTools(), fs: new WorkspaceFs(), store: memoryStore() });
  await model.load(target);
});
afterEach(() => native.cleanup());

describe('turning history on', () => {
  const all = IGNORE_LIST.join('\n') + '\n';
  it.each<[string, string | null, string]>([
    ['absent', null, all],
    ['blank', '\n  \n', all],
    ['listing /dist/', 'logs/\n/dist/\n', `logs/\n/dist/\n${IGNORE_LIST.filter((e) => e !== 'dist').join('\n')}\n`],
    ['listing all seven', `${IGNORE_LIST.join('\r\n')}`, `${IGNORE_LIST.join('\r\n')}`],
  ])('with a .gitignore %s', async (_, old, next) => {
    if (old !== null) put('.gitignore', old);
    put('node_modules/x/index.js', 'x');
    put('.env.local', 'SECRET=1');
    const outcome = await ensureHistory(new WorkspaceFs(), target.folder, target.dir, gitTools(), 'History turned on by Quenfold Studio');
    expect(outcome).toEqual({ state: 'saved' });
    expect(read('.gitignore')).toBe(next);
    expect(git(['log', '--format=%s'])).toBe('History turned on by Quenfold Studio');
    expect(git(['ls-files']).split('\n').sort()).toEqual(['.gitignore', 'index.astro']);
  });

  it('shows the state of each step', async () => {
    expect(model.view).toMatchObject({ loaded: true, available: true, repo: false, versions: 0 });
    expect(historyStatusLine(model.view)).toBe('History is off for this project.');
    await model.turnOn();
    expect(model.view).toMatchObject({ repo: true, versions: 1, dirty: false, busy: '', notice: 'History is on. Every version Studio saves from now on is in the list.' });
    expect(historyStatusLine(model.view)).toBe('1 version saved, everything is in it.');
    put('index.astro', '<h1>two</h1>\n');
    await model.refresh();
    expect(historyStatusLine(model.view)).toBe("There are changes that aren't saved as a version yet.");
  });
});

describe('versions', () => {
  beforeEach(() => model.turnOn());

  it('saves, says when nothing changed, and lists', async () => {
    await model.saveVersion('  ');
    expect(model.view.notice).toBe(NOTHING_CHANGED);
    put('index.astro', '<h1>two</h1>\n');
    await model.toggleHistory();
    await model.saveVersion(' The new\nheader ');
    expect(model.view.notice).toBe(SAVED);
    expect(model.view.history!.map((h) => [h.message, h.undoable])).toEqual([
      ['The new header', true],
      ['History turned on by Quenfold Studio', false],
    ]);
    expect(historyStatusLine(model.view)).toBe('2 versions saved, everything is in them.');
  });

  it('undoes, and undoes the undo', async () => {
    put('index.astro', '<h1>two</h1>\n');
    await model.saveVersion('Changed the header');
    await model.toggleHistory();
    await model.undo(model.view.history![0].sha);
    expect(model.view.notice).toBe(UNDONE);
    expect(read('index.astro')).toBe('<h1>one</h1>\n');
    expect(model.view.history![0].message).toBe('Undid: Changed the header');
    await model.undo(model.view.history![0].sha);
    expect(read('index.astro')).toBe('<h1>two</h1>\n');
    expect(model.view.history![0].message).toBe('Put back: Changed the header');
    expect(model.view.history).toHaveLength(4);
  });

  it('refuses an undo over unsaved changes, and a conflict changes nothing', async () => {
    put('index.astro', '<h1>two</h1>\n');
    await model.saveVersion('Two');
    put('index.astro', '<h1>three</h1>\n');
    await model.saveVersion('Three');
    await model.toggleHistory();
    const two = model.view.history![1].sha;
    put('index.astro', '<h1>mine</h1>\n');
    await model.undo(two);
    expect(model.view.error).toBe(SAVE_FIRST);
    expect(read('index.astro')).toBe('<h1>mine</h1>\n');
    git(['checkout', '--', '.']);
    await model.undo(two);
    expect(model.view.error).toBe(CONFLICT_NOTE);
    expect(git(['status', '--porcelain'])).toBe('');
    expect(read('index.astro')).toBe('<h1>three</h1>\n');
  });

  it.each([
    [19, false],
    [20, true],
  ])('with %i versions the oldest shows Undo: %s', async (count, oldest) => {
    for (let i = 1; i < count; i++) git(['commit', '-q', '--allow-empty', '-m', `v${i}`]);
    await model.toggleHistory();
    expect(model.view.history).toHaveLength(count);
    expect(model.view.history!.at(-1)!.undoable).toBe(oldest);
  });
});

describe('GitHub', () => {
  beforeEach(() => model.turnOn());
  const bare = (name: string) => join(remotes, `${name}.git`);

  it('pushes to the remote, and explains a diverged one and a refusal', async () => {
    git(['init', '-q', '--bare', bare('mine')], remotes);
    git(['remote', 'add', 'origin', bare('mine')]);
    put('index.astro', '<h1>two</h1>\n');
    expect(await model.push('Before sending')).toEqual({ sent: true });
    expect(git(['rev-parse', 'HEAD'], bare('mine'))).toBe(git(['rev-parse', 'HEAD']));
    // Nothing new: no version is saved and GitHub gets nothing.
    const head = git(['rev-parse', 'HEAD']);
    expect(await model.push('Before sending')).toEqual({ sent: false });
    expect([git(['rev-parse', 'HEAD']), git(['rev-parse', 'HEAD'], bare('mine'))]).toEqual([head, head]);
    expect(model.view).toMatchObject({ otherRemote: true, github: null });
    expect(githubStatusLine(model.view)).toBe("This project is already connected to a copy that isn't on GitHub.");

    const other = join(native.root, 'other');
    git(['clone', '-q', bare('mine'), other], native.root);
    git(['commit', '-q', '--allow-empty', '-m', 'elsewhere'], other);
    git(['push', '-q', 'origin', 'HEAD'], other);
    put('index.astro', '<h1>three</h1>\n');
    expect(await model.push('Before sending')).toBeNull();
    expect(model.view.error).toBe(DIVERGED);

    writeFileSync(join(bare('mine'), 'hooks', 'pre-receive'), '#!/bin/sh\necho "ERROR: Permission denied to shop-bot." >&2\nexit 1\n', { mode: 0o755 });
    git(['pull', '-q', '--no-rebase', '--no-edit', 'origin', 'HEAD']);
    expect(await model.push('Before sending')).toBeNull();
    expect(model.view.error).toBe(NOT_ACCEPTED);
  });

  it('signs in, suggests the next free name, creates and saves', async () => {
    await model.startGitHub();
    expect(model.view.gh).toBe('signed-out');
    expect(model.view.naming).toBeNull();
    execFileSync(join(FAKE_TOOLS, 'gh'), ['auth', 'login'], { env: { PATH: SYSTEM_PATH, HOME: native.home } });
    await model.startGitHub();
    expect(model.view).toMatchObject({ gh: 'ready', naming: 'shop-7' });

    git(['init', '-q', '--bare', bare('shop-7')], remotes);
    expect(await model.createRepository()).toBe(false);
    expect(model.view.naming).toBe('shop-8');
    expect(model.view.error).toBe('shop-7 is taken on your GitHub. Try shop-8, or type another name.');

    put('index.astro', '<h1>two</h1>\n');
    expect(await model.createRepository()).toBe(true);
    expect(model.view).toMatchObject({ notice: ON_GITHUB, naming: null, gh: null, github: { slug: 'quenfold-test/shop-8', url: 'https://github.com/quenfold-test/shop-8' } });
    expect(githubStatusLine(model.view)).toBe('Saved to quenfold-test/shop-8 on GitHub.');
    expect(git(['log', '-1', '--format=%s'])).toBe('Saved before sending to GitHub');
    expect(git(['rev-parse', 'HEAD'], bare('shop-8'))).toBe(git(['rev-parse', 'HEAD']));

    put('index.astro', '<h1>three</h1>\n');
    await model.saveToGitHub();
    expect(model.view.notice).toBe(SAVED_TO_GITHUB);
    expect(git(['rev-parse', 'HEAD'], bare('shop-8'))).toBe(git(['rev-parse', 'HEAD']));
  });

  it('refuses a name GitHub would not take', async () => {
    model.setName('my site');
    expect(await model.createRepository()).toBe(false);
    expect(model.view.error).toBe('A repository name can have letters, numbers, dashes, dots and underscores.');
  });
});

describe('without git', () => {
  it('shows only the way to get it, and every action still answers', async () => {
    tools.path = '/nonexistent';
    await model.refresh();
    expect(model.view.available).toBe(false);
    expect(historyStatusLine(model.view)).toBe("History needs Git, which isn't on this computer.");
    await model.turnOn();
    expect(model.view.error).toBe("Studio couldn't run Git. Is it installed?");
    await model.startGitHub();
    expect(model.view.gh).toBe('missing');
  });
});
