// The Deploy section of an Astro site in the whole interface, in Chromium:
// the project and Studio's stores are written into the fake core's folders
// before the page starts, the maker's fake holds the registration, and git
// runs for real through the core's own command bodies.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { openApp, startPages, type AppPage, type OpenOptions, type PageHarness } from '../support/app-page';
import { readyStatus } from '../support/claude-status';
import { fakeTerminals, type FakeTerminals } from '../support/fake-terminals';

const SITE = 'Demo Astro site';
const SITE_ID = 'astrodemo1';
const WORKERS = 'https://demo-astro-site.quenfold-test.workers.dev';

// The webhook route and the update receiver in place; on demand with the cache option.
const RECEIVER = {
  'src/worker.ts': 'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";\n',
  'wrangler.jsonc':
    '{\n  "name": "demo-astro-site",\n  "main": "./src/worker.ts",\n  "durable_objects": {"bindings": [{"name": "QUENFOLD_WEBHOOK_DEBOUNCER", "class_name": "QuenfoldWebhookDebouncer"}]},\n  "migrations": [{"tag": "quenfold-v1", "new_sqlite_classes": ["QuenfoldWebhookDebouncer"]}]\n}\n',
};
const config = (onDemand: boolean) =>
  `export default defineConfig({ integrations: [quenfold({ webhook: true${onDemand ? ', cache: { maxAge: 60 }' : ''} })] });\n`;

interface Fixture {
  files: Record<string, string>;
  /** The site's deploy record in "deploy.json". */
  record?: Record<string, unknown>;
  deployMode?: 'github' | 'local';
  /** Where the maker's fake has the site registered. */
  registeredAt?: string;
  /** The project committed and pushed to its GitHub repository, a local bare one behind GitHub's address. */
  onGitHub?: boolean;
}

const GITHUB = 'https://github.com/quenfold-test/demo-astro-site.git';

function pushToGitHub(project: string, root: string) {
  const git = (...args: string[]) => execFileSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@t', ...args], { cwd: project });
  const bare = join(root, 'demo-astro-site.git');
  execFileSync('git', ['init', '-q', '--bare', bare]);
  git('add', '-A');
  git('commit', '-q', '-m', 'Project created by Quenfold Studio');
  git('remote', 'add', 'origin', GITHUB);
  git('config', `url.${bare}.pushInsteadOf`, GITHUB);
  git('push', '-q', 'origin', 'HEAD');
}

let harness: PageHarness | undefined;
let app: AppPage | undefined;
let terminals: FakeTerminals;

afterEach(async () => {
  await app?.close();
  app = undefined;
});
afterAll(async () => {
  await harness?.close();
});

async function open(fixture: Fixture): Promise<AppPage> {
  harness ??= await startPages();
  terminals = fakeTerminals();
  const options: OpenOptions = {
    handlers: { ...terminals.handlers, claude_status: () => readyStatus() },
    seed: (fakes) => {
      if (fixture.registeredAt) {
        const content = { articles: false, blogs: false, pages: false, metaobjects: [] };
        fakes.maker.webhooks.set(SITE_ID, { url: fixture.registeredAt, content, topics: ['products/update'], skipped: [], token: 'c'.repeat(32) });
      }
    },
    prepare: (native) => {
      const project = join(native.workspace, SITE, 'astro');
      for (const [name, text] of Object.entries(fixture.files)) {
        mkdirSync(dirname(join(project, name)), { recursive: true });
        writeFileSync(join(project, name), text);
      }
      execFileSync('git', ['init', '-q'], { cwd: project });
      if (fixture.onGitHub) pushToGitHub(project, native.root);
      const store = (name: string, sites: unknown) => {
        mkdirSync(join(native.appData, 'stores'), { recursive: true });
        writeFileSync(join(native.appData, 'stores', name), JSON.stringify({ sites }));
      };
      if (fixture.record) store('deploy.json', { [SITE_ID]: fixture.record });
      if (fixture.deployMode) store('astro-git.json', { [SITE]: { deployMode: fixture.deployMode } });
    },
  };
  app = await openApp(harness, options);
  await app.page.locator('[data-site]', { hasText: SITE }).first().click();
  await app.page.getByRole('tab', { name: 'Deploy' }).click();
  await app.page.locator('[data-section="deploy"]').waitFor();
  return app;
}

const card = (name: string) => app!.page.locator(`[data-card="${name}"]`);

describe('the Deploy section', () => {
  it('with GitHub hosting but no repository goes online with Claude, and drafts the Cloudflare sign-in', async () => {
    await open({ files: { 'astro.config.mjs': config(false), 'package.json': '{}\n' }, deployMode: 'github' });
    const online = card('online');
    await online.getByRole('button', { name: 'Put it online with Claude' }).waitFor();
    expect(await online.getByRole('button', { name: 'Put it online', exact: true }).count()).toBe(0);
    await online.getByText('Put the site online at a free address you can share.', { exact: false }).waitFor();

    // Without a local wrangler the sign-in can't be told, and signing in is offered.
    await card('cloudflare').getByText("Studio can't tell yet. Start the site once in Build, then check again.").waitFor();
    await card('cloudflare').getByRole('button', { name: 'Sign in to Cloudflare' }).click();
    const project = join(app!.native.workspace, SITE, 'astro');
    await expect.poll(() => terminals.open().find((t) => t.cwd === project && t.run === '')?.writes).toEqual(['npx wrangler login']);
    expect(await app!.page.locator('[data-drawer-title]').innerText()).toBe(`${SITE} · Cloudflare`);
  });

  it('registered at an address the site no longer uses offers its two known addresses', async () => {
    await open({
      files: { 'astro.config.mjs': config(true), ...RECEIVER },
      record: { deployedUrl: WORKERS, updatesOn: true, registered: true, tokenSet: true },
      registeredAt: 'https://old-shop.example.com',
    });
    const updates = card('updates');
    await updates.getByText("Registered to an address this site doesn't use any more.").waitFor();
    const group = updates.getByRole('group', { name: 'Where Shopify sends the updates' });
    const radios = group.getByRole('radio');
    expect(await radios.count()).toBe(2);
    await group.getByText('http://localhost:4321').waitFor();
    await group.getByText(WORKERS).waitFor();
    expect(await group.getByRole('radio', { name: /Your domain/ }).isChecked()).toBe(true);
    await updates.getByText('Updates go to https://old-shop.example.com').waitFor();
    expect(await updates.getByRole('button', { name: 'Update address' }).isEnabled()).toBe(true);
  });

  it('a push that sends nothing new says the site is online already, and waits for no build', async () => {
    await open({
      files: { 'astro.config.mjs': config(false), 'package.json': '{}\n', 'wrangler.jsonc': '{ "name": "demo-astro-site" }\n' },
      record: { deployedUrl: WORKERS, deployedAt: '2026-12-01T10:00:00.000Z' },
      deployMode: 'github',
      onGitHub: true,
    });
    const online = card('online');
    await online.getByRole('button', { name: 'Put it online', exact: true }).click();
    await online.getByText('Already online: nothing new to send.').waitFor();
    expect(await online.locator('[data-build]').count()).toBe(0);
    expect(await online.innerText()).not.toContain('Cloudflare is building it');
    const record = JSON.parse(readFileSync(join(app!.native.appData, 'stores', 'deploy.json'), 'utf8')).sites[SITE_ID];
    expect(record.pushedAt).toBeUndefined();
  });

  it('a static site with updates on and no deploy hook asks for the hook', async () => {
    await open({
      files: { 'astro.config.mjs': config(false), ...RECEIVER },
      record: { deployedUrl: WORKERS, updatesOn: true },
      deployMode: 'github',
    });
    const updates = card('updates');
    await updates.getByText('One step for you: create a deploy hook in Cloudflare and paste its link here.').waitFor();
    await updates.getByText("In Cloudflare: your site's Worker, Settings, Builds, Deploy hooks.", { exact: false }).waitFor();
    const field = updates.getByPlaceholder('Paste the link');
    const save = updates.getByRole('button', { name: 'Save' });
    expect(await save.isDisabled()).toBe(true);
    await field.fill('not a link');
    // Enter saves only once the card is not busy, as the button shows.
    await updates.locator('[data-form="hook"] button[type="submit"]:enabled').waitFor();
    await field.press('Enter');
    await updates.getByText("That doesn't look like a link. Paste the whole address Cloudflare gave you.").waitFor();
    expect(await field.inputValue()).toBe('not a link');
    await updates.getByRole('button', { name: 'Open Cloudflare' }).waitFor();
  });
});
