// A site's Astro project in the folder "astro" of its site folder: whether it
// is there, which scaffold version it was made with, how it is served and
// which package manager it uses.
import type { AstroFacts, PackageManager } from '$lib/agent/facts';
import { SCAFFOLD_VERSION } from '$lib/agent/update-prompt';
import { TEXT_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import { scaffoldFiles, type ScaffoldOptions } from './scaffold';

export const PROJECT_FOLDER = 'astro';
export const ALREADY_THERE = 'This site already has an Astro project.';

/** The parts of the workspace's file access the project needs. */
export type ProjectFs = Pick<WorkspaceFs, 'exists' | 'entries' | 'read' | 'write' | 'rename' | 'removeTree'>;

interface ProjectRead {
  version: number;
  onDemand: boolean;
}

const projectPath = (siteFolder: string, file = '') => `${siteFolder}/${PROJECT_FOLDER}${file ? `/${file}` : ''}`;

export async function projectExists(fs: Pick<ProjectFs, 'entries'>, siteFolder: string): Promise<boolean> {
  return (await fs.entries(projectPath(siteFolder))).length > 0;
}

const VERSION_LINE = /^\s*export\s+const\s+scaffoldVersion\s*=\s*([^;\s/]+)\s*;?\s*(?:\/\/.*)?$/;

/** The scaffold version of a "quenfold.config.mjs" text: 1 when it has no whole version line. */
export function scaffoldVersionOf(config: string | null): number {
  for (const line of (config ?? '').split(/\r?\n/)) {
    const found = VERSION_LINE.exec(line);
    if (!found) continue;
    const n = /^\d+$/.test(found[1]) ? Number(found[1]) : Number.NaN;
    return Number.isSafeInteger(n) && n >= 1 ? n : 1;
  }
  return 1;
}

/** Served on demand: the Astro configuration sets the cache option. */
export const usesCache = (astroConfig: string | null) => astroConfig !== null && /\bcache\s*:\s*\{/.test(astroConfig);

export const isOutdated = (version: number) => version < SCAFFOLD_VERSION;

async function readIfThere(fs: Pick<ProjectFs, 'exists' | 'read'>, relative: string): Promise<string | null> {
  return (await fs.exists(relative)) ? fs.read(relative, TEXT_FILE_MAX) : null;
}

/** Null when the project has neither configuration file. */
export async function readProject(fs: Pick<ProjectFs, 'exists' | 'read'>, siteFolder: string): Promise<ProjectRead | null> {
  const config = await readIfThere(fs, projectPath(siteFolder, 'quenfold.config.mjs'));
  const astroConfig = await readIfThere(fs, projectPath(siteFolder, 'astro.config.mjs'));
  if (config === null && astroConfig === null) return null;
  return { version: scaffoldVersionOf(config), onDemand: usesCache(astroConfig) };
}

/** The lockfile decides; without one, pnpm when it is installed. */
export async function packageManager(
  fs: Pick<ProjectFs, 'exists'>,
  siteFolder: string,
  hasPnpm: () => Promise<boolean>,
): Promise<PackageManager> {
  if (await fs.exists(projectPath(siteFolder, 'pnpm-lock.yaml'))) return 'pnpm';
  if (await fs.exists(projectPath(siteFolder, 'package-lock.json'))) return 'npm';
  return (await hasPnpm()) ? 'pnpm' : 'npm';
}

/**
 * Writes the scaffold into a folder beside "astro" and moves it into place
 * only once every file is there, so a failure never leaves a half project
 * that reads as created.
 */
export async function createProject(fs: ProjectFs, siteFolder: string, options: ScaffoldOptions): Promise<void> {
  if (await projectExists(fs, siteFolder)) throw new Error(ALREADY_THERE);
  const staging = `${siteFolder}/.${PROJECT_FOLDER}-${crypto.randomUUID()}`;
  try {
    for (const [path, text] of scaffoldFiles(options)) await fs.write(`${staging}/${path}`, text);
    // An empty "astro" folder may stand in the way of the move.
    await fs.removeTree(projectPath(siteFolder));
    await fs.rename(staging, projectPath(siteFolder));
  } catch (error) {
    await fs.removeTree(staging).catch(() => {});
    throw error;
  }
}

interface AstroSite {
  id: string;
  name: string;
  domain: string;
  siteUrl: string | null;
}

/** What the agent's prompts say about the site, from the site and its project. */
export function astroFacts(site: AstroSite, projectDir: string, devUrl: string | null): AstroFacts {
  return {
    platform: 'astro',
    siteName: site.name,
    siteId: site.id,
    shopifyDomain: site.domain,
    siteUrl: site.siteUrl,
    projectDir,
    devUrl,
  };
}
