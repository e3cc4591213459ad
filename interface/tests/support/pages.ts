// For page tests: a fresh build of the interface, served as the core's asset
// scheme serves it, in Debian's Chromium, headless.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { promisify } from 'node:util';
import { chromium, type Browser } from 'playwright-core';
import { inject } from 'vitest';
import { withBuildLock } from './build-lock';

const TYPES: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.woff2': 'font/woff2', '.json': 'application/json' };
const interfaceDir = new URL('../..', import.meta.url).pathname;

export interface PageHarness {
  base: string;
  browser: Browser;
  close(): Promise<void>;
}

// The file, else "<path>.html", else the start page for the router to handle.
function serve(root: string): Promise<Server> {
  const file = (path: string) => {
    try {
      return statSync(path).isFile() ? path : null;
    } catch {
      return null;
    }
  };
  const http = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url!, 'http://x').pathname);
    const found = file(join(root, path)) ?? file(join(root, `${path}.html`)) ?? join(root, 'index.html');
    response.writeHead(200, { 'content-type': TYPES[extname(found)] ?? 'application/octet-stream' });
    response.end(readFileSync(found));
  });
  return new Promise((resolve) => http.listen(0, '127.0.0.1', () => resolve(http)));
}

const lockPath = join(interfaceDir, '.svelte-kit', 'page-build.lock');

// Each build gets a kit working folder of its own (inside the project, where
// the build's server half finds node_modules): a build that outlived its test
// file can no longer clear another build's output under it.
async function viteBuild(out: string, settingsFile?: string) {
  const buildsDir = join(interfaceDir, '.svelte-kit', 'builds');
  mkdirSync(buildsDir, { recursive: true });
  const kitDir = mkdtempSync(join(buildsDir, 'kit-'));
  const env: NodeJS.ProcessEnv = { ...process.env, QUENFOLD_INTERFACE_OUT: out, QUENFOLD_KIT_DIR: kitDir };
  if (settingsFile) env.QUENFOLD_SETTINGS = settingsFile;
  delete env.VITEST;
  delete env.NODE_ENV;
  try {
    await promisify(execFile)('npx', ['vite', 'build', '--logLevel', 'error'], { cwd: interfaceDir, env });
  } finally {
    rmSync(kitDir, { recursive: true, force: true });
  }
}

/** Builds the interface into a new folder, with the given settings file (else the tests' own). */
export async function buildInterface(settingsFile?: string): Promise<string> {
  mkdirSync(join(interfaceDir, '.svelte-kit'), { recursive: true });
  const out = mkdtempSync(join(tmpdir(), 'quenfold-pages-'));
  await withBuildLock(lockPath, () => viteBuild(out, settingsFile));
  return out;
}

// The run's one build with the tests' settings, made by the first file that asks.
async function sharedBuild(): Promise<string> {
  const out = inject('pageBuildDir');
  mkdirSync(join(interfaceDir, '.svelte-kit'), { recursive: true });
  await withBuildLock(lockPath, async () => {
    if (!existsSync(join(out, 'index.html'))) await viteBuild(out);
  });
  return out;
}

export async function startPages(): Promise<PageHarness> {
  const out = await sharedBuild();
  const server = await serve(out);
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
  });
  return {
    base: `http://127.0.0.1:${(server.address() as { port: number }).port}`,
    browser,
    async close() {
      await browser.close();
      server.close();
    },
  };
}
