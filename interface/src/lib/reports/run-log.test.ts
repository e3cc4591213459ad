import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeNative, type FakeNative } from '$support/fake-native';
import { newRunId } from './reports';
import { pruneRunLogs, readRunLog, RunLog, runLogTime, SIZE_LIMIT_CHARS, SIZE_LIMIT_TEXT } from './run-log';

let native: FakeNative;
beforeEach(() => {
  native = installFakeNative();
});
afterEach(() => native.cleanup());

const DAY = 86_400_000;

describe('RunLog', () => {
  it('keeps only warnings and errors past 10 MiB, after one limit line', async () => {
    const log = new RunLog('site-a', newRunId());
    const filler = 'x'.repeat(1_000);
    // 11 MiB of info, with a warning now and then, logged without a pause.
    for (let i = 0; i < 11_600; i++) {
      log.info(filler, { n: i });
      if (i % 1_000 === 999) log.warn(`checkpoint ${i}`);
    }
    log.error({
      code: 'unknown',
      message: 'last',
      retryable: false,
      fatal: false,
      operation: 'update',
      entity: 'product',
      locale: null,
      itemRef: null,
      at: new Date().toISOString(),
    });
    await log.close();
    const file = join(native.appData, log.path);
    const size = statSync(file).size;
    expect(size).toBeGreaterThan(SIZE_LIMIT_CHARS);
    expect(size).toBeLessThan(SIZE_LIMIT_CHARS + 70_000);
    const records = await readRunLog('site-a', log.runId);
    const limit = records.filter((r) => r.msg === SIZE_LIMIT_TEXT);
    expect(limit).toHaveLength(1);
    const after = records.slice(records.indexOf(limit[0]) + 1);
    expect(after.length).toBeGreaterThan(0);
    expect(after.every((r) => r.level === 'warn' || r.level === 'error')).toBe(true);
    // An error record leaves out what it has no value for.
    expect(after.at(-1)).toEqual({
      ts: expect.any(String),
      level: 'error',
      runId: log.runId,
      msg: 'last',
      entity: 'product',
      op: 'update',
      data: { code: 'unknown' },
    });
    // 11 MiB through the file plug-in takes a few seconds on a busy machine.
  });

  it('writes nothing when closed with nothing buffered', async () => {
    const log = new RunLog('site-a', newRunId());
    await log.close();
    expect(existsSync(join(native.appData, 'logs'))).toBe(false);
  });

  it('reads a log whose last line was cut as a final warning', async () => {
    const log = new RunLog('site-a', newRunId());
    log.info('first', { locale: 'en' });
    await log.close();
    const file = join(native.appData, log.path);
    writeFileSync(file, `${readFileSync(file, 'utf8')}{"ts":"2026-01-01T00:00:00.000Z","level":"in\n   \n`);
    const records = await readRunLog('site-a', log.runId);
    expect(records.map((r) => [r.level, r.msg])).toEqual([
      ['info', 'first'],
      ['warn', 'Unreadable log line: {"ts":"2026-01-01T00:00:00.000Z","level":"in'],
    ]);
    expect(await readRunLog('site-a', 'no-such-run')).toEqual([]);
  });
});

describe('pruneRunLogs', () => {
  function seedLogs(count: number, now: number) {
    const dir = join(native.appData, 'logs/site-b');
    mkdirSync(dir, { recursive: true });
    const names: string[] = [];
    for (let i = 0; i < count; i++) {
      const name = `${newRunId(new Date(now - i * 60_000))}.jsonl`;
      writeFileSync(join(dir, name), '{}\n');
      utimesSync(join(dir, name), (now - i * 60_000) / 1000, (now - i * 60_000) / 1000);
      names.push(name);
    }
    return { dir, names };
  }

  it('keeps the 20 newest by modification time and never a file of another kind', async () => {
    const now = Date.now();
    const { dir, names } = seedLogs(25, now);
    writeFileSync(join(dir, 'notes.txt'), 'kept');
    utimesSync(join(dir, 'notes.txt'), (now - 30 * DAY) / 1000, (now - 30 * DAY) / 1000);
    const removed = await pruneRunLogs('site-b');
    expect(removed.sort()).toEqual(
      names
        .slice(20)
        .map((n) => `logs/site-b/${n}`)
        .sort(),
    );
    expect(readdirSync(dir).sort()).toEqual([...names.slice(0, 20), 'notes.txt'].sort());
  });

  it('removes a log whose run started 8 days ago even among the newest', async () => {
    const now = Date.now();
    const { dir, names } = seedLogs(3, now);
    const old = `${newRunId(new Date(now - 8 * DAY))}.jsonl`;
    writeFileSync(join(dir, old), '{}\n');
    expect(await pruneRunLogs('site-b')).toEqual([`logs/site-b/${old}`]);
    expect(readdirSync(dir).sort()).toEqual(names.sort());
    expect(await pruneRunLogs('no-such-site')).toEqual([]);
  });
});

describe('runLogTime', () => {
  it.each([
    ['2025-03-01T10-20-30-123Z-k3j9x1.jsonl', Date.parse('2025-03-01T10:20:30.123Z')],
    ['run-2025-12-31T23-59-59-999Z.jsonl', Date.parse('2025-12-31T23:59:59.999Z')],
    ['2025-02-30T10-20-30-123Z-aaaaaa.jsonl', null],
    ['2025-03-01T10:20:30.123Z.jsonl', null],
    ['notes.jsonl', null],
  ])('%s gives %s', (name, time) => expect(runLogTime(name)).toBe(time));
});
