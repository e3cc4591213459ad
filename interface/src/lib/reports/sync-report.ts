// The records one sync run leaves: its report with per-language results and
// counts, its error records in a bounded list, the rule that turns a caught
// error into a record, and the form of its progress messages.
import { webflowErrorText, WebflowApiError } from '$lib/services/errors';
import type { SyncKind } from '$lib/services/field-definitions';

export type SyncMode = 'full' | 'incremental';
export type SyncOutcome = 'success' | 'completed_with_errors' | 'failed';
export type SyncOperation = 'fetch' | 'create' | 'update' | 'delete' | 'unpublish' | 'publish';
type SyncEntity = 'site' | 'schema' | 'locale' | SyncKind;
type SyncErrorCode =
  'config' | 'webflow_publish' | 'schema_mismatch' | 'shopify_fetch' | 'webflow_slug_conflict' | 'webflow_rate_limited' | 'webflow_fetch' | 'unknown';

export interface SyncCounts {
  created: number;
  updated: number;
  deleted: number;
  /** Items found unchanged. */
  skipped: number;
  failed: number;
}

export interface ItemRef {
  slug?: string;
  name?: string;
  webflowId?: string;
  handle?: string;
}

export interface SyncError {
  code: SyncErrorCode;
  message: string;
  httpStatus?: number;
  raw?: string;
  retryable: boolean;
  /** A fatal error makes the run's outcome "failed". */
  fatal: boolean;
  operation: SyncOperation;
  entity: SyncEntity;
  locale: string | null;
  itemRef: ItemRef | null;
  at: string;
}

export interface LocaleResult {
  locale: string;
  localeId: string;
  product: SyncCounts;
  collection: SyncCounts;
  vendor: SyncCounts;
  shopifyFetched: { products: number; collections: number; vendors: number };
  durationMs: number;
  outcome: 'success' | 'completed_with_errors';
}

export interface SyncReport {
  version: 1;
  runId: string;
  siteId: string;
  siteName: string;
  trigger: 'manual' | 'auto';
  mode: SyncMode;
  watermarkUsed: string | null;
  startedAt: string;
  finishedAt: string;
  durationMs: number;
  outcome: SyncOutcome;
  locales: LocaleResult[];
  totals: Record<SyncKind, SyncCounts>;
  errors: SyncError[];
  /** Errors recorded beyond the kept ones. */
  errorsTruncated: number;
  pendingPublish: number;
  appVersion: string;
  logFile: string;
  backup: string | null;
  only?: string;
  restore?: { from: string; items: number };
}

/** Every error of a run: the kept ones and those counted beyond them. */
export const errorCount = (report: SyncReport): number => report.errors.length + report.errorsTruncated;

export const emptyCounts = (): SyncCounts => ({ created: 0, updated: 0, deleted: 0, skipped: 0, failed: 0 });

export function newLocaleResult(locale: string, localeId: string): LocaleResult {
  return {
    locale,
    localeId,
    product: emptyCounts(),
    collection: emptyCounts(),
    vendor: emptyCounts(),
    shopifyFetched: { products: 0, collections: 0, vendors: 0 },
    durationMs: 0,
    outcome: 'success',
  };
}

const KINDS: SyncKind[] = ['product', 'collection', 'vendor'];

/** Sums of the per-language counts, per kind. */
export function totalsOf(locales: readonly LocaleResult[]): Record<SyncKind, SyncCounts> {
  const totals = { product: emptyCounts(), collection: emptyCounts(), vendor: emptyCounts() };
  for (const result of locales) {
    for (const kind of KINDS) {
      for (const key of Object.keys(totals[kind]) as (keyof SyncCounts)[]) totals[kind][key] += result[kind][key];
    }
  }
  return totals;
}

const MAX_KEPT_ERRORS = 200;

/** Keeps the first 200 records, counts the rest, and hands every record to the sink. */
export class SyncErrorList {
  readonly kept: SyncError[] = [];
  dropped = 0;
  readonly #sink?: (error: SyncError) => void;

  constructor(sink?: (error: SyncError) => void) {
    this.#sink = sink;
  }

  add(error: SyncError): void {
    if (this.kept.length < MAX_KEPT_ERRORS) this.kept.push(error);
    else this.dropped++;
    this.#sink?.(error);
  }

  get count(): number {
    return this.kept.length + this.dropped;
  }

  get hasFatal(): boolean {
    return this.kept.some((e) => e.fatal);
  }
}

const RAW_LIMIT = 2_000;

/** A body or stack as text, objects as JSON, cut when long. */
function rawText(value: unknown): string | undefined {
  if (value === undefined) return undefined;
  let text: string;
  if (typeof value === 'string') text = value;
  else {
    try {
      text = JSON.stringify(value) ?? String(value);
    } catch {
      text = String(value);
    }
  }
  return text.length > RAW_LIMIT ? `${text.slice(0, RAW_LIMIT)}… [truncated]` : text;
}

const SLUG_CONFLICT_MESSAGE = 'The slug is still taken by an item that was removed but not yet published. Publish the Webflow site, then sync again.';

interface CaughtAt {
  operation: SyncOperation;
  entity: SyncEntity;
  locale: string | null;
  itemRef?: ItemRef | null;
  /** Appended to the message as " (<detail>)". */
  detail?: string;
  fatal?: boolean;
  at?: string;
}

/** The record of a caught error at the place where it was caught. */
export function recordThrown(error: unknown, where: CaughtAt): SyncError {
  const suffix = where.detail ? ` (${where.detail})` : '';
  const base = {
    fatal: where.fatal ?? false,
    operation: where.operation,
    entity: where.entity,
    locale: where.locale,
    itemRef: where.itemRef ?? null,
    at: where.at ?? new Date().toISOString(),
  };
  if (error instanceof WebflowApiError) {
    const conflict = error.isSlugConflict;
    const code: SyncErrorCode = conflict ? 'webflow_slug_conflict' : error.status === 429 ? 'webflow_rate_limited' : 'webflow_fetch';
    return {
      ...base,
      code,
      message: (conflict ? SLUG_CONFLICT_MESSAGE : webflowErrorText(error)) + suffix,
      httpStatus: error.status,
      raw: rawText(error.body),
      retryable: error.status === 429,
    };
  }
  const message = error instanceof Error ? error.message : String(error);
  return {
    ...base,
    code: 'unknown',
    message: message + suffix,
    raw: rawText(error instanceof Error ? error.stack : undefined),
    retryable: false,
  };
}

const escapeMarkup = (text: string) => text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** The start of a progress message about one language; the tag is escaped. */
export function localeMarker(tag: string): string {
  return `<span style="display: block">Language ${escapeMarkup(tag)}</span>`;
}

const unescapeMarkup = (text: string) =>
  text
    .replace(/&lt;/g, '<')
    .replace(/&gt;/g, '>')
    .replace(/&quot;/g, '"')
    .replace(/&amp;/g, '&');

const MARKER = /^<span style="display: block">Language ([^<]*)<\/span>/;

/** A progress message as its language (or null) and its plain text. */
export function splitProgress(message: string): { locale: string | null; text: string } {
  const found = MARKER.exec(message);
  const locale = found ? unescapeMarkup(found[1]) : null;
  let text = message.replace(/<[^>]*>/g, ' ');
  text = unescapeMarkup(text).replace(/\s+/g, ' ').trim();
  if (locale !== null && text.startsWith(`Language ${locale}`)) text = text.slice(`Language ${locale}`.length);
  return { locale, text: text.replace(/\s+/g, ' ').trim() };
}
