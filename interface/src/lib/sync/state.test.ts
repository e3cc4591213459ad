import { describe, expect, it } from 'vitest';
import { memoryStore } from '$support/test-support';
import {
  askedMode,
  chooseSyncMode,
  defaultSyncState,
  finishedState,
  loadSyncState,
  nextWatermark,
  readForceImport,
  saveSyncState,
  schemaFingerprint,
  watermarkFor,
  type SchemaLike,
  type SyncState,
} from './state';

const plain = (...slugs: string[]): SchemaLike => ({ fields: slugs.map((slug) => ({ slug, type: 'PlainText' })) });
const three = (s: SchemaLike): [SchemaLike, SchemaLike, SchemaLike] => [s, s, s];

describe('schemaFingerprint', () => {
  it('gives the worked examples', () => {
    expect(schemaFingerprint(three(plain('name', 'slug')))).toBe('363512556');
    expect(schemaFingerprint([{}, { fields: [] }, { fields: null }])).toBe('3968');
  });

  it('ignores order and display names, and sees added and retyped fields', () => {
    const base = schemaFingerprint([plain('name', 'slug'), plain('name', 'slug', 'price'), plain('name', 'slug')]);
    const reordered: SchemaLike = { fields: [{ slug: 'price', type: 'PlainText', displayName: 'Cost' } as never, ...plain('slug', 'name').fields!] };
    expect(schemaFingerprint([plain('name', 'slug'), reordered, plain('name', 'slug')])).toBe(base);
    expect(schemaFingerprint([plain('name', 'slug', 'x'), plain('name', 'slug', 'price'), plain('name', 'slug')])).not.toBe(base);
    const retyped: SchemaLike = { fields: [...plain('name', 'slug').fields!, { slug: 'price', type: 'Number' }] };
    expect(schemaFingerprint([plain('name', 'slug'), retyped, plain('name', 'slug')])).not.toBe(base);
  });
});

const state = (over: Partial<SyncState>): SyncState => ({ ...defaultSyncState(), ...over });
const marks = { en: '2025-03-01T11:55:00.000Z', fr: '2025-03-01T11:55:00.000Z' };

describe('chooseSyncMode', () => {
  it.each([
    ['full asked', 'full', state({ localeWatermarks: marks }), ['en', 'fr'], 'full', null],
    [
      'schema changed',
      'incremental',
      state({ schemaHash: '1', localeWatermarks: marks }),
      ['en', 'fr'],
      'full',
      'the Webflow collection schema changed',
    ],
    ['no schema hash', 'incremental', state({ schemaHash: null, localeWatermarks: marks }), ['en', 'fr'], 'incremental', null],
    ['three failures', 'incremental', state({ consecutiveFailures: 3, localeWatermarks: marks }), ['en', 'fr'], 'full', '3 runs failed in a row'],
    ['two failures', 'incremental', state({ consecutiveFailures: 2, localeWatermarks: marks }), ['en', 'fr'], 'incremental', null],
    ['new site', 'incremental', state({}), ['en', 'fr', 'de'], 'full', 'no previous successful sync for en, fr, de'],
    [
      'gained languages, site order',
      'incremental',
      state({ localeWatermarks: marks }),
      ['de', 'en', 'fr', 'it'],
      'full',
      'no previous successful sync for de, it',
    ],
    ['all clean', 'incremental', state({ schemaHash: '42', localeWatermarks: marks }), ['en', 'fr'], 'incremental', null],
  ] as const)('%s', (_, asked, s, tags, mode, reason) => {
    expect(chooseSyncMode(asked, s, '42', tags)).toEqual({ mode, reason });
  });

  it('asks for a full run while the flag is set or absent', async () => {
    expect(await readForceImport(memoryStore())).toBe(true);
    expect(await readForceImport(memoryStore({ forceImportNext: false }))).toBe(false);
    expect(askedMode(true, 'incremental')).toBe('full');
    expect(askedMode(false, 'incremental')).toBe('incremental');
    expect(askedMode(false)).toBe('full');
  });
});

describe('sync state in the store', () => {
  it('reads an absent or foreign record as the defaults and overlays a stored one', async () => {
    expect(await loadSyncState(memoryStore())).toEqual(defaultSyncState());
    expect(await loadSyncState(memoryStore({ syncState: { version: 2, schemaHash: '9' } }))).toEqual(defaultSyncState());
    const store = memoryStore({ syncState: { version: 1, schemaHash: '9' } });
    expect(await loadSyncState(store)).toEqual({ ...defaultSyncState(), schemaHash: '9' });
    const saved = state({ localeWatermarks: { en: marks.en }, lastRunId: 'r1' });
    await saveSyncState(store, saved);
    expect(await loadSyncState(store)).toEqual(saved);
  });

  it('earns a watermark five minutes before the start and uses it only incrementally', () => {
    expect(nextWatermark('2025-03-01T12:00:00.000Z')).toBe('2025-03-01T11:55:00.000Z');
    const s = state({ localeWatermarks: { en: marks.en } });
    expect(watermarkFor(s, 'incremental', 'en')).toBe(marks.en);
    expect(watermarkFor(s, 'full', 'en')).toBeNull();
    expect(watermarkFor(s, 'incremental', 'fr')).toBeNull();
  });

  it('records the run at its end', () => {
    const end = { runId: 'r2', startedAt: '2025-03-01T12:00:00.000Z', fingerprint: '7' } as const;
    const s = state({ consecutiveFailures: 2 });
    expect(finishedState(s, { ...end, mode: 'incremental', outcome: 'completed_with_errors' })).toMatchObject({
      schemaHash: '7',
      lastRunId: 'r2',
      consecutiveFailures: 0,
      lastIncrementalSyncAt: end.startedAt,
      lastFullSyncAt: null,
    });
    expect(finishedState(s, { ...end, mode: 'full', outcome: 'failed' })).toMatchObject({ consecutiveFailures: 3, lastFullSyncAt: null });
  });
});
