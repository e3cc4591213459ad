import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { TEXT_FILE_MAX, WorkspaceFs } from '$lib/stores/workspace';
import { ALREADY_THERE, createProject, type ProjectFs, packageManager, projectExists, readProject, scaffoldVersionOf, usesCache } from './project';
import { packageSpec, scaffoldFiles, type ScaffoldOptions } from './scaffold';
import { updateSteps } from './update-steps';

const OPTIONS: ScaffoldOptions = { siteId: 'site123', siteUrl: null, hosting: 'cloudflare-ssg', packageSpec };

describe('the scaffold version line', () => {
  it.each<[string | null, number]>([
    ['export const scaffoldVersion = 8;', 8],
    ['  export const scaffoldVersion=6   ', 6],
    ['export const scaffoldVersion = 5; // from Studio', 5],
    ['const a = 1;\nexport const scaffoldVersion = 3;\nexport const scaffoldVersion = 7;', 3],
    ['export const scaffoldVersion = 0;', 1],
    ['export const scaffoldVersion = 2.5;', 1],
    ['export const scaffoldVersion = "8";', 1],
    ['export const scaffoldVersion = 8; export const x = 1;', 1],
    ['export const siteId = "a";', 1],
    ['', 1],
    [null, 1],
  ])('%j reads %i', (text, version) => {
    expect(scaffoldVersionOf(text)).toBe(version);
  });

  it.each<[string | null, boolean]>([
    ['  cache: { provider: cacheCloudflare() },', true],
    ['cache :\n  {', true],
    ['// no cache here\noutput: "static"', false],
    ['cacheDir: "x"', false],
    [null, false],
  ])('astro.config.mjs %j is on demand: %s', (text, onDemand) => {
    expect(usesCache(text)).toBe(onDemand);
  });
});

describe('a site folder in the workspace', () => {
  let native: FakeNative;
  let fs: WorkspaceFs;
  const write = (path: string, text = 'x') => fs.write(`Shop/${path}`, text);
  beforeEach(() => {
    native = installFakeNative();
    fs = new WorkspaceFs();
  });
  afterEach(() => native.cleanup());

  it('reads what the project has', async () => {
    expect(await projectExists(fs, 'Shop')).toBe(false);
    expect(await readProject(fs, 'Shop')).toBeNull();
    await fs.ensure('Shop/astro');
    expect(await projectExists(fs, 'Shop')).toBe(false);
    await write('astro/README.md');
    expect(await projectExists(fs, 'Shop')).toBe(true);
    expect(await readProject(fs, 'Shop')).toBeNull();
    await write('astro/astro.config.mjs', 'export default {};\n');
    expect(await readProject(fs, 'Shop')).toEqual({ version: 1, onDemand: false });
    await write('astro/quenfold.config.mjs', 'export const scaffoldVersion = 6;\n');
    await write('astro/astro.config.mjs', 'cache: { provider: x }');
    expect(await readProject(fs, 'Shop')).toEqual({ version: 6, onDemand: true });
  });

  it.each<[string[], boolean, string]>([
    [[], true, 'pnpm'],
    [[], false, 'npm'],
    [['package-lock.json'], true, 'npm'],
    [['pnpm-lock.yaml'], false, 'pnpm'],
    [['pnpm-lock.yaml', 'package-lock.json'], false, 'pnpm'],
  ])('with %j and pnpm installed %s uses %s', async (locks, hasPnpm, manager) => {
    for (const lock of locks) await write(`astro/${lock}`);
    expect(await packageManager(fs, 'Shop', async () => hasPnpm)).toBe(manager);
  });

  it('creates the project whole, into an empty folder too', async () => {
    await fs.ensure('Shop/astro');
    await createProject(fs, 'Shop', OPTIONS);
    for (const [path, text] of scaffoldFiles(OPTIONS)) expect(await fs.read(`Shop/astro/${path}`, TEXT_FILE_MAX)).toBe(text);
    expect(await fs.entries('Shop')).toEqual(['astro']);
    expect(await readProject(fs, 'Shop')).toEqual({ version: 8, onDemand: false });
  });

  it('writes nothing over a project', async () => {
    await write('astro/index.html', 'mine');
    await expect(createProject(fs, 'Shop', OPTIONS)).rejects.toThrow(ALREADY_THERE);
    expect(await fs.entries('Shop')).toEqual(['astro']);
    expect(await fs.entries('Shop/astro')).toEqual(['index.html']);
  });

  it('leaves no project when a write fails midway', async () => {
    let writes = 0;
    const failing: ProjectFs = {
      exists: (path) => fs.exists(path),
      entries: (path) => fs.entries(path),
      read: (path, maxBytes) => fs.read(path, maxBytes),
      rename: (from, to) => fs.rename(from, to),
      removeTree: (path) => fs.removeTree(path),
      write: (path, text) => (++writes === 5 ? Promise.reject(new Error('disk full')) : fs.write(path, text)),
    };
    await expect(createProject(failing, 'Shop', OPTIONS)).rejects.toThrow('disk full');
    expect(await fs.exists('Shop/astro')).toBe(false);
    expect(await fs.entries('Shop')).toEqual([]);
  });
});

describe('updateSteps', () => {
  const versions = (version: number, onDemand: boolean) => updateSteps(version, { onDemand }).map((u) => u.version);
  const liveStep = (onDemand: boolean) =>
    updateSteps(1, { onDemand })[0].steps.some((s) => s.text.startsWith('On-demand project'));

  it('gives a static version 1 project seven sets without the on-demand step', () => {
    expect(versions(1, false)).toEqual([2, 3, 4, 5, 6, 7, 8]);
    expect(liveStep(false)).toBe(false);
    expect(updateSteps(1, { onDemand: false })[0].steps).toHaveLength(4);
  });

  it('keeps the on-demand step, with the live files as the scaffold writes them', () => {
    expect(liveStep(true)).toBe(true);
    const step = updateSteps(1, { onDemand: true })[0].steps[1].text;
    const live = scaffoldFiles({ ...OPTIONS, hosting: 'cloudflare-isr' }).get('src/live.config.ts')!;
    expect(step).toContain(`src/live.config.ts:\n\`\`\`\n${live.trimEnd()}\n\`\`\``);
  });

  it.each<[number, number[]]>([
    [6, [7, 8]],
    [7, [8]],
    [8, []],
  ])('from version %i gives %j', (version, expected) => {
    expect(versions(version, true)).toEqual(expected);
  });
});
