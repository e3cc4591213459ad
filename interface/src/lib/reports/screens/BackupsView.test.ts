// @vitest-environment jsdom
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { WebflowApiError } from '$lib/services/errors';
import { listBackups, type CmsAccess, type CmsSnapshot } from '../backups';
import { dateTimeLabel } from '../labels';
import { listReports } from '../reports';
import BackupsView from './BackupsView.svelte';
import { useSiteFakes } from '$support/test-fakes';
import { polyfillDialog } from '$support/dialog';

beforeAll(polyfillDialog);

const tiny: CmsSnapshot = {
  version: 1,
  runId: 'run-a',
  siteId: 's',
  siteName: 'Site',
  at: '2026-02-03T04:05:00.000Z',
  locales: [
    { id: 'l-en', tag: 'en' },
    { id: 'l-fr', tag: 'fr' },
  ],
  collections: {
    vendor: { id: 'cv', name: 'Vendors', fields: [], items: [{ id: 'v1', locale: 'en', fieldData: { name: 'Oak' } }] },
    collection: { id: 'cc', name: 'Collections', fields: [], items: [] },
    product: {
      id: 'cp',
      name: 'Products',
      fields: [],
      items: [
        { id: 'p1', locale: 'en', fieldData: {} },
        { id: 'p1', locale: 'fr', fieldData: {} },
        { id: 'p2', locale: 'en', fieldData: {} },
      ],
    },
  },
};

const failingCms = (error: unknown): CmsAccess => ({
  now: () => Promise.reject(error),
  api: { create: async () => 'x', update: async () => {} },
});

describe('the backups view, on its own', () => {
  afterEach(() => vi.restoreAllMocks());

  it('says a backup is no longer kept', () => {
    render(BackupsView, { backup: null, own: true, cms: null, beforeRestore: false });
    expect(
      screen.getByText('This backup is no longer kept. Studio keeps the CMS as it was before the last ten full syncs that changed it.'),
    ).toBeTruthy();
  });

  it.each([
    [
      'its own, of a sync',
      true,
      false,
      'The CMS before this run',
      ['Studio takes one before each full sync, from the items it reads, and keeps the last ten.'],
    ],
    ['its own, of a restore', true, true, 'The CMS before this restore', ['Studio kept it before writing: restoring from here undoes the restore.']],
    [
      'an earlier one, kept by a sync',
      false,
      false,
      `The CMS as it was on ${dateTimeLabel(tiny.at)}`,
      [
        'Nothing had changed since that backup, so this run kept it.',
        'Studio takes one before each full sync, from the items it reads, and keeps the last ten.',
      ],
    ],
  ])('titles %s', (_name, own, beforeRestore, title, notes) => {
    const { container } = render(BackupsView, { backup: tiny, own, cms: null, beforeRestore });
    expect(screen.getByRole('heading', { level: 3 }).textContent).toBe(title);
    expect([...container.querySelectorAll('.head .note')].map((n) => n.textContent?.trim())).toEqual(notes);
    expect([...container.querySelectorAll('.counts > span:not(.badge)')].map((s) => s.textContent)).toEqual([
      '2 products',
      '0 collections',
      '1 vendor',
    ]);
    expect([...container.querySelectorAll('.counts .badge')].map((b) => b.textContent?.trim())).toEqual(['en', 'fr']);
  });

  it('without CMS access cannot compare and says why', () => {
    render(BackupsView, { backup: tiny, own: true, cms: null, beforeRestore: false });
    expect((screen.getByRole('button', { name: 'Compare with the site now' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Open the site to compare it.')).toBeTruthy();
  });

  it.each([
    [
      'a Webflow problem: title and message',
      new WebflowApiError('slow down', { status: 429, path: '/x', method: 'GET' }),
      'Webflow is rate limiting us: Too many requests in a short time. Wait a minute and try again.',
    ],
    ['anything else: the message alone', new Error('The <b>disk</b> is gone'), 'The <b>disk</b> is gone'],
  ])('shows a failed read of the CMS with %s', async (_name, error, text) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(BackupsView, { backup: tiny, own: true, cms: failingCms(error), beforeRestore: false });
    await fireEvent.click(screen.getByRole('button', { name: 'Compare with the site now' }));
    const notice = await screen.findByRole('alert');
    expect(within(notice).getByText('Not compared')).toBeTruthy();
    expect(within(notice).getByText("Couldn't read the CMS")).toBeTruthy();
    expect(notice.querySelector('.body')?.textContent).toBe(text);
    expect(notice.querySelector('b')).toBeNull();
    expect(screen.getByRole('button', { name: 'Compare with the site now' })).toBeTruthy();
  });
});

describe('the backups view against the Webflow fake', () => {
  const site = useSiteFakes();

  it('compares, restores one and all after asking, and compares again to find nothing missing', async () => {
    const { t, fakes } = site;
    const wf = fakes.webflow;
    const col = t.cols.collection.id;
    const gift = wf.seedItem(col, { x: { name: 'Gift Ideas', slug: 'gift-ideas', description: '<p>Ideas</p>' } });
    const gone = ['Summer', 'Winter'].map((name) => wf.seedItem(col, { x: { name, slug: name.toLowerCase() } }));
    wf.seedItem(col, { x: { name: 'Autumn', slug: 'autumn' } });
    const cms = site.access();
    const backup = await site.snapshot('run-a');
    for (const loc of backup.locales) await t.webflow().updateItemAs(col, loc.id, gift, { fieldData: { description: '<p>Changed</p>' } });
    for (const id of gone) t.cols.collection.items.delete(id);

    const onrestored = vi.fn();
    render(BackupsView, { backup, own: true, cms, beforeRestore: false, onrestored });
    await fireEvent.click(screen.getByRole('button', { name: 'Compare with the site now' }));
    const removed = await screen.findByRole('region', { name: 'Removed since' });
    const changed = screen.getByRole('region', { name: "Webflow's own fields changed" });
    expect(within(removed).getByRole('heading').textContent).toBe('Removed since 2');
    expect(
      within(removed)
        .getAllByRole('listitem')
        .map((li) => li.textContent?.replace(/\s+/g, ' ').trim())
        .sort(),
    ).toEqual(['Collection Summer summer en fr Restore', 'Collection Winter winter en fr Restore']);
    expect(
      within(changed)
        .getAllByRole('listitem')
        .map((li) => li.textContent?.replace(/\s+/g, ' ').trim()),
    ).toEqual(['Collection Gift Ideas Description Restore']);
    expect(within(changed).queryByRole('button', { name: /Restore all/ })).toBeNull();
    expect(screen.getByText('1 other item as it was.')).toBeTruthy();

    await fireEvent.click(within(changed).getByRole('button', { name: 'Restore' }));
    await waitFor(() => expect(within(changed).getByRole('status').textContent).toBe('Restored'));
    expect(within(changed).queryByRole('button')).toBeNull();
    expect(t.live('collection')['en/gift-ideas'].description).toBe('<p>Ideas</p>');
    expect(
      screen.getByText('The CMS as it was before is kept: History, "Restore · 1 item", its Backup tab. Restoring from there undoes this.'),
    ).toBeTruthy();
    expect(onrestored).toHaveBeenCalledTimes(1);

    await fireEvent.click(within(removed).getByRole('button', { name: 'Restore all 2' }));
    const dialog = screen.getByRole('dialog', { name: 'Restore all' });
    expect(within(dialog).getByText('Restore 2 items on the live site?')).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await fireEvent.click(within(removed).getByRole('button', { name: 'Restore all 2' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restore' }));
    await waitFor(() =>
      expect(
        within(removed)
          .getAllByRole('status')
          .map((s) => s.textContent),
      ).toEqual(['Restored', 'Restored']),
    );
    expect(within(removed).queryByRole('button')).toBeNull();
    expect(
      screen.getByText('The CMS as it was before is kept: History, "Restore · 2 items", its Backup tab. Restoring from there undoes this.'),
    ).toBeTruthy();
    expect(Object.keys(t.live('collection')).sort()).toEqual(
      ['autumn', 'gift-ideas', 'summer', 'winter'].flatMap((slug) => [`en/${slug}`, `fr/${slug}`]).sort(),
    );
    expect((await listReports(t.site.id)).map((r) => r.restore?.items)).toEqual([2, 1]);
    expect(await listBackups(t.site.id)).toHaveLength(2);

    await fireEvent.click(screen.getByRole('button', { name: 'Compare again' }));
    expect(await screen.findByText("Nothing's missing: every item is still there, with the fields filled in Webflow as they were.")).toBeTruthy();
    expect(screen.getByText('4 other items as they were.')).toBeTruthy();
    expect(screen.queryByRole('region')).toBeNull();
  });

  it('shows the keep step on each chosen row, then the failure of a keep that could not be written', async () => {
    const { t, fakes } = site;
    const col = t.cols.collection.id;
    const ids = ['Summer', 'Winter'].map((name) => fakes.webflow.seedItem(col, { x: { name, slug: name.toLowerCase() } }));
    const real = site.access();
    const backup = await site.snapshot('run-a');
    for (const id of ids) t.cols.collection.items.delete(id);
    let keep!: () => void;
    const cms: CmsAccess = { ...real, keep: () => new Promise((_resolve, reject) => (keep = () => reject(new Error('The disk is full')))) };

    render(BackupsView, { backup, own: true, cms, beforeRestore: false });
    await fireEvent.click(screen.getByRole('button', { name: 'Compare with the site now' }));
    const removed = await screen.findByRole('region', { name: 'Removed since' });
    await fireEvent.click(within(removed).getByRole('button', { name: 'Restore all 2' }));
    await fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restore' }));
    await waitFor(() =>
      expect(
        within(removed)
          .getAllByRole('status')
          .map((s) => s.textContent),
      ).toEqual(['Keeping the CMS as it is now…', 'Keeping the CMS as it is now…']),
    );
    expect((screen.getByRole('button', { name: 'Compare again' }) as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(keep).toBeTypeOf('function'));
    keep();
    const failed = "Nothing restored: couldn't keep the CMS as it is now first. The disk is full";
    await waitFor(() =>
      expect(
        within(removed)
          .getAllByRole('status')
          .map((s) => s.textContent),
      ).toEqual([failed, failed]),
    );
    expect(within(removed).getAllByRole('button', { name: 'Try again' })).toHaveLength(2);
    expect(within(removed).getByRole('button', { name: 'Restore all 2' })).toBeTruthy();
    expect(Object.keys(t.live('collection'))).toEqual([]);
    expect(document.querySelector('.notice')).toBeNull();
  });
});
