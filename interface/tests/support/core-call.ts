// The core's tool commands (git, GitHub CLI, wrangler, tool lookup) for the
// fake core and model tests: each call runs the real command body through
// the test build's `core-call`, under the fake core's HOME and a PATH the
// test chooses.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { FakeHandler } from './fake-bridge';

const root = resolve(import.meta.dirname, '../../..');
const CORE_CALL = join(root, 'build/test/tests/core-call');
export const FAKE_TOOLS = join(root, 'testing/fake-tools');
export const SYSTEM_PATH = '/usr/local/bin:/usr/bin:/bin';

const COMMANDS = [
  'tool_path',
  'git_status_dirty',
  'git_init_commit',
  'git_commit_all',
  'git_log',
  'git_revert',
  'git_push',
  'gh_repo_create',
  'gh_status',
  'wrangler_whoami',
  'wrangler_deployments',
  'wrangler_secret_put',
];

// What a developer's own shell may set that would point git elsewhere.
const CLEARED = ['GIT_DIR', 'GIT_WORK_TREE', 'GIT_INDEX_FILE', 'GIT_CONFIG_GLOBAL', 'GH_CONFIG_DIR', 'GH_TOKEN', 'GITHUB_TOKEN', 'XDG_CONFIG_HOME'];

export interface CoreCall {
  handlers: Record<string, FakeHandler>;
  /** The PATH of the next calls. */
  path: string;
  /** More environment for the tools (FAKE_GH_REMOTES and the like). */
  env: Record<string, string>;
}

export function coreCall(home: string, path = SYSTEM_PATH, env: Record<string, string> = {}): CoreCall {
  const state: CoreCall = { handlers: {}, path, env };
  const run = (cmd: string, args: Record<string, unknown>) =>
    new Promise<unknown>((done, fail) => {
      if (!existsSync(CORE_CALL)) return fail(`${CORE_CALL} is missing: build the tests first (make test-build)`);
      const base = Object.fromEntries(Object.entries(process.env).filter(([k]) => !CLEARED.includes(k)));
      execFile(
        CORE_CALL,
        [home, state.path, cmd, JSON.stringify(args)],
        { env: { ...base, GIT_CONFIG_NOSYSTEM: '1', ...state.env }, maxBuffer: 64 << 20 },
        (error, stdout, stderr) => {
          if (error && error.code !== 1) fail(`core-call ${cmd} failed: ${stderr || error.message}`);
          else if (error) fail(stderr.trim());
          else done(JSON.parse(stdout));
        },
      );
    });
  for (const cmd of COMMANDS) state.handlers[cmd] = (args) => run(cmd, args);
  return state;
}
