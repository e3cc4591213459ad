// Wrangler's answers read as the deploy model needs them: the Cloudflare
// sign-in, the outcome of storing a Worker secret, and deployment times.
import type { WranglerResult, WranglerSecretResult } from '$lib/native/wrangler';
import { stripTerminalEscapes } from '$lib/terminals/escapes';

export type Login = 'checking' | { state: 'in'; who: string | null } | { state: 'out' } | { state: 'unknown' };

const has = (text: string, words: readonly string[]) => words.some((word) => text.includes(word));
const EMAIL_AFTER_WORD = /\bemail\s+([A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+)/i;

export function loginFrom(answer: WranglerResult | null): Login {
  if (!answer?.ran) return { state: 'unknown' };
  const output = stripTerminalEscapes(answer.output);
  const lower = output.toLowerCase();
  if (has(lower, ['not authenticated', 'not logged in', 'wrangler login']) && !lower.includes('you are logged in')) {
    return { state: 'out' };
  }
  if (answer.code === 0 && has(lower, ['you are logged in', 'associated with the email', 'api token', 'account name'])) {
    return { state: 'in', who: EMAIL_AFTER_WORD.exec(output)?.[1] ?? null };
  }
  return { state: 'unknown' };
}

export type SecretOutcome = { outcome: 'ok' } | { outcome: 'not-deployed' | 'signed-out' | 'failed'; note: string };

export const SIGN_IN_FIRST = 'Sign in to Cloudflare first.';
export const ONLINE_FIRST = 'Put the site online first.';

export function secretOutcome(answer: WranglerSecretResult | null): SecretOutcome {
  if (answer?.ran && answer.ok) return { outcome: 'ok' };
  const lower = answer?.ran ? stripTerminalEscapes(answer.output).toLowerCase() : '';
  if (has(lower, ["doesn't seem to be a worker", 'does not exist', '10007', 'create a new worker', 'no worker'])) {
    return { outcome: 'not-deployed', note: ONLINE_FIRST };
  }
  if (has(lower, ['not authenticated', 'not logged in', 'wrangler login', 'authentication error', '10000'])) {
    return { outcome: 'signed-out', note: SIGN_IN_FIRST };
  }
  return {
    outcome: 'failed',
    note: answer?.ran
      ? "Cloudflare didn't take it. Try again."
      : "Studio couldn't reach Cloudflare's tool. Check that the project's packages are installed.",
  };
}

/** An older Wrangler refusing the json argument. */
export function jsonRefused(answer: WranglerResult | null): boolean {
  if (!answer?.ran || answer.code === 0) return false;
  return /(?:unknown|invalid|not valid|unrecognized)\b[^\n]*json|json\b[^\n]*(?:unknown|invalid|not valid|unrecognized)/i.test(
    stripTerminalEscapes(answer.output),
  );
}

/** The JSON array or object that opens at `start`, up to its matching close: npm may print warnings after it. */
function jsonValueAt(text: string, start: number): string | null {
  let depth = 0;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (c === '"') {
      for (i++; i < text.length && text[i] !== '"'; i++) if (text[i] === '\\') i++;
    } else if (c === '[' || c === '{') {
      depth++;
    } else if ((c === ']' || c === '}') && --depth === 0) {
      return text.slice(start, i + 1);
    }
  }
  return null;
}

function jsonTimes(output: string): number[] {
  const start = output.search(/[[{]/);
  const value = start < 0 ? null : jsonValueAt(output, start);
  if (value === null) return [];
  let data: unknown;
  try {
    data = JSON.parse(value);
  } catch {
    return [];
  }
  const list = Array.isArray(data) ? data : (data as { deployments?: unknown } | null)?.deployments;
  if (!Array.isArray(list)) return [];
  return list.flatMap((entry) => {
    const e = entry && typeof entry === 'object' ? (entry as Record<string, unknown>) : {};
    const time = [e.created_on, e.createdOn, e.created].find((t) => typeof t === 'string');
    const ms = typeof time === 'string' ? Date.parse(time) : Number.NaN;
    return Number.isNaN(ms) ? [] : [ms];
  });
}

/** The creation times a deployments list names: its JSON entries, else its "Created:" lines. */
function deploymentTimes(rawOutput: string): number[] {
  const output = stripTerminalEscapes(rawOutput);
  const times = jsonTimes(output);
  if (times.length) return times;
  return [...output.matchAll(/^\s*Created:\s*(.+?)\s*$/gim)].map((m) => Date.parse(m[1])).filter((ms) => !Number.isNaN(ms));
}

/** The first deployment strictly after the push, as ISO time; null when none is. */
export function firstDeploymentAfter(rawOutput: string, pushedAt: string): string | null {
  const pushed = Date.parse(pushedAt);
  const after = deploymentTimes(rawOutput).filter((ms) => ms > pushed);
  return after.length ? new Date(Math.min(...after)).toISOString() : null;
}
