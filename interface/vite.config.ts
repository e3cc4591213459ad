import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { build } from 'esbuild';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { BROWSER_FILES, CORES, HOOK_MS, TEST_MS, WAIT_MS } from './tests/support/limits';

// One settings file per build (release or test) feeds both the core and the page.
const settingsFile = process.env.QUENFOLD_SETTINGS ?? resolve(import.meta.dirname, '../context/settings.json');
const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));

const PAGE_FILES = ['tests/pages/**/*.test.ts', 'src/**/pages.test.ts'];

const lib = resolve(import.meta.dirname, 'src/lib');
const OVERLAY = 'virtual:quenfold-overlay';

// The review overlay runs in the reviewed page, not in ours: one self-contained
// script, imported as its text and handed to the core with each review.
function overlayScript(): Plugin {
  return {
    name: 'quenfold-overlay',
    resolveId: (id) => (id === OVERLAY ? `\0${OVERLAY}` : null),
    async load(id) {
      if (id !== `\0${OVERLAY}`) return null;
      const result = await build({
        entryPoints: [resolve(lib, 'overlay/overlay.ts')],
        bundle: true,
        format: 'iife',
        target: 'chrome120',
        minify: true,
        legalComments: 'none',
        write: false,
        metafile: true,
        plugins: [
          {
            name: 'lib-alias',
            setup(b) {
              b.onResolve({ filter: /^\$lib\// }, (args) => ({ path: resolve(lib, `${args.path.slice(5)}.ts`) }));
            },
          },
        ],
      });
      for (const input of Object.keys(result.metafile.inputs)) this.addWatchFile(resolve(import.meta.dirname, input));
      return `export default ${JSON.stringify(result.outputFiles[0].text)};`;
    },
  };
}

export default defineConfig({
  plugins: [sveltekit(), svelteTesting(), overlayScript()],
  // Test builds only carry the test hook: elsewhere it is false and its code is dropped.
  define: {
    __QUENFOLD_SETTINGS__: JSON.stringify(settings),
    __QUENFOLD_TEST_HOOKS__: JSON.stringify(settings.testHooks === true),
  },
  // The font package exports no paths for its files.
  resolve: { alias: { '@geist-fonts': resolve(import.meta.dirname, 'node_modules/geist/dist/fonts') } },
  build: { sourcemap: false },
  // Scripts in plain ASCII: the page keeps each module's text, in one byte a
  // character only while every character fits one.
  esbuild: { charset: 'ascii' },
  // Tests in a page environment load the fakes from testing/.
  server: { fs: { allow: [resolve(import.meta.dirname, '..')] } },
  test: {
    environment: 'node',
    setupFiles: ['tests/support/limits-setup.ts'],
    testTimeout: TEST_MS,
    hookTimeout: HOOK_MS,
    expect: { poll: { timeout: WAIT_MS } },
    // The files that run a browser (Chromium, the fakes and often a core
    // each) go in a pool of their own, half as wide as the machine.
    poolOptions: { forks: { maxForks: CORES }, threads: { maxThreads: BROWSER_FILES, minThreads: 1 } },
    projects: [
      { extends: true, test: { name: 'logic', include: ['src/**/*.test.ts', 'tests/**/*.test.ts'], exclude: PAGE_FILES, pool: 'forks' } },
      {
        extends: true,
        test: {
          name: 'pages',
          include: PAGE_FILES,
          pool: 'threads',
          setupFiles: ['tests/support/page-failure-setup.ts'],
          globalSetup: ['tests/support/page-build-setup.ts'],
        },
      },
    ],
  },
});
