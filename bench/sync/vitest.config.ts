import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const settings = JSON.parse(readFileSync(resolve(import.meta.dirname, '../../testing/settings.json'), 'utf8'));

// Plain object: vitest is installed in interface/, not here.
export default {
  root: import.meta.dirname,
  define: { __QUENFOLD_SETTINGS__: JSON.stringify(settings) },
  // The interface's own aliases: the test support imports through them.
  resolve: {
    alias: {
      $lib: resolve(import.meta.dirname, '../../interface/src/lib'),
      $support: resolve(import.meta.dirname, '../../interface/tests/support'),
    },
  },
  test: {
    include: ['sync_run.ts'],
    environment: 'node',
    globals: true,
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
    pool: 'forks',
    poolOptions: { forks: { execArgv: ['--expose-gc', ...(process.env.BENCH_PROFILE ? ['--cpu-prof', `--cpu-prof-dir=${process.env.BENCH_PROFILE}`] : [])], singleFork: true } },
  },
};
