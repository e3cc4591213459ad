import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { packageSpec, scaffoldFiles, siteOrigin, type Hosting, type ScaffoldOptions } from './scaffold';

const options = (over: Partial<ScaffoldOptions> = {}): ScaffoldOptions => ({
  siteId: 'site123',
  siteUrl: 'example.com',
  hosting: 'cloudflare-ssg',
  packageSpec,
  ...over,
});

const folder = mkdtempSync(join(tmpdir(), 'quenfold-scaffold-'));
afterAll(() => rmSync(folder, { recursive: true, force: true }));
let written = 0;

/** Writes the files into a fresh folder and answers it. */
function writeOut(files: Map<string, string>): string {
  const dir = join(folder, String(written++));
  for (const [path, text] of files) {
    mkdirSync(dirname(join(dir, path)), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  return dir;
}

const node = (args: string[], env: Record<string, string> = {}) =>
  execFileSync(process.execPath, args, { encoding: 'utf8', env: { PATH: process.env.PATH ?? '', ...env } });

const COMMON_HEAD = [
  'tsconfig.json',
  'public/favicon.svg',
  'src/content.config.ts',
  'src/layouts/Base.astro',
  'src/pages/index.astro',
  'src/pages/404.astro',
  'src/pages/products/[slug].astro',
  'src/pages/collections/[slug].astro',
  'src/pages/vendors/[slug].astro',
  'src/components/quenfold/Options.astro',
  'src/components/quenfold/Lightbox.astro',
  'src/components/quenfold/Slider.astro',
  'src/styles/tokens.css',
  'src/styles/global.css',
];
const COMMON_TAIL = [
  '.gitignore',
  'README.md',
  'astro.config.mjs',
  'quenfold.config.mjs',
  'package.json',
  'src/components/.gitkeep',
  'src/assets/.gitkeep',
  'src/icons/.gitkeep',
];

describe.each<[Hosting, boolean]>([
  ['cloudflare-ssg', false],
  ['cloudflare-isr', true],
])('the scaffold, %s', (hosting, onDemand) => {
  const files = scaffoldFiles(options({ hosting }));
  const dir = writeOut(files);

  it('has its files in order', () => {
    expect([...files.keys()]).toEqual([...COMMON_HEAD, ...(onDemand ? ['src/live.config.ts'] : []), ...COMMON_TAIL]);
    for (const [path, text] of files) if (!path.endsWith('.gitkeep') && path !== 'tsconfig.json') expect(text.endsWith('\n'), path).toBe(true);
  });

  it('renders item pages on request only on demand', () => {
    for (const page of ['products', 'collections', 'vendors']) {
      const text = files.get(`src/pages/${page}/[slug].astro`)!;
      expect(text.includes('export const prerender = false;'), page).toBe(onDemand);
      expect(text.includes('getStaticPaths'), page).toBe(!onDemand);
      if (onDemand) expect(text).toContain('Astro.cache.set({ maxAge: 3600, swr: 600 });');
    }
    if (onDemand) {
      expect(files.get('src/pages/collections/[slug].astro')).toContain('getLiveCollection("products", { collection: entry.data.handle })');
      expect(files.get('src/live.config.ts')).toContain('from "@quenfold/astro/live"');
      expect(files.get('README.md')).toContain('## On demand (ISR)');
    }
    expect(/\bcache\s*:\s*\{/.test(files.get('astro.config.mjs')!)).toBe(onDemand);
  });

  it('writes an astro.config.mjs that parses', () => {
    node(['--check', join(dir, 'astro.config.mjs')]);
    expect(files.get('astro.config.mjs')).toContain('site: "https://example.com",');
  });

  it('writes a quenfold.config.mjs that gives the id, version and routes', () => {
    const read = (env: Record<string, string> = {}) =>
      JSON.parse(
        node(['--input-type=module', '-e', `const c = await import(${JSON.stringify(join(dir, 'quenfold.config.mjs'))}); console.log(JSON.stringify(c));`], env),
      );
    expect(read()).toEqual({
      siteId: 'site123',
      metafields: [],
      scaffoldVersion: 8,
      routes: { products: 'products', collections: 'collections', vendors: 'vendors' },
    });
    expect(read({ QUENFOLD_SITE_ID: 'other', QUENFOLD_COUNTRY: 'FR' })).toMatchObject({ siteId: 'other', country: 'FR' });
  });

  it('asks for its dependencies', () => {
    const manifest = JSON.parse(files.get('package.json')!);
    expect(files.get('package.json')!.split('\n')[1]).toBe('  "name": "quenfold-astro-site",');
    expect(manifest).toMatchObject({ private: true, type: 'module', scripts: { dev: 'astro dev', build: 'astro build', preview: 'astro preview', check: 'astro check' } });
    expect(manifest.dependencies).toEqual({ '@astrojs/cloudflare': '^14.4.1', '@quenfold/astro': '^0.1.0', astro: '^7.4.0' });
    expect(manifest.devDependencies).toEqual({ '@astrojs/check': '^0.9.4', typescript: '^5.6.0', wrangler: '^4.151.3' });
  });
});

describe('addresses in the generated code', () => {
  it.each<[string | null, string]>([
    ['example.com', 'https://example.com'],
    ['https://shop.example.com/some/page?x=1', 'https://shop.example.com'],
    ['http://localhost:8080/', 'http://localhost:8080'],
    [null, 'http://localhost:4321'],
    ['  ', 'http://localhost:4321'],
    ['exa mple.com', 'http://localhost:4321'],
  ])('%j gives %s', (given, origin) => {
    expect(siteOrigin(given)).toBe(origin);
  });

  it.each(['ex"ample.com', 'a${process.exit(3)}.com', "it's.com"])('keeps %s quoted', (siteUrl) => {
    const files = scaffoldFiles(options({ siteUrl, siteId: 'a"b${c}' }));
    const dir = writeOut(files);
    node(['--check', join(dir, 'astro.config.mjs')]);
    const site = /^ {2}site: (.*),$/m.exec(files.get('astro.config.mjs')!)![1];
    expect(JSON.parse(site)).toBe(siteOrigin(siteUrl));
    const config = node(['--input-type=module', '-e', `const c = await import(${JSON.stringify(join(dir, 'quenfold.config.mjs'))}); console.log(c.siteId);`]);
    expect(config.trim()).toBe('a"b${c}');
  });
});
