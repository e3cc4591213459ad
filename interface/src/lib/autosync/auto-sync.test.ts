import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '$support/fake-bridge';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { listReports } from '$lib/reports/reports';
import type { StorefrontClient } from '$lib/services/storefront';
import type { WebflowClient } from '$lib/services/webflow';
import type { Site } from '$lib/sites/site.svelte';
import { emptyCounts, type SyncReport } from '$lib/reports/sync-report';
import type { runSync } from '$lib/sync/run';
import { SiteSyncModel } from '$lib/sync/model.svelte';
import { CHANGED_SINCE_PUBLISH_TEXT } from '$lib/sync/run-texts';
import { SiteRuns } from '$lib/sync/site-runs';
import { installDomParser, seedSite, startFakes, type Fakes } from '$support/test-site';
import { clearLeftoverTray, startAutoSync, TRAY_ID, TRAY_TOOLTIP, type AutoSyncRegistry } from './auto-sync';
import { AutoSyncRunner, type NotifyMode } from './runner.svelte';

const MINUTE = 60_000;
type Run = typeof runSync;

function report(outcome: SyncReport['outcome'], errors: string[] = [], products = 0): SyncReport {
  const totals = { vendor: emptyCounts(), collection: emptyCounts(), product: { ...emptyCounts(), updated: products } };
  return { outcome, totals, errors: errors.map((message) => ({ message })) } as unknown as SyncReport;
}

const fakeStorefront = () => ({}) as StorefrontClient;
const site = (name: string, extra: Partial<Site> = {}) =>
  ({
    id: name,
    name,
    platform: 'webflow',
    autoSync: true,
    status: 'ready',
    storefrontToken: 't',
    domain: 'shop.myshopify.com',
    wfSite: { name } as unknown as WebflowClient,
    ...extra,
  }) as Site;

function registry(sites: Site[], mode: NotifyMode = 'all'): AutoSyncRegistry {
  return {
    sites,
    get autoSyncSites() {
      return sites.filter((s) => s.platform === 'webflow' && s.autoSync && s.status === 'ready');
    },
    notificationMode: mode,
  };
}

/** The shell's tray, window, Dock and notification plug-ins, recording what was asked of them. */
function shell(options: { permitted?: boolean; leftover?: boolean; noTray?: boolean } = {}) {
  const state = { trays: new Map<string, number>(), visible: true, focused: false, dock: true, notes: [] as { title: string; body?: string }[] };
  let rid = 100;
  let click: ((e: unknown) => void) | null = null;
  if (options.leftover) state.trays.set(TRAY_ID, rid++);
  const bridge: FakeBridge = installFakeBridge({
    'plugin:image|from_bytes': () => rid++,
    'plugin:tray|new': (args, call) => {
      if (options.noTray)
        throw 'no system tray is available (no StatusNotifierWatcher answers): GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown';
      const id = (args.options as { id: string }).id;
      state.trays.set(id, rid);
      const channel = call.channel<unknown>('handler');
      click = (e) => channel.send(e);
      return [rid++, id];
    },
    'plugin:tray|get_by_id': (args) => state.trays.get(String(args.id)) ?? null,
    'plugin:tray|remove_by_id': (args) => state.trays.delete(String(args.id)),
    'plugin:resources|close': (args) => {
      for (const [id, r] of state.trays) if (r === args.rid) state.trays.delete(id);
      return null;
    },
    'plugin:window|hide': () => ((state.visible = false), null),
    'plugin:window|show': () => ((state.visible = true), null),
    'plugin:window|set_focus': () => ((state.focused = true), null),
    'plugin:app|set_dock_visibility': (args) => ((state.dock = Boolean(args.visible)), null),
    'plugin:notification|is_permission_granted': () => options.permitted ?? true,
    'plugin:notification|request_permission': () => 'denied',
    'plugin:notification|notify': (args) => (state.notes.push(args.options as { title: string; body?: string }), null),
  });
  const press = (button = 'Left', buttonState = 'Up') => click?.({ type: 'Click', id: TRAY_ID, position: { x: 0, y: 0 }, button, buttonState });
  return { bridge, state, press };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('auto-sync with fake timers', () => {
  let s: ReturnType<typeof shell>;
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', async () => new Response(new Uint8Array([137, 80, 78, 71])));
    vi.spyOn(console, 'info').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    s?.bridge.uninstall();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('starts the runners 30 s apart, hides the window and Dock, shows the tray and the start notice', async () => {
    s = shell();
    const starts: { name: string; at: number; options: unknown }[] = [];
    const t0 = Date.now();
    const run: Run = async (client, _sf, options) => {
      starts.push({ name: (client as unknown as { name: string }).name, at: Date.now() - t0, options });
      return report('success');
    };
    const reg = registry([site('A'), site('Off', { autoSync: false }), site('B'), site('Setup', { status: 'setup' }), site('C')]);
    const auto = (await startAutoSync(reg, { run, storefrontFor: fakeStorefront }))!;
    expect(auto.runners.map((r) => r.name)).toEqual(['A', 'B', 'C']);
    await flush();
    expect(s.state).toMatchObject({ visible: false, dock: false });
    expect(s.state.trays.has(TRAY_ID)).toBe(true);
    const trayCall = s.bridge.calls.find((c) => c.cmd === 'plugin:tray|new')!;
    expect(trayCall.args.options).toMatchObject({ id: TRAY_ID, tooltip: TRAY_TOOLTIP });
    expect(s.state.notes[0]).toEqual({ title: 'Auto-sync is on', body: 'Syncing every 5 minutes: A, B, C. Click the tray icon to stop.' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(starts.map((x) => [x.name, x.at])).toEqual([
      ['A', 0],
      ['B', 30_000],
      ['C', 60_000],
    ]);
    expect(starts[0].options).toMatchObject({ mode: 'incremental', trigger: 'auto', siteName: 'A' });
    await auto.stop();
  });

  it('without a tray host keeps the window open, runs the turns, and stops from the window', async () => {
    s = shell({ noTray: true });
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const starts: string[] = [];
    const run: Run = async (client) => {
      starts.push((client as unknown as { name: string }).name);
      return report('success');
    };
    const reg = registry([site('A')]);
    const auto = (await startAutoSync(reg, { run, storefrontFor: fakeStorefront }))!;
    expect(auto).toMatchObject({ trayless: true, siteIds: ['A'] });
    await flush();
    expect(s.state).toMatchObject({ visible: true, dock: true });
    expect(s.bridge.calls.map((c) => c.cmd)).not.toContain('plugin:window|hide');
    expect(s.state.notes[0]).toEqual({ title: 'Auto-sync is on', body: 'Syncing every 5 minutes: A. Open Quenfold Studio to stop.' });
    await vi.advanceTimersByTimeAsync(5 * MINUTE);
    expect(starts).toEqual(['A', 'A']);
    let stopped = false;
    void auto.stopped.then(() => (stopped = true));
    await auto.stop();
    expect(stopped).toBe(true);
    await vi.advanceTimersByTimeAsync(10 * MINUTE);
    expect(starts).toEqual(['A', 'A']);
  });

  it('with no site for auto-sync does nothing', async () => {
    s = shell();
    expect(
      await startAutoSync(registry([site('Off', { autoSync: false }), site('No client', { wfSite: null })]), { storefrontFor: fakeStorefront }),
    ).toBeNull();
    expect(s.bridge.calls).toEqual([]);
  });

  it('runs the next turn five minutes after a turn ended, also after a throw', async () => {
    s = shell();
    const ends: number[] = [];
    const starts: number[] = [];
    let n = 0;
    const t0 = Date.now();
    const run: Run = async () => {
      starts.push(Date.now() - t0);
      n++;
      await new Promise((r) => setTimeout(r, 2 * MINUTE)); // a two-minute run
      ends.push(Date.now() - t0);
      if (n === 2) throw new Error('boom');
      return report('success');
    };
    const runner = new AutoSyncRunner('t', 'shop', {} as WebflowClient, 'A', 'off', 5, { run, storefrontFor: fakeStorefront });
    void runner.enableAutoSyncGlobal(0, 5, 'off');
    await vi.advanceTimersByTimeAsync(3 * 7 * MINUTE);
    expect(starts.slice(0, 3)).toEqual([0, 7 * MINUTE, 14 * MINUTE]);
    expect(ends.slice(0, 2)).toEqual([2 * MINUTE, 9 * MINUTE]);
    runner.disableAutoSyncGlobal();
    expect(s.state.notes).toEqual([]);
  });

  const turns: { mode: NotifyMode; outcome: SyncReport | Error; notes: string[] }[] = [
    { mode: 'all', outcome: report('success', [], 3), notes: ['Checking data...', '3 products, 0 collections, 0 vendors updated.\nNext check at '] },
    {
      mode: 'all',
      outcome: report('completed_with_errors', ['Bad price', 'x']),
      notes: ['Checking data...', 'Finished with 2 errors: Bad price\nNext check at '],
    },
    { mode: 'failures', outcome: report('success', [], 3), notes: [] },
    { mode: 'failures', outcome: report('failed', ['No token']), notes: ['Finished with 1 error: No token\nNext check at '] },
    { mode: 'failures', outcome: new Error('network down'), notes: ['Auto sync failed: network down'] },
    { mode: 'all', outcome: new Error(''), notes: ['Checking data...', 'Auto sync failed: unknown error'] },
    { mode: 'off', outcome: new Error('network down'), notes: [] },
    { mode: 'off', outcome: report('failed', ['No token']), notes: [] },
  ];
  it.each(turns)('mode $mode notifies $notes', async ({ mode, outcome, notes }) => {
    s = shell();
    const run: Run = async () => {
      if (outcome instanceof Error) throw outcome;
      return outcome;
    };
    const runner = new AutoSyncRunner('t', 'shop', {} as WebflowClient, 'Shop A', mode, 5, { run, storefrontFor: fakeStorefront });
    const done = runner.enableAutoSyncGlobal(0, 5, mode);
    await flush();
    await done;
    await flush();
    const next = new Date(Date.now() + 5 * MINUTE).toLocaleTimeString();
    expect(s.state.notes.map((x) => x.title)).toEqual(notes.map(() => 'AutoSync Shop A'));
    expect(s.state.notes.map((x) => x.body)).toEqual(notes.map((b) => (b.endsWith('at ') ? b + next : b)));
    runner.disableAutoSyncGlobal();
  });

  it('the start notice is sent in mode "off" too, and not without permission', async () => {
    s = shell();
    const run: Run = async () => report('success');
    const auto = (await startAutoSync(registry([site('A')], 'off'), { run, storefrontFor: fakeStorefront }))!;
    expect(s.state.notes.map((n) => n.title)).toEqual(['Auto-sync is on']);
    await auto.stop();
    s.bridge.uninstall();
    s = shell({ permitted: false });
    const quiet = (await startAutoSync(registry([site('A')], 'off'), { run, storefrontFor: fakeStorefront }))!;
    expect(s.state.notes).toEqual([]);
    await quiet.stop();
  });

  it.each(['tray', 'app-reopen'])('a %s stops everything once and brings the window back', async (how) => {
    s = shell();
    const starts: string[] = [];
    const run: Run = async (client) => {
      starts.push((client as unknown as { name: string }).name);
      return report('success');
    };
    const reg = registry([site('A'), site('B'), site('C')], 'off');
    const auto = (await startAutoSync(reg, { run, storefrontFor: fakeStorefront }))!;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(s.bridge.listeners('app-reopen')).toBe(1);
    if (how === 'tray') {
      s.press('Right', 'Up');
      s.press('Left', 'Down');
      await flush();
      expect(s.state.visible).toBe(false);
      s.press();
      s.press();
    } else {
      s.bridge.emit('app-reopen', null);
      s.bridge.emit('app-reopen', null);
    }
    await flush();
    expect(s.state).toMatchObject({ visible: true, focused: true, dock: true });
    expect(s.state.trays.has(TRAY_ID)).toBe(false);
    expect(s.bridge.listeners('app-reopen')).toBe(0);
    await auto.started;
    await vi.advanceTimersByTimeAsync(30 * MINUTE);
    // Only A had started; B and C were still waiting for their turn and never run.
    expect(starts).toEqual(['A']);
    expect(auto.runners.every((r) => !r.enabled)).toBe(true);
    expect(s.bridge.calls.filter((c) => c.cmd === 'plugin:window|show')).toHaveLength(1);
  });

  it('a run in progress when stopped finishes, and no run follows', async () => {
    s = shell();
    let runs = 0;
    const run: Run = async () => {
      runs++;
      await new Promise((r) => setTimeout(r, MINUTE));
      return report('success');
    };
    const auto = (await startAutoSync(registry([site('A')], 'all'), { run, storefrontFor: fakeStorefront }))!;
    await flush();
    await auto.stop();
    await vi.advanceTimersByTimeAsync(MINUTE);
    expect(s.state.notes.at(-1)?.body).toMatch(/^0 products, 0 collections, 0 vendors updated\.\nNext check at /);
    await vi.advanceTimersByTimeAsync(30 * MINUTE);
    expect(runs).toBe(1);
  });

  it('clears a tray icon left by an earlier run and shows the window and Dock', async () => {
    s = shell({ leftover: true });
    s.state.visible = false;
    s.state.dock = false;
    await clearLeftoverTray();
    expect(s.state).toMatchObject({ visible: true, dock: true });
    expect(s.state.trays.size).toBe(0);
    s.bridge.calls.length = 0;
    await clearLeftoverTray();
    expect(s.bridge.calls.map((c) => c.cmd)).toEqual(['plugin:tray|get_by_id']);
  });
});

describe('a runner against the Webflow and Storefront fakes', () => {
  let fakes: Fakes;
  let native: FakeNative;
  beforeAll(async () => {
    await installDomParser();
    fakes = await startFakes();
  });
  afterAll(() => fakes.close());
  beforeEach(() => {
    native = installFakeNative({ 'plugin:notification|notify': (args, call) => (notes.push(args.options as never), void call, null) });
  });
  afterEach(() => native.cleanup());
  const notes: { title: string; body: string }[] = [];

  it('runs an incremental sync of the site and records it as an auto run', async () => {
    const t = seedSite(fakes);
    const runner = new AutoSyncRunner('t', 'shop', t.webflow(), 'Test site', 'all', 5, { storefrontFor: () => t.shopify() });
    await runner.enableAutoSyncGlobal(0, 5, 'all');
    runner.disableAutoSyncGlobal();
    const [saved] = await listReports(t.site.id);
    expect(saved).toMatchObject({ trigger: 'auto', outcome: 'success' });
    expect(Object.keys(t.live('product')).length).toBeGreaterThan(0);
    expect(notes.map((n) => n.body.split('\n')[0])).toEqual([
      'Checking data...',
      expect.stringMatching(/^\d+ products, \d+ collections, \d+ vendors updated\.$/),
    ]);
  });

  it('tells once that the site needs publishing when Webflow refuses its unpublished field change', async () => {
    notes.length = 0;
    const t = seedSite(fakes);
    fakes.webflow.setFieldSettings(t.cols.vendor.id, 'Name', { maxLength: 200 });
    const runner = new AutoSyncRunner('t', 'shop', t.webflow(), 'Test site', 'failures', 5, { storefrontFor: () => t.shopify() });
    await runner.enableAutoSyncGlobal(0, 5, 'failures');
    runner.disableAutoSyncGlobal();
    expect(notes.map((n) => n.body.split('\n')[0])).toEqual([`Finished with 1 error: ${CHANGED_SINCE_PUBLISH_TEXT}`]);
  });

  it('a Sync now 0 ms after auto-sync was stopped waits for the automatic run: no slug conflict, nothing doubled', async () => {
    const t = seedSite(fakes);
    const runs = new SiteRuns();
    const m = new SiteSyncModel({ runs, storefrontFor: () => t.shopify(), notices: { success: () => 0, warning: () => 0, error: () => 0 } });
    m.setStorefront('t', 'shop');
    await m.init(t.webflow());
    const runner = new AutoSyncRunner('t', 'shop', t.webflow(), 'Test site', 'off', 5, { storefrontFor: () => t.shopify(), runs });
    const turn = runner.enableAutoSyncGlobal(0, 5, 'off');
    await vi.waitFor(() => expect(fakes.webflow.count('POST /v2/collections/:collection/items/live')).toBeGreaterThan(0));
    runner.disableAutoSyncGlobal();
    const manual = m.sync('full');
    expect([m.syncing, m.finishingAuto]).toEqual([true, true]);
    const report = (await manual)!;
    await turn;
    expect(m.finishingAuto).toBe(false);
    const [auto] = (await listReports(t.site.id)).filter((r) => r.trigger === 'auto');
    // The manual run began once the automatic one had ended.
    expect(Date.parse(report.startedAt)).toBeGreaterThanOrEqual(Date.parse(auto.startedAt) + auto.durationMs);
    expect(report.errors).toEqual([]);
    expect([t.itemCount('vendor'), t.itemCount('collection'), t.itemCount('product')]).toEqual([2, 2, 6]);
    expect(Object.keys(t.live('product'))).toHaveLength(12);
  });
});

describe('a tray click while auto-sync is still starting', () => {
  it('leaves no listener and starts no runner', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('fetch', async () => new Response(new Uint8Array([137, 80, 78, 71])));
    const s = shell();
    let runs = 0;
    const run: Run = async () => (runs++, report('success'));
    // Listening begins only when the test lets it.
    const bridge = (globalThis as { __quenfold?: { listen: (...a: unknown[]) => Promise<unknown> } }).__quenfold!;
    const listen = bridge.listen.bind(bridge);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.listen = async (...a: unknown[]) => {
      await gate;
      return listen(...a);
    };
    const starting = startAutoSync(registry([site('A')], 'off'), { run, storefrontFor: fakeStorefront });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state.trays.has(TRAY_ID)).toBe(true);
    s.press();
    await vi.advanceTimersByTimeAsync(0);
    release();
    await starting;
    await vi.advanceTimersByTimeAsync(30 * MINUTE);
    expect(runs).toBe(0);
    expect(s.bridge.listeners('app-reopen')).toBe(0);
    expect(s.state).toMatchObject({ visible: true, dock: true });
    s.bridge.uninstall();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });
});
