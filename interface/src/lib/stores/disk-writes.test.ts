// The owner of the interface's writes against the fake core's fs on a real
// folder, whose writes fail as a full disk's do until room is made.
import { appendFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeHandler } from '$support/fake-bridge';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { reasonOf, RETRY_EVERY_MS } from './disk-writes';

type AppData = typeof import('./app-data');
type Stores = typeof import('./file-kv-store');
type Reports = typeof import('$lib/reports/reports');
type RunLogs = typeof import('$lib/reports/run-log');
let native: FakeNative;
let files: AppData;
let stores: Stores;
let reports: Reports;
let logs: RunLogs;
let full: boolean;
let written: string[];
let heard: (string | null)[];

beforeEach(async () => {
  // The owner and its held writes live as long as the page: each test is a fresh page.
  vi.resetModules();
  native = installFakeNative();
  files = await import('./app-data');
  stores = await import('./file-kv-store');
  reports = await import('$lib/reports/reports');
  logs = await import('$lib/reports/run-log');
  full = false;
  written = [];
  native.bridge.handle('plugin:fs|write_text_file', writeUnlessFull);
  heard = [];
  files.diskWrites.listen((reason) => heard.push(reason));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  await native.cleanup();
});

// The core's whole-file write or append, refused while the disk is full.
const writeUnlessFull: FakeHandler = (args) => {
  const path = String(args.path);
  if (full) return Promise.reject(`failed to write ${path}: No space left on device`);
  written.push(path.slice(native.appData.length + 1));
  (args.append ? appendFileSync : writeFileSync)(path, String(args.data));
  return null;
};

const onDisk = (path: string) => readFileSync(join(native.appData, path), 'utf8');
const json = (path: string) => JSON.parse(onDisk(path));

describe('the owner of the writes', () => {
  it.each([
    ['failed to write /home/a/stores/x.json: No space left on device', 'No space left on device'],
    ['failed to create /data/reports/s: Read-only file system.', 'Read-only file system'],
    ['Disk quota exceeded', 'Disk quota exceeded'],
  ])('tells the core\'s reason of "%s"', (error, reason) => {
    expect(reasonOf(error)).toBe(reason);
  });

  it('holds a failed store, tells it once, and writes it at the next write of any store', async () => {
    const session = new stores.FileKVStore('quenfold-app-data.json');
    const settings = new stores.FileKVStore('webflow/site1.json');
    await session.set('accessTokenV2', { refreshToken: 'old' });
    await settings.open();
    full = true;
    await expect(session.set('accessTokenV2', { refreshToken: 'rotated' })).resolves.toEqual({ refreshToken: 'rotated' });
    await settings.set('isAutoSyncEnabled', false);
    expect(await session.get('accessTokenV2')).toEqual({ refreshToken: 'rotated' });
    expect(json('stores/quenfold-app-data.json').accessTokenV2.refreshToken).toBe('old');
    expect(heard).toEqual([null, 'No space left on device']);
    expect(files.diskWrites.held).toEqual(['stores/quenfold-app-data.json', 'stores/webflow/site1.json']);

    full = false;
    await new stores.FileKVStore('studio.json').set('lastSite', 'site1');
    await files.diskWrites.retry();
    expect(json('stores/quenfold-app-data.json').accessTokenV2.refreshToken).toBe('rotated');
    expect(json('stores/webflow/site1.json')).toEqual({ isAutoSyncEnabled: false });
    expect(heard).toEqual([null, 'No space left on device', null]);
    expect(files.diskWrites.held).toEqual([]);
  });

  it('writes what is held every minute while the disk refuses it, and stops once all is written', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const retry = vi.spyOn(files.diskWrites, 'retry');
    full = true;
    await new stores.FileKVStore('studio.json').set('notify', { on: false, failuresOnly: false });
    vi.advanceTimersByTime(RETRY_EVERY_MS - 1);
    expect(retry).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(retry).toHaveBeenCalledTimes(1);
    await retry.mock.results[0].value;
    expect(files.diskWrites.held).toEqual(['stores/studio.json']);
    full = false;
    vi.advanceTimersByTime(RETRY_EVERY_MS);
    expect(retry).toHaveBeenCalledTimes(2);
    await retry.mock.results[1].value;
    expect(json('stores/studio.json')).toEqual({ notify: { on: false, failuresOnly: false } });
    expect(heard).toEqual([null, 'No space left on device', null]);
    vi.advanceTimersByTime(RETRY_EVERY_MS * 3);
    expect(retry).toHaveBeenCalledTimes(2);
  });

  it('lists a run whose report and index the disk refused, and writes the report before its index', async () => {
    const report = {
      runId: '2026-01-01T00-00-00-000Z-aaaaaa',
      siteId: 'site1',
      startedAt: '2026-01-01T00:00:00.000Z',
      errors: [],
      errorsTruncated: 0,
    };
    full = true;
    const index = await reports.saveReport(report as never);
    expect(index.map((e) => e.runId)).toEqual([report.runId]);
    expect((await reports.listReports('site1')).map((e) => e.runId)).toEqual([report.runId]);
    expect((await reports.loadReport('site1', report.runId))?.runId).toBe(report.runId);
    full = false;
    await new stores.FileKVStore('claude.json').set('skillsSeen', []);
    await files.diskWrites.retry();
    expect(written.filter((p) => p.startsWith('reports/'))).toEqual([`reports/site1/${report.runId}.json`, 'reports/site1/index.json']);
    expect(json('reports/site1/index.json').map((e: { runId: string }) => e.runId)).toEqual([report.runId]);
  });

  it('never writes an index before the reports it names, even when the index alone would fit', async () => {
    const runs = ['2026-01-02T00-00-00-000Z-bbbbbb', '2026-01-03T00-00-00-000Z-cccccc'];
    let reportsFit = false;
    native.bridge.handle('plugin:fs|write_text_file', (args, call) =>
      !reportsFit && !String(args.path).endsWith('index.json')
        ? Promise.reject('failed to write report: No space left on device')
        : writeUnlessFull(args, call),
    );
    for (const runId of runs) await reports.saveReport({ runId, siteId: 'site1', errors: [], errorsTruncated: 0 } as never);
    expect((await reports.listReports('site1')).map((e) => e.runId)).toEqual([...runs].reverse());
    // Read first, the index was made empty; no entry reached it.
    expect(json('reports/site1/index.json')).toEqual([]);
    reportsFit = true;
    written = [];
    await files.diskWrites.retry();
    expect(written).toEqual([...runs.map((r) => `reports/site1/${r}.json`), 'reports/site1/index.json']);
    expect(json('reports/site1/index.json').map((e: { runId: string }) => e.runId)).toEqual([...runs].reverse());
  });

  it('keeps a run log whose appends the disk refused, in order and once each', async () => {
    const log = new logs.RunLog('site1', 'run1');
    log.info('Sync started');
    await log.flush();
    full = true;
    log.info('Language en');
    await log.flush();
    log.warn('Language fr');
    await log.flush();
    expect((await logs.readRunLog('site1', 'run1')).map((r) => r.msg)).toEqual(['Sync started', 'Language en', 'Language fr']);
    full = false;
    log.info('Sync finished');
    await log.close();
    expect(
      onDisk('logs/site1/run1.jsonl')
        .split('\n')
        .filter(Boolean)
        .map((l) => JSON.parse(l).msg),
    ).toEqual(['Sync started', 'Language en', 'Language fr', 'Sync finished']);
    expect(heard.at(-1)).toBeNull();
  });
});
