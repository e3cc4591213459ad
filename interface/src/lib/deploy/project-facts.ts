// What the deploy screens read from a site's Astro project: how it is built,
// its Wrangler configuration and Worker, whether it sends email, whether the
// update receiver is in place, and which store content it follows.
import type { PackageManager } from '$lib/agent/facts';
import { PROJECT_FOLDER, packageManager, projectExists, usesCache } from '$lib/build/astro/project';
import { TEXT_FILE_MAX, type WorkspaceFs } from '$lib/stores/workspace';
import type { SiteContent } from './site-webhooks';

export type BuildMode = 'on-demand' | 'static';

export interface ProjectFacts {
  project: boolean;
  mode: BuildMode | null;
  wranglerConfig: string | null;
  workerName: string | null;
  email: boolean;
  webhook: boolean | null;
  setup: boolean | null;
  content: SiteContent & { unresolved: number };
  manager: PackageManager;
}

const WRANGLER_CONFIGS = ['wrangler.jsonc', 'wrangler.json', 'wrangler.toml'] as const;

export const modeOf = (astroConfig: string | null): BuildMode | null =>
  astroConfig === null ? null : usesCache(astroConfig) ? 'on-demand' : 'static';

// --- source text ---

/** The index just past the string literal that opens at `from` (its quote), backslash escapes kept whole. */
function stringEnd(text: string, from: number): number {
  const quote = text[from];
  let i = from + 1;
  while (i < text.length && text[i] !== quote) i += text[i] === '\\' ? 2 : 1;
  return Math.min(i + 1, text.length);
}

const QUOTES = `'"\``;

/** The text with "//" and block comments taken out wherever they are not inside a string literal. */
function stripComments(text: string): string {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (QUOTES.includes(c)) {
      const end = stringEnd(text, i);
      out += text.slice(i, end);
      i = end;
    } else if (c === '/' && text[i + 1] === '/') {
      const eol = text.indexOf('\n', i);
      i = eol < 0 ? text.length : eol;
    } else if (c === '/' && text[i + 1] === '*') {
      const close = text.indexOf('*/', i + 2);
      i = close < 0 ? text.length : close + 2;
      out += ' ';
    } else {
      out += c;
      i += 1;
    }
  }
  return out;
}

/** Block comments and whole-line "//" comments out, as the configuration's options are read. */
const withoutConfigComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, ' ').replace(/^\s*\/\/.*$/gm, '');

export const webhookOption = (astroConfig: string | null): boolean | null =>
  astroConfig === null ? null : /\bwebhook\s*:\s*(?:true\b|\{)/.test(withoutConfigComments(astroConfig));

const DEBOUNCE_OFF = /\bdebounce\s*:\s*(?:false|0)(?![\w.])/;
const WORKER_MAIN = /(?:^|[\\/])worker\.[cm]?[jt]s$/;
const MAIN_ENTRY = /(?:"main"\s*:|^\s*main\s*=)\s*(?:"([^"]*)"|'([^']*)')/m;
const DEBOUNCER_CLASS = /\bclass_name"?\s*[:=]\s*["']QuenfoldWebhookDebouncer["']/;

/** Whether the update receiver is in place: the Worker's entry exports the debouncer and Wrangler binds it. */
export function receiverSetUp(astroConfig: string | null, worker: string | null, wrangler: string | null): boolean | null {
  if (astroConfig === null) return null;
  if (DEBOUNCE_OFF.test(withoutConfigComments(astroConfig))) return false;
  if (!worker?.includes('QuenfoldWebhookDebouncer') || wrangler === null) return false;
  const main = MAIN_ENTRY.exec(wrangler);
  return (
    !!main &&
    WORKER_MAIN.test(main[1] ?? main[2]) &&
    wrangler.includes('QUENFOLD_WEBHOOK_DEBOUNCER') &&
    DEBOUNCER_CLASS.test(wrangler) &&
    wrangler.includes('new_sqlite_classes')
  );
}

const WORKER_NAME = /^[A-Za-z0-9][A-Za-z0-9_-]*$/;

/** The root "name" of a JSON or JSONC text: a binding's name deeper in is not the Worker's. */
function rootJsonName(text: string): string | null {
  const clean = stripComments(text);
  let depth = 0;
  let i = 0;
  while (i < clean.length) {
    const c = clean[i];
    if (c === '{' || c === '[') depth += 1;
    else if (c === '}' || c === ']') depth -= 1;
    else if (c === '"') {
      const end = stringEnd(clean, i);
      const key = clean.slice(i, end);
      i = end;
      const value = depth === 1 && key === '"name"' ? /^\s*:\s*"([^"\\]*)"/.exec(clean.slice(i)) : null;
      if (value) return value[1];
      continue;
    }
    i += 1;
  }
  return null;
}

/** The `name =` of a TOML text before its first table. */
function topTomlName(text: string): string | null {
  for (const line of text.split(/\r?\n/)) {
    if (/^\s*\[/.test(line)) break;
    const found = /^\s*name\s*=\s*(?:"([^"]*)"|'([^']*)')/.exec(line);
    if (found) return found[1] ?? found[2];
  }
  return null;
}

export function workerName(configFile: string, text: string): string | null {
  const name = configFile.endsWith('.toml') ? topTomlName(text) : rootJsonName(text);
  return name !== null && WORKER_NAME.test(name) ? name : null;
}

// --- content the site follows ---

/** The index past a balanced bracket group that opens at `from`, strings skipped; -1 when it never closes. */
function groupEnd(text: string, from: number, open: string, close: string): number {
  let depth = 0;
  for (let i = from; i < text.length;) {
    const c = text[i];
    if (QUOTES.includes(c)) {
      i = stringEnd(text, i);
      continue;
    }
    if (c === open) depth += 1;
    else if (c === close && --depth === 0) return i + 1;
    i += 1;
  }
  return -1;
}

/** The parenthesised arguments of a call whose name ends at `from`, past an optional type argument list. */
function callArguments(text: string, from: number): string | null {
  let i = from;
  while (/\s/.test(text[i] ?? '')) i += 1;
  if (text[i] === '<') {
    const end = groupEnd(text, i, '<', '>');
    if (end < 0) return null;
    i = end;
    while (/\s/.test(text[i] ?? '')) i += 1;
  }
  if (text[i] !== '(') return null;
  const end = groupEnd(text, i, '(', ')');
  return end < 0 ? null : text.slice(i + 1, end - 1);
}

const PLAIN_TYPE = /(?:\btype|["']type["'])\s*:\s*(?:'([^'\\\n]*)'|"([^"\\\n]*)"|`([^`\\$]*)`)/;

export function siteContent(source: string): SiteContent & { unresolved: number } {
  const text = stripComments(source);
  const content = { articles: false, blogs: false, pages: false, metaobjects: [] as string[], unresolved: 0 };
  const calls = /\bquenfold(?:Live)?(Articles|Blogs|Pages|Metaobjects)\b/g;
  for (let found = calls.exec(text); found; found = calls.exec(text)) {
    const args = callArguments(text, found.index + found[0].length);
    if (args === null) continue;
    const kind = found[1].toLowerCase() as 'articles' | 'blogs' | 'pages' | 'metaobjects';
    if (kind !== 'metaobjects') {
      content[kind] = true;
      continue;
    }
    const type = PLAIN_TYPE.exec(args);
    const name = type ? (type[1] ?? type[2] ?? type[3]) : '';
    if (name === '') content.unresolved += 1;
    else if (!content.metaobjects.includes(name)) content.metaobjects.push(name);
  }
  return content;
}

// --- reading the project ---

type FactsFs = Pick<WorkspaceFs, 'exists' | 'entries' | 'read'>;

async function readIfThere(fs: FactsFs, relative: string): Promise<string | null> {
  return (await fs.exists(relative)) ? fs.read(relative, TEXT_FILE_MAX) : null;
}

/** The facts of "<site folder>/astro"; `hasPnpm` is asked only when no lockfile decides. */
export async function readProjectFacts(fs: FactsFs, siteFolder: string, hasPnpm: () => Promise<boolean>): Promise<ProjectFacts> {
  const dir = `${siteFolder}/${PROJECT_FOLDER}`;
  const entries = await fs.entries(dir);
  const file = (name: string) => readIfThere(fs, `${dir}/${name}`);
  const astroConfig = await file('astro.config.mjs');
  const wranglerConfig = WRANGLER_CONFIGS.find((name) => entries.includes(name)) ?? null;
  const wrangler = wranglerConfig === null ? null : await file(wranglerConfig);
  const sources = [(await file('src/content.config.ts')) ?? '', (await file('src/live.config.ts')) ?? ''];
  const api = await fs.entries(`${dir}/src/pages/api`);
  return {
    project: await projectExists(fs, siteFolder),
    mode: modeOf(astroConfig),
    wranglerConfig,
    workerName: wranglerConfig === null || wrangler === null ? null : workerName(wranglerConfig, wrangler),
    email: api.some((name) => !name.startsWith('.')) || !!wrangler?.includes('send_email'),
    webhook: webhookOption(astroConfig),
    setup: receiverSetUp(astroConfig, await file('src/worker.ts'), wrangler),
    content: siteContent(sources.join('\n')),
    manager: await packageManager(fs, siteFolder, hasPnpm),
  };
}
