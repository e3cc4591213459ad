// The line-per-record log of one sync run: records are buffered and appended
// in batches; past the size limit only warnings and errors are kept; old logs
// of a site are removed at the start of each run.
import type { SyncError } from './sync-report';
import { appendTextFile, listByModified, readAppText, removeIfExists } from '$lib/stores/app-data';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogRecord {
  ts: string;
  level: LogLevel;
  runId: string;
  msg: string;
  [key: string]: unknown;
}

export const FLUSH_AT_CHARS = 65_536;
export const FLUSH_EVERY_MS = 2_000;
export const SIZE_LIMIT_CHARS = 10_485_760;
export const KEEP_LOGS = 20;
export const KEEP_DAYS = 7;
export const SIZE_LIMIT_TEXT = 'Log size limit reached — only warnings and errors from here on.';

export const runLogPath = (siteId: string, runId: string) => `logs/${siteId}/${runId}.jsonl`;

export class RunLog {
  readonly siteId: string;
  readonly runId: string;
  readonly path: string;
  /** Serialised lines not yet written, each marked when it is a warning or an error. */
  buffer: { line: string; kept: boolean }[] = [];
  bufferedBytes = 0;
  writtenBytes = 0;
  downgraded = false;
  timer: ReturnType<typeof setInterval> | null;
  flushing: Promise<void> = Promise.resolve();

  constructor(siteId: string, runId: string) {
    this.siteId = siteId;
    this.runId = runId;
    this.path = runLogPath(siteId, runId);
    this.timer = setInterval(() => void this.flush(), FLUSH_EVERY_MS);
  }

  log(level: LogLevel, message: string, extra: Record<string, unknown> = {}): void {
    this.write({ ts: new Date().toISOString(), level, runId: this.runId, msg: message, ...extra });
  }

  debug(message: string, extra?: Record<string, unknown>): void {
    this.log('debug', message, extra);
  }

  info(message: string, extra?: Record<string, unknown>): void {
    this.log('info', message, extra);
  }

  warn(message: string, extra?: Record<string, unknown>): void {
    this.log('warn', message, extra);
  }

  error(error: SyncError): void {
    this.log('error', error.message, {
      ...(error.locale !== null ? { locale: error.locale } : {}),
      entity: error.entity,
      op: error.operation,
      ...(error.itemRef !== null ? { itemRef: error.itemRef } : {}),
      data: { code: error.code, httpStatus: error.httpStatus, raw: error.raw },
    });
  }

  write(record: LogRecord): void {
    if (this.downgraded && record.level !== 'warn' && record.level !== 'error') return;
    const line = `${JSON.stringify(record)}\n`;
    this.buffer.push({ line, kept: record.level === 'warn' || record.level === 'error' });
    this.bufferedBytes += line.length;
    if (this.bufferedBytes >= FLUSH_AT_CHARS) void this.flush();
  }

  flush(): Promise<void> {
    if (this.buffer.length === 0) return this.flushing;
    const lines = this.buffer;
    this.buffer = [];
    this.bufferedBytes = 0;
    this.flushing = this.flushing.then(async () => {
      // Lines buffered before the limit was reached but written after it obey it too.
      const text = lines
        .filter((l) => l.kept || !this.downgraded)
        .map((l) => l.line)
        .join('');
      if (text === '') return;
      // What the disk can't take yet is held and follows when it can: it counts as written.
      if (!(await appendTextFile(this.path, text))) console.error('Could not write the sync log');
      this.writtenBytes += text.length;
      if (!this.downgraded && this.writtenBytes > SIZE_LIMIT_CHARS) {
        this.downgraded = true;
        const notice: LogRecord = { ts: new Date().toISOString(), level: 'warn', runId: this.runId, msg: SIZE_LIMIT_TEXT };
        await appendTextFile(this.path, `${JSON.stringify(notice)}\n`);
      }
    });
    return this.flushing;
  }

  close(): Promise<void> {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    return this.flush();
  }
}

const RUN_TIME = /(\d{4})-(\d{2})-(\d{2})T(\d{2})-(\d{2})-(\d{2})-(\d{3})Z/;

/** The run's start time in ms from a log's file name, or null. */
export function runLogTime(name: string): number | null {
  const found = RUN_TIME.exec(name);
  if (!found) return null;
  const [, y, mo, d, h, mi, s, ms] = found;
  const text = `${y}-${mo}-${d}T${h}:${mi}:${s}.${ms}Z`;
  const time = Date.parse(text);
  // Date.parse rolls some impossible dates over; only an exact round trip is a time.
  return Number.isNaN(time) || new Date(time).toISOString() !== text ? null : time;
}

/** Removes the site's logs past the newest `keep` or older than `days`; answers the removed paths. */
export async function pruneRunLogs(siteId: string, keep = KEEP_LOGS, days = KEEP_DAYS, now = Date.now()): Promise<string[]> {
  const logs = (await listByModified(`logs/${siteId}`)).filter((p) => p.endsWith('.jsonl'));
  const cutoff = now - days * 86_400_000;
  const removed: string[] = [];
  for (const [position, path] of logs.entries()) {
    const time = runLogTime(path.slice(path.lastIndexOf('/') + 1));
    if (position >= keep || (time !== null && time < cutoff)) {
      await removeIfExists(path);
      removed.push(path);
    }
  }
  return removed;
}

/** The run's records in file order; unreadable lines come back as warnings. */
export async function readRunLog(siteId: string, runId: string): Promise<LogRecord[]> {
  let text: string;
  try {
    text = await readAppText(runLogPath(siteId, runId));
  } catch {
    return [];
  }
  const records: LogRecord[] = [];
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    try {
      records.push(JSON.parse(line) as LogRecord);
    } catch {
      records.push({ ts: '', level: 'warn', runId, msg: `Unreadable log line: ${line.slice(0, 200)}` });
    }
  }
  return records;
}
