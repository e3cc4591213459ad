import { mkdir, readdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { WorkspaceFs } from '$lib/stores/workspace';
import { PlanModel } from './plan-model.svelte';

let native: FakeNative;
let now: number;
const site = { id: 'site-1', name: 'Demo' };
const seed = (...parts: string[]) => join(native.workspace, 'Demo', 'seed', ...parts);
const writePlan = async (value: unknown) => {
  await mkdir(seed(), { recursive: true });
  await writeFile(seed('plan.json'), typeof value === 'string' ? value : JSON.stringify(value));
};
const model = () => new PlanModel({ fs: new WorkspaceFs(), now: () => now });

beforeEach(() => {
  native = installFakeNative();
  now = Date.parse('2026-06-01T10:00:00Z');
});
afterEach(() => native.cleanup());

describe('the plan model', () => {
  it('a missing file is no plan and no error; a broken one is an error and stays untouched', async () => {
    const plan = model();
    await plan.load(site);
    expect([plan.loaded, plan.exists, plan.plan, plan.error]).toEqual([true, false, null, '']);
    await writePlan('{oops');
    await plan.refresh();
    expect(plan.exists).toBe(true);
    expect(plan.error).toMatch(/^seed\/plan.json isn't valid JSON/);
    await plan.decide({ key: 'x', title: 'x' }, 'accepted');
    expect(await readFile(seed('plan.json'), 'utf8')).toBe('{oops');
  });

  it('writes decisions into the file through a temporary file, then reads them', async () => {
    await writePlan({ products: [{ title: 'Mug' }, { title: 'Cap' }] });
    const plan = model();
    await plan.load(site);
    await plan.decide({ key: 'mug', title: 'Mug' }, 'change', ' bigger ');
    expect(plan.plan?.products.map((p) => [p.status, p.note])).toEqual([
      ['change', 'bigger'],
      ['proposed', undefined],
    ]);
    await plan.acceptAll();
    expect(plan.plan?.products.map((p) => p.status)).toEqual(['change', 'accepted']);
    expect(await readdir(seed())).toEqual(['plan.json']);
  });

  it('marks synced only what it saw active before the run started', async () => {
    const created = (n: number) => ({ title: `P${n}`, status: 'created', created: { id: `gid://shopify/Product/${n}`, active: true } });
    await writePlan({ products: [created(1)] });
    const plan = model();
    await plan.load(site);
    now += 60_000;
    const startedAt = new Date(now).toISOString();
    now += 60_000;
    await writePlan({ products: [created(1), created(2)] });
    await plan.refresh();
    await plan.synced(site, startedAt);
    expect(plan.plan?.products.map((p) => p.created?.synced)).toEqual([startedAt, undefined]);
  });

  it('writes the guide for the store', async () => {
    const plan = model();
    await plan.load(site);
    await plan.writeReadme(site, 'demo.myshopify.com');
    const guide = await readFile(seed('README.md'), 'utf8');
    expect(guide).toContain("# The store's first products");
    expect(guide).toContain('**demo.myshopify.com**');
  });

  it.each([
    ['seed/images/a.png', 'data:image/png;base64,iVBO'],
    ['seed/images/b.weird', 'data:image/jpeg;base64,'],
    ['../x.png', null],
    ['/etc/x.png', null],
    ['seed/missing.png', null],
    ['https://cdn.example/a.jpg', 'https://cdn.example/a.jpg'],
  ])('image %j', async (path, start) => {
    await mkdir(seed('images'), { recursive: true });
    await writeFile(seed('images', 'a.png'), Buffer.from([0x89, 0x50, 0x4e, 0x47]));
    await writeFile(seed('images', 'b.weird'), 'x');
    await writeFile(join(native.workspace, 'x.png'), 'x');
    const plan = model();
    await plan.load(site);
    const shown = await plan.image(path);
    if (start === null) expect(shown).toBeNull();
    else expect(shown?.startsWith(start)).toBe(true);
  });
});
