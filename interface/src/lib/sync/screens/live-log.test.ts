// @vitest-environment jsdom
// The live log of a run that records tens of thousands of errors: the panel
// draws a window of the latest, counts them all, and the page keeps answering.
import { cleanup, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { installDomParser, seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';
import { screensFor, type Screens } from '$support/test-screens.svelte';
import { LIVE_ERROR_WINDOW } from '../live-errors.svelte';
import type { SyncError } from '../report';
import { runSync } from '../run';
import SitePanel from './SitePanel.svelte';

vi.mock('$lib/sites/instance.svelte', async () => {
  const { SiteSyncModel } = await import('../model.svelte');
  return { appState: {}, syncModel: new SiteSyncModel(), terminals: { locked: [], holder: null } };
});

await installDomParser();

let fakes: Fakes;
let native: FakeNative;
let t: TestSite;
let current: Screens | undefined;

beforeAll(async () => {
  fakes = await startFakes();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  t = seedSite(fakes);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  await current?.settle();
  current = undefined;
  vi.restoreAllMocks();
  await native.cleanup();
});

const refused = (i: number): SyncError => ({
  code: 'webflow_fetch',
  message: `Validation failure ${i}`,
  retryable: false,
  fatal: false,
  operation: 'create',
  entity: 'product',
  locale: 'en',
  itemRef: { slug: `product-${i}`, name: `Product ${i}` },
  at: new Date().toISOString(),
});

// Each answer its own turn of the event loop, as network answers come.
const task = () => new Promise<void>((resolve) => setImmediate(resolve));

/**
 * A run that records `total` errors as a network-bound run does, a few per
 * answer, each answer its own task; `onStep` is told after every answer.
 */
function erringRun(total: number, onStep: (added: number) => void | Promise<void>) {
  let begin!: () => void;
  const started = new Promise<void>((r) => (begin = r));
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  let fed!: () => void;
  const feeding = new Promise<void>((r) => (fed = r));
  const run: typeof runSync = async (client, storefront, options = {}) => {
    await started;
    for (let i = 0; i < total; i++) {
      options.onError?.(refused(i));
      if (i % 10 === 9) {
        await task();
        await onStep(i + 1);
      }
    }
    fed();
    await gate;
    return runSync(client, storefront, options);
  };
  return { run, begin, release, feeding };
}

describe('the live log under many errors', () => {
  it('20,000 errors: the latest in a bounded panel, the count right, and a click answered between two hundred-error stretches', async () => {
    const total = 20_000;
    let added = 0;
    let region: HTMLElement | null = null;
    const sizes = new Map<number, number>();
    // A click queued while errors keep coming; its handler notes how many came before it ran.
    const button = document.body.appendChild(document.createElement('button'));
    const waits: number[] = [];
    let queuedAt = -1;
    button.addEventListener('click', () => {
      waits.push(added - queuedAt);
      queuedAt = -1;
    });
    const held = erringRun(total, async (n) => {
      added = n;
      if (queuedAt < 0 && n % 500 === 0) {
        queuedAt = n;
        setImmediate(() => button.click());
      }
      if (region !== null && (n === 1_000 || n === total)) {
        const panel = region;
        await waitFor(() => expect(panel.textContent).toContain(`${n.toLocaleString()} errors so far`));
        sizes.set(n, panel.querySelectorAll('*').length);
      }
    });
    const s = (current = await screensFor(t, { run: held.run }));
    render(SitePanel, { props: { site: s.site, section: 'sync' }, context: s.context });
    await screen.findByRole('region', { name: 'One product' });
    const done = s.actions.syncNow(s.site);
    region = await screen.findByRole('region', { name: 'Syncing' });
    held.begin();
    await held.feeding;

    expect(region.textContent).toContain("Showing the last 200 of 20,000 errors. The run's report has them all.");
    const rows = within(region).getAllByText(/^Validation failure \d+$/).map((e) => e.textContent);
    expect(rows).toHaveLength(LIVE_ERROR_WINDOW);
    expect([rows[0], rows.at(-1)]).toEqual([`Validation failure ${total - LIVE_ERROR_WINDOW}`, `Validation failure ${total - 1}`]);
    expect(s.model.liveErrors.count).toBe(total);
    // The panel holds as many elements at 20,000 errors as at 1,000.
    expect(sizes.get(1_000)).toBeGreaterThan(LIVE_ERROR_WINDOW);
    expect(sizes.get(total)).toBe(sizes.get(1_000));
    expect(waits.length).toBeGreaterThanOrEqual(total / 500 - 1);
    for (const wait of waits) expect(wait).toBeLessThan(100);

    held.release();
    await done;
    button.remove();
  }, 120_000);

  it('a run with a few errors shows them all, without the window line', async () => {
    const held = erringRun(3, () => {});
    const s = (current = await screensFor(t, { run: held.run }));
    render(SitePanel, { props: { site: s.site, section: 'sync' }, context: s.context });
    await screen.findByRole('region', { name: 'One product' });
    const done = s.actions.syncNow(s.site);
    const region = await screen.findByRole('region', { name: 'Syncing' });
    held.begin();
    await waitFor(() => expect(region.textContent).toContain('3 errors so far'));
    expect(within(region).getAllByText(/^Validation failure \d+$/).map((e) => e.textContent)).toEqual([
      'Validation failure 0',
      'Validation failure 1',
      'Validation failure 2',
    ]);
    expect(region.textContent).not.toContain('Showing the last');
    held.release();
    await done;
  });
});
