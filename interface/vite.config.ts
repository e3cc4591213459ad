import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// One settings file per build (release or test) feeds both the core and the page.
const settingsFile =
  process.env.QUENFOLD_SETTINGS ?? resolve(import.meta.dirname, '../context/settings.json');
const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));

export default defineConfig({
  plugins: [sveltekit(), svelteTesting()],
  // Test builds only carry the test hook: elsewhere it is false and its code is dropped.
  define: {
    __QUENFOLD_SETTINGS__: JSON.stringify(settings),
    __QUENFOLD_TEST_HOOKS__: JSON.stringify(settings.testHooks === true),
  },
  // The font package exports no paths for its files.
  resolve: { alias: { '@geist-fonts': resolve(import.meta.dirname, 'node_modules/geist/dist/fonts') } },
  build: { sourcemap: false },
  // Tests in a page environment load the fakes from testing/.
  server: { fs: { allow: [resolve(import.meta.dirname, '..')] } },
  test: {
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/support/page-build-setup.ts'],
  },
});
