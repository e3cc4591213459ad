import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { readyStatus } from '$support/claude-status';
import { startFake, testTransport, type RawFiles } from '$support/test-support';
import type { ClaudeStatus } from '$lib/native/agent';
import type { NoticeOptions } from '$lib/shell/notices';

type Module = typeof import('./claude-code.svelte');

let raw: { fake: RawFiles; base: string };
let native: FakeNative;
let status: ClaudeStatus | string;
let statusCalls: number;
const MANIFEST = 'quenfold/claude-plugins/main/.claude-plugin/plugin.json';

beforeAll(async () => {
  raw = await startFake('raw/server.js', 'RawFilesFake');
});
afterAll(() => raw.fake.close());
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-06-01T10:00:00Z'));
  status = readyStatus({ skills: { installed: true, version: '2.1.0', enabled: true } });
  statusCalls = 0;
  native = installFakeNative({
    claude_status: () => {
      statusCalls++;
      if (typeof status === 'string') throw status;
      return status;
    },
  });
});
afterEach(async () => {
  vi.useRealTimers();
  raw.fake.reset();
  raw.fake.faults = [];
  await native.cleanup();
});

/** A fresh page: its own module instances, over the same files. */
async function startPage(limitMs = 8000) {
  vi.resetModules();
  const { ClaudeCode }: Module = await import('./claude-code.svelte');
  const { readSkillsManifest } = await import('./skills');
  const shown: { kind: string; title: string; options?: NoticeOptions }[] = [];
  const record = (kind: string) => (title: string, options?: NoticeOptions) => (shown.push({ kind, title, options }), 0);
  let focus = () => {};
  const store = new ClaudeCode({
    manifest: () => readSkillsManifest({ transport: testTransport(), rawFiles: raw.base, limitMs }),
    notices: Object.assign(record('plain'), {
      success: record('success'),
      info: record('info'),
      warning: record('warning'),
      error: record('error'),
      dismiss: () => {},
    }),
    onFocus: (listener) => ((focus = listener), () => (focus = () => {})),
  });
  // Joins the check that runs, if any.
  const settled = () => store.check();
  return { store, shown, focus: () => focus(), settled };
}

// Each test loads the store's modules afresh, which takes a while on a busy machine.
describe('the claudeCode store', () => {
  it('checks at start; a focus within a minute starts none, a later one does', async () => {
    const { store, focus, settled } = await startPage();
    const stop = store.start();
    expect(store.checking).toBe(true);
    await settled();
    expect(statusCalls).toBe(1);
    expect(store.readiness?.canRun).toBe(true);
    expect(store.newestSkills).toBe('2.1.0');
    vi.advanceTimersByTime(59_000);
    focus();
    expect(statusCalls).toBe(1);
    vi.advanceTimersByTime(2_000);
    focus();
    await settled();
    expect(statusCalls).toBe(2);
    stop();
  });

  it('a failed call keeps the last status and tells why', async () => {
    const { store } = await startPage();
    await store.check();
    const before = store.status;
    status = 'the status job failed';
    await store.check();
    expect(store.status).toEqual(before);
    expect(store.error).toBe('the status job failed');
    status = readyStatus();
    await store.check();
    expect(store.error).toBeNull();
  });

  it.each([
    ['a 404', () => raw.fake.remove(MANIFEST)],
    ['a hung manifest', () => raw.fake.addFault({ match: 'plugin.json', hang: true })],
    ['a manifest without a version', () => raw.fake.put(MANIFEST, '{"name":"quenfold"}')],
    ['a manifest that is not JSON', () => raw.fake.put(MANIFEST, '<html>')],
  ])('%s gives no update', async (_, fault) => {
    fault();
    status = readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } });
    const { store, shown } = await startPage(300);
    await store.check();
    expect(store.newestSkills).toBeNull();
    expect(store.readiness?.skillsUpdate).toBeNull();
    expect(store.readiness?.steps[3]).toMatchObject({ state: 'ok', detail: 'Version 2.0.3' });
    expect(shown).toEqual([]);
  });

  it('a later manifest that fails keeps the version known', async () => {
    const { store } = await startPage(300);
    await store.check();
    raw.fake.remove(MANIFEST);
    await store.check();
    expect(store.newestSkills).toBe('2.1.0');
  });

  it('records the first version silently, then announces each newer one once across restarts', async () => {
    status = readyStatus({ skills: { installed: true, version: '2.0.3', enabled: true } });
    raw.fake.put(MANIFEST, '{"version":"2.0.3"}');
    const first = await startPage();
    await first.store.check();
    expect(first.shown).toEqual([]);

    raw.fake.put(MANIFEST, '{"version":"2.1.0"}');
    const second = await startPage();
    await second.store.check();
    await second.store.check();
    expect(second.shown).toEqual([
      {
        kind: 'info',
        title: 'Quenfold skills 2.1.0 are out',
        options: expect.objectContaining({ description: 'Your Claude Code has 2.0.3: Update is on the Claude Code page.', duration: 12_000 }),
      },
    ]);
    second.shown[0].options!.action!.onClick();
    expect(second.store.open).toBe(true);

    const third = await startPage();
    await third.store.check();
    expect(third.shown).toEqual([]);

    status = readyStatus({ skills: { installed: true, version: '2.1.0', enabled: true } });
    const fourth = await startPage();
    await fourth.store.check();
    expect(fourth.shown).toEqual([
      { kind: 'success', title: 'Quenfold skills updated to 2.1.0', options: { description: 'The Claude sessions opened from now on use it.' } },
    ]);
  });

  it('opening the page without a status checks; closing forgets the command', async () => {
    const { store, settled } = await startPage();
    store.openWith('claude auth login');
    expect(store).toMatchObject({ open: true, terminal: true, command: 'claude auth login', checking: true });
    await settled();
    store.open = false;
    expect(store).toMatchObject({ open: false, terminal: false, command: null });
    store.open = true;
    expect(store.checking).toBe(false);
    expect(statusCalls).toBe(1);
  });

  it('a command goes into the open terminal once its view registered; closing the terminal checks again', async () => {
    const { store, settled } = await startPage();
    await store.check();
    store.open = true;
    store.run('claude auth login');
    expect(store).toMatchObject({ terminal: true, command: 'claude auth login' });
    const sent: string[] = [];
    store.register({ send: (t) => sent.push(t), say: () => {}, type: () => {} });
    store.run('claude update');
    expect(sent).toEqual(['claude update']);
    expect(store.command).toBe('claude auth login');
    store.closeTerminal();
    expect(store).toMatchObject({ terminal: false, command: null, checking: true });
    await settled();
    expect(statusCalls).toBe(2);
  });

  it('the gate of the agent jobs shows its notice and the page', async () => {
    status = readyStatus({ loggedIn: false });
    const { store, shown } = await startPage();
    await store.check();
    expect(store.requireCanRun()).toBe(false);
    expect(store.open).toBe(true);
    expect(shown).toEqual([
      { kind: 'plain', title: 'Claude Code needs setting up first', options: { description: 'Finish the steps here, then come back to this site.' } },
    ]);
  });
});
