// The site-list line and the selection rules, on sites made in memory.
import { describe, expect, it, vi } from 'vitest';
import { memoryStore } from '$support/test-support';
import { AppState } from './app-state.svelte';
import { Site, type SiteStatus } from './site.svelte';
import type { SiteSection } from '$lib/shell/section-switch';
import { chooseSite, siteLine, type SiteLineInput } from './site-line';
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
    ['syncing here wins over a problem', { status: 'problem' }, true, 'on', 'Syncing…'],
    ['failed', { last: { outcome: 'failed', startedAt: minutesAgo(3) } }, false, 'bad', 'Last sync failed'],
    ['failed, auto', { autoSync: true, last: { outcome: 'failed', startedAt: minutesAgo(3) } }, false, 'bad', 'Auto · Last sync failed'],
    ['with errors', { last: { outcome: 'completed_with_errors', startedAt: minutesAgo(3) } }, false, 'bad', 'Synced with errors'],
    [
      'with errors, auto',
      { autoSync: true, last: { outcome: 'completed_with_errors', startedAt: minutesAgo(3) } },
      false,
      'bad',
      'Auto · Synced with errors',
    ],
    ['synced', { last: { outcome: 'success', startedAt: minutesAgo(3) } }, false, 'neutral', 'Synced 3 min ago'],
    ['synced, auto', { autoSync: true, last: { outcome: 'success', startedAt: minutesAgo(3) } }, false, 'on', 'Auto · Synced 3 min ago'],
    [
      'synced yesterday, auto',
      { autoSync: true, last: { outcome: 'success', startedAt: minutesAgo(26 * 60) } },
      false,
      'on',
      'Auto · Synced yesterday',
    ],
    ['auto-sync says nothing before the site is ready', { status: 'setup', autoSync: true }, false, 'setup', 'Choose collections'],
  ])('%s', (_name, change, syncing, square, text) => {
    expect(siteLine({ ...base, ...change }, syncing, now)).toEqual({ square, text });
  });
});

function stateWith(sites: [string, number, SiteStatus][], stored: Record<string, unknown> = {}, running = false, point = async (_site: Site) => {}) {
  const studio = memoryStore(stored);
  const state = new AppState({
    account: {} as never,
    tokens: {} as SiteTokens,
    tokenCache: { clear: async () => {} },
    studio,
    lastRun: async () => null,
    sync: { running, point, retryInit: async () => {} },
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
    const { state, studio } = stateWith(
      [
        ['wfready', 0, 'ready'],
        ['wfsetup', 0, 'setup'],
        ['astro1', 1, 'code'],
      ],
      stored,
    );
    await state.select(id);
    expect([state.selected?.id, state.section, state.view, studio.data.lastSite]).toEqual([id, section, 'overview', id]);
  });

  it.each<[string, string | null, string]>([
    ['opens Setup once its check finds it in set-up', null, 'setup'],
    ['keeps the section the merchant moved to while the check ran', 'iterate', 'iterate'],
  ])('a Webflow site chosen while its check runs %s', async (_name, movedTo, section) => {
    const { state } = stateWith([['wfnew', 0, 'checking']], { 'section:wfnew': 'check' });
    let answerScopes = (_has: boolean) => {};
    const scopes = new Promise<boolean>((resolve) => (answerScopes = resolve));
    state.sites[0].wfSite = { hasCmsScopes: () => scopes, hasCompleteSettings: async () => false } as never;
    const chosen = state.select('wfnew');
    await vi.waitFor(() => expect(state.section).toBe('check'));
    if (movedTo) state.section = movedTo as SiteSection;
    answerScopes(true);
    await chosen;
    expect([state.sites[0].status, state.section]).toEqual(['setup', section]);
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
    const { state } = stateWith(
      [
        ['wfready', 0, 'ready'],
        ['astro1', 1, 'code'],
      ],
      {},
      true,
    );
    await state.select('astro1');
    expect(state.selected).toBeNull();
    expect(state.canSwitch).toBe(false);
  });

  it("tells when the selected site's connection check and the sync model's binding have ended", async () => {
    let answer!: (cms: boolean) => void;
    const bound: string[] = [];
    const { state } = stateWith([['wf1', 0, 'ready']], {}, false, async (site) => void bound.push(site.id));
    state.sites[0].wfSite = { hasCmsScopes: () => new Promise<boolean>((r) => (answer = r)), hasCompleteSettings: async () => true } as never;
    const selecting = state.select('wf1');
    let ended = false;
    void state.connected().then(() => (ended = true));
    await vi.waitFor(() => expect(answer).toBeTypeOf('function'));
    expect([state.selected?.status, ended]).toEqual(['checking', false]);
    answer(true);
    await state.connected();
    expect([state.selected?.status, bound]).toEqual(['ready', ['wf1']]);
    await selecting;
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

// What the terminals store locks while a terminal holds a section: every section but Sync and the held one.
const lockedBy = (held: SiteSection): SiteSection[] => (['setup', 'build', 'iterate', 'check', 'deploy'] as const).filter((s) => s !== held);

describe('choosing a site', () => {
  it.each<[string, Record<string, unknown>, SiteSection[], string, SiteSection]>([
    ['a Webflow site on Setup lands on Sync behind a build terminal', {}, lockedBy('build'), 'wfsetup', 'sync'],
    ['a Webflow site on Iterate lands on Sync behind a build terminal', { 'section:wfready': 'iterate' }, lockedBy('build'), 'wfready', 'sync'],
    ['a Webflow site keeps Build, which the build terminal holds', { 'section:wfready': 'build' }, lockedBy('build'), 'wfready', 'build'],
    ['an Astro site on Iterate lands on Build behind a build terminal', { 'section:astro1': 'iterate' }, lockedBy('build'), 'astro1', 'build'],
    ['an Astro site on Iterate lands on Check behind an audit terminal', { 'section:astro1': 'iterate' }, lockedBy('check'), 'astro1', 'check'],
    ['an Astro site on Build lands on Deploy behind a deploy terminal', {}, lockedBy('deploy'), 'astro1', 'deploy'],
    [
      'an Astro site with every section locked lands on Build',
      { 'section:astro1': 'check' },
      ['build', 'iterate', 'check', 'deploy'],
      'astro1',
      'build',
    ],
    ['without terminals the remembered section stands', { 'section:astro1': 'iterate' }, [], 'astro1', 'iterate'],
  ])('%s', async (_name, stored, locked, id, section) => {
    const { state } = stateWith(
      [
        ['wfready', 0, 'ready'],
        ['wfsetup', 0, 'setup'],
        ['astro1', 1, 'code'],
      ],
      stored,
    );
    await chooseSite(state, id, () => locked);
    expect([state.selected?.id, state.section]).toEqual([id, section]);
  });

  it('changes nothing while a sync runs', async () => {
    const { state } = stateWith(
      [
        ['wfready', 0, 'ready'],
        ['astro1', 1, 'code'],
      ],
      {},
      true,
    );
    state.selectedId = 'wfready';
    state.section = 'iterate';
    await chooseSite(state, 'astro1', () => lockedBy('build'));
    expect([state.selected?.id, state.section]).toEqual(['wfready', 'iterate']);
  });

  it('leaves the section of a site chosen after it alone', async () => {
    const { state } = stateWith(
      [
        ['wfready', 0, 'ready'],
        ['astro1', 1, 'code'],
      ],
      { 'section:astro1': 'iterate' },
    );
    const first = chooseSite(state, 'wfready', () => lockedBy('build'));
    await state.select('astro1');
    await first;
    expect([state.selected?.id, state.section]).toEqual(['astro1', 'iterate']);
  });
});
