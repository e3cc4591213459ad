// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { FieldRepair } from '$lib/agent/field-repair.svelte';
import { runSync } from '../run';
import { CHANGED_SINCE_PUBLISH_TEXT } from '../run-texts';
import { PUBLISH_NEEDED_TITLE } from './last-sync';
import { installDomParser, seedSite, startFakes, type Fakes, type TestSite } from '$support/test-site';
import FieldGuide from './FieldGuide.svelte';
import SitePanel from './SitePanel.svelte';
import SyncBand from './SyncBand.svelte';
import { TICKER_SIZE } from './phases';
import { LIVE_ERROR_WINDOW } from '../live-errors.svelte';
import type { SyncError } from '$lib/reports/sync-report';
import { screensFor, type Screens, type ScreensOptions } from '$support/test-screens.svelte';
import { polyfillDialog } from '$support/dialog';

await installDomParser();

let fakes: Fakes;
let native: FakeNative;
let t: TestSite;
let current: Screens | undefined;

beforeAll(async () => {
  fakes = await startFakes();
  polyfillDialog();
});
afterAll(() => fakes.close());
beforeEach(() => {
  native = installFakeNative();
  t = seedSite(fakes);
  settleLines();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  cleanup();
  await current?.settle();
  current = undefined;
  vi.restoreAllMocks();
  await native.cleanup();
});

// Text fields as the sync wants them, so only what a test changes is left to finish.
function settleLines() {
  for (const c of [t.cols.product, t.cols.collection]) {
    for (const f of c.fields) if (f.type === 'PlainText') f.validations = { ...f.validations, singleLine: f.displayName !== 'SEO Description' };
  }
}

const flat = (text: string | null) => (text ?? '').replace(/\s+/g, ' ');

async function panel(section: 'setup' | 'sync', options: ScreensOptions = {}): Promise<Screens> {
  const s = (current = await screensFor(t, options));
  s.view.section = section;
  render(SitePanel, { props: { site: s.site, section }, context: s.context });
  return s;
}

/** A real run against the fakes that holds its end until let go. */
function heldRun() {
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  const run: typeof runSync = async (...args) => {
    const report = await runSync(...args);
    await gate;
    return report;
  };
  return { run, release };
}

describe('status notices', () => {
  it.each([
    ['no-token', 'Webflow', 'Webflow needs reconnecting', 'Reconnect Webflow'],
    ['no-shopify', 'Shopify', 'No Shopify store connected', 'Open the dashboard'],
  ] as const)('%s: tagged %s, titled %s, with the note and a way back', async (status, tag, title, button) => {
    const s = await panel('sync', { status, unbound: true });
    s.site.note = 'The note of this site.';
    const notice = await screen.findByRole('alert');
    expect(within(notice).getByText(tag)).toBeTruthy();
    expect(within(notice).getByText(title)).toBeTruthy();
    expect(notice.textContent).toContain('The note of this site.');
    expect(within(notice).getByRole('button', { name: button })).toBeTruthy();
    await fireEvent.click(within(notice).getByRole('button', { name: 'Check again' }));
    expect(s.view.retries).toBe(1);
  });

  it('checking, then an unbound model, then a binding that failed with "Try again"', async () => {
    delete t.store.data.collection_settings;
    fakes.webflow.addFault({ route: 'GET /v2/sites/:site/collections', status: 500, body: { message: 'down' }, times: 20 });
    const s = await panel('sync', { status: 'checking', unbound: true });
    expect(screen.getByText('Checking the Webflow connection…')).toBeTruthy();
    s.site.status = 'setup';
    expect(await screen.findByText('Reading the collection settings…')).toBeTruthy();
    await s.model.init(s.site.wfSite!);
    const notice = await screen.findByRole('alert');
    expect(within(notice).getByText('Webflow')).toBeTruthy();
    expect(within(notice).getByText(s.model.problem!.title)).toBeTruthy();
    fakes.webflow.faults = [];
    await fireEvent.click(within(notice).getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Choose the collections first')).toBeTruthy();
  });

  it('"Open Setup" switches to the Setup section', async () => {
    delete t.store.data.collection_settings;
    const s = await panel('sync');
    const notice = await screen.findByText('Choose the collections first');
    expect(flat(notice.closest('[role=status]')!.textContent)).toContain(
      "The sync writes into three Webflow collections, one each for products, collections and vendors. Setup is where they're chosen, or made.",
    );
    await fireEvent.click(screen.getByRole('button', { name: 'Open Setup' }));
    expect(s.view.section).toBe('setup');
  });
});

describe('choosing the collections', () => {
  it('a site in setup opens on the mapping form, each collection in one row only', async () => {
    delete t.store.data.collection_settings;
    await panel('setup');
    expect(await screen.findByText('Choose where each type syncs')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Cancel' })).toBeNull();
    const products = screen.getByLabelText('Products') as HTMLSelectElement;
    const vendors = screen.getByLabelText('Vendors') as HTMLSelectElement;
    expect(products.options[0].text).toBe('Choose a collection');
    expect(screen.getByRole('button', { name: 'Save collections' })).toHaveProperty('disabled', true);
    await fireEvent.change(products, { target: { value: t.cols.product.id } });
    const taken = [...vendors.options].find((o) => o.value === t.cols.product.id)!;
    expect(taken.disabled).toBe(true);
  });

  it('collections that lack fields keep the form open with the problems under their row; good ones are saved', async () => {
    delete t.store.data.collection_settings;
    const bare = fakes.webflow.addCollection(t.site.id, { displayName: 'Bare', fields: [] });
    const s = await panel('setup');
    await screen.findByText('Choose where each type syncs');
    const choose = async (label: string, id: string) => fireEvent.change(screen.getByLabelText(label), { target: { value: id } });
    await choose('Products', bare.id);
    await choose('Collections', t.cols.collection.id);
    await choose('Vendors', t.cols.vendor.id);
    await fireEvent.click(screen.getByRole('button', { name: 'Save collections' }));
    await waitFor(() => expect(screen.getByLabelText('Products').getAttribute('aria-invalid')).toBe('true'));
    expect(screen.getByText('Add a field named "Price" (Number).')).toBeTruthy();
    expect(s.shown).toEqual([]);

    await choose('Products', t.cols.product.id);
    await fireEvent.click(screen.getByRole('button', { name: 'Save collections' }));
    await waitFor(() => expect(s.shown).toHaveLength(1));
    expect(s.shown[0]).toEqual({ kind: 'success', title: 'Collections saved', description: 'The next sync writes every item again, to match them.' });
    expect(s.site.status).toBe('ready');
    expect(s.view.view).toBe('overview');
    await waitFor(() => expect(screen.getByRole('region', { name: 'Collections' }).querySelector('dl')?.textContent).toContain('Products'));
  });

  it('"Change" lists again and opens the form; a failed listing says so', async () => {
    const s = await panel('setup');
    await waitFor(() => expect(screen.getByRole('region', { name: 'Collections' }).textContent).toContain('Vendors'));
    expect(screen.getByRole('region', { name: 'Collections' }).querySelector('dl')).not.toBeNull();
    fakes.webflow.addFault({ route: 'GET /v2/sites/:site/collections', status: 500, body: { message: 'down' }, times: 20 });
    await fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    await waitFor(() => expect(s.shown.map((n) => n.title)).toEqual(["Couldn't list the Webflow collections"]));
    expect(s.view.view).toBe('overview');
    fakes.webflow.faults = [];
    await fireEvent.click(screen.getByRole('button', { name: 'Change' }));
    expect(await screen.findByText('Choose where each type syncs')).toBeTruthy();
    expect(s.view.view).toBe('mapping');
    await fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(s.view.view).toBe('overview');
  });
});

describe('creating the collections', () => {
  async function openDialog() {
    delete t.store.data.collection_settings;
    const s = await panel('setup');
    await fireEvent.click(await screen.findByRole('button', { name: 'Create collections' }));
    return { s, dialog: screen.getByRole('dialog', { name: 'Create the collections' }) };
  }

  it('a product name that collides with another kind disables "Create collections" and says why under the row', async () => {
    const { dialog } = await openDialog();
    const create = within(dialog).getByRole('button', { name: 'Create collections' });
    expect(create).toHaveProperty('disabled', true);
    expect(within(dialog).getByText('Choose how the image is kept to continue.')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('radio', { name: /^Image URL and alt text/ }));
    expect(create).toHaveProperty('disabled', false);
    const products = within(dialog).getByLabelText('Products');
    await fireEvent.input(products, { target: { value: 'vendors ' } });
    expect(create).toHaveProperty('disabled', true);
    expect(products.getAttribute('aria-invalid')).toBe('true');
    expect(products.closest('li')!.textContent).toContain('Each type needs its own collection');
  });

  it('makes the three on the site, then "Use these collections" saves them', async () => {
    const { s, dialog } = await openDialog();
    const row = (label: string) => within(dialog).getByLabelText(label).closest('li')!;
    expect(flat(row('Products').textContent)).toContain('On the site kept');
    await fireEvent.input(within(dialog).getByLabelText('Products'), { target: { value: 'Shop Items' } });
    expect(flat(row('Products').textContent)).toMatch(/New \d+ fields/);
    await fireEvent.click(within(dialog).getByRole('radio', { name: /^Image field/ }));
    expect(within(dialog).getByText('Saved for this site: components built later follow it.')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Create collections' }));
    await within(dialog).findByRole('button', { name: 'Use these collections' });
    expect(dialog.textContent).toContain('Image field saved for this site');
    expect(row('Products').textContent).toMatch(/Created, \d+ fields/);
    expect(flat(row('Vendors').textContent)).toContain('Kept as it is');
    expect(dialog.textContent).toContain('Made: finish the settings in the Designer');
    expect(within(dialog).getByText('Finish these in the Webflow Designer')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Use these collections' }));
    await waitFor(() => expect(s.shown.map((n) => n.title)).toEqual(['Collections saved']));
    expect(s.model.settings.product.id).not.toBe(t.cols.product.id);
    expect(s.site.status).toBe('ready');
  });
});

describe('field settings', () => {
  function integerPrice() {
    const price = t.cols.product.fields.find((f: { displayName: string }) => f.displayName === 'Price');
    price.validations = { format: 'integer' };
    return price;
  }

  it('lists what is left, offers the guide, and leaves the repair off while there is none', async () => {
    const price = integerPrice();
    const s = await panel('setup');
    render(FieldGuide, { props: { site: s.site }, context: s.context });
    const row = await screen.findByRole('region', { name: 'Field settings' });
    await waitFor(() => expect(row.textContent).toContain("1 to finish in the Webflow Designer: its API can't set them."));
    expect(row.textContent).toContain('Decimal, 0.00');
    expect(within(row).getByRole('button', { name: 'Fix with Claude in Chrome' })).toHaveProperty('disabled', true);
    await fireEvent.click(within(row).getByRole('button', { name: 'Show me how' }));
    const guide = screen.getByRole('dialog', { name: 'Finish the field settings' });
    expect(guide.style.width).toBe('640px');
    expect(guide.textContent).toContain('Hover a collection below and open its settings with the gear.');
    expect(within(guide).getByRole('button', { name: 'Open the Designer' })).toHaveProperty('disabled', true);
    await fireEvent.click(within(guide).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await fireEvent.click(within(row).getByRole('button', { name: 'Show me how' }));
    await screen.findByRole('dialog', { name: 'Finish the field settings' });

    price.validations = { format: 'decimal', precision: 2 };
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Check again' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(row.textContent).toContain('Every setting reads back right');
  });

  it('"Fix with Claude in Chrome" hands the check to the repair and takes back the verified one', async () => {
    const price = integerPrice();
    const requests: unknown[] = [];
    let exit: (() => void) | null = null;
    const repair = new FieldRepair({
      run: async (request, onEvent) => {
        requests.push(request);
        price.validations = { format: 'decimal', precision: 2 };
        exit = () => onEvent({ kind: 'exit', code: 0 });
        return { id: 1, stop: async () => {} };
      },
    });
    const s = await panel('setup', { fieldRepair: repair });
    const fix = await screen.findByRole('button', { name: 'Fix with Claude in Chrome' });
    await fireEvent.click(fix);
    expect(repair.task).toMatchObject({ siteId: s.site.id, siteName: 'Linen Co', asked: 1 });
    await waitFor(() => expect(requests).toHaveLength(1));
    expect(fix).toHaveProperty('disabled', true);
    exit!();
    await waitFor(() => expect(screen.getByRole('region', { name: 'Field settings' }).textContent).toContain('Every setting reads back right'));
    expect(repair.task?.verify.state).toBe('done');
  });

  it('"Fix with Claude in Chrome" without a Chrome-ready Claude asks for the setup first', async () => {
    integerPrice();
    const claude = { canUseChrome: false, open: false };
    const repair = new FieldRepair({ run: async () => Promise.reject('not called') });
    const s = await panel('setup', { fieldRepair: repair, claude });
    await fireEvent.click(await screen.findByRole('button', { name: 'Fix with Claude in Chrome' }));
    expect(claude.open).toBe(true);
    expect(repair.task).toBeNull();
    expect(s.shown).toEqual([
      {
        kind: 'plain',
        title: 'Claude needs setting up first',
        description: 'It works through Chrome: finish the steps here, then come back to this site.',
      },
    ]);
  });
});

describe('featured image', () => {
  it('with both an Image and an Image URL field, asks which one and stores the choice', async () => {
    t.cols.product.fields.push({
      id: 'f-image-url',
      slug: 'image-url',
      displayName: 'Image URL',
      type: 'PlainText',
      validations: { singleLine: true },
    });
    const s = await panel('setup');
    const row = await screen.findByRole('region', { name: 'Featured image' });
    await waitFor(() =>
      expect(flat(row.textContent)).toContain(
        "Products has both an Image field and Image URL, and the sync fills both. Choose which one what's built from here uses:",
      ),
    );
    await fireEvent.click(within(row).getByRole('radio', { name: /^Custom element/ }));
    await waitFor(() => expect(t.store.data.image_mode).toBe('url'));
    expect(s.model.imageMode).toBe('url');
    expect(flat(row.textContent)).toContain("What's built from here uses:");
    expect(
      within(row)
        .getByRole('radio', { name: /^Custom element/ })
        .getAttribute('aria-checked'),
    ).toBe('true');
  });
});

describe('syncing', () => {
  it('shows the live log with at most seven steps and no step twice in a row, then the last sync', async () => {
    const held = heldRun();
    const s = await panel('sync', { run: held.run });
    render(SyncBand, { props: { site: s.site }, context: s.context });
    await screen.findByRole('region', { name: 'One product' });
    const done = s.actions.syncNow(s.site);
    const log = await screen.findByRole('region', { name: 'Syncing' });
    await waitFor(() => expect(within(log).getAllByRole('listitem').length).toBe(TICKER_SIZE));
    const steps = within(log)
      .getAllByRole('listitem')
      .map((li) => li.textContent);
    steps.slice(1).forEach((step, i) => expect(step).not.toBe(steps[i]));
    expect(screen.queryByRole('region', { name: 'One product' })).toBeNull();
    expect(await s.actions.syncOneProduct({ handle: 'linen-shirt' })).toBeNull();
    expect(screen.getAllByText(/^Syncing/).length).toBeGreaterThan(0);

    held.release();
    await done;
    const last = await screen.findByRole('region', { name: 'Last sync' });
    expect(await within(last).findByText('Synced')).toBeTruthy();
    expect(within(last).getByText('Full sync')).toBeTruthy();
    await waitFor(() => expect(within(last).getAllByRole('row')).toHaveLength(3));
    expect(last.textContent).toContain('Last full sync just now.');
    const bands = screen.getAllByRole('region', { name: 'How this site syncs' });
    await waitFor(() => expect(bands[0].textContent).toContain('en · fr'));
    expect(bands[0].textContent).toContain('Auto-sync on');
  });

  it('while Webflow answers 500 the live log shows the retries, and the failed run its reason in the panel', async () => {
    const held = heldRun();
    const s = await panel('sync', { run: held.run });
    await screen.findByRole('region', { name: 'One product' });
    for (const route of ['GET /v2/collections/:collection/items', 'GET /v2/collections/:collection/items/live'])
      fakes.webflow.addFault({ route, times: 50, status: 500, body: { message: 'Internal error' } });
    const done = s.actions.syncNow(s.site);
    const log = await screen.findByRole('region', { name: 'Syncing' });
    await waitFor(() => expect(log.textContent).toMatch(/Webflow isn't answering, trying again in \d+ s/));
    held.release();
    const report = (await done)!;
    expect(report.outcome).toBe('failed');
    const last = await screen.findByRole('region', { name: 'Last sync' });
    await waitFor(() => expect(within(last).getByText('Failed')).toBeTruthy());
    const reason = report.errors.find((e) => e.fatal)!.message;
    await waitFor(() => expect(last.querySelector('[data-failure]')?.textContent).toBe(reason));
  });

  it('a field change the site has not published: told once to publish, then, published, every product synced', async () => {
    fakes.webflow.setFieldSettings(t.cols.product.id, 'Price', { precision: 2 });
    const s = await panel('sync');
    await screen.findByRole('region', { name: 'One product' });
    const told = (await s.actions.syncNow(s.site))!;
    expect(told.errors.map((e) => e.code)).toEqual(['webflow_publish']);
    const last = await screen.findByRole('region', { name: 'Last sync' });
    const notice = await within(last).findByText(PUBLISH_NEEDED_TITLE);
    expect(notice.closest('.notice')?.textContent).toContain(CHANGED_SINCE_PUBLISH_TEXT);
    expect(last.querySelector('[data-failure]')).toBeNull();

    await t.webflow().publishSite({ subdomain: true, customDomains: [] });
    const synced = (await s.actions.syncNow(s.site))!;
    expect(synced.outcome).toBe('success');
    const after = await screen.findByRole('region', { name: 'Last sync' });
    await waitFor(() => expect(within(after).getByText('Synced')).toBeTruthy());
    expect(within(after).queryByText(PUBLISH_NEEDED_TITLE)).toBeNull();
    await waitFor(() =>
      expect(
        within(after)
          .getAllByRole('row')
          .map((r) => flat(r.textContent)),
      ).toEqual([expect.any(String), expect.stringMatching(/^ ?en ?6 of 6/), expect.stringMatching(/^ ?fr ?6 of 6/)]),
    );
  });

  it("a refused update's live error names the product and the operation, with the report's code", async () => {
    const first = await screensFor(t);
    await first.actions.syncNow(first.site);
    await first.settle();
    const [edited] = t.shop.mutate({ seed: 5, edits: 1 }).edited as string[];
    const title = t.shop.products.get(edited).title as string;
    const held = heldRun();
    const s = await panel('sync', { run: held.run });
    await screen.findByRole('region', { name: 'One product' });
    fakes.webflow.addFault({
      route: 'PATCH /v2/collections/:collection/items/live',
      status: 400,
      body: { message: 'Validation failure', code: 'validation_error' },
    });
    const done = s.actions.syncNow(s.site);
    const log = await screen.findByRole('region', { name: 'Syncing' });
    await waitFor(() => expect(log.querySelector('[data-subject]')).not.toBeNull());
    const item = log.querySelector('.errors li')!;
    expect(item.querySelector('[data-subject]')!.textContent).toBe(`update product ${title}:`);
    expect(item.querySelector('code')!.textContent).toBe('webflow_fetch');
    held.release();
    await done;
  });

  it('the one-product field takes a page address ending in Linen-Shirt and refuses "hello world"', async () => {
    await panel('sync');
    const field = (await screen.findByLabelText("The product's handle, page or admin address")) as HTMLInputElement;
    const button = screen.getByRole('button', { name: 'Sync it' });
    expect(field.placeholder).toBe('linen-shirt');
    expect(button).toHaveProperty('disabled', true);
    await fireEvent.input(field, { target: { value: 'https://run-store.example/products/Linen-Shirt' } });
    expect(button).toHaveProperty('disabled', false);
    expect(screen.queryByText("That isn't a handle, a product's page or its admin address.")).toBeNull();
    await fireEvent.input(field, { target: { value: 'hello world' } });
    expect(button).toHaveProperty('disabled', true);
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(screen.getByText("That isn't a handle, a product's page or its admin address.")).toBeTruthy();
  });

  it('a one-product run that answers empties the field', async () => {
    const s = await panel('sync');
    const handle = [...t.shop.products.values()][0].handle as string;
    const field = (await screen.findByLabelText("The product's handle, page or admin address")) as HTMLInputElement;
    await fireEvent.input(field, { target: { value: handle } });
    await fireEvent.click(screen.getByRole('button', { name: 'Sync it' }));
    await waitFor(() => expect(s.shown.map((n) => n.title)).toEqual([`Synced ${handle}`]));
    await waitFor(() => expect((screen.getByLabelText("The product's handle, page or admin address") as HTMLInputElement).value).toBe(''));
  });

  it('the auto-sync switch sets the site and its text', async () => {
    const s = await panel('sync');
    const row = await screen.findByRole('region', { name: 'Auto-sync' });
    expect(row.textContent).toContain('Included when auto-sync runs from the tray: changes only, every 5 minutes.');
    await fireEvent.click(within(row).getByRole('switch', { name: 'Include this site in auto-sync' }));
    expect(s.site.autoSync).toBe(false);
    expect(row.textContent).toContain('Left out of auto-sync. It syncs only when you press Sync now.');
  });
});

// The live log of a run that records tens of thousands of errors: the panel
// draws a window of the latest, counts them all, and the page keeps answering.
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
    const rows = within(region)
      .getAllByText(/^Validation failure \d+$/)
      .map((e) => e.textContent);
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
    expect(
      within(region)
        .getAllByText(/^Validation failure \d+$/)
        .map((e) => e.textContent),
    ).toEqual(['Validation failure 0', 'Validation failure 1', 'Validation failure 2']);
    expect(region.textContent).not.toContain('Showing the last');
    held.release();
    await done;
  });
});
