// The deploy model against the maker's fake and the fake wrangler's
// Cloudflare account, run by real npm in the project through the core's own
// wrangler commands (core-call), with a clock the test moves by hand.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { coreCall, FAKE_TOOLS, SYSTEM_PATH, type CoreCall } from '$support/core-call';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { loadFake, memoryStore, testKeys, testTransport, type AccountTokens, type MakerFake } from '$support/test-support';
import { readAgain } from '$lib/shell/read-again';
import { WorkspaceFs } from '$lib/stores/workspace';
import { DEPLOY_FILE } from './deploy-file';
import { DeployModel, WATCH_EVERY_MS } from './deploy-model.svelte';
import { NOT_AN_ADDRESS, type DeploySite } from './deploy-view';
import { DeployRecords } from './deploy-record';
import { SiteWebhooks } from './site-webhooks';

// Every wrangler call starts the core's command runner and npm afresh.

const TOKEN = 'customer-access-token';
const WORKER = 'dune';
const FREE = 'https://dune.quenfold-test.workers.dev';
const DUNE: DeploySite = { id: 'astro1', name: 'Dune', siteUrl: null, shop: 'dune' };
const OTHER: DeploySite = { id: 'astro2', name: 'Other', siteUrl: null, shop: 'dune' };
let account: AccountTokens, maker: MakerFake;
let native: FakeNative;
let tools: CoreCall;
let store: ReturnType<typeof memoryStore>;
let clock: ReturnType<typeof handClock>;
let model: DeployModel;
let cloudflareFile: string;

/** A clock whose time and timers move only when the test says so. */
function handClock(start: number) {
  let now = start;
  const timers = new Set<{ at: number; fn: () => void }>();
  return {
    now: () => now,
    after(ms: number, fn: () => void) {
      const timer = { at: now + ms, fn };
      timers.add(timer);
      return () => void timers.delete(timer);
    },
    pending: () => timers.size,
    move(ms: number) {
      now += ms;
      for (const timer of [...timers].filter((t) => t.at <= now)) {
        timers.delete(timer);
        timer.fn();
      }
    },
  };
}
const START = Date.parse('2026-03-01T10:00:00.000Z');
// A check runs wrangler through npm, which takes seconds on a busy machine.
const until = (check: () => void) => vi.waitFor(check, { interval: 20 });

beforeAll(async () => {
  const { AccountFake } = await loadFake('shopify/account.js');
  const { MakerFake } = await loadFake('maker/service.js');
  account = new AccountFake({ shopId: '1' });
  account.accessTokens.set(TOKEN, { clientId: 'c', expiresAt: Date.now() + 86_400_000 });
  const records = [DUNE, OTHER].map((s) => ({ project_id: s.id, platform: '1', shopify_domain: 'dune', shopify_token: 't' }));
  maker = new MakerFake({ account, siteRecords: () => records });
  const keys = testKeys();
  await maker.listen(0, { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) });
});
afterAll(() => maker.close());

const projectDir = (site = DUNE) => join(native.workspace, site.name, 'astro');
function put(file: string, text: string, site = DUNE) {
  const path = join(projectDir(site), file);
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
}
const cloudflare = () => JSON.parse(readFileSync(cloudflareFile, 'utf8'));
const setCloudflare = (fields: Record<string, unknown>) => writeFileSync(cloudflareFile, JSON.stringify({ ...cloudflare(), ...fields }));
const worker = (deployments: string[] = []) => ({ deployments: deployments.map((at, i) => ({ id: `d${i}`, created_on: at })), secrets: [] });

/** A project with the fake wrangler laid into node_modules by an offline npm install. */
function makeProject(astroConfig: string, site = DUNE) {
  put('package.json', JSON.stringify({ name: 'site', private: true, devDependencies: { wrangler: `file:${FAKE_TOOLS}/wrangler` } }), site);
  execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: projectDir(site), stdio: 'ignore' });
  put('astro.config.mjs', astroConfig, site);
  put(
    'wrangler.jsonc',
    JSON.stringify({
      name: WORKER,
      main: './src/worker.ts',
      durable_objects: { bindings: [{ name: 'QUENFOLD_WEBHOOK_DEBOUNCER', class_name: 'QuenfoldWebhookDebouncer' }] },
      migrations: [{ tag: 'quenfold-v1', new_sqlite_classes: ['QuenfoldWebhookDebouncer'] }],
    }),
    site,
  );
  put('src/worker.ts', 'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";\n', site);
  put('src/content.config.ts', 'quenfoldProducts({ siteId });\n', site);
}
const ON_DEMAND = 'quenfold({ cache: { maxAge: 60 }, webhook: true })';
const STATIC = 'quenfold({ webhook: true })';

beforeEach(() => {
  native = installFakeNative();
  cloudflareFile = join(native.root, 'cloudflare.json');
  writeFileSync(cloudflareFile, JSON.stringify({ signedIn: true, workers: { [WORKER]: worker() } }));
  tools = coreCall(native.home, `${FAKE_TOOLS}:${SYSTEM_PATH}`, { FAKE_CLOUDFLARE_STATE: cloudflareFile });
  for (const [cmd, handler] of Object.entries(tools.handlers)) native.bridge.handle(cmd, handler);
  store = memoryStore();
  clock = handClock(START);
  const webhooks = new SiteWebhooks({ base: maker.base, accessToken: async () => TOKEN, transport: testTransport() });
  model = new DeployModel({ webhooks, records: new DeployRecords(store), fs: new WorkspaceFs(), clock, hasPnpm: async () => false });
  maker.webhooks.clear();
  maker.faults = [];
  maker.latencyMs = 0;
  maker.resetCounters();
});
afterEach(async () => {
  model.stopWatching();
  await native.cleanup();
});

/** Loads the site online at its free address with updates on, as a merchant leaves it. */
async function online(astroConfig = ON_DEMAND) {
  makeProject(astroConfig);
  await model.load(DUNE);
  expect(await model.recordAddress(FREE.replace('https://', ''))).toBe(true);
}

describe('the Cloudflare sign-in', () => {
  it.each<[string, () => void, unknown]>([
    ['signed in', () => {}, { state: 'in', who: 'merchant@example.com' }],
    ['signed out', () => setCloudflare({ signedIn: false }), { state: 'out' }],
    [
      'a tool that fails in its own words',
      () => Object.assign(tools.env, { FAKE_CLOUDFLARE_STATE: '', FAKE_WRANGLER_MODE: 'exit1' }),
      { state: 'unknown' },
    ],
  ])('%s', async (_, arrange, login) => {
    makeProject(STATIC);
    arrange();
    await model.load(DUNE);
    expect(model.view.facts.login).toEqual(login);
  });

  it("is unknown without a project, and without the project's packages", async () => {
    await model.load(DUNE);
    expect(model.view.facts.login).toEqual({ state: 'unknown' });
    expect(model.view.steps[0].note).toBe('Create the site in Build first.');
    put('astro.config.mjs', STATIC);
    await model.refresh();
    await model.recheckLogin();
    expect(model.view.facts.login).toEqual({ state: 'unknown' });
    expect(model.view.steps[0]).toMatchObject({ ready: true, note: "Studio can't tell yet. Start the site once in Build, then check again." });
  });

  it('checks again only when asked, once the state is known', async () => {
    makeProject(STATIC);
    await model.load(DUNE);
    setCloudflare({ signedIn: false });
    await model.load(DUNE);
    expect(model.view.facts.login).toMatchObject({ state: 'in' });
    await model.recheckLogin();
    expect(model.view.facts.login).toEqual({ state: 'out' });
  });

  it('checks again when the window gets the focus back, only while not signed in, one check at a time', async () => {
    let asked = 0;
    native.bridge.handle('wrangler_whoami', (args, call) => (asked++, tools.handlers.wrangler_whoami(args, call)));
    const events = new EventTarget();
    const stop = readAgain(() => model.checkSignInAgain(), { events, hasFocus: () => true });
    makeProject(STATIC);
    setCloudflare({ signedIn: false });
    await model.load(DUNE);
    expect(model.view.facts.login).toEqual({ state: 'out' });

    // Signed in in the terminal, then back in the window, twice at once.
    setCloudflare({ signedIn: true });
    events.dispatchEvent(new Event('focus'));
    const second = model.checkSignInAgain();
    await until(() => expect(model.view.facts.login).toMatchObject({ state: 'in' }));
    await second;
    expect(asked).toBe(2);

    setCloudflare({ signedIn: false });
    events.dispatchEvent(new Event('focus'));
    await model.checkSignInAgain();
    expect(asked).toBe(2);
    expect(model.view.facts.login).toMatchObject({ state: 'in' });
    stop();
  });
});

describe('the address and the project deploy file', () => {
  it.each<[string, string | null]>([
    ['dune.example.com', 'https://dune.example.com'],
    ['  https://dune.example.com/some/page?x=1 ', 'https://dune.example.com'],
    ['https://me:pw@dune.example.com', null],
    ['http://dune.example.com', null],
    ['localhost:4321', null],
    ['', null],
  ])('%j', async (text, origin) => {
    makeProject(STATIC);
    await model.load(DUNE);
    expect(await model.recordAddress(text)).toBe(origin !== null);
    expect(model.view.facts.deployedUrl).toBe(origin);
    expect(model.view.error).toBe(origin ? '' : NOT_AN_ADDRESS);
    if (origin) expect(readFileSync(join(projectDir(), DEPLOY_FILE), 'utf8')).toBe(`{\n  "url": "${origin}",\n  "deployedAt": null\n}\n`);
  });

  it('takes the address the agent wrote to the deploy file', async () => {
    makeProject(STATIC);
    await model.load(DUNE);
    put(DEPLOY_FILE, JSON.stringify({ url: `${FREE}/`, deployedAt: '2026-03-01T09:00:00Z' }));
    await model.refresh();
    expect(store.data.sites).toEqual({ astro1: { deployedUrl: FREE, deployedAt: '2026-03-01T09:00:00.000Z' } });
    expect(model.view.steps[1].note).toBe('The site is online.');
  });
});

describe('worker secrets', () => {
  it.each<[string, () => void, string, string[]]>([
    // A stored hook completes the setup of a static site: its registration follows.
    ['stored', () => {}, '', ['QUENFOLD_DEPLOY_HOOK', 'QUENFOLD_WEBHOOK_TOKEN']],
    ['no Worker yet', () => setCloudflare({ workers: {} }), 'Put the site online first.', []],
    ['signed out since the check', () => setCloudflare({ signedIn: false }), 'Sign in to Cloudflare first.', []],
  ])('%s', async (_, arrange, error, secrets) => {
    await online(STATIC);
    await model.turnOn();
    expect(model.view.stage).toBe('needs-link');
    arrange();
    const hook = 'https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/5e1b2a';
    expect(await model.saveHook(` ${hook} `)).toBe(error === '');
    expect(model.view.error).toBe(error);
    expect(model.view.progress).toBe('');
    expect(cloudflare().workers[WORKER]?.secrets ?? []).toEqual(secrets);
    expect(JSON.stringify(store.data)).not.toContain('deploy_hooks');
    expect(model.view.stage).toBe(error ? 'needs-link' : 'on');
  });

  it('refuses a link that is none, and stores nothing while signed out', async () => {
    await online(STATIC);
    for (const text of ['', 'not a link', 'http://hooks.example/x', 'https://a.example/x y']) {
      expect(await model.saveHook(text)).toBe(false);
      expect(model.view.error).toBe("That doesn't look like a link. Paste the whole address Cloudflare gave you.");
    }
    setCloudflare({ signedIn: false });
    await model.recheckLogin();
    expect(await model.saveHook('https://hooks.example/x')).toBe(false);
    expect(model.view.error).toBe('Sign in to Cloudflare first.');
  });
});

describe('automatic updates', () => {
  it('registers, keeps the code only until the Worker has it, and is on', async () => {
    await online();
    expect(model.view.stage).toBe('off');
    expect(await model.turnOn()).toBe('on');
    const registration = maker.webhooks.get('astro1')!;
    expect(registration).toMatchObject({ url: FREE, content: { articles: false, metaobjects: [] } });
    expect(cloudflare().workers[WORKER].secrets).toEqual(['QUENFOLD_WEBHOOK_TOKEN']);
    expect(model.view).toMatchObject({ stage: 'on', token: { stage: 'none' }, registration: { url: FREE }, contentLine: 'products and collections' });
    expect(model.view.steps[2].note).toBe('On · products and collections update the site');
    expect(store.data.sites).toMatchObject({ astro1: { updatesOn: true, registered: true, tokenSet: true } });
    // The code is in no store, file or view of Studio's.
    const files = readdirSync(native.home, { recursive: true, withFileTypes: true }).filter(
      (e) => e.isFile() && !e.parentPath.includes('node_modules'),
    );
    const texts = [JSON.stringify(store.data), JSON.stringify(model.view), ...files.map((e) => readFileSync(join(e.parentPath, e.name), 'utf8'))];
    for (const text of texts) expect(text).not.toContain(registration.token);
  });

  it('puts the pending code again after a failed put, without asking for another', async () => {
    await online();
    setCloudflare({ workers: {} });
    expect(await model.turnOn()).toBe('needs-registering');
    expect(model.view.token).toEqual({
      stage: 'failed',
      text: "Updates are registered, but the site doesn't have the new code yet: Put the site online first.",
      button: 'Try again',
    });
    expect(await model.advance(true)).toBe('needs-registering');
    setCloudflare({ workers: { [WORKER]: worker() } });
    expect(await model.retryToken()).toBe(true);
    expect(model.view.token.stage).toBe('none');
    expect(maker.count('POST /desktop/sites/webhooks')).toBe(1);
    expect(maker.count('POST /desktop/sites/webhooks/rotate')).toBe(0);
    expect(cloudflare().workers[WORKER].secrets).toEqual(['QUENFOLD_WEBHOOK_TOKEN']);
  });

  it('follows a change of content with "Updated: now also articles."', async () => {
    await online();
    await model.turnOn();
    put('src/content.config.ts', 'quenfoldProducts({ siteId });\nquenfoldArticles({ siteId });\n');
    await model.refresh();
    expect(await model.advance(true)).toBe('on');
    expect(model.view.updated).toBe('Updated: now also articles.');
    expect(maker.webhooks.get('astro1')!.content.articles).toBe(true);
    expect(model.view.registration?.topics).toContain('articles/create');
    // The same content is not tried again by itself.
    await model.advance(true);
    expect(maker.count('POST /desktop/sites/webhooks')).toBe(2);
  });

  it('does not retry a failed automatic attempt until the user acts', async () => {
    await online();
    maker.addFault({ route: 'POST /desktop/sites/webhooks', status: 503, body: { error: 'DOWN' }, times: 5 });
    await model.turnOn();
    expect(model.view.error).toBe('Quenfold is having trouble. Try again in a minute.');
    for (let i = 0; i < 3; i++) expect(await model.advance(true)).toBe('needs-registering');
    expect(maker.count('POST /desktop/sites/webhooks')).toBe(1);
    maker.faults = [];
    expect(await model.advance()).toBe('on');
    expect(model.view.error).toBe('');
  });

  it('replaces the code, and is turned off', async () => {
    await online();
    await model.turnOn();
    const first = maker.webhooks.get('astro1')!.token;
    expect(await model.rotate()).toBe(true);
    expect(maker.webhooks.get('astro1')!.token).not.toBe(first);
    expect(model.view.token.stage).toBe('none');
    expect(await model.remove()).toBe(true);
    expect(maker.webhooks.size).toBe(0);
    expect(model.view).toMatchObject({ stage: 'off', registration: null, skipped: [], updated: '' });
    expect(store.data.sites).toMatchObject({ astro1: { updatesOn: false, registered: false, tokenSet: false } });
  });

  it('reads a registration made elsewhere once, and moves it to another address', async () => {
    await online();
    await model.turnOn();
    const fresh = new DeployModel({
      webhooks: new SiteWebhooks({ base: maker.base, accessToken: async () => TOKEN, transport: testTransport() }),
      records: new DeployRecords(memoryStore()),
      fs: new WorkspaceFs(),
      clock,
    });
    await fresh.load({ ...DUNE, siteUrl: 'https://shop.example' });
    await fresh.loadRegistration();
    await fresh.loadRegistration();
    expect(maker.count('POST /desktop/sites/webhooks/get')).toBe(1);
    expect(fresh.view.facts).toMatchObject({ registered: true, updatesOn: true });
    expect(fresh.view.addresses).toMatchObject({ selected: 'workers', mismatch: false });
    expect(await fresh.registerAt('https://elsewhere.example')).toBe(false);
    expect(fresh.view.error).toBe("That address isn't one this site has.");
    expect(await fresh.registerAt('https://shop.example')).toBe(true);
    expect(fresh.view.updated).toBe('Updates now go to https://shop.example.');
    expect(maker.webhooks.get('astro1')!.url).toBe('https://shop.example');
  });
});

describe('a build after a push', () => {
  async function pushedProject(fields: Record<string, unknown> = {}) {
    await online(STATIC);
    setCloudflare(fields);
    await model.pushed();
  }
  const at = (minutes: number) => new Date(START + minutes * 60_000).toISOString();

  it('is online once a deployment after the push is listed', async () => {
    await pushedProject({ workers: { [WORKER]: worker([at(-60)]) } });
    expect(model.view.build.state).toBe('building');
    const stop = model.watch();
    await until(() => expect(clock.pending()).toBe(1));
    setCloudflare({ workers: { [WORKER]: worker([at(-60), at(2), at(3)]) } });
    clock.move(WATCH_EVERY_MS);
    await until(() => expect(model.view.build.state).toBe('online'));
    expect(store.data.sites).toMatchObject({ astro1: { pushedAt: at(0), deployedAt: at(2) } });
    await until(() =>
      expect(JSON.parse(readFileSync(join(projectDir(), DEPLOY_FILE), 'utf8'))).toEqual({ url: FREE, pushedAt: at(0), deployedAt: at(2) }),
    );
    expect(clock.pending()).toBe(0);
    stop();
  });

  it('is building without one, then late at 15 minutes', async () => {
    // Checks every 5 minutes here, so the 15 minutes take three checks.
    model = new DeployModel({
      webhooks: new SiteWebhooks({ base: maker.base, accessToken: async () => TOKEN, transport: testTransport() }),
      records: new DeployRecords(store),
      fs: new WorkspaceFs(),
      clock,
      watchEveryMs: 300_000,
    });
    await pushedProject();
    model.watch();
    for (let checks = 0; checks < 3; checks++) {
      await until(() => expect(clock.pending()).toBe(1));
      expect(model.view.build.state).toBe('building');
      clock.move(300_000);
    }
    await until(() => expect(model.view.build.state).toBe('late'));
    expect(clock.pending()).toBe(0);
    expect(model.view.build.buildsUrl).toContain(`/${WORKER}/`);
  });

  it('reads an older wrangler\'s "Created:" lines', async () => {
    await pushedProject({ refusesJson: true, workers: { [WORKER]: worker([at(-1), at(4)]) } });
    expect(model.view.build.state).toBe('online');
    expect(store.data.sites).toMatchObject({ astro1: { deployedAt: at(4) } });
  });
});

describe('a site that is no longer current', () => {
  it('drops the answers of the site it left', async () => {
    await online();
    maker.latencyMs = 500;
    const turning = model.turnOn();
    await until(() => expect(model.view.busy).toBe(true));
    const loading = model.load(OTHER);
    await turning;
    await loading;
    expect(model.siteId).toBe('astro2');
    expect(model.view).toMatchObject({ busy: false, progress: '', registration: null, error: '' });
    expect(model.view.facts.login).toEqual({ state: 'unknown' });
    expect(store.data.sites).toEqual({ astro1: { deployedUrl: FREE, updatesOn: true } });
    expect(cloudflare().workers[WORKER].secrets).toEqual([]);
  });

  it('drops a sign-in answer for the site it left', async () => {
    makeProject(STATIC);
    await model.load(DUNE);
    const check = model.recheckLogin();
    expect(model.view.facts.login).toBe('checking');
    await model.load(OTHER);
    await check;
    expect(model.siteId).toBe('astro2');
    expect(model.view.facts.login).toEqual({ state: 'unknown' });
  });
});
