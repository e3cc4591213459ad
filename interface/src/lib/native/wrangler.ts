// The core's wrangler commands, run with the project's own Wrangler through
// its package manager in the project folder.
import { invoke } from './bridge';

/** "output" is the tool's standard output and then standard error, not otherwise cleaned. */
export type WranglerResult = { ran: false } | { ran: true; code: number | null; output: string };

/** "output" has the secret value replaced by "[hidden]". */
export type WranglerSecretResult = { ran: false; ok: false } | { ran: true; ok: boolean; code: number | null; output: string };

export type WorkerSecret = 'QUENFOLD_DEPLOY_HOOK' | 'QUENFOLD_WEBHOOK_TOKEN';

export const wranglerWhoami = (dir: string, manager: string) => invoke<WranglerResult>('wrangler_whoami', { dir, manager });

export const wranglerDeployments = (dir: string, manager: string, name: string, json: boolean) =>
  invoke<WranglerResult>('wrangler_deployments', { dir, manager, name, json });

export const wranglerSecretPut = (dir: string, manager: string, name: WorkerSecret, value: string) =>
  invoke<WranglerSecretResult>('wrangler_secret_put', { dir, manager, name, value });
