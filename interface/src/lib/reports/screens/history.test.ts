import { describe, expect, it } from 'vitest';
import { emptyCounts, type SyncCounts, type SyncError } from '$lib/reports/sync-report';
import type { ReportSummary } from '../reports';
import { keptText, notComparedText, resultText } from './backups-model.svelte';
import type { LogRecord } from '../run-log';
import {
  defaultLogFilters,
  filterLog,
  groupErrors,
  groupHeading,
  errorItem,
  LOG_LIMIT,
  moreLinesText,
  orderRuns,
  rawPayload,
  runLine,
  runTag,
  type LogFilters,
} from './history';

const counts = (over: Partial<SyncCounts> = {}): SyncCounts => ({ ...emptyCounts(), ...over });

function summary(over: Partial<ReportSummary> = {}): ReportSummary {
  return {
    runId: 'r',
    siteId: 's',
    startedAt: '2026-01-01T00:00:00.000Z',
    durationMs: 95_000,
    outcome: 'success',
    mode: 'full',
    trigger: 'manual',
    totals: { product: counts(), collection: counts(), vendor: counts() },
    pendingPublish: 0,
    logFile: '',
    errorCount: 0,
    ...over,
  };
}

describe('the run list', () => {
  it.each([
    [
      'a clean full sync',
      summary({
        totals: { product: counts({ created: 2, updated: 3 }), collection: counts({ deleted: 1 }), vendor: counts({ skipped: 9, failed: 4 }) },
      }),
      'Synced',
      'Full sync · 1 min 35 s · 6 changes',
    ],
    [
      'an auto-sync with errors',
      summary({ trigger: 'auto', mode: 'incremental', outcome: 'completed_with_errors', errorCount: 1, durationMs: 500 }),
      '1 error',
      'Auto-sync · 500 ms · 0 changes',
    ],
    [
      'many errors',
      summary({ outcome: 'completed_with_errors', errorCount: 1_237, durationMs: 59_960 }),
      `${(1237).toLocaleString()} errors`,
      'Full sync · 60.0 s · 0 changes',
    ],
    [
      'a failed one-product run',
      summary({ outcome: 'failed', only: 'red-shoe', totals: { product: counts({ updated: 1 }), collection: counts(), vendor: counts() } }),
      'Failed',
      'One product · red-shoe · 1 min 35 s · 1 change',
    ],
    [
      'a restore',
      summary({ mode: 'incremental', restore: { from: 'x', items: 2 }, durationMs: 1_500 }),
      'Synced',
      'Restore · 2 items · 1.5 s · 0 changes',
    ],
    ['an unknown outcome', summary({ outcome: 'cancelled' as never }), 'Cancelled', 'Full sync · 1 min 35 s · 0 changes'],
  ])('%s', (_name, run, tag, line) => {
    expect([runTag(run), runLine(run)]).toEqual([tag, line]);
  });

  it('lists the latest start first, comparing the times as text', () => {
    const runs = ['2026-01-02T00:00:00.000Z', '2026-01-03T00:00:00.000Z', '2026-01-01T00:00:00.000Z'].map((startedAt, i) =>
      summary({ runId: `r${i}`, startedAt }),
    );
    expect(orderRuns(runs).map((r) => r.runId)).toEqual(['r1', 'r0', 'r2']);
  });
});

const record = (level: LogRecord['level'], msg: string, extra: Partial<LogRecord> = {}): LogRecord => ({
  ts: '2026-01-01T00:00:00.000Z',
  level,
  runId: 'r',
  msg,
  ...extra,
});

describe('the log filter', () => {
  const big = [
    ...Array.from({ length: 2_500 }, (_, i) => record('info', `Updated item ${i}`)),
    record('warn', 'Slow answer'),
    record('error', 'Refused'),
    record('debug', 'Request sent'),
  ];

  it('shows the first 2,000 of 2,500 info records and counts them all; without info only warnings and errors pass', () => {
    const filters = defaultLogFilters();
    const log = filterLog(big, filters);
    expect(log.shown).toHaveLength(LOG_LIMIT);
    expect(log.shown[0].msg).toBe('Updated item 0');
    expect(log.passing).toHaveLength(2_502);
    expect(moreLinesText(log)).toBe(
      `Showing the first ${(2000).toLocaleString()} of ${(2502).toLocaleString()} lines. Narrow the filters to see the rest.`,
    );

    const only = filterLog(big.slice(0, 2_500), filters);
    expect(moreLinesText(only)).toContain(`of ${(2500).toLocaleString()} lines`);

    filters.levels.info = false;
    const rest = filterLog(big, filters);
    expect(rest.shown.map((r) => r.level)).toEqual(['warn', 'error']);
    expect(moreLinesText(rest)).toBeNull();
  });

  const records = [
    record('info', 'Created Mug', { locale: 'en', entity: 'product', op: 'create', itemRef: { slug: 'blue-mug' } }),
    record('info', 'Créé', { locale: 'fr', entity: 'product', op: 'create', itemRef: { slug: 'tasse' } }),
    record('warn', 'Retrying', { entity: 'vendor', op: 'update' }),
    record('debug', 'GET /collections'),
    record('error', 'Refused', { locale: 'fr', entity: 'collection', op: 'delete' }),
  ];
  const filters = (over: Partial<LogFilters>): LogFilters => ({ ...defaultLogFilters(), ...over });

  it.each([
    ['the defaults', filters({}), ['Created Mug', 'Créé', 'Retrying', 'Refused']],
    [
      'debug on',
      filters({ levels: { error: true, warn: true, info: true, debug: true } }),
      ['Created Mug', 'Créé', 'Retrying', 'GET /collections', 'Refused'],
    ],
    ['one language', filters({ locale: 'fr' }), ['Créé', 'Refused']],
    ['a message, without case', filters({ search: 'RETRY' }), ['Retrying']],
    ['an entity', filters({ search: 'vendor' }), ['Retrying']],
    ['an operation', filters({ search: 'delete' }), ['Refused']],
    ['the item reference as JSON', filters({ search: '"slug":"blue' }), ['Created Mug']],
    ['nothing that is not there', filters({ search: 'undefined' }), []],
    ['language and search together', filters({ locale: 'fr', search: 'product' }), ['Créé']],
  ])('%s', (_name, f, expected) => {
    const log = filterLog(records, f);
    expect(log.shown.map((r) => r.msg)).toEqual(expected);
    expect(moreLinesText(log)).toBeNull();
  });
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

describe('the errors tab', () => {
  it('groups by language, entity and operation in order of first appearance', () => {
    const errors = [
      syncError({ locale: 'en', entity: 'product', operation: 'create', message: 'a' }),
      syncError({ locale: null, entity: 'site', operation: 'fetch', message: 'b' }),
      syncError({ locale: 'fr', entity: 'product', operation: 'create', message: 'c' }),
      syncError({ locale: 'en', entity: 'product', operation: 'create', message: 'd' }),
      syncError({ locale: 'en', entity: 'product', operation: 'update', message: 'e' }),
    ];
    const groups = groupErrors(errors);
    expect(groups.map((g) => [g.locale, groupHeading(g), g.errors.map((e) => [e.index, e.error.message])])).toEqual([
      [
        'en',
        'product · create',
        [
          [0, 'a'],
          [3, 'd'],
        ],
      ],
      [null, 'site · fetch', [[1, 'b']]],
      ['fr', 'product · create', [[2, 'c']]],
      ['en', 'product · update', [[4, 'e']]],
    ]);
  });

  it.each([
    ['slug and name', syncError({ itemRef: { slug: 'mug', name: 'Mug' } }), 'mug'],
    ['name only', syncError({ itemRef: { name: 'Mug', handle: 'h' } }), 'Mug'],
    ['no item', syncError({}), ''],
  ])('names the item by %s', (_name, error, expected) => {
    expect(errorItem(error)).toBe(expected);
  });

  it.each([
    ['a text, as it is', syncError({ raw: '{"message":"Validation Error"}' }), '{"message":"Validation Error"}'],
    ['an object, indented', syncError({ raw: { code: 'x', details: [1] } as never }), '{\n  "code": "x",\n  "details": [\n    1\n  ]\n}'],
    ['nothing', syncError({}), null],
  ])('shows a raw payload that is %s', (_name, error, expected) => {
    expect(rawPayload(error)).toBe(expected);
  });
});

describe('the backups view texts', () => {
  const change = { kind: 'product' as const, id: 'p1', name: 'Mug', slug: 'mug', locales: ['en'], fields: [] };
  it.each([
    ['restored', resultText({ change, ok: true, lost: [] }), 'Restored'],
    [
      'restored without links',
      resultText({ change, ok: true, lost: ['Vendor', 'Collections'] }),
      'Restored · without its link in Vendor, Collections',
    ],
    ['failed', resultText({ change, ok: false, message: 'Webflow refused a field', lost: [] }), 'Webflow refused a field'],
    ['failed without a message', resultText({ change, ok: false, lost: [] }), "Couldn't restore it"],
    [
      'kept after one',
      keptText(1),
      'The CMS as it was before is kept: History, "Restore · 1 item", its Backup tab. Restoring from there undoes this.',
    ],
    ['not compared, anything', notComparedText(new Error('Offline')), 'Offline'],
  ])('%s', (_name, text, expected) => {
    expect(text).toBe(expected);
  });
});
