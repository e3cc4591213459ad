// Handing outside text to the agent on the fake core, with a temporary workspace.
import { mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { HAND_OFFS_KEPT, handOffLine, handToAgent, writeHandOffFile } from './hand-off';
import type { TerminalHandle, Terminals } from './terminals.svelte';

let native: FakeNative;
let terminals: Terminals;
let folder: string;
const site = { path: 'North Shop', title: 'North Shop' };
// What a shell would run, were it typed: a product title the agent wrote.
const hostile = 'Linen "shirt" $(touch /tmp/owned); rm -rf ~ & `id`';

beforeEach(async () => {
  native = installFakeNative();
  folder = join(native.workspace, site.path);
  mkdirSync(folder, { recursive: true });
  vi.resetModules();
  const { Terminals } = await import('./terminals.svelte');
  terminals = new Terminals();
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

function recordingHandle(): TerminalHandle & { calls: string[] } {
  const calls: string[] = [];
  return { calls, send: (t) => calls.push(`send ${t}`), say: (t) => calls.push(`say ${t}`), type: (t) => calls.push(`type ${t}`) };
}

it('tells a running terminal one fixed line naming a file that holds the text', async () => {
  const session = await terminals.open(site, folder, 'site', false);
  const handle = recordingHandle();
  terminals.register(session!.id, handle);

  expect(await handToAgent(terminals, { owner: site, cwd: folder, kind: 'site', text: hostile, isWindows: false })).toBe('said');

  expect(handle.calls).toHaveLength(1);
  const line = handle.calls[0].replace(/^say /, '');
  const file = /^Read (\S+) and do what it asks\.$/.exec(line)?.[1];
  expect(file).toMatch(/^\.quenfold\/prompts\/handoff-\d{17}-[0-9a-f]{8}\.md$/);
  expect(line).toBe(handOffLine(file!));
  expect(readFileSync(join(folder, file!), 'utf8')).toBe(hostile);
  expect(terminals.sessions).toHaveLength(1);
});

it('opens a new terminal with the text as its opening prompt when none runs', async () => {
  expect(await handToAgent(terminals, { owner: site, cwd: folder, kind: 'site', text: hostile, isWindows: false })).toBe('opened');
  const [session] = terminals.sessions;
  expect(session.kind).toBe('site');
  // The command line reads the prompt's file; the text itself is never typed.
  expect(session.run).not.toContain('touch');
  expect(session.run).toMatch(/"\$\(cat '\.quenfold\/prompts\/site-[0-9a-f]{8}\.md'\)"/);
});

it('keeps the newest hand-off files only', async () => {
  const start = Date.UTC(2026, 11, 16, 9, 0, 0);
  for (let i = 0; i < HAND_OFFS_KEPT + 3; i++) await writeHandOffFile(folder, `request ${i}`, new Date(start + i * 1000));
  const kept = readdirSync(join(folder, '.quenfold/prompts')).sort();
  expect(kept).toHaveLength(HAND_OFFS_KEPT);
  expect(readFileSync(join(folder, '.quenfold/prompts', kept[0]), 'utf8')).toBe('request 3');
});
