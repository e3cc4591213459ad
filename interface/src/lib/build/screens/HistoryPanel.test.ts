// @vitest-environment jsdom
// The History panel on a real git project (the core's command bodies through
// core-call) while files change under it; its clock is a fake one.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { coreCall, FAKE_TOOLS, SYSTEM_PATH } from '$support/core-call';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { memoryStore } from '$support/test-support';
import { WorkspaceFs } from '$lib/stores/workspace';
import { gitTools } from '../history/git-tools';
import HistoryPanel from './HistoryPanel.svelte';
import { SAVED_BY_NEXT_TASK } from '../history/panel-text';
import { ProjectHistory, type ProjectTarget } from '../history/project-history.svelte';

vi.setConfig({ testTimeout: 90_000, hookTimeout: 30_000 });

const SAVED_ONE = '1 version saved, everything is in it.';
const UNSAVED = "There are changes that aren't saved as a version yet.";

let native: FakeNative;
let target: ProjectTarget;
let model: ProjectHistory;
let reads: number;
let focused: boolean;

const put = (file: string, text: string) => writeFileSync(join(target.dir, file), text);
const statusLine = () => document.querySelector('[data-card="history"]')?.textContent ?? '';
const saveButton = () => screen.queryByRole('button', { name: 'Save a version' }) as HTMLButtonElement | null;
// Waits on the real clock for git's answer, the fake one stays still.
const shows = (text: string) => vi.waitFor(() => expect(statusLine()).toContain(text), { timeout: 20_000 });

beforeEach(async () => {
  native = installFakeNative();
  const tools = coreCall(native.home, `${FAKE_TOOLS}:${SYSTEM_PATH}`);
  for (const [cmd, handler] of Object.entries(tools.handlers)) native.bridge.handle(cmd, handler);
  target = { folder: 'Shop', dir: join(native.workspace, 'Shop', 'astro'), name: 'Shop' };
  mkdirSync(target.dir, { recursive: true });
  put('index.astro', '<h1>one</h1>\n');
  const git = gitTools();
  reads = 0;
  const status = git.status;
  git.status = (dir) => (reads++, status(dir));
  model = new ProjectHistory({ git, fs: new WorkspaceFs(), store: memoryStore() });
  await model.load(target);
  await model.turnOn();
  focused = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  native.cleanup();
});

const show = () => render(HistoryPanel, { history: model, taskRuns: false, act: (_: string, work: () => unknown) => void work(), messages: true, ongetgit: () => {} });

describe('the History panel while a file changes under it', () => {
  it('follows the folder on its clock while the window has the focus, and on the focus', async () => {
    await model.setSaveAfterTask(false);
    const before = reads;
    show();
    // Shown: read once at once.
    await vi.waitFor(() => expect(reads).toBe(before + 1));
    await shows(SAVED_ONE);
    expect(saveButton()?.disabled).toBe(true);

    put('index.astro', '<h1>two</h1>\n');
    focused = false;
    vi.advanceTimersByTime(10_000);
    expect(reads).toBe(before + 1);
    expect(statusLine()).toContain(SAVED_ONE);

    focused = true;
    vi.advanceTimersByTime(5_000);
    await shows(UNSAVED);
    expect(saveButton()?.disabled).toBe(false);

    // Saved by hand elsewhere: the focus coming back reads it.
    put('index.astro', '<h1>one</h1>\n');
    const reading = reads;
    window.dispatchEvent(new Event('focus'));
    expect(reads).toBe(reading + 1);
    await shows(SAVED_ONE);
    expect(saveButton()?.disabled).toBe(true);
  });

  it('with the after-task switch on, says the next task saves the changes and how to save them now', async () => {
    show();
    await shows(SAVED_ONE);
    expect(saveButton()).toBeNull();
    expect(screen.queryByText(SAVED_BY_NEXT_TASK)).toBeNull();

    put('new-page.astro', '<h1>new</h1>\n');
    vi.advanceTimersByTime(5_000);
    await shows(UNSAVED);
    expect(screen.getByText(SAVED_BY_NEXT_TASK)).toBeTruthy();
    expect(saveButton()).toBeNull();
  });

  it('stops reading once it is gone', async () => {
    const { unmount } = show();
    await shows(SAVED_ONE);
    unmount();
    const gone = reads;
    vi.advanceTimersByTime(20_000);
    window.dispatchEvent(new Event('focus'));
    expect(reads).toBe(gone);
  });
});
