// A project's first version: the ignore list in its ".gitignore", then git's
// first commit.
import { TEXT_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import type { GitTools, SaveOutcome } from './git-tools';
import { withIgnoreList } from './ignore-list';

export async function ensureHistory(
  fs: Pick<WorkspaceFs, 'exists' | 'read' | 'write'>,
  folder: string,
  dir: string,
  git: Pick<GitTools, 'initCommit'>,
  message: string,
): Promise<SaveOutcome> {
  const file = `${folder}/astro/.gitignore`;
  let old: string | null = null;
  try {
    if (await fs.exists(file)) old = await fs.read(file, TEXT_FILE_MAX);
  } catch {
    old = null;
  }
  const next = withIgnoreList(old);
  if (next !== old) await fs.write(file, next);
  return git.initCommit(dir, message);
}
