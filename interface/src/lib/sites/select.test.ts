// The site-list line and the selection rules, on sites made in memory.
import { describe, expect, it } from 'vitest';
import { memoryStore } from '$lib/services/test-support';
import { AppState } from './app-state.svelte';
import { Site, type SiteStatus } from './site.svelte';
import { siteLine, type SiteLineInput } from './site-line';
import type { SiteTokens } from './site-tokens';

const now = Date.parse('2025-03-01T12:00:00Z');
const minutesAgo = (m: number) => new Date(now - m * 60_000).toISOString();
const base: SiteLineInput = { platform: 'webflow', status: 'ready', problemTag: 'Webflow', autoSync: false, last: null };

describe('site line', () => {
  it.each<[string, Partial<SiteLineInput>, boolean, string, string]>([
    ['syncing here', { status: 'setup' }, true, 'on', 'Syncing…'],
    ['unsupported', { platform: 'unsupported', status: 'problem' }, false, 'neutral', 'Update Studio'],
    ['checking', { status: 'checking' }, false, 'neutral', 'Checking Webflow…'],
    ['setup', { status: 'setup' }, false, 'setup', 'Choose collections'],
    ['code', { platform: 'astro', status: 'code' }, false, 'neutral', 'Ready'],
    ['no shopify', { status: 'no-shopify' }, false, 'bad', 'No Shopify store'],
    ['no token', { status: 'no-token' }, false, 'bad', 'Reconnect Webflow'],
    ['service problem', { status: 'problem', problemTag: 'Quenfold' }, false, 'bad', 'Token unavailable'],
    ['webflow problem', { status: 'problem' }, false, 'bad', "Can't reach Webflow"],
    ['never synced', {}, false, 'neutral', 'Never synced'],
    ['never synced, auto', { autoSync: true }, false, 'on', 'Auto · Never synced'],
    ['failed', { last: { outcome: 'failed', startedAt: minutesAgo(3) } }, false, 'bad', 'Last sync failed'],
    ['with errors, auto', { autoSync: true, last: { outcome: 'completed_with_errors', startedAt: minutesAgo(3) } }, false, 'bad', 'Auto · Synced with errors'],
    ['synced', { last: { outcome: 'success', startedAt: minutesAgo(3) } }, false, 'neutral', 'Synced 3 min ago'],
    ['synced, auto', { autoSync: true, last: { outcome: 'success', startedAt: minutesAgo(3) } }, false, 'on', 'Auto · Synced 3 min ago'],
  ])('%s', (_name, change, syncing, square, text) => {
    expect(siteLine({ ...base, ...change }, syncing, now)).toEqual({ square, text });
  });
});

function stateWith(sites: [string, number, SiteStatus][], stored: Record<string, unknown> = {}, running = false) {
  const studio = memoryStore(stored);
  const state = new AppState({
    account: {} as never,
    tokens: {} as SiteTokens,
    tokenCache: { clear: async () => {} },
    studio,
    lastRun: async () => null,
    sync: { running, point: async () => {}, retryInit: async () => {} },
  });
  state.sites = sites.map(([id, platform, status]) => {
    const site = new Site({ project_id: id, name: id, platform, shopify_domain: 's', shopify_token: 't' });
    site.status = status;
    return site;
  });
  return { state, studio };
}

describe('select', () => {
  it.each<[string, Record<string, unknown>, string, string]>([
    ['an Astro site opens Build', {}, 'astro1', 'build'],
    ['an Astro site keeps its own stored section', { 'section:astro1': 'deploy' }, 'astro1', 'deploy'],
    ['a stored Sync is ignored for an Astro site', { 'section:astro1': 'sync' }, 'astro1', 'build'],
    ['a Webflow site in setup opens Setup whatever is stored', { 'section:wfsetup': 'check' }, 'wfsetup', 'setup'],
    ['a ready Webflow site takes its stored section', { 'section:wfready': 'iterate' }, 'wfready', 'iterate'],
  ])('%s', async (_name, stored, id, section) => {
    const { state, studio } = stateWith([['wfready', 0, 'ready'], ['wfsetup', 0, 'setup'], ['astro1', 1, 'code']], stored);
    await state.select(id);
    expect([state.selected?.id, state.section, state.view, studio.data.lastSite]).toEqual([id, section, 'overview', id]);
  });

  it('selects the first site when the last one is gone, and writing "deploy" on a Webflow site gives "setup"', async () => {
    const { state, studio } = stateWith([], { lastSite: 'gone' });
    const fields = (id: string, platform: string) =>
      Object.entries({ project_id: id, name: id, platform, shopify_domain: 's' }).map(([key, value]) => ({ key, value }));
    state.options.account = {
      accessToken: async () => 'customer',
      customer: async () => null,
      logout: async () => {},
      queryCustomerWithCustomerAccountAPI: async () => ({ customer: { sites: { value: '["a","b"]' } } }) as never,
      query: async () => ({ site_0: { fields: fields('astro1', '1') }, site_1: { fields: fields('wf1', '0') } }) as never,
    };
    state.options.tokens.prefetchSiteTokens = async () => ({});
    await state.load();
    expect([state.loadError, state.selected?.id, state.section]).toEqual(['', 'astro1', 'build']);
    await state.select('wf1');
    state.section = 'deploy';
    expect([state.section, studio.data['section:wf1']]).toEqual(['setup', 'setup']);
  });

  it('refuses another site while a sync runs', async () => {
    const { state } = stateWith([['wfready', 0, 'ready'], ['astro1', 1, 'code']], {}, true);
    await state.select('astro1');
    expect(state.selected).toBeNull();
    expect(state.canSwitch).toBe(false);
  });

  it('reads the notification setting with its defaults', async () => {
    const { state } = stateWith([]);
    await state.ready;
    expect([state.notify, state.failuresOnly, state.notificationMode]).toEqual([true, false, 'all']);
    const off = stateWith([], { notify: { on: false, failuresOnly: true } }).state;
    await off.ready;
    expect(off.notificationMode).toBe('off');
  });
});
