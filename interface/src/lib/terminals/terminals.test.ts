// The terminals store on the fake core, with a temporary workspace.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import type { TerminalKind } from './kinds';
import type { TerminalHandle, Terminals } from './terminals.svelte';

let native: FakeNative;
let terminals: Terminals;
let folder: string;
const site = { path: 'North Shop', title: 'North Shop' };
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

async function freshStore() {
  vi.resetModules();
  const { Terminals } = await import('./terminals.svelte');
  return new Terminals();
}

beforeEach(async () => {
  native = installFakeNative();
  folder = join(native.workspace, site.path);
  mkdirSync(folder, { recursive: true });
  terminals = await freshStore();
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

const storedConversations = () =>
  JSON.parse(readFileSync(join(native.appData, 'stores/conversations.json'), 'utf8')).bySite as Record<string, { id: string; intro?: string }[]>;

function recordingHandle(): TerminalHandle & { calls: string[] } {
  const calls: string[] = [];
  return { calls, send: (t) => calls.push(`send ${t}`), say: (t) => calls.push(`say ${t}`), type: (t) => calls.push(`type ${t}`) };
}

describe('opening', () => {
  it('brings the open site terminal forward instead of opening a second', async () => {
    const first = await terminals.open(site, folder, 'site', false);
    await terminals.open(site, folder, 'dev', false);
    terminals.hide();
    const again = await terminals.open(site, folder, 'site', false);
    expect(again?.id).toBe(first?.id);
    expect(terminals.sessions.map((s) => s.kind)).toEqual(['site', 'dev']);
    expect(terminals.current?.id).toBe(first?.id);
    expect(terminals.visible).toBe(true);
    expect(first?.id).toBe('North Shop#site#1');
    expect(first?.conversation).toMatch(UUID);
    expect(first?.run).toBe(
      `claude --session-id ${first?.conversation} --allowedTools 'Read' 'Glob' 'Grep' 'Edit(notes/**)' 'mcp__quenfold' 'mcp__plugin_quenfold_quenfold'`,
    );
  });

  it('types the build command again into an open build terminal', async () => {
    const script = { path: 'North Shop/banner', title: 'Banner' };
    const build = await terminals.open(script, folder, 'build', false, { manager: 'pnpm' });
    await terminals.open(script, folder, 'build', false);
    const handle = recordingHandle();
    terminals.register(build!.id, handle);
    await terminals.open(script, folder, 'build', false);
    await terminals.open(script, folder, 'dev', false);
    await terminals.open(script, folder, 'dev', false);
    expect(handle.calls).toEqual(['send pnpm install && pnpm run build']);
    expect(terminals.running(script.path)).toEqual(['dev', 'build']);
  });

  it('restarts with a new record and a new conversation', async () => {
    const first = await terminals.open(site, folder, 'seed', false, { intro: 'Plan the products' });
    const second = await terminals.open(site, folder, 'seed', false, { intro: 'Plan again', restart: true });
    expect(terminals.sessions.map((s) => s.id)).toEqual([second!.id]);
    expect(second!.conversation).not.toBe(first!.conversation);
    await vi.waitFor(() => expect(storedConversations()[site.path].map((c) => c.id)).toEqual([second!.conversation, first!.conversation]));
    expect(terminals.conversations.of(site.path)[0]).toMatchObject({ kind: 'seed', cwd: folder, intro: 'Plan again', owner: site });
  });

  it('continues a conversation without recording a new one', async () => {
    const id = '0a1b2c3d-0000-4000-8000-000000000001';
    const resumed = await terminals.open(site, folder, 'audit', false, { resumeId: id, intro: 'unused', restart: true });
    const continued = await terminals.open({ path: 'North Shop/s', title: 'S' }, folder, 'claude', false, { resume: true });
    expect([resumed?.run, resumed?.conversation]).toEqual([`claude --resume ${id}`, id]);
    expect([continued?.run, continued?.conversation]).toEqual(['claude --continue', undefined]);
    await terminals.conversations.load();
    expect(terminals.conversations.of(site.path)).toEqual([]);
    expect(existsSync(join(folder, '.quenfold'))).toBe(false);
  });

  it('opens nothing for an id that is not a conversation id', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await terminals.open(site, folder, 'site', false, { resumeId: "x' ; rm -rf ~ ; '" })).toBeNull();
    expect(await terminals.open(site, folder, 'site', false, { id: 'abc def', intro: 'hi' })).toBeNull();
    expect(terminals.sessions).toEqual([]);
    expect(logged).toHaveBeenCalledTimes(2);
    expect(String(logged.mock.calls[0][0])).toMatch(/not a conversation id/);
  });
});

describe('prompt files', () => {
  const prompts = () => readdirSync(join(folder, '.quenfold/prompts')).sort();

  it('writes the intro into the kind file named after the id, and removes the older one', async () => {
    writeFileSync(join(native.workspace, 'keep.md'), '');
    const first = await terminals.open(site, folder, 'seed', false, { intro: 'first "plan"', id: '0123abcd-0000-4000-8000-000000000000' });
    await terminals.open(site, folder, 'deploy', false, { intro: 'deploy it' });
    const second = await terminals.open(site, folder, 'seed', false, { intro: 'second plan', restart: true });
    const tag = second!.conversation!.replaceAll('-', '').slice(0, 8);
    expect(first!.run).toContain(`"$(cat '.quenfold/prompts/seed-0123abcd.md')"`);
    expect(second!.run).toContain(`"$(cat '.quenfold/prompts/seed-${tag}.md')"`);
    expect(prompts()).toEqual([`deploy-${terminals.sessions[0].conversation!.slice(0, 8)}.md`, `seed-${tag}.md`].sort());
    expect(readFileSync(join(folder, `.quenfold/prompts/seed-${tag}.md`), 'utf8')).toBe('second plan');
    expect(readFileSync(join(folder, '.quenfold/.gitignore'), 'utf8')).toBe('*\n');
  });

  it('puts the intro inline when the file cannot be written', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const outside = join(native.root, 'elsewhere');
    const opened = await terminals.open(site, outside, 'astro', false, { intro: "it's\tnew" });
    expect(opened!.run).toBe(`claude --session-id ${opened!.conversation} 'it'\\''s new'`);
    expect(existsSync(join(outside, '.quenfold'))).toBe(false);
  });

  it('opens one terminal for two quick opens, and its prompt file exists', async () => {
    const [a, b] = await Promise.all([
      terminals.open(site, folder, 'site', false, { intro: 'note one' }),
      terminals.open(site, folder, 'site', false, { intro: 'note two' }),
    ]);
    expect(b?.id).toBe(a?.id);
    expect(terminals.sessions).toHaveLength(1);
    const file = /'(\.quenfold\/prompts\/[^']+)'/.exec(a!.run)![1];
    expect(readFileSync(join(folder, file), 'utf8')).toBe('note one');
    expect(prompts()).toEqual([file.split('/').pop()]);
  });
});

describe('conversations', () => {
  it('keeps 40 per site folder, newest first, and moves one recorded again to the front', async () => {
    const at = '2026-01-01T00:00:00.000Z';
    const c = (n: number) => ({ id: `0000000${n % 10}-${String(n).padStart(4, '0')}`, kind: 'site' as TerminalKind, owner: site, cwd: folder, at });
    for (let n = 1; n <= 41; n++) await terminals.conversations.record(c(n));
    let ids = storedConversations()[site.path].map((x) => x.id);
    expect(ids).toHaveLength(40);
    expect(ids[0]).toBe(c(41).id);
    expect(ids).not.toContain(c(1).id);
    await terminals.conversations.record(c(20));
    ids = storedConversations()[site.path].map((x) => x.id);
    expect(ids.slice(0, 2)).toEqual([c(20).id, c(41).id]);
    expect(ids).toHaveLength(40);
    await terminals.conversations.forget(site.path, c(41).id);
    expect(storedConversations()[site.path].map((x) => x.id)).not.toContain(c(41).id);
  });

  it('skips stored records whose id could not be typed safely', async () => {
    const good = { id: 'abcdef12-3456-4789-8abc-def012345678', kind: 'deploy', owner: site, cwd: folder, at: 'x' };
    mkdirSync(join(native.appData, 'stores'), { recursive: true });
    writeFileSync(
      join(native.appData, 'stores/conversations.json'),
      JSON.stringify({ bySite: { [site.path]: [{ ...good, id: '$(reboot)' }, good, { ...good, kind: 'nope' }, null] } }),
    );
    const store = await freshStore();
    await store.conversations.load();
    expect(store.conversations.of(site.path)).toEqual([good]);
  });
});

describe('say, draft and register', () => {
  it('holds a draft and a say until the view registers, the draft first', async () => {
    const opened = await terminals.open(site, folder, 'seed', false, { intro: 'x' });
    expect(terminals.say(site.path, 'seed', 'add a product')).toBe(true);
    expect(terminals.draft(site.path, 'seed', 'gh auth login')).toBe(true);
    expect(terminals.say(site.path, 'deploy', 'nobody')).toBe(false);
    expect(terminals.draft('Other', 'seed', 'nobody')).toBe(false);
    const handle = recordingHandle();
    terminals.register(opened!.id, handle);
    terminals.say(site.path, 'seed', 'and another');
    expect(handle.calls).toEqual(['type gh auth login', 'say add a product', 'say and another']);
  });
});

describe('the drawer state', () => {
  it('locks every section but Sync and the held ones, and names the first holder', async () => {
    const script = { path: 'North Shop/a', title: 'A' };
    const holding = () => terminals.holding && [terminals.holding.owner.path, terminals.holding.kind];
    await terminals.open(site, folder, 'dev', false);
    expect([terminals.locked, holding()]).toEqual([[], null]);
    await terminals.open(site, folder, 'deploy', false);
    expect([terminals.locked, holding()]).toEqual([
      ['setup', 'build', 'iterate', 'check'],
      [site.path, 'deploy'],
    ]);
    await terminals.open(script, folder, 'build', false);
    expect([terminals.locked, holding()]).toEqual([
      ['setup', 'iterate', 'check'],
      [site.path, 'deploy'],
    ]);
    terminals.close(terminals.sessions.find((s) => s.kind === 'deploy')!.id);
    expect([terminals.locked, holding()]).toEqual([
      ['setup', 'deploy', 'iterate', 'check'],
      [script.path, 'build'],
    ]);
    terminals.close(terminals.sessions.find((s) => s.kind === 'build')!.id);
    await terminals.open(site, folder, 'audit', false);
    expect(holding()).toEqual([site.path, 'audit']);
  });

  it('finds the dev address and forgets it with its terminal', async () => {
    const dev = await terminals.open(site, folder, 'dev', false);
    terminals.heard(dev!.id, ' ┃ Local    http://local');
    terminals.heard(dev!.id, 'host:4321/\n');
    expect(terminals.devUrl(site.path)).toBe('http://localhost:4321');
    terminals.heard(dev!.id, 'Local http://localhost:4322/\n');
    expect(terminals.devUrl(site.path)).toBe('http://localhost:4322');
    await terminals.open(site, folder, 'dev', false, { restart: true });
    expect(terminals.devUrl(site.path)).toBeNull();
  });

  it('shows, hides, toggles and follows the screen', async () => {
    const other = { path: 'South', title: 'South' };
    const a = await terminals.open(site, folder, 'site', false);
    const b = await terminals.open(other, folder, 'shell', false);
    expect([terminals.focusedPath, terminals.visible]).toEqual(['South', true]);
    terminals.follow('Nobody');
    expect(terminals.visible).toBe(false);
    terminals.follow(site.path);
    expect([terminals.visible, terminals.current?.id]).toEqual([true, a!.id]);
    terminals.toggle();
    expect(terminals.visible).toBe(false);
    terminals.follow('Nobody');
    terminals.follow(site.path);
    expect(terminals.visible).toBe(false);
    terminals.focusOn('Nobody');
    terminals.toggle();
    expect([terminals.focusedPath, terminals.visible]).toEqual(['South', true]);
    terminals.setWaiting(a!.id, 'Do you trust this folder?');
    expect(terminals.waitingIn(site.path, 'site')).toBe('Do you trust this folder?');
    terminals.setWaiting(a!.id, null);
    expect(terminals.waiting).toEqual({});
    terminals.close(a!.id);
    terminals.closeScript(other.path);
    expect([terminals.sessions, terminals.shown, b!.id]).toEqual([[], false, 'South#shell#2']);
  });
});
