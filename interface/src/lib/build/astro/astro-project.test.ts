import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { memoryStore } from '$support/test-support';
import type { Site } from '$lib/sites/site.svelte';
import { WorkspaceFs } from '$lib/stores/workspace';
import { Conversations } from '$lib/terminals/conversations.svelte';
import { Terminals } from '$lib/terminals/terminals.svelte';
import type { FileKVStore } from '$lib/stores/file-kv-store';
import { AstroProject } from './astro-project.svelte';

const SITE = { id: 'astrodemo1', name: 'Shop', domain: 'shop', siteUrl: 'https://shop.example' } as Site;

let native: FakeNative;
let fs: WorkspaceFs;
let terminals: Terminals;
let shown: string[];
let readiness: { readiness: { canRun: boolean } | null; open: boolean };
let started: string[];
let project: AstroProject;

beforeEach(() => {
  native = installFakeNative();
  fs = new WorkspaceFs();
  terminals = new Terminals(new Conversations(memoryStore() as unknown as FileKVStore));
  shown = [];
  started = [];
  readiness = { readiness: { canRun: true }, open: false };
  const notice = (kind: string) => (title: string, options?: { description?: string }) => {
    shown.push(`${kind}: ${title}${options?.description ? ` / ${options.description}` : ''}`);
    return 0;
  };
  project = new AstroProject({
    fs,
    terminals,
    history: { startFor: async (target) => (started.push(target.dir), { state: 'saved' }) },
    readiness,
    notices: { error: notice('error'), warning: notice('warning'), info: notice('info') },
    hasPnpm: async () => false,
    isWindows: async () => false,
  });
});
afterEach(() => native.cleanup());

const projectDir = () => join(native.workspace, 'Shop', 'astro');

describe('the Astro project card', () => {
  it('creates the project, saves its first version and starts its dev server', async () => {
    await project.readFacts(SITE);
    expect(project.facts).toEqual({ created: false, path: projectDir(), version: null, onDemand: false });
    await project.create(SITE, 'cloudflare-isr');
    expect(started).toEqual([projectDir()]);
    expect(project.facts).toEqual({ created: true, path: projectDir(), version: 8, onDemand: true });
    expect(project.outdated()).toBe(false);
    expect(terminals.sessions.map((s) => [s.kind, s.owner.title, s.cwd, s.run])).toEqual([
      ['dev', 'Shop · Astro', projectDir(), 'npm install && npm run dev'],
    ]);
    await project.create(SITE, 'cloudflare-ssg');
    expect(shown).toEqual(['error: Couldn\'t create the Astro project / This site already has an Astro project.']);
  });

  it('hands an older project to the agent with the updates it lacks', async () => {
    await fs.write('Shop/astro/quenfold.config.mjs', 'export const scaffoldVersion = 6;\n');
    await fs.write('Shop/astro/astro.config.mjs', 'export default {};\n');
    await fs.write('Shop/astro/pnpm-lock.yaml', '');
    await project.readFacts(SITE);
    expect(project.outdated()).toBe(true);
    await project.update(SITE);
    const [update] = terminals.sessions;
    expect([update.kind, update.cwd]).toEqual(['update', join(native.workspace, 'Shop')]);
    const file = /"\$\(cat '(.+?)'\)"/.exec(update.run)![1];
    const prompt = readFileSync(join(native.workspace, 'Shop', file), 'utf8');
    expect(prompt).toContain('(version 6); the current version is 8. It uses pnpm and is served static (SSG).');
    expect(prompt).toContain('Update to version 7: The Quenfold package from npm.');
    expect(prompt).toContain('Update to version 8: Links and sitemap.');
    expect(prompt).not.toContain('Update to version 6');
    expect(readFileSync(join(native.workspace, 'Shop', 'CLAUDE.md'), 'utf8')).toContain('astrodemo1');
  });

  it('opens no update for a current project, or without the agent', async () => {
    await project.create(SITE, 'cloudflare-ssg');
    terminals.sessions = [];
    await project.update(SITE);
    expect(terminals.sessions).toEqual([]);

    await fs.write('Shop/astro/quenfold.config.mjs', 'export const scaffoldVersion = 2;\n');
    readiness.readiness = { canRun: false };
    await project.update(SITE);
    expect(terminals.sessions).toEqual([]);
    expect(readiness.open).toBe(true);
    expect(shown).toEqual(['warning: Claude Code needs setting up first / Finish the steps here, then come back to this site.']);
  });
});
