// The core's git and GitHub CLI commands. Their answers are objects whose
// fields tell what ran and how it went; the history model reads them.
import { invoke } from './bridge';

export type GitAnswer = unknown;

export const gitStatusDirty = (dir: string) => invoke<GitAnswer>('git_status_dirty', { dir });

export const gitInitCommit = (dir: string, message: string) => invoke<GitAnswer>('git_init_commit', { dir, message });

export const gitCommitAll = (dir: string, message: string) => invoke<GitAnswer>('git_commit_all', { dir, message });

export const gitLog = (dir: string, limit: number) => invoke<GitAnswer>('git_log', { dir, limit });

export const gitRevert = (dir: string, sha: string) => invoke<GitAnswer>('git_revert', { dir, sha });

export const gitPush = (dir: string) => invoke<GitAnswer>('git_push', { dir });

export const ghStatus = () => invoke<GitAnswer>('gh_status', {});

export const ghRepoCreate = (dir: string, name: string) => invoke<GitAnswer>('gh_repo_create', { dir, name });
