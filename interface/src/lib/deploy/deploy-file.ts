// The project deploy file, ".quenfold/deploy.json" in the Astro project: the
// origin the site went online at and when. The agent may write it too, so
// anything but an https origin without credentials reads as nothing.
import { PROJECT_FOLDER } from '$lib/build/astro/project';
import { siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';

export const DEPLOY_FILE = '.quenfold/deploy.json';

export interface DeployFile {
  url: string;
  deployedAt: string | null;
  pushedAt: string | null;
}

function isoOrNull(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : new Date(time).toISOString();
}

export function parseDeployFile(text: string): DeployFile | null {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof data !== 'object' || data === null || Array.isArray(data)) return null;
  const fields = data as Record<string, unknown>;
  if (typeof fields.url !== 'string') return null;
  let url: URL;
  try {
    url = new URL(fields.url);
  } catch {
    return null;
  }
  if (url.protocol !== 'https:' || url.username !== '' || url.password !== '') return null;
  return { url: url.origin, deployedAt: isoOrNull(fields.deployedAt), pushedAt: isoOrNull(fields.pushedAt) };
}

/** The site's project deploy file; null when it is missing or not one. */
export async function readDeployFile(fs: Pick<WorkspaceFs, 'read'>, siteName: string): Promise<DeployFile | null> {
  try {
    return parseDeployFile(await fs.read(`${siteFolderName(siteName)}/${PROJECT_FOLDER}/${DEPLOY_FILE}`));
  } catch {
    return null;
  }
}
