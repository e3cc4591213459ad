// The first command line each kind of terminal types: the agent with its
// opening prompt and tool lists, install then dev or build, or nothing.
import { KINDS, type TerminalKind } from './kinds';

export interface CommandOptions {
  /** The opening prompt, typed inline when it has no file. */
  intro?: string;
  /** The opening prompt's file, relative to the terminal's folder. */
  introFile?: string;
  /** The conversation to continue. */
  resumeId?: string;
  /** For `claude`: continue the folder's last conversation. */
  resume?: boolean;
  /** The new conversation's id. */
  id?: string;
  manager?: 'npm' | 'pnpm';
}

// Ids are typed unquoted, so they keep to what the agent's --resume takes.
const ID_PATTERN = /^[0-9A-Fa-f-]{1,64}$/;

export const isConversationId = (id: string) => ID_PATTERN.test(id);

/** One shell argument: PowerShell doubles a single quote, a POSIX shell closes, escapes and reopens. */
export function quoteShellArg(text: string, isWindows: boolean): string {
  return `'${text.replaceAll("'", isWindows ? "''" : "'\\''")}'`;
}

/** Typed text must not end the line early or trigger completion: every control but line feed becomes a space. */
export const inlineIntro = (text: string) => text.replace(/[\u0000-\u0009\u000b-\u001f\u007f-\u009f]/g, ' ');

function checkedId(id: string): string {
  if (!isConversationId(id)) throw new Error(`Not a conversation id: ${JSON.stringify(id)}`);
  return id;
}

function toolArguments(kind: TerminalKind, isWindows: boolean): string {
  const list = (flag: string, tools: readonly string[] | undefined) =>
    tools ? ` ${flag} ${tools.map((t) => quoteShellArg(t, isWindows)).join(' ')}` : '';
  return list('--disallowedTools', KINDS[kind].deny) + list('--allowedTools', KINDS[kind].allow);
}

function openingPrompt(options: CommandOptions, isWindows: boolean): string {
  if (options.introFile !== undefined) {
    const file = quoteShellArg(options.introFile, isWindows);
    return isWindows ? ` (Get-Content -Raw -Encoding UTF8 ${file})` : ` "$(cat ${file})"`;
  }
  if (options.intro !== undefined) return ` ${quoteShellArg(inlineIntro(options.intro), isWindows)}`;
  return '';
}

/** Throws when an id would not be a plain conversation id. */
export function agentCommandLine(kind: TerminalKind, isWindows: boolean, options: CommandOptions = {}): string {
  if (kind === 'dev' || kind === 'build') {
    const m = options.manager ?? 'npm';
    return `${m} install${isWindows ? '; ' : ' && '}${m} run ${kind}`;
  }
  if (kind === 'shell') return '';
  const tools = toolArguments(kind, isWindows);
  if (options.resumeId !== undefined) return `claude --resume ${checkedId(options.resumeId)}${tools}`;
  if (kind === 'claude' && options.resume) return 'claude --continue';
  const session = options.id !== undefined ? ` --session-id ${checkedId(options.id)}` : '';
  return `claude${session}${openingPrompt(options, isWindows)}${tools}`;
}
