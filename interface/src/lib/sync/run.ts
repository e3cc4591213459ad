// One sync run of one Webflow site: the Shopify catalogue copied into the
// site's three CMS collections language by language, fully or only what
// changed (or one product), leaving a report, a run log and, before a full
// run, a backup of the CMS.
import { getVersion } from '$lib/native/app';
import { saveBackup, sourceCounts } from '$lib/reports/backups';
import { PackedListing } from '$lib/reports/packed-listing';
import { newRunId, saveReport } from '$lib/reports/reports';
import { pruneRunLogs, RunLog } from '$lib/reports/run-log';
import { imageAltErrors, type SyncKind } from '$lib/services/field-definitions';
import { nextTask } from '$lib/services/next-task';
import type { StorefrontClient } from '$lib/services/storefront';
import { slimItem, type WebflowClient } from '$lib/services/webflow';
import { getFieldsMap, type CollectionSchema } from './catalogue';
import { keepCompared } from './compared-values';
import { ListedItems } from './listed-items';
import { localePass, takeVendorSlugs } from './locale-pass';
import { productRefLabel } from './product-ref';
import { isProductRefusal, REFUSED_LIMIT } from './refused';
import { newLocaleResult, recordThrown, SyncErrorList, totalsOf, type SyncOutcome, type SyncReport } from '$lib/reports/sync-report';
import { idsOfSet, releaseLanguage, storedIds, type RunContext, type RunFrame, type RunOptions, type Schemas } from './run-context';
import {
  CHANGED_SINCE_PUBLISH_TEXT,
  createdAfterPublishText,
  imageAltText,
  lastProgressText,
  NEVER_PUBLISHED_TEXT,
  NOT_MAPPED_TEXT,
  PLURAL_KIND,
  roundingText,
} from './run-texts';
import { noSlugsHeld } from './slugs';
import {
  askedMode,
  chooseSyncMode,
  finishedState,
  loadSyncState,
  nextWatermark,
  readForceImport,
  saveSyncState,
  schemaFingerprint,
  watermarkFor,
  type SyncState,
} from './state';
import { PublishNeeded, type SyncLanguage, type SyncLog } from './writes';

type Json = Record<string, unknown>;

export type { RunOptions } from './run-context';

/** One sync run; resolves with its report also when the run fails. */
export async function runSync(client: WebflowClient, storefront: StorefrontClient, options: RunOptions = {}): Promise<SyncReport> {
  const frame = await openRun(client, options);
  // The store's clock places the watermark: the computer's may be set wrong, and put right later.
  storefront.onAnswerDate = (time) => (frame.shopifyStart ??= time - (performance.now() - frame.began));
  try {
    return await syncRun(frame, client, storefront);
  } finally {
    storefront.onAnswerDate = null;
  }
}

async function syncRun(frame: RunFrame, client: WebflowClient, storefront: StorefrontClient): Promise<SyncReport> {
  if (frame.callerMode === 'full') client.clearCache();
  const settings = await readSettings(frame);
  if (!settings) return finishRun(frame, 'failed', false);
  const site = await readSite(frame, storefront, settings.ids);
  if (!site || !isPublished(frame, site)) return finishRun(frame, 'failed', false);
  const decided = await decideMode(frame, site, settings.forceImport);
  if (!decided) return finishRun(frame, 'failed', false);
  checkImageAlt(frame, site.schemas);
  const run = runContext(frame, storefront, settings, site);
  let passes: PassesEnd;
  try {
    await readWebflow(run);
    passes = await syncLanguages(run, decided.state);
    warnRoundings(run);
  } catch (error) {
    if (!(error instanceof PublishNeeded)) return failRun(frame, error, 'site');
    addFatal(frame, 'webflow_publish', CHANGED_SINCE_PUBLISH_TEXT);
    return finishRun(frame, 'failed', false);
  }
  const outcome: SyncOutcome = frame.errors.hasFatal ? 'failed' : frame.errors.count > 0 ? 'completed_with_errors' : 'success';
  if (!frame.only) await saveState(frame, decided, outcome, passes, run.refused);
  return finishRun(frame, outcome, true);
}

// --- start and end ---

async function openRun(client: WebflowClient, options: RunOptions): Promise<RunFrame> {
  const began = performance.now();
  const start = new Date(client.clock.now());
  const runId = newRunId(start);
  const siteId = client.siteId;
  await pruneRunLogs(siteId).catch(() => []);
  const log = new RunLog(siteId, runId);
  const blocking = { count: 0 };
  const errors = new SyncErrorList((error) => {
    log.error(error);
    if (!isProductRefusal(error)) blocking.count++;
    try {
      void Promise.resolve(options.onError?.(error)).catch((e) => console.error('Error sink failed', e));
    } catch (e) {
      console.error('Error sink failed', e);
    }
  });
  const progress = (message: string) => {
    try {
      options.onProcessMessage?.(message);
    } catch (e) {
      console.error('Progress sink failed', e);
    }
  };
  // The shared write steps name the operation; the log's records call it "op".
  const extra = (data?: Json) => {
    if (!data || !('operation' in data)) return data;
    const { operation, ...rest } = data;
    return { ...rest, op: operation };
  };
  const syncLog: SyncLog = {
    debug: (m, d) => log.debug(m, extra(d)),
    info: (m, d) => log.info(m, extra(d)),
    warn: (m, d) => log.warn(m, extra(d)),
  };
  const callerMode = options.mode ?? 'full';
  return {
    client,
    options,
    start,
    shopifyStart: null,
    began,
    runId,
    siteId,
    callerMode,
    trigger: options.trigger ?? 'manual',
    only: options.only,
    store: client.fileKVStore,
    log,
    syncLog,
    errors,
    blocking,
    progress,
    mode: callerMode,
    locales: [],
    watermarkUsed: null,
    backup: null,
  };
}

async function appVersion(): Promise<string> {
  try {
    return (await getVersion()) || 'unknown';
  } catch {
    return 'unknown';
  }
}

/** Builds, logs and saves the report; `last` sends the last progress message. */
async function finishRun(frame: RunFrame, outcome: SyncOutcome, last: boolean): Promise<SyncReport> {
  const { errors, log, start } = frame;
  const finished = new Date(frame.client.clock.now());
  const report: SyncReport = {
    version: 1,
    runId: frame.runId,
    siteId: frame.siteId,
    siteName: frame.options.siteName ?? '',
    trigger: frame.trigger,
    mode: frame.mode,
    watermarkUsed: frame.watermarkUsed,
    startedAt: start.toISOString(),
    finishedAt: finished.toISOString(),
    durationMs: finished.getTime() - start.getTime(),
    outcome,
    locales: frame.locales,
    totals: totalsOf(frame.locales),
    errors: [...errors.kept],
    errorsTruncated: errors.dropped,
    pendingPublish: 0,
    appVersion: await appVersion(),
    logFile: log.path,
    backup: frame.backup,
    ...(frame.only ? { only: productRefLabel(frame.only) } : {}),
  };
  log.info(`Sync finished: ${outcome}`, { data: report.totals });
  await log.close();
  try {
    await saveReport(report);
  } catch (error) {
    console.error('Could not save the sync report', error);
  }
  if (last) frame.progress(lastProgressText(outcome, errors.kept.length));
  return report;
}

const fatalAt = (entity: 'site' | 'schema') => ({ operation: 'fetch' as const, entity, locale: null, fatal: true });

function recordFatal(frame: RunFrame, error: unknown, entity: 'site' | 'schema'): null {
  frame.errors.add(recordThrown(error, fatalAt(entity)));
  return null;
}

function failRun(frame: RunFrame, error: unknown, entity: 'site' | 'schema'): Promise<SyncReport> {
  recordFatal(frame, error, entity);
  return finishRun(frame, 'failed', false);
}

/** A fatal error of the run's own making, with no thrown error behind it. */
function addFatal(frame: RunFrame, code: 'config' | 'webflow_publish', message: string): void {
  frame.errors.add({ code, message, retryable: false, ...fatalAt('site'), itemRef: null, at: new Date().toISOString() });
}

// --- the checks before any item is read ---

interface Settings {
  mapping: Json;
  ids: Record<SyncKind, string>;
  forceImport: boolean;
}

/** The chosen collections and the forced-import flag; null once the run has failed. */
async function readSettings(frame: RunFrame): Promise<Settings | null> {
  try {
    const mapping = await frame.store.get('collection_settings');
    const idOf = (kind: SyncKind) => String(mapping?.[kind]?.id ?? '');
    const ids = { vendor: idOf('vendor'), collection: idOf('collection'), product: idOf('product') };
    if (!ids.vendor || !ids.collection || !ids.product) {
      addFatal(frame, 'config', NOT_MAPPED_TEXT);
      return null;
    }
    return { mapping: { ...mapping }, ids, forceImport: await readForceImport(frame.store) };
  } catch (error) {
    return recordFatal(frame, error, 'site');
  }
}

interface Site {
  languages: SyncLanguage[];
  schemas: Schemas;
  answer: { lastPublished?: string | null };
}

/** The site's languages and last publish, the three schemas and the store's money format. */
async function readSite(frame: RunFrame, storefront: StorefrontClient, ids: Record<SyncKind, string>): Promise<Site | null> {
  const { client, log } = frame;
  log.info(`Sync started (${frame.callerMode}, ${frame.trigger})`, { data: { runId: frame.runId, siteId: frame.siteId } });
  frame.progress('Loading Shopify data...');
  try {
    const answer = await client.siteData();
    const languages = (await client.getLanguages(answer)).map((l) => ({ tag: l.tag, id: l.id }));
    const [vendor, collection, product] = await Promise.all([ids.vendor, ids.collection, ids.product].map((id) => client.getCollectionSchema(id)));
    const schemas = { vendor, collection, product } as Schemas;
    const format = await storefront.setupFormatter();
    log.info(`Price format: ${format}`);
    return { languages, schemas, answer };
  } catch (error) {
    return recordFatal(frame, error, 'schema');
  }
}

function publishProblem(site: { lastPublished?: string | null }, schemas: readonly CollectionSchema[]): string | null {
  if (!site.lastPublished) return NEVER_PUBLISHED_TEXT;
  const published = Date.parse(site.lastPublished);
  if (Number.isNaN(published)) return null;
  const late = schemas.filter((s) => {
    const created = typeof s.createdOn === 'string' ? Date.parse(s.createdOn) : NaN;
    return !Number.isNaN(created) && created > published;
  });
  if (late.length === 0) return null;
  return createdAfterPublishText(late.map((s) => String(s.displayName ?? '')));
}

/** Whether the live site has all three collections; records why not. */
function isPublished(frame: RunFrame, site: Site): boolean {
  const { vendor, collection, product } = site.schemas;
  const unpublished = publishProblem(site.answer, [vendor, collection, product]);
  if (unpublished === null) return true;
  addFatal(frame, 'webflow_publish', unpublished);
  return false;
}

interface Decided {
  state: SyncState;
  fingerprint: string;
}

/** The sync state and the mode it gives; null once the run has failed. */
async function decideMode(frame: RunFrame, site: Site, forceImport: boolean): Promise<Decided | null> {
  const { schemas, languages } = site;
  try {
    const state = await loadSyncState(frame.store);
    const fingerprint = schemaFingerprint([schemas.vendor, schemas.collection, schemas.product]);
    if (frame.only) {
      frame.mode = 'incremental';
      frame.log.info(`One product: ${productRefLabel(frame.only)}`);
    } else {
      const asked = askedMode(forceImport, frame.callerMode);
      const choice = chooseSyncMode(
        asked,
        state,
        fingerprint,
        languages.map((l) => l.tag),
      );
      frame.mode = choice.mode;
      if (frame.mode !== frame.callerMode) frame.log.info(`Running a full sync instead: ${choice.reason ?? 'forced'}`);
    }
    return { state, fingerprint };
  } catch (error) {
    return recordFatal(frame, error, 'site');
  }
}

function checkImageAlt(frame: RunFrame, schemas: Schemas): void {
  for (const [kind, schema] of [
    ['product', schemas.product],
    ['collection', schemas.collection],
  ] as const) {
    for (const problem of imageAltErrors(schema.fields ?? [])) {
      frame.errors.add({
        code: 'schema_mismatch',
        message: imageAltText(problem, String(schema.displayName ?? kind)),
        retryable: false,
        fatal: false,
        operation: 'fetch',
        entity: 'schema',
        locale: null,
        itemRef: null,
        at: new Date().toISOString(),
      });
    }
  }
}

// --- the passes ---

// Built on the frame itself, so what the passes set (mode, locales) is what the report reads.
function runContext(frame: RunFrame, storefront: StorefrontClient, settings: Settings, site: Site): RunContext {
  const { schemas } = site;
  return Object.assign(frame, {
    storefront,
    forceImport: settings.forceImport,
    ids: settings.ids,
    mapping: settings.mapping,
    schemas,
    sets: { vendor: {}, collection: {}, product: {} },
    listed: { collection: new ListedItems(frame.mode === 'full'), product: new ListedItems(frame.mode === 'full') },
    languages: site.languages,
    startIds: new Set<string>(),
    notes: new Map(),
    idSlugs: {
      collection: getFieldsMap(schemas.collection, 'collection')['shopify-id'],
      product: getFieldsMap(schemas.product, 'product')['shopify-id'],
    },
    identity: { collection: new Map(), product: new Map() },
    stored: { collection: new Map(), product: new Map() },
    failedCreates: { collection: new Set<string>(), product: new Set<string>() },
    vendorSlugs: new Map(),
    vendorNames: new Map(),
    refused: new Set<string>(),
    held: { product: noSlugsHeld(), collection: noSlugsHeld() },
    placeholders: new Map(),
  });
}

// Items put in the slug index in one task.
const PRIME_SLICE = 5_000;

/** Everything on Webflow, per kind; a full run backs it up before anything is written. */
async function readWebflow(run: RunContext): Promise<void> {
  const { client, ids, log, progress } = run;
  // The passes compare only what keepCompared leaves; a full run's backup takes every value, packed as listed.
  const vendors = run.mode === 'full' ? new PackedListing() : null;
  for (const kind of ['vendor', 'collection', 'product'] as const) {
    const words = PLURAL_KIND[kind];
    const listed = kind === 'vendor' ? null : run.listed[kind];
    const idSlug = kind === 'vendor' ? undefined : run.idSlugs[kind];
    progress(`Fetching all Webflow ${words}`);
    run.sets[kind] = await client.getAllCollectionItems(ids[kind], (n) => progress(`Fetched Webflow ${words}: ${n}`), {
      onPage: async (entries) => {
        await (listed ?? vendors)?.add(entries);
      },
      // Across languages the run reads only ids, slugs, names and Shopify ids; a language's pass takes the rest.
      keep: (item) => {
        if (!listed) {
          keepCompared(item.fieldData);
          return item;
        }
        const held = slimItem(item);
        if (idSlug && item.fieldData[idSlug] !== undefined) held.fieldData[idSlug] = item.fieldData[idSlug];
        return held;
      },
    });
    // The listing has an entry per item and language; the merchant counts items.
    const n = new Set(Object.values(run.sets[kind]).map((item) => item.id)).size;
    log.info(`Already on Webflow: ${n} ${n === 1 ? kind : words}`);
  }
  // Each a walk over every item listed: one task each, and the slug index a slice at a time.
  for (const kind of ['product', 'collection'] as const) {
    const entries = Object.entries(run.sets[kind]);
    for (let at = 0; at < entries.length; at += PRIME_SLICE) {
      await nextTask();
      client.primeSlugIndex(ids[kind], Object.fromEntries(entries.slice(at, at + PRIME_SLICE)));
    }
  }
  await nextTask();
  for (const kind of ['vendor', 'collection', 'product'] as const) for (const id of idsOfSet(run.sets[kind])) run.startIds.add(id);
  await nextTask();
  const tags = run.languages.map((l) => l.tag);
  for (const kind of ['collection', 'product'] as const) run.stored[kind] = storedIds(run.sets[kind], tags, run.idSlugs[kind]);
  await nextTask();
  takeVendorSlugs(run);
  if (!vendors) return;
  await backUp(run, { vendor: vendors, collection: run.listed.collection.whole, product: run.listed.product.whole });
}

async function backUp(run: RunContext, packed: Record<SyncKind, PackedListing>): Promise<void> {
  const { schemas, ids, log } = run;
  run.progress('Backing up the CMS');
  try {
    run.backup = await saveBackup({
      meta: { runId: run.runId, siteId: run.siteId, siteName: run.options.siteName ?? '', at: run.start.toISOString(), locales: run.languages },
      schemas: {
        vendor: { ...schemas.vendor, id: ids.vendor },
        collection: { ...schemas.collection, id: ids.collection },
        product: { ...schemas.product, id: ids.product },
      },
      listings: packed,
    });
    const counts = sourceCounts(run.sets);
    const what = `${counts.product} products, ${counts.collection} collections, ${counts.vendor} vendors`;
    if (run.backup === run.runId) log.info(`Backed up the CMS: ${what}`);
    else log.info(`The CMS is as the last backup has it (${what}): kept that one`);
  } catch (error) {
    log.warn(`No backup before this run: ${error instanceof Error ? error.message : String(error)}`);
  }
}

interface PassesEnd {
  /** A pass that broke off has not rewritten its items. */
  broken: boolean;
  /** Watermarks earned with refused products, and what they replaced. */
  earnedWithRefusals: Map<string, string | undefined>;
}

/** Each language's pass in order; a clean language earns its watermark. */
async function syncLanguages(run: RunContext, state: SyncState): Promise<PassesEnd> {
  const { errors, blocking, only } = run;
  const end: PassesEnd = { broken: false, earnedWithRefusals: new Map() };
  for (const language of run.languages) {
    const result = newLocaleResult(language.tag, language.id);
    run.locales.push(result);
    const before = errors.count;
    const blockingBefore = blocking.count;
    const began = Date.now();
    const watermark = only ? null : watermarkFor(state, run.mode, language.tag);
    if (watermark !== null && run.watermarkUsed === null) run.watermarkUsed = watermark;
    let stop = false;
    try {
      stop = (await localePass(run, language, result, watermark, state.refusedProducts)).stop;
    } catch (error) {
      result.durationMs = Date.now() - began;
      if (error instanceof PublishNeeded) {
        result.outcome = 'completed_with_errors';
        await run.log.flush();
        throw error;
      }
      end.broken = true;
      errors.add(recordThrown(error, { operation: 'fetch', entity: 'locale', locale: language.tag }));
    }
    result.durationMs = Date.now() - began;
    result.outcome = errors.count === before ? 'success' : 'completed_with_errors';
    const onlyRefusals = errors.count > before && blocking.count === blockingBefore && !stop;
    if (!only && onlyRefusals) end.earnedWithRefusals.set(language.tag, state.localeWatermarks[language.tag]);
    if (!only && (errors.count === before || onlyRefusals)) state.localeWatermarks[language.tag] = nextWatermark(run.shopifyStart ?? run.start);
    releaseLanguage(run, language.tag);
    await run.log.flush();
    if (stop) break;
  }
  return end;
}

function warnRoundings(run: RunContext): void {
  for (const note of run.notes.values()) {
    const text = roundingText(note);
    run.log.warn(text, { entity: 'schema', itemRef: { slug: note.slug } });
    run.progress(text);
  }
}

async function saveState(frame: RunFrame, decided: Decided, outcome: SyncOutcome, passes: PassesEnd, refused: ReadonlySet<string>) {
  const { state, fingerprint } = decided;
  if (refused.size <= REFUSED_LIMIT) state.refusedProducts = [...refused];
  else {
    // Too many to read one by one: those languages wait for a full run.
    for (const [tag, before] of passes.earnedWithRefusals) {
      if (before === undefined) delete state.localeWatermarks[tag];
      else state.localeWatermarks[tag] = before;
    }
    state.refusedProducts = [];
  }
  try {
    // Items Webflow refused are reported again by every run; they must not make every run full.
    if (outcome !== 'failed' && !passes.broken) await frame.store.set('forceImportNext', false);
    const startedAt = frame.start.toISOString();
    await saveSyncState(frame.store, finishedState(state, { runId: frame.runId, startedAt, mode: frame.mode, outcome, fingerprint }));
  } catch (error) {
    console.error('Could not persist sync state', error);
  }
}
