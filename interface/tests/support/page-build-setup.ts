// Once per test run: a folder for the one build of the interface that every
// page-test file shares (the first file that needs it builds it). Building per
// file cost minutes and timed files out while others held the build lock.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    pageBuildDir: string;
  }
}

export default function setup(project: TestProject) {
  const dir = mkdtempSync(join(tmpdir(), 'quenfold-pages-'));
  project.provide('pageBuildDir', dir);
  return () => rmSync(dir, { recursive: true, force: true });
}
