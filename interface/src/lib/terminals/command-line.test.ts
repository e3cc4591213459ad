// The first command lines of each kind, as text and as bash runs them with
// the fake agent on PATH.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { agentCommandLine, inlineIntro, quoteShellArg, type CommandOptions } from './command-line';
import type { TerminalKind } from './kinds';

const ID = '3f2a9c1e-7b4d-4e8a-9c2f-1a2b3c4d5e6f';
const SEED = `'Read' 'Glob' 'Grep' 'Edit(seed/**)' 'Write(seed/**)'`;
const SITE = `'Read' 'Glob' 'Grep' 'Edit(notes/**)' 'mcp__quenfold' 'mcp__plugin_quenfold_quenfold'`;
const DEPLOY_DENY = `'Bash(*wrangler login*)' 'Bash(*wrangler logout*)'`;
const DEPLOY =
  `'Read' 'Glob' 'Grep' 'Edit(astro/**)' 'Write(astro/**)' 'Bash(pnpm run build*)' 'Bash(pnpm exec astro *)' ` +
  `'Bash(pnpm exec wrangler whoami*)' 'Bash(pnpm exec wrangler deployments *)' 'Bash(npm run build*)' 'Bash(npx astro *)' ` +
  `'Bash(npx wrangler whoami*)' 'Bash(npx wrangler deployments *)'`;
const UPDATE =
  `'Read' 'Glob' 'Grep' 'Edit(astro/**)' 'Write(astro/**)' 'Bash(pnpm install*)' 'Bash(pnpm add *)' 'Bash(pnpm run build*)' ` +
  `'Bash(pnpm run check*)' 'Bash(pnpm exec astro *)' 'Bash(npm install*)' 'Bash(npm run build*)' 'Bash(npm run check*)' 'Bash(npx astro *)'`;
const FILE = '.quenfold/prompts/seed-3f2a9c1e.md';

describe('agentCommandLine', () => {
  it.each<[string, TerminalKind, boolean, CommandOptions, string]>([
    ['dev with pnpm on Windows', 'dev', true, { manager: 'pnpm' }, 'pnpm install; pnpm run dev'],
    ['dev elsewhere, npm by default', 'dev', false, {}, 'npm install && npm run dev'],
    ['build with pnpm', 'build', false, { manager: 'pnpm' }, 'pnpm install && pnpm run build'],
    ['a plain shell', 'shell', false, { intro: 'ignored' }, ''],
    ['continuing an audit: no tool lists', 'audit', false, { resumeId: ID }, `claude --resume ${ID}`],
    [
      'continuing a deploy: both lists',
      'deploy',
      false,
      { resumeId: ID },
      `claude --resume ${ID} --disallowedTools ${DEPLOY_DENY} --allowedTools ${DEPLOY}`,
    ],
    [
      'an update: its deny list first',
      'update',
      false,
      { id: ID },
      `claude --session-id ${ID} --disallowedTools 'Bash(*wrangler*)' --allowedTools ${UPDATE}`,
    ],
    ['claude continuing the last conversation', 'claude', false, { resume: true, intro: 'x' }, 'claude --continue'],
    [
      'a new seed conversation on Windows',
      'seed',
      true,
      { id: ID, introFile: FILE, intro: 'x' },
      `claude --session-id ${ID} (Get-Content -Raw -Encoding UTF8 '${FILE}') --allowedTools ${SEED}`,
    ],
    [
      'a new seed conversation elsewhere',
      'seed',
      false,
      { id: ID, introFile: FILE },
      `claude --session-id ${ID} "$(cat '${FILE}')" --allowedTools ${SEED}`,
    ],
    ['the site agent with its intro inline', 'site', false, { id: ID, intro: "it's" }, `claude --session-id ${ID} 'it'\\''s' --allowedTools ${SITE}`],
    ['an inline intro on Windows', 'astro', true, { intro: "it's" }, `claude 'it''s'`],
    ['the site agent opened bare', 'site', false, {}, `claude --allowedTools ${SITE}`],
  ])('%s', (_, kind, isWindows, options, line) => {
    expect(agentCommandLine(kind, isWindows, options)).toBe(line);
  });

  it.each([
    ['id', { id: 'abc; rm -rf ~' }],
    ['resumeId', { resumeId: '$(touch x)' }],
    ['empty id', { id: '' }],
    ['long id', { id: 'a'.repeat(65) }],
  ])('refuses a %s that is not a conversation id', (_, options) => {
    expect(() => agentCommandLine('site', false, options)).toThrow(/Not a conversation id/);
  });

  it('quotes for PowerShell and for a POSIX shell', () => {
    expect(quoteShellArg("it's", true)).toBe("'it''s'");
    expect(quoteShellArg("it's", false)).toBe("'it'\\''s'");
    expect(quoteShellArg('', false)).toBe("''");
  });

  it('makes every control but line feed a space in an inline intro', () => {
    expect(inlineIntro('a\tb\rc\nd\x1b[2J\x7fe\u0085f')).toBe('a b c\nd [2J e f');
  });
});

describe('command lines through bash', () => {
  const fakeTools = resolve(import.meta.dirname, '../../../../testing/fake-tools');
  let folder: string;
  let record: string;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'quenfold-lines-'));
    record = join(folder, 'record.jsonl');
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  const PROMPT = `Fix "the" header's $HOME and \`date\` now\nthen the footer \\n too`;

  function runLine(line: string) {
    rmSync(record, { force: true });
    execFileSync('bash', ['-c', line], {
      cwd: folder,
      stdio: 'ignore',
      env: { ...process.env, PATH: `${fakeTools}:${process.env.PATH}`, HOME: '/nowhere', FAKE_CLAUDE_RECORD: record },
    });
    return JSON.parse(readFileSync(record, 'utf8').trim()) as { argv: string[]; cwd: string; prompt: string; mode: string };
  }

  it('hands the prompt file whole and each tool as one argument', () => {
    const file = '.quenfold/prompts/site-3f2a9c1e.md';
    mkdirSync(join(folder, '.quenfold/prompts'), { recursive: true });
    writeFileSync(join(folder, file), PROMPT);
    const ran = runLine(agentCommandLine('site', false, { id: ID, introFile: file }));
    expect(ran.mode).toBe('interactive');
    expect(ran.cwd).toBe(folder);
    expect(ran.argv).toEqual([
      '--session-id',
      ID,
      PROMPT,
      '--allowedTools',
      'Read',
      'Glob',
      'Grep',
      'Edit(notes/**)',
      'mcp__quenfold',
      'mcp__plugin_quenfold_quenfold',
    ]);
    expect(ran.prompt).toBe(PROMPT);
  });

  it('types an inline intro as one argument, its controls made spaces', () => {
    const ran = runLine(agentCommandLine('deploy', false, { id: ID, intro: `${PROMPT}\tand\r\x1b[A` }));
    expect(ran.prompt).toBe(`${PROMPT} and  [A`);
    expect(ran.argv.slice(0, 3)).toEqual(['--session-id', ID, ran.prompt]);
    expect(ran.argv.slice(3, 6)).toEqual(['--disallowedTools', 'Bash(*wrangler login*)', 'Bash(*wrangler logout*)']);
  });
});
