// The maker's skills plug-in as the source-repository host serves it, and
// the tools the build screens look for on PATH.
import { settings } from '$lib/config';
import { toolPath } from '$lib/native/agent';
import { fetchWithTimeLimit, realClock, type Clock, type Transport } from '$lib/services/transport';

/** Owner and name of the skills repository on the source-repository host. */
export const SKILLS_REPOSITORY = settings.claude.skillsRepository;
/** The host's raw-file address: "<owner>/<name>/<branch>/<path>" below it. */
export const RAW_FILES = settings.git.rawFiles.replace(/\/+$/, '');
export const QUICK_START_PAGE = settings.claude.quickStart;
export const EXTENSION_PAGE = settings.claude.extensionPage;

export const SKILLS_PLUGIN = 'quenfold@quenfold';
export const TOOLKIT_PLUGIN = 'shopify-ai-toolkit@claude-plugins-official';
export const MANIFEST_LIMIT_MS = 8000;

export const rawFileUrl = (repository: string, path: string, branch = 'main', base = RAW_FILES) => `${base}/${repository}/${branch}/${path}`;

export interface ManifestDeps {
  transport: Transport;
  /** The raw-file address, when not the setting's. */
  rawFiles?: string;
  clock?: Clock;
  limitMs?: number;
}

/** The newest skills version, or null when the manifest can't be read or names none. */
export async function readSkillsManifest(deps: ManifestDeps): Promise<string | null> {
  const { transport, clock = realClock, limitMs = MANIFEST_LIMIT_MS, rawFiles = RAW_FILES } = deps;
  try {
    const url = rawFileUrl(SKILLS_REPOSITORY, '.claude-plugin/plugin.json', 'main', rawFiles);
    const answer = await fetchWithTimeLimit(transport, clock, url, {}, limitMs, "The skills manifest didn't answer in time");
    if (!answer.ok) return null;
    const manifest: unknown = await answer.json();
    const version = (manifest as { version?: unknown } | null)?.version;
    return typeof version === 'string' && version ? version : null;
  } catch {
    return null;
  }
}

/** Whether a program of that name is on PATH. */
export async function toolAvailable(name: string): Promise<boolean> {
  try {
    return (await toolPath(name)) !== null;
  } catch {
    return false;
  }
}
