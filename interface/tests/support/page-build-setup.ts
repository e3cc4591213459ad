// Before the page files start: the two builds of the interface they use, the
// ones make keeps (the tests' settings for the pages, the release settings
// for what ships). make builds only what is missing or older than its
// inputs, so after `make test-build` this finds both ready; a bare vitest run
// builds them here, outside every test's and hook's limit.
import { execFile } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import type { TestProject } from 'vitest/node';
import { withBuildLock } from './build-lock';

declare module 'vitest' {
  export interface ProvidedContext {
    testInterfaceDir: string;
    releaseInterfaceDir: string;
  }
}

const root = resolve(import.meta.dirname, '../../..');
const BUILDS = { testInterfaceDir: 'build/test/interface', releaseInterfaceDir: 'build/release/interface' } as const;

export default async function setup(project: TestProject) {
  const env: NodeJS.ProcessEnv = { ...process.env };
  delete env.VITEST;
  delete env.NODE_ENV;
  const stamps = Object.values(BUILDS).map((dir) => `${dir}.stamp`);
  // Two runs in one checkout would otherwise build into the same folders at once.
  mkdirSync(join(root, 'build'), { recursive: true });
  await withBuildLock(join(root, 'build', 'interface-build.lock'), () =>
    promisify(execFile)('make', ['--no-print-directory', '-C', root, ...stamps], { env, maxBuffer: 64 << 20 }),
  );
  for (const [name, dir] of Object.entries(BUILDS)) project.provide(name as keyof typeof BUILDS, join(root, dir));
}
