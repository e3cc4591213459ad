import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { emptyCounts, type SyncError, type SyncReport } from './sync-report';
import { listReports, newRunId, saveReport } from './reports';

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.cleanup());

const error = {
  code: 'unknown',
  message: 'x',
  retryable: false,
  fatal: false,
  operation: 'update',
  entity: 'product',
  locale: null,
  itemRef: null,
  at: '',
} as SyncError;

function report(runId: string, over: Partial<SyncReport> = {}): SyncReport {
  return {
    version: 1,
    runId,
    siteId: 'site-1',
    siteName: 'Site',
    trigger: 'manual',
    mode: 'full',
    watermarkUsed: null,
    startedAt: '2026-01-01T00:00:00.000Z',
    finishedAt: '2026-01-01T00:00:01.000Z',
    durationMs: 1000,
    outcome: 'success',
    locales: [],
    totals: { product: emptyCounts(), collection: emptyCounts(), vendor: emptyCounts() },
    errors: [],
    errorsTruncated: 0,
    pendingPublish: 0,
    appVersion: '1',
    logFile: `logs/site-1/${runId}.jsonl`,
    backup: null,
    ...over,
  };
}

describe('saveReport', () => {
  it('keeps 50 index entries, newest first, and every report file', async () => {
    for (let i = 0; i < 51; i++) await saveReport(report(`run-${String(i).padStart(2, '0')}`));
    const index = await listReports('site-1');
    expect(index).toHaveLength(50);
    expect([index[0].runId, index.at(-1)!.runId]).toEqual(['run-50', 'run-01']);
    expect(existsSync(join(native.appData, 'reports/site-1/run-00.json'))).toBe(true);
  });

  it('moves a report saved again to the head once, and counts kept and dropped errors', async () => {
    await saveReport(report('run-a'));
    await saveReport(report('run-b'));
    const index = await saveReport(report('run-a', { errors: Array(200).fill(error), errorsTruncated: 37, only: 'mug' }));
    expect(index.map((e) => e.runId)).toEqual(['run-a', 'run-b']);
    expect(Object.keys(index[0])).toEqual([
      'runId',
      'siteId',
      'startedAt',
      'durationMs',
      'outcome',
      'mode',
      'trigger',
      'totals',
      'pendingPublish',
      'logFile',
      'only',
      'errorCount',
    ]);
    expect(index[0].errorCount).toBe(237);
    expect(JSON.parse(readFileSync(join(native.appData, 'reports/site-1/run-a.json'), 'utf8')).only).toBe('mug');
  });

  it('reads a damaged index as empty and writes it anew', async () => {
    await saveReport(report('run-a'));
    writeFileSync(join(native.appData, 'reports/site-1/index.json'), '[{');
    expect(await listReports('site-1')).toEqual([]);
    expect(readFileSync(join(native.appData, 'reports/site-1/index.json'), 'utf8')).toBe('[]');
  });
});

describe('newRunId', () => {
  it('is the start time with "-" for ":" and "." and six base-36 characters', () => {
    expect(newRunId(new Date('2025-03-01T10:20:30.123Z'))).toMatch(/^2025-03-01T10-20-30-123Z-[0-9a-z]{6}$/);
  });
});
