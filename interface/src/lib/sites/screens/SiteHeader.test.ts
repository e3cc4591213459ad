// @vitest-environment jsdom
// The site header's tabs under open terminals, and its sync buttons.
import { cleanup, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SiteSection } from '$lib/shell/section-switch';
import type { SiteView } from '../app-state.svelte';
import SiteHeader from './SiteHeader.svelte';
import { Site, type SiteStatus } from '../site.svelte';

beforeEach(() => {
  // No layout here: the header's fitting is tried in the page tests.
  globalThis.ResizeObserver ??= class {
    observe() {}
    disconnect() {}
    unobserve() {}
  } as unknown as typeof ResizeObserver;
});
afterEach(() => cleanup());

function header(
  platform: number,
  status: SiteStatus,
  props: { section?: SiteSection; view?: SiteView; locked?: SiteSection[]; syncing?: boolean; finishingAuto?: boolean } = {},
) {
  const site = new Site({ project_id: 'site1', name: 'Linen & Co', platform, shopify_domain: 's', shopify_token: 't' });
  site.status = status;
  const calls = { onswitch: vi.fn(), onview: vi.fn(), onsync: vi.fn() };
  render(SiteHeader, {
    site,
    section: props.section ?? 'sync',
    view: props.view ?? 'overview',
    locked: props.locked ?? [],
    syncing: props.syncing ?? false,
    finishingAuto: props.finishingAuto ?? false,
    markOf: (s: SiteSection) => (s === 'sync' && props.syncing ? 'on' : null),
    ...calls,
  });
  return calls;
}

describe('site header', () => {
  it('disables the tabs a build terminal locks, with the reason, and switches through the others', () => {
    const { onswitch } = header(0, 'ready', { section: 'build', locked: ['setup', 'iterate', 'check', 'deploy'] });
    const tabs = within(screen.getByRole('tablist', { name: 'Site sections' })).getAllByRole('tab');
    expect(tabs.map((t) => [t.textContent?.trim(), (t as HTMLButtonElement).disabled, t.title])).toEqual([
      ['Setup', true, 'Stop the terminals to open Setup'],
      ['Build', false, ''],
      ['Sync', false, ''],
      ['Iterate', true, 'Stop the terminals to open Iterate'],
      ['Check', true, 'Stop the terminals to open Check'],
    ]);
    expect(screen.getByRole('tab', { selected: true }).textContent?.trim()).toBe('Build');
    // A click as the browser gives it: none reaches a disabled button.
    screen.getByRole('tab', { name: 'Iterate' }).click();
    screen.getByRole('tab', { name: 'Sync' }).click();
    expect(onswitch.mock.calls).toEqual([['sync']]);
  });

  it.each<[string, number, SiteStatus, { section?: SiteSection; view?: SiteView; syncing?: boolean }, string[]]>([
    ['a ready Webflow site in Sync', 0, 'ready', {}, ['History', 'Sync now']],
    ['the history view', 0, 'ready', { view: 'history' }, ['Back', 'Sync now']],
    ['another section', 0, 'ready', { section: 'check' }, ['Sync now']],
    ['a Webflow site in setup', 0, 'setup', { section: 'setup' }, []],
    ['an Astro site', 1, 'code', { section: 'build' }, []],
    ['a script open in Build', 1, 'code', { section: 'build', view: 'script' }, ['Scripts']],
    ['the products plan in Build', 0, 'ready', { section: 'build', view: 'seed' }, ['Build', 'Sync now']],
  ])('%s shows %j', (_name, platform, status, props, buttons) => {
    header(platform, status, props);
    const actions = screen.getAllByRole('button').filter((b) => b.getAttribute('role') !== 'tab' && b.title !== 'Quit');
    expect(actions.map((b) => b.textContent?.trim())).toEqual(buttons);
  });

  it('while syncing, reads "Syncing…" and holds Sync now and History', () => {
    const { onsync, onview } = header(0, 'ready', { syncing: true });
    const sync = screen.getByRole('button', { name: 'Syncing…' }) as HTMLButtonElement;
    const history = screen.getByRole('button', { name: 'History' }) as HTMLButtonElement;
    expect([sync.disabled, sync.title, history.disabled]).toEqual([true, 'Syncing', true]);
    expect(screen.getByRole('tab', { name: 'Sync' }).querySelector('[data-square="on"]')).not.toBeNull();
    sync.click();
    expect([onsync.mock.calls.length, onview.mock.calls.length]).toEqual([0, 0]);
  });

  it("while the sync waits for the site's automatic run, says so and holds Sync now", () => {
    header(0, 'ready', { syncing: true, finishingAuto: true });
    const sync = screen.getByRole('button', { name: 'Finishing the automatic sync…' }) as HTMLButtonElement;
    expect(sync.disabled).toBe(true);
  });
});
