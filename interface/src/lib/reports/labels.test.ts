import { describe, expect, it } from 'vitest';
import { changeCount, clockTime, countLabel, dateLabel, dateTimeLabel, durationLabel, runLabel, timeAgo } from './labels';
import { firstWholeRun } from './last-run';

const now = Date.parse('2025-03-01T12:00:00Z');
const ago = (s: number) => now - s * 1000;

describe('labels', () => {
  it.each([
    ['95 s', () => durationLabel(95_000), '1 min 35 s'],
    ['59,960 ms', () => durationLabel(59_960), '60.0 s'],
    ['500 ms', () => durationLabel(500), '500 ms'],
    ['2 min even', () => durationLabel(120_000), '2 min'],
    ['40 s ago', () => timeAgo(ago(40), now), 'just now'],
    ['3 min ago', () => timeAgo(ago(180), now), '3 min ago'],
    ['90 min ago', () => timeAgo(ago(5400), now), '2 h ago'],
    ['a day ago', () => timeAgo(ago(86_400), now), 'yesterday'],
    ['three days ago', () => timeAgo(ago(3 * 86_400), now), '3 days ago'],
    ['no time', () => timeAgo('not a time', now), ''],
    ['auto full', () => runLabel({ trigger: 'auto', mode: 'full' }), 'Auto-sync, full'],
    ['auto incremental', () => runLabel({ trigger: 'auto', mode: 'incremental' }), 'Auto-sync'],
    ['manual full', () => runLabel({ trigger: 'manual', mode: 'full' }), 'Full sync'],
    ['manual incremental', () => runLabel({ trigger: 'manual', mode: 'incremental' }), 'Sync'],
    ['restore of one', () => runLabel({ trigger: 'manual', mode: 'full', restore: { from: 'r', items: 1 } }), 'Restore · 1 item'],
    ['restore of three', () => runLabel({ trigger: 'manual', mode: 'full', restore: { from: 'r', items: 3 } }), 'Restore · 3 items'],
    ['one product', () => runLabel({ trigger: 'manual', mode: 'full', only: 'red-shoe' }), 'One product · red-shoe'],
    ['one change', () => countLabel(1, 'change'), '1 change'],
    ['many changes', () => countLabel(1234, 'change'), `${(1234).toLocaleString()} changes`],
    ['own plural', () => countLabel(2, 'entry', 'entries'), '2 entries'],
    ['changes', () => String(changeCount({ created: 1, updated: 2, deleted: 3 })), '6'],
    ['invalid date', () => dateTimeLabel('nope'), ''],
    ['invalid day', () => dateLabel('nope'), ''],
    ['no clock time', () => clockTime(''), ''],
  ])('%s', (_name, label, expected) => {
    expect(label()).toBe(expected);
  });

  it('writes local dates and clock times with two-digit fields', () => {
    const t = new Date(2025, 2, 1, 9, 5, 7);
    expect(dateTimeLabel(t)).toBe('1 Mar, 09:05');
    expect(dateLabel(t)).toBe('1 Mar 2025');
    expect(clockTime(t)).toBe('09:05:07');
  });

  it('never takes a one-product or restore run as the last whole run', () => {
    const entries = [{ runId: 'c', only: 'x' }, { runId: 'b', restore: { from: 'a', items: 1 } }, { runId: 'a' }];
    expect(firstWholeRun(entries)?.runId).toBe('a');
    expect(firstWholeRun(entries.slice(0, 2))).toBeNull();
  });
});
