import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { startFake, testTransport, type RawFiles } from '$support/test-support';
import { STAGING_SUFFIX, type WebflowFacts } from '$lib/agent/facts';
import { sha256Hex } from '$lib/services/formats';
import { FileKVStore } from '$lib/stores/file-kv-store';
import { WorkspaceFs } from '$lib/stores/workspace';
import { CustomScripts, fileState, NO_SITE, NOT_CONNECTED, type CustomScript } from './custom-scripts.svelte';
import { SKILL_FILE, TemplateReader, TYPES_FILE } from './template';

let raw: { fake: RawFiles; base: string };
let native: FakeNative;
let now: number;
let trashed: string[];
let fetched: string[];

const facts: WebflowFacts = {
  platform: 'webflow',
  siteName: 'Demo',
  webflowId: 'site-1',
  shopifyDomain: 'demo',
  read: true,
  shortName: 'demo',
  customDomains: ['shop.example'],
  languages: ['en'],
  collections: {},
  imageMode: null,
};

beforeAll(async () => {
  raw = await startFake('raw/server.js', 'RawFilesFake');
});
afterAll(() => raw.fake.close());
beforeEach(() => {
  native = installFakeNative();
  now = 1_000_000;
  trashed = [];
  fetched = [];
});
afterEach(async () => {
  raw.fake.reset();
  raw.fake.faults = [];
  await native.cleanup();
});

function makeStore(migrated = false) {
  const transport = testTransport();
  const template = new TemplateReader({
    base: `${raw.base}/quenfold/custom-scripts/main`,
    transport: (url, init) => (fetched.push(url), transport(url, init)),
  });
  return new CustomScripts({
    fs: new WorkspaceFs(),
    template,
    store: new FileKVStore(`scripts-${Math.random()}.json`),
    trash: async (path) => void trashed.push(path),
    migrate: async () => migrated,
    now: () => now,
  });
}

const inSite = (...parts: string[]) => join(native.workspace, 'Demo', ...parts);

async function writeScriptFile(folder: string, port?: number, siteId = 'site-1') {
  await mkdir(join(native.workspace, folder), { recursive: true });
  await writeFile(join(native.workspace, folder, 'quenfold.json'), JSON.stringify({ title: folder, site: { id: siteId }, port }));
}

describe('customScripts', () => {
  it('makes a script folder from the template', async () => {
    const scripts = makeStore();
    await scripts.load('site-1', 'Demo');
    const made = await scripts.create(facts, '  Checkout rules ');
    expect(made).toMatchObject({ slug: 'checkout-rules', title: 'Checkout rules', path: 'Demo/checkout-rules', port: 5173, built: null });
    expect(made.origins).toEqual([`https://demo${STAGING_SUFFIX}`, 'https://shop.example']);
    const manifest = JSON.parse(await readFile(inSite('checkout-rules', 'package.json'), 'utf8'));
    expect(manifest.name).toBe('checkout-rules');
    expect(await readFile(inSite('checkout-rules', 'quenfold.json'), 'utf8')).toBe(
      `${JSON.stringify({ title: 'Checkout rules', site: { id: 'site-1', name: 'Demo', origins: made.origins }, port: 5173 }, null, 2)}\n`,
    );
    expect(await readFile(inSite('checkout-rules', SKILL_FILE), 'utf8')).toContain('quenfold-custom-script');
    expect(await readFile(inSite('checkout-rules', 'CLAUDE.md'), 'utf8')).toContain('https://localhost:5173');
    expect(scripts.scripts.map((s) => s.slug)).toEqual(['checkout-rules']);
    // Both kept files were found current, so later checks know them.
    expect(Object.keys(scripts.written(made)).sort()).toEqual([SKILL_FILE, TYPES_FILE].sort());
  });

  it('takes the next free name; an empty folder is reused; notes is never a script folder', async () => {
    const scripts = makeStore();
    await mkdir(inSite('empty'), { recursive: true });
    const slugs = [];
    for (const title of ['Checkout rules', 'Checkout rules', 'Empty', 'Notes', 'Seed', '!!!']) slugs.push((await scripts.create(facts, title)).slug);
    expect(slugs).toEqual(['checkout-rules', 'checkout-rules-2', 'empty', 'notes-2', 'seed-2', 'script']);
  });

  it('takes the first free port over the whole workspace', async () => {
    await writeScriptFile('Other/a', 5173, 'site-2');
    await writeScriptFile('Other/b', 5175, 'site-2');
    expect((await makeStore().create(facts, 'New')).port).toBe(5174);
  });

  it('leaves a package.json that is not JSON as it was', async () => {
    raw.fake.put('quenfold/custom-scripts/main/template/package.json', '{ not json');
    await makeStore().create(facts, 'Raw');
    expect(await readFile(inSite('raw', 'package.json'), 'utf8')).toBe('{ not json');
  });

  it.each([
    [null, NO_SITE],
    [{ ...facts, read: false }, NOT_CONNECTED],
  ])('refuses to create without the connection', async (given, message) => {
    await expect(makeStore().create(given, 'X')).rejects.toThrow(message);
  });

  it('lists only this site\'s scripts, by title, with their built length', async () => {
    const scripts = makeStore();
    await scripts.create(facts, 'Zeta');
    await scripts.create(facts, 'Alpha');
    await writeScriptFile('Demo/foreign', 5180, 'site-9');
    await writeFile(inSite('zeta', 'notjson.txt'), 'x');
    await mkdir(inSite('zeta', 'dist'), { recursive: true });
    await writeFile(inSite('zeta', 'dist', 'script.js'), 'é'.repeat(12));
    const fresh = makeStore();
    await fresh.load('site-1', 'Demo');
    expect(fresh.scripts.map((s) => [s.slug, s.built])).toEqual([
      ['alpha', null],
      ['zeta', 12],
    ]);
  });

  it('after new types are published: each file state, and update records what it wrote', async () => {
    const scripts = makeStore();
    const made: Record<string, CustomScript> = {};
    for (const name of ['missing', 'current', 'old', 'edited']) made[name] = await scripts.create(facts, name);
    const types = (name: string) => inSite(name, TYPES_FILE);
    await rm(types('missing'));
    await writeFile(types('edited'), '// mine');
    now += 300_000;
    raw.fake.publishTemplate({ types: '// types, version 2' });
    // Made from the new template, then changed by the user.
    made.kept = await scripts.create(facts, 'kept');
    await writeFile(types('kept'), '// mine');
    await writeFile(types('current'), '// types, version 2');
    const states = [];
    for (const name of ['missing', 'current', 'kept', 'old', 'edited']) states.push([name, (await scripts.states(made[name]))[TYPES_FILE].state]);
    expect(states).toEqual([
      ['missing', 'missing'],
      ['current', 'current'],
      ['kept', 'kept'],
      ['old', 'old'],
      ['edited', 'edited'],
    ]);
    expect(await scripts.behind(made.kept)).toBeNull();
    expect(await scripts.behind(made.edited)).toEqual({ files: [TYPES_FILE], edited: [TYPES_FILE] });
    expect(await scripts.update(made.edited)).toEqual([TYPES_FILE]);
    expect(await readFile(types('edited'), 'utf8')).toBe('// types, version 2');
    expect(scripts.written(made.edited)[TYPES_FILE]).toBe(await sha256Hex('// types, version 2'));
    expect(await scripts.behind(made.edited)).toBeNull();
  });

  it.each([
    [null, 't', undefined, 'missing'],
    ['t', 't', undefined, 'current'],
    ['mine', 't', 't', 'kept'],
    ['w', 't', undefined, 'old'],
    ['w', 't', 'w', 'old'],
    ['mine', 't', 'w', 'edited'],
  ] as const)('local %j, template %j, written %j: %s', (local, template, written, state) => {
    expect(fileState(local, template, written)).toBe(state);
  });

  it('keeps the update files five minutes; a failed fetch drops them', async () => {
    const scripts = makeStore();
    const made = await scripts.create(facts, 'Cached');
    fetched.length = 0;
    await scripts.behind(made);
    expect(fetched).toEqual([]);
    now += 300_000;
    raw.fake.remove('quenfold/custom-scripts/main/skill/SKILL.md');
    expect(await scripts.behind(made)).toBeNull();
    raw.fake.reset();
    raw.fake.publishTemplate({ skill: '# skill 2' });
    fetched.length = 0;
    expect(await scripts.behind(made)).toEqual({ files: [SKILL_FILE], edited: [] });
    expect(fetched.length).toBeGreaterThan(0);
  });

  it('trashes the folder by its absolute path and forgets it', async () => {
    const scripts = makeStore();
    await scripts.load('site-1', 'Demo');
    const made = await scripts.create(facts, 'Gone');
    scripts.open = made;
    await scripts.rememberConversation(made);
    expect(scripts.hasConversation(made)).toBe(true);
    await scripts.trash(made);
    expect(trashed).toEqual([inSite('gone')]);
    expect(scripts.scripts).toEqual([]);
    expect(scripts.open).toBeNull();
    expect(scripts.hasConversation(made)).toBe(false);
    expect(scripts.written(made)).toEqual({});
  });

  it('drops the remembered conversations when the workspace was just moved', async () => {
    const store = new FileKVStore('scripts-moved.json');
    await store.set('conversations', { 'Demo/a': '2026-01-01T00:00:00.000Z' });
    const make = (moved: boolean) =>
      new CustomScripts({ fs: new WorkspaceFs(), template: new TemplateReader({ transport: testTransport() }), store, trash: async () => {}, migrate: async () => moved });
    const kept = make(false);
    await kept.start();
    expect(kept.hasConversation({ path: 'Demo/a' })).toBe(true);
    const moved = make(true);
    await moved.start();
    expect(moved.hasConversation({ path: 'Demo/a' })).toBe(false);
    expect(await store.get('conversations')).toEqual({});
  });
});
