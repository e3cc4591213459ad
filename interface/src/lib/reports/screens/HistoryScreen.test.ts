// @vitest-environment jsdom
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { notices } from '$lib/shell/notices';
import { emptyCounts, type SyncError, type SyncReport } from '$lib/reports/sync-report';
import { saveBackup } from '../backups';
import { dateTimeLabel } from '../labels';
import { saveReport } from '../reports';
import type { LogRecord } from '../run-log';
import HistoryScreen from './HistoryScreen.svelte';
import type { HistorySource } from './history-model.svelte';

const SITE = 'site1';

let native: FakeNative;
let revealed: string[];
let copied: string[];
beforeEach(() => {
  revealed = [];
  copied = [];
  native = installFakeNative({
    'plugin:opener|reveal_item_in_dir': (args) => {
      revealed.push(String(args.path));
      return null;
    },
  });
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (text: string) => void copied.push(text) },
  });
  vi.spyOn(notices, 'success').mockImplementation(() => 0);
  vi.spyOn(notices, 'error').mockImplementation(() => 0);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.restoreAllMocks();
  await native.cleanup();
});

const syncError = (over: Partial<SyncError>): SyncError => ({
  code: 'unknown',
  message: 'x',
  retryable: false,
  fatal: false,
  operation: 'update',
  entity: 'product',
  locale: null,
  itemRef: null,
  at: '',
  ...over,
});

function report(runId: string, startedAt: string, over: Partial<SyncReport> = {}): SyncReport {
  return {
    version: 1,
    runId,
    siteId: SITE,
    siteName: 'Site',
    trigger: 'manual',
    mode: 'incremental',
    watermarkUsed: null,
    startedAt,
    finishedAt: startedAt,
    durationMs: 95_000,
    outcome: 'success',
    locales: ['en', 'fr'].map((locale) => ({ locale, localeId: `l-${locale}` }) as SyncReport['locales'][number]),
    totals: { product: { ...emptyCounts(), updated: 3 }, collection: emptyCounts(), vendor: emptyCounts() },
    errors: [],
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: 'test',
    logFile: `logs/${SITE}/${runId}.jsonl`,
    backup: null,
    ...over,
  };
}

function writeLog(runId: string, records: Partial<LogRecord>[]) {
  mkdirSync(join(native.appData, 'logs', SITE), { recursive: true });
  const lines = records.map((r) => JSON.stringify({ ts: '2026-01-02T03:04:05.000Z', level: 'info', runId, msg: '', ...r }));
  writeFileSync(join(native.appData, 'logs', SITE, `${runId}.jsonl`), `${lines.join('\n')}\n`);
}

const tab = (name: string) => screen.getByRole('tab', { name: new RegExp(`^${name}`) });
const runButtons = () => within(screen.getByRole('list', { name: 'Runs' })).getAllByRole('button');

describe('the history screen', () => {
  it.each([
    ['no runs', async () => [], 'No syncs yet. Each run is kept here with its errors and its full log.'],
    ['an index that cannot be read', async () => Promise.reject(new Error('The disk is gone')), "Couldn't read the sync history: The disk is gone"],
  ])('with %s says so', async (_name, index, text) => {
    const source: HistorySource = { index, report: async () => null, records: async () => [], backup: async () => null };
    render(HistoryScreen, { siteId: SITE, source });
    expect(screen.getByText('Reading the history…')).toBeTruthy();
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it('lists the runs latest first, opens the errors of the newest, grouped, with their payloads as text', async () => {
    const errors = [
      syncError({
        locale: 'en',
        entity: 'product',
        operation: 'create',
        code: 'webflow_slug_conflict',
        message: 'Slug <i>taken</i>',
        itemRef: { slug: 'mug', name: 'Mug' },
        raw: '{"msg":"<b>dup</b>"}',
      }),
      syncError({ locale: 'en', entity: 'product', operation: 'create', message: 'Second', itemRef: { name: 'Cup' } }),
      syncError({ entity: 'site', operation: 'fetch', message: 'Site gone' }),
    ];
    await saveReport(report('run-new', '2026-01-03T10:00:00.000Z', { outcome: 'completed_with_errors', errors, pendingPublish: 2 }));
    await saveReport(report('run-old', '2026-01-02T10:00:00.000Z', { mode: 'full', trigger: 'auto' }));
    // Saved last, started first: the list goes by start time.
    await saveReport(report('run-first', '2026-01-01T10:00:00.000Z', { outcome: 'failed' }));
    writeLog('run-new', [{ msg: 'Started' }]);

    render(HistoryScreen, { siteId: SITE });
    await waitFor(() => expect(tab('Errors').getAttribute('aria-selected')).toBe('true'));
    expect(runButtons().map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      `${dateTimeLabel('2026-01-03T10:00:00.000Z')} 3 errors Sync · 1 min 35 s · 3 changes`,
      `${dateTimeLabel('2026-01-02T10:00:00.000Z')} Synced Auto-sync, full · 1 min 35 s · 3 changes`,
      `${dateTimeLabel('2026-01-01T10:00:00.000Z')} Failed Sync · 1 min 35 s · 3 changes`,
    ]);
    expect(runButtons().map((b) => b.getAttribute('aria-current'))).toEqual(['true', null, null]);
    expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual(['Errors3', 'Log1']);

    expect(screen.getByText('2 removed items still on the live site')).toBeTruthy();
    expect(screen.getByText('Publish the site in Webflow to take them down and free their slugs.')).toBeTruthy();

    const groups = document.querySelectorAll('.group');
    expect([...groups].map((g) => g.querySelector('.group-head')?.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'en product · create 2',
      'site · fetch 1',
    ]);
    const rows = screen.getAllByRole('button', { name: /Slug|Second|Site gone/ });
    expect(rows.map((r) => r.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'webflow_slug_conflict Slug <i>taken</i> mug',
      'unknown Second Cup',
      'unknown Site gone',
    ]);
    expect(document.querySelector('.message i')).toBeNull();
    expect(rows[0].getAttribute('aria-expanded')).toBe('false');
    expect(rows[1].getAttribute('aria-expanded')).toBeNull();
    await fireEvent.click(rows[0]);
    expect(document.querySelector('pre.raw')?.textContent).toBe('{"msg":"<b>dup</b>"}');
    expect(document.querySelector('pre.raw b')).toBeNull();
    await fireEvent.click(rows[0]);
    expect(document.querySelector('pre.raw')).toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(copied).toEqual([JSON.stringify(errors, null, 2)]);
    expect(notices.success).toHaveBeenCalledWith('Errors copied');

    // Another run: no errors, so its log; no backup, so no Backup tab.
    await fireEvent.click(runButtons()[1]);
    await waitFor(() => expect(tab('Log').getAttribute('aria-selected')).toBe('true'));
    expect(runButtons().map((b) => b.getAttribute('aria-current'))).toEqual([null, 'true', null]);
    expect(screen.queryByRole('tab', { name: 'Backup' })).toBeNull();
    expect(screen.queryByText(/still on the live site/)).toBeNull();
    expect(screen.getByText('This run has no log lines.')).toBeTruthy();
    expect(screen.queryByText('Nothing matches these filters.')).toBeNull();
    await fireEvent.click(tab('Errors'));
    expect(screen.getByText('No errors in this run.')).toBeTruthy();
  });

  it('filters the log, shows the first 2,000 lines, copies what passes and shows the log file', async () => {
    await saveReport(report('run-a', '2026-01-03T10:00:00.000Z'));
    writeLog('run-a', [
      ...Array.from({ length: 2_500 }, (_, i) => ({ msg: `Updated item ${i}`, locale: i % 2 ? 'fr' : 'en' })),
      { level: 'warn' as const, msg: 'Slow <b>answer</b>', locale: 'fr', entity: 'vendor' },
      { level: 'error' as const, msg: 'Refused', entity: 'collection', op: 'delete' },
      { level: 'debug' as const, msg: 'GET /collections' },
    ]);
    writeFileSync(join(native.appData, 'logs', SITE, 'run-a.jsonl'), '{"cut', { flag: 'a' });

    render(HistoryScreen, { siteId: SITE });
    await waitFor(() => expect(tab('Log').getAttribute('aria-selected')).toBe('true'));
    expect(tab('Log').textContent).toBe(`Log${(2504).toLocaleString()}`);
    const lines = () => document.querySelectorAll('ol.log > li');
    expect(lines()).toHaveLength(2_000);
    expect(lines()[0].textContent?.replace(/\s+/g, ' ').trim()).toBe(
      `${new Date('2026-01-02T03:04:05.000Z').toTimeString().slice(0, 8)} info en Updated item 0`,
    );
    expect(
      screen.getByText(`Showing the first ${(2000).toLocaleString()} of ${(2503).toLocaleString()} lines. Narrow the filters to see the rest.`),
    ).toBeTruthy();

    const checkbox = (level: string) => screen.getByRole('checkbox', { name: level }) as HTMLInputElement;
    expect(['error', 'warn', 'info', 'debug'].map((l) => checkbox(l).checked)).toEqual([true, true, true, false]);
    await fireEvent.click(checkbox('info'));
    expect([...lines()].map((li) => li.querySelector('.msg')?.textContent)).toEqual(['Slow <b>answer</b>', 'Refused', 'Unreadable log line: {"cut']);
    expect(lines()[2].querySelector('.time')?.textContent).toBe('');
    expect(document.querySelector('ol.log b')).toBeNull();
    expect(screen.queryByText(/Showing the first/)).toBeNull();

    const language = screen.getByRole('combobox', { name: 'Language' }) as HTMLSelectElement;
    expect([...language.options].map((o) => o.textContent)).toEqual(['All languages', 'en', 'fr']);
    await fireEvent.change(language, { target: { value: 'fr' } });
    expect([...lines()].map((li) => li.querySelector('.msg')?.textContent)).toEqual(['Slow <b>answer</b>']);
    await fireEvent.change(language, { target: { value: '' } });
    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search the log' }), { target: { value: 'DELETE' } });
    expect([...lines()].map((li) => li.querySelector('.msg')?.textContent)).toEqual(['Refused']);

    await fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    expect(JSON.parse(copied[0]).map((r: LogRecord) => r.msg)).toEqual(['Refused']);
    expect(notices.success).toHaveBeenCalledWith('1 log line copied');

    await fireEvent.input(screen.getByRole('searchbox', { name: 'Search the log' }), { target: { value: 'nothing like it' } });
    expect(screen.getByText('Nothing matches these filters.')).toBeTruthy();

    await fireEvent.click(screen.getByRole('button', { name: 'Show file' }));
    await waitFor(() => expect(revealed).toEqual([join(native.appData, 'logs', SITE, 'run-a.jsonl')]));
  });

  it('says when copying or showing the file fails, and why', async () => {
    // A restore run: no log lines and no log file.
    await saveReport(report('run-a', '2026-01-03T10:00:00.000Z', { logFile: '', restore: { from: 'run-0', items: 1 } }));
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new Error('denied')) } });
    render(HistoryScreen, { siteId: SITE });
    await waitFor(() => expect(tab('Log').getAttribute('aria-selected')).toBe('true'));
    await fireEvent.click(screen.getByRole('button', { name: 'Copy' }));
    await waitFor(() => expect(notices.error).toHaveBeenCalledWith("Couldn't copy to the clipboard"));
    await fireEvent.click(screen.getByRole('button', { name: 'Show file' }));
    await waitFor(() => expect(notices.error).toHaveBeenCalledWith("Couldn't open the log folder", { description: 'This run has no log file.' }));
    expect(revealed).toEqual([]);
    expect(screen.getByText('This run has no log lines.')).toBeTruthy();
  });

  it("gives the file manager's refusal as the reason", async () => {
    native.bridge.handle('plugin:opener|reveal_item_in_dir', () => Promise.reject('No file manager answers on this computer'));
    await saveReport(report('run-a', '2026-01-03T10:00:00.000Z'));
    writeLog('run-a', [{ msg: 'Started' }]);
    render(HistoryScreen, { siteId: SITE });
    await waitFor(() => expect(tab('Log').getAttribute('aria-selected')).toBe('true'));
    await fireEvent.click(screen.getByRole('button', { name: 'Show file' }));
    await waitFor(() =>
      expect(notices.error).toHaveBeenCalledWith("Couldn't open the log folder", { description: 'No file manager answers on this computer' }),
    );
  });

  it('opens the backup when its tab is first chosen, once per run', async () => {
    let open!: (snapshot: null) => void;
    const backup = vi.fn(() => new Promise<null>((resolve) => (open = resolve)));
    const source: HistorySource = {
      index: async () => [report('run-a', '2026-01-03T10:00:00.000Z', { backup: 'run-a', errors: [], errorsTruncated: 0 }) as never],
      report: async (_site, runId) => report(runId, '2026-01-03T10:00:00.000Z', { backup: 'run-a' }),
      records: async () => [],
      backup,
    };
    render(HistoryScreen, { siteId: SITE, source });
    await fireEvent.click(await screen.findByRole('tab', { name: 'Backup' }));
    expect(screen.getByText('Opening the backup…')).toBeTruthy();
    open(null);
    expect(await screen.findByText(/This backup is no longer kept/)).toBeTruthy();
    await fireEvent.click(tab('Log'));
    await fireEvent.click(screen.getByRole('tab', { name: 'Backup' }));
    expect(screen.getByText(/This backup is no longer kept/)).toBeTruthy();
    expect(backup).toHaveBeenCalledTimes(1);
  });

  it('opens the backup a run names, shows the file, and says when it is no longer kept', async () => {
    const source = {
      meta: { runId: 'run-full', siteId: SITE, siteName: 'Site', at: '2026-01-02T10:00:00.000Z', locales: [{ id: 'l-en', tag: 'en' }] },
      schemas: { vendor: { id: 'cv', fields: [] }, collection: { id: 'cc', fields: [] }, product: { id: 'cp', fields: [] } },
      listings: { vendor: { 'en/oak': { id: 'v1', fieldData: { name: 'Oak', slug: 'oak' } } as never }, collection: {}, product: {} },
    };
    await saveBackup(source);
    await saveReport(report('run-gone', '2026-01-01T10:00:00.000Z', { mode: 'full', backup: 'run-lost' }));
    await saveReport(report('run-full', '2026-01-02T10:00:00.000Z', { mode: 'full', backup: 'run-full' }));
    await saveReport(report('run-later', '2026-01-03T10:00:00.000Z', { mode: 'full', backup: 'run-full' }));

    render(HistoryScreen, { siteId: SITE, cms: null });
    await waitFor(() => expect(tab('Log').getAttribute('aria-selected')).toBe('true'));
    await fireEvent.click(screen.getByRole('tab', { name: 'Backup' }));
    expect(await screen.findByText(`The CMS as it was on ${dateTimeLabel(source.meta.at)}`)).toBeTruthy();
    expect(screen.getByText('Nothing had changed since that backup, so this run kept it.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Copy' })).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Show file' }));
    await waitFor(() => expect(revealed).toEqual([join(native.appData, 'backups', SITE, 'run-full.json.gz')]));

    await fireEvent.click(runButtons()[1]);
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Backup' })).toBeTruthy());
    await fireEvent.click(screen.getByRole('tab', { name: 'Backup' }));
    expect(await screen.findByText('The CMS before this run')).toBeTruthy();

    await fireEvent.click(runButtons()[2]);
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Backup' })).toBeTruthy());
    await fireEvent.click(screen.getByRole('tab', { name: 'Backup' }));
    expect(await screen.findByText(/This backup is no longer kept/)).toBeTruthy();
  });
});
