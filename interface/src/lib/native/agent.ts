// The core's agent commands: streamed Claude Code runs, their stop, the
// agent's status and a look-up of a tool on PATH.
import { invoke, type Channel } from './bridge';

/** What `claude_run` takes; absent keys are left out of the command line. */
export interface RunRequest {
  prompt?: string;
  cwd?: string;
  allowedTools?: string[];
  chrome?: boolean;
  resume?: string;
  permissionMode?: 'plan' | 'acceptEdits' | 'default' | 'dontAsk';
  appendSystemPrompt?: string;
  mcpConfig?: string;
  model?: string;
}

/**
 * One message of a run's channel: a line of the agent's stream-json output as
 * written, {"type":"app.stderr","text"} per standard-error line, and last
 * {"type":"app.exit","code"}.
 */
export type RunMessage = string;

/** null: the plug-in list could not be read. */
export type PluginStatus = { installed: false } | { installed: true; version: string | null; enabled: boolean } | null;

export interface ClaudeChromeStatus {
  host?: boolean;
  browsers?: string[];
  foundIn?: string[];
  unreadable?: string[];
  /** true: found in a profile; null: a profile could not be read; false: not there. */
  extension?: boolean | null;
}

export type ClaudeStatus =
  | { installed: false; chrome?: ClaudeChromeStatus }
  | {
      installed: true;
      path: string;
      version: string | null;
      loggedIn: boolean;
      authMethod: string | null;
      apiProvider: string | null;
      subscriptionType: string | null;
      chrome: ClaudeChromeStatus;
      skills: PluginStatus;
      toolkit: PluginStatus;
    };

/** Starts a run; answers its id. Refusals are plain texts ("Claude Code isn't installed"). */
export const claudeRun = (request: RunRequest, onEvent: Channel<RunMessage>) => invoke<number>('claude_run', { request, onEvent });

/** Ends the run's process tree; its "app.exit" message still follows. */
export const claudeStop = (id: number) => invoke<null>('claude_stop', { id });

/** Never fails for a missing agent: it answers "installed" false. */
export const claudeStatus = () => invoke<ClaudeStatus>('claude_status');

/** The full path of a program on PATH, or null. */
export const toolPath = (name: string) => invoke<string | null>('tool_path', { name });
