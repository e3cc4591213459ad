// A streamed agent run as a task a screen can show: the run's channel
// messages parsed into events, the events folded into one task, and the
// start and stop of the run.
import { Channel } from '$lib/native/bridge';
import { claudeRun, claudeStop, type RunMessage, type RunRequest } from '$lib/native/agent';

interface ToolUse {
  id: string;
  name: string;
  input: unknown;
}

interface Denial {
  tool: string;
  input: unknown;
}

interface ResultEvent {
  kind: 'result';
  ok: boolean;
  subtype: string;
  text: string;
  turns: number | null;
  durationMs: number | null;
  costUsd: number | null;
  denials: Denial[];
  sessionId: string | null;
}

export type ClaudeEvent =
  | { kind: 'init'; sessionId: string | null; model: string | null; mcpServers: { name: string; status: string }[] }
  | { kind: 'text'; text: string }
  | { kind: 'thinking'; text: string }
  | { kind: 'message'; text: string; tools: ToolUse[] }
  | { kind: 'tool.started'; tool: ToolUse }
  | { kind: 'tool.finished'; id: string; isError: boolean; output: string }
  | { kind: 'rate-limit'; info: Record<string, unknown> }
  | ResultEvent
  | { kind: 'stderr'; text: string }
  | { kind: 'exit'; code: number | null }
  | { kind: 'unparsed'; line: string };

type StepState = 'running' | 'done' | 'failed';

interface ClaudeStep {
  id: string;
  label: string;
  state: StepState;
}

export interface ClaudeTask {
  state: 'running' | 'done' | 'failed' | 'stopped';
  sessionId: string | null;
  text: string;
  steps: ClaudeStep[];
  denials: Denial[];
  result: ResultEvent | null;
  stderr: string[];
}

export interface RunHandle {
  id: number;
  stop(): Promise<void>;
}

const OUTPUT_LIMIT = 700;
const STDERR_KEPT = 50;

type Json = Record<string, unknown>;

const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);
const finiteOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const objects = (value: unknown): Json[] => (Array.isArray(value) ? value.filter(isObject) : []);
const blocksOf = (line: Json) => objects(isObject(line.message) ? line.message.content : undefined);

export function emptyClaudeTask(): ClaudeTask {
  return { state: 'running', sessionId: null, text: '', steps: [], denials: [], result: null, stderr: [] };
}

/** A tool's output as one text of at most `limit` characters, "…" marking a cut. */
function summariseOutput(content: unknown, limit = OUTPUT_LIMIT): string {
  let text: string;
  if (typeof content === 'string') text = content;
  else if (Array.isArray(content)) text = content.map((item) => (isObject(item) ? textOr(item.text, '') : '')).join('\n');
  else text = JSON.stringify(content) ?? '';
  text = text.trim();
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

function streamEvent(line: Json): ClaudeEvent[] {
  const event = isObject(line.event) ? line.event : null;
  const delta = event && isObject(event.delta) ? event.delta : null;
  if (!event || event.type !== 'content_block_delta' || !delta) return [];
  if (delta.type === 'text_delta' && typeof delta.text === 'string' && delta.text) return [{ kind: 'text', text: delta.text }];
  if (delta.type === 'thinking_delta' && typeof delta.thinking === 'string' && delta.thinking) return [{ kind: 'thinking', text: delta.thinking }];
  return [];
}

function assistantEvents(line: Json): ClaudeEvent[] {
  const blocks = blocksOf(line);
  const tools: ToolUse[] = blocks
    .filter((b) => b.type === 'tool_use')
    .map((b) => ({ id: textOr(b.id, ''), name: textOr(b.name, ''), input: b.input }));
  const text = blocks
    .filter((b) => b.type === 'text' && typeof b.text === 'string')
    .map((b) => b.text as string)
    .join('');
  return [{ kind: 'message', text, tools }, ...tools.map((tool): ClaudeEvent => ({ kind: 'tool.started', tool }))];
}

function resultEvent(line: Json): ResultEvent {
  return {
    kind: 'result',
    ok: line.is_error !== true && line.subtype === 'success',
    subtype: textOr(line.subtype, 'unknown'),
    text: textOr(line.result, ''),
    turns: finiteOrNull(line.num_turns),
    durationMs: finiteOrNull(line.duration_ms),
    costUsd: finiteOrNull(line.total_cost_usd),
    denials: objects(line.permission_denials).map((d) => ({ tool: textOr(d.tool_name, ''), input: d.tool_input })),
    sessionId: textOrNull(line.session_id),
  };
}

/** The events of one channel message; an unknown or broken line is one "unparsed" event. */
export function parseClaudeEvents(message: RunMessage): ClaudeEvent[] {
  let line: unknown;
  try {
    line = JSON.parse(message);
  } catch {
    return [{ kind: 'unparsed', line: message }];
  }
  if (!isObject(line)) return [{ kind: 'unparsed', line: message }];
  switch (line.type) {
    case 'app.stderr':
      return [{ kind: 'stderr', text: textOr(line.text, '') }];
    case 'app.exit':
      return [{ kind: 'exit', code: finiteOrNull(line.code) }];
    case 'system':
      if (line.subtype !== 'init') return [];
      return [
        {
          kind: 'init',
          sessionId: textOrNull(line.session_id),
          model: textOrNull(line.model),
          mcpServers: objects(line.mcp_servers).map((s) => ({ name: textOr(s.name, ''), status: textOr(s.status, '') })),
        },
      ];
    case 'stream_event':
      return streamEvent(line);
    case 'assistant':
      return assistantEvents(line);
    case 'user':
      return blocksOf(line)
        .filter((b) => b.type === 'tool_result')
        .map((b) => ({
          kind: 'tool.finished',
          id: textOr(b.tool_use_id, ''),
          isError: b.is_error === true,
          output: summariseOutput(b.content),
        }));
    case 'rate_limit_event':
      return [{ kind: 'rate-limit', info: isObject(line.rate_limit_info) ? line.rate_limit_info : {} }];
    case 'result':
      return [resultEvent(line)];
    default:
      return [{ kind: 'unparsed', line: message }];
  }
}

/** The next task; the one given is left as it was. */
export function reduceClaudeTask(task: ClaudeTask, event: ClaudeEvent): ClaudeTask {
  switch (event.kind) {
    case 'init':
      return event.sessionId === null ? task : { ...task, sessionId: event.sessionId };
    case 'text':
      return { ...task, text: task.text + event.text };
    case 'message':
      return event.text ? { ...task, text: event.text } : task;
    case 'tool.started':
      if (task.steps.some((s) => s.id === event.tool.id)) return task;
      return { ...task, steps: [...task.steps, { id: event.tool.id, label: toolLabel(event.tool.name), state: 'running' }] };
    case 'tool.finished':
      if (!task.steps.some((s) => s.id === event.id)) return task;
      return {
        ...task,
        steps: task.steps.map((s): ClaudeStep => (s.id === event.id ? { ...s, state: event.isError ? 'failed' : 'done' } : s)),
      };
    case 'result':
      return {
        ...task,
        state: event.ok ? 'done' : 'failed',
        result: event,
        denials: event.denials,
        sessionId: event.sessionId ?? task.sessionId,
        text: event.text || task.text,
      };
    case 'stderr':
      return { ...task, stderr: [...task.stderr, event.text].slice(-STDERR_KEPT) };
    case 'exit':
      // Without a result line the agent never said it finished: that is
      // never a success, whatever the exit code.
      return task.result ? task : { ...task, state: 'stopped' };
    default:
      return task;
  }
}

const SERVER_LABELS: Record<string, string> = {
  'claude-in-chrome': 'Chrome',
  claude_ai_Webflow: 'Webflow',
  claude_ai_Figma: 'Figma',
  figma: 'Figma',
};

/** The label of a step: "Chrome · read page" for "mcp__claude-in-chrome__read_page". */
export function toolLabel(name: string): string {
  const match = /^mcp__(.+?)__(.+)$/.exec(name);
  if (!match) return name;
  const [, server, tool] = match;
  const label = SERVER_LABELS[server] ?? server.replace(/^claude_ai_/, '').replace(/[_-]+/g, ' ');
  return `${label} · ${tool.replaceAll('_', ' ')}`;
}

/**
 * Starts a run; every event of its channel goes to `onEvent` in order.
 * Answers once `claude_run` has; rejects with its refusal text.
 */
export async function runClaude(request: RunRequest, onEvent: (event: ClaudeEvent) => void): Promise<RunHandle> {
  const channel = new Channel<RunMessage>((message) => {
    for (const event of parseClaudeEvents(String(message))) {
      onEvent(event);
      // The exit message is the run's last.
      if (event.kind === 'exit') channel.close();
    }
  });
  let id: number;
  try {
    id = await claudeRun(request, channel);
  } catch (error) {
    channel.close();
    throw error;
  }
  return {
    id,
    stop: async () => {
      await claudeStop(id);
    },
  };
}
