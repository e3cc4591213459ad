// What decides between a full and an incremental run of a site: the stored
// sync state with its per-language watermarks, the schema fingerprint of the
// three collections, and the "forceImportNext" flag.
import type { SyncMode } from '$lib/reports/sync-report';
import type { SiteStore, SyncState } from '$lib/stores/site-store';

export type { SyncState } from '$lib/stores/site-store';

export const defaultSyncState = (): SyncState => ({
  version: 1,
  localeWatermarks: {},
  lastFullSyncAt: null,
  lastIncrementalSyncAt: null,
  schemaHash: null,
  consecutiveFailures: 0,
  lastRunId: null,
  refusedProducts: [],
});

/** The stored state over the defaults; an absent or foreign record gives the defaults. */
export async function loadSyncState(store: SiteStore): Promise<SyncState> {
  const stored = await store.get('syncState');
  if (typeof stored !== 'object' || stored === null || stored.version !== 1) return defaultSyncState();
  return { ...defaultSyncState(), ...stored };
}

export async function saveSyncState(store: SiteStore, state: SyncState): Promise<void> {
  await store.set('syncState', state);
}

/** Absent counts as true: a new site starts with a full import. */
export async function readForceImport(store: SiteStore): Promise<boolean> {
  return (await store.get('forceImportNext')) !== false;
}

export interface SchemaLike {
  fields?: readonly { slug: string; type: string }[] | null;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** Hash of the slug and type of every field of the vendor, collection and product schemas. */
export function schemaFingerprint(schemas: readonly [SchemaLike, SchemaLike, SchemaLike]): string {
  const text = schemas
    .map((schema) =>
      (schema.fields ?? [])
        .map((f) => `${f.slug}:${f.type}`)
        .sort(byCodeUnits)
        .join(','),
    )
    .join('|');
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return String(h);
}

interface ModeChoice {
  mode: SyncMode;
  reason: string | null;
}

/** First match wins; `tags` in site order. */
export function chooseSyncMode(asked: SyncMode, state: SyncState, fingerprint: string, tags: readonly string[]): ModeChoice {
  if (asked === 'full') return { mode: 'full', reason: null };
  if (state.schemaHash && state.schemaHash !== fingerprint) {
    return { mode: 'full', reason: 'the Webflow collection schema changed' };
  }
  if (state.consecutiveFailures >= 3) {
    return { mode: 'full', reason: `${state.consecutiveFailures} runs failed in a row` };
  }
  const missing = tags.filter((tag) => !state.localeWatermarks[tag]);
  if (missing.length > 0) return { mode: 'full', reason: `no previous successful sync for ${missing.join(', ')}` };
  return { mode: 'incremental', reason: null };
}

/** The mode the rule is asked for: the flag, true or absent, asks for a full run. */
export const askedMode = (forceImport: boolean, callerMode: SyncMode = 'full'): SyncMode => (forceImport ? 'full' : callerMode);

export function watermarkFor(state: SyncState, mode: SyncMode, tag: string): string | null {
  return mode === 'incremental' ? (state.localeWatermarks[tag] ?? null) : null;
}

const WATERMARK_LEAD_MS = 300_000;

/** Five minutes before the run's start, so changes made during a run are read again. */
export function nextWatermark(runStart: Date | string | number): string {
  return new Date(new Date(runStart).getTime() - WATERMARK_LEAD_MS).toISOString();
}

interface RunEnd {
  runId: string;
  startedAt: string;
  mode: SyncMode;
  outcome: 'success' | 'completed_with_errors' | 'failed';
  fingerprint: string;
}

/** The state a run leaves (watermarks already set in `state` per clean language). */
export function finishedState(state: SyncState, end: RunEnd): SyncState {
  const next: SyncState = {
    ...state,
    schemaHash: end.fingerprint,
    lastRunId: end.runId,
    consecutiveFailures: end.outcome === 'failed' ? state.consecutiveFailures + 1 : 0,
  };
  if (end.outcome !== 'failed') {
    if (end.mode === 'full') next.lastFullSyncAt = end.startedAt;
    else next.lastIncrementalSyncAt = end.startedAt;
  }
  return next;
}
