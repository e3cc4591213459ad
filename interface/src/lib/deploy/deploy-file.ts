// The project deploy file, ".quenfold/deploy.json" in the Astro project: the
// origin the site went online at and when. The agent may write it too, so
// anything but an https origin without credentials reads as nothing.
import { PROJECT_FOLDER } from '$lib/build/astro/project';
import { TEXT_FILE_MAX, siteFolderName, type WorkspaceFs } from '$lib/stores/workspace';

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

const deployFilePath = (siteName: string) => `${siteFolderName(siteName)}/${PROJECT_FOLDER}/${DEPLOY_FILE}`;

/** The site's project deploy file; null when it is missing or not one. */
export async function readDeployFile(fs: Pick<WorkspaceFs, 'read'>, siteName: string): Promise<DeployFile | null> {
  try {
    return parseDeployFile(await fs.read(deployFilePath(siteName), TEXT_FILE_MAX));
  } catch {
    return null;
  }
}

/** The file's text: `url`, `pushedAt` only when there is one, then `deployedAt`. */
export function deployFileText(file: { url: string; pushedAt?: string | null; deployedAt?: string | null }): string {
  const fields: Record<string, string | null> = { url: file.url };
  if (file.pushedAt) fields.pushedAt = file.pushedAt;
  fields.deployedAt = file.deployedAt ?? null;
  return `${JSON.stringify(fields, null, 2)}\n`;
}

export async function writeDeployFile(
  fs: Pick<WorkspaceFs, 'write'>,
  siteName: string,
  file: { url: string; pushedAt?: string | null; deployedAt?: string | null },
): Promise<void> {
  await fs.write(deployFilePath(siteName), deployFileText(file));
}
