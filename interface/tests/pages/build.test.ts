// The Build section of an Astro site in the whole interface, in Chromium:
// the project is written into the fake core's workspace and its history is
// kept by real git through the core's own command bodies.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { FAKE_TOOLS, SYSTEM_PATH } from '../support/core-call';
import { openApp, startPages, type AppPage, type PageHarness } from '../support/app-page';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';

let harness: PageHarness;
let app: AppPage;
let fake: FakeTerminals;
const opened: string[] = [];
const SITE = 'Demo Astro site';

beforeAll(async () => {
  harness = await startPages();
  fake = fakeTerminals();
  app = await openApp(harness, {
    handlers: {
      ...fake.handlers,
      'plugin:opener|open_url': (a) => {
        opened.push(String(a.url));
        return null;
      },
    },
  });
});
afterAll(async () => {
  await app?.close();
  await harness?.close();
});

const card = (name: string) => app.page.locator(`[data-card="${name}"]`);
const choose = (name: string) => app.page.locator('[data-site]', { hasText: name }).first().click();

describe('an Astro site', () => {
  it('creates its project, saves the first version and starts the dev server', async () => {
    await choose(SITE);
    const project = card('astro-project');
    await project.getByText('Not created yet').waitFor();
    await project.getByRole('radio', { name: /On demand \(ISR\)/ }).check();
    await project.getByRole('button', { name: 'Create Astro project' }).click();
    await card('history').getByText('1 version saved, everything is in it.').waitFor();

    const dir = join(app.native.workspace, SITE, 'astro');
    expect(existsSync(join(dir, 'src/live.config.ts'))).toBe(true);
    expect(readFileSync(join(dir, 'astro.config.mjs'), 'utf8')).toContain('site: "http://localhost:4321",');
    expect(execFileSync('git', ['log', '--format=%s'], { cwd: dir, encoding: 'utf8' }).trim()).toBe('Project created by Quenfold Studio');
    await expect.poll(() => fake.open().length).toBe(1);
    const dev = fake.open()[0];
    expect(dev.cwd).toBe(dir);
    expect(dev.run).toBe('npm install && npm run dev');
    expect(await app.page.locator('[data-drawer-title]').innerText()).toBe(`${SITE} · Astro`);
    await project.getByText(`${dir}`).waitFor();
    await card('github').getByText('Not on GitHub.').waitFor();
  });

  it('without git offers only the way to get it', async () => {
    app.tools.path = '/nonexistent';
    try {
      await choose('Demo Webflow site');
      await choose(SITE);
      const history = card('history');
      await history.getByText("History needs Git, which isn't on this computer.").waitFor();
      expect(await card('github').count()).toBe(0);
      await history.getByRole('button', { name: 'Get Git' }).click();
      await expect.poll(() => opened).toContain('https://git-scm.com/downloads');
    } finally {
      app.tools.path = SYSTEM_PATH;
    }
  });

  it('signed out of GitHub, types the sign-in into a terminal of the project', async () => {
    app.tools.path = `${FAKE_TOOLS}:${SYSTEM_PATH}`;
    try {
      await choose('Demo Webflow site');
      await choose(SITE);
      const github = card('github');
      await github.getByRole('button', { name: 'Save to GitHub' }).click();
      await github.getByText("You aren't signed in to GitHub.", { exact: false }).waitFor();
      await github.getByRole('button', { name: 'Sign in to GitHub' }).click();
      const dir = join(app.native.workspace, SITE, 'astro');
      await expect.poll(() => fake.open().find((t) => t.cwd === dir && t.run === '')?.writes).toEqual(['gh auth login']);
      expect(await app.page.locator('[data-drawer-title]').innerText()).toBe(`${SITE} · GitHub`);
    } finally {
      app.tools.path = SYSTEM_PATH;
    }
  });
});
