// The time, duration, run and count labels that the sync, review and build screens share.
import type { SyncCounts, SyncReport } from '$lib/reports/sync-report';

/** What the run label reads of a run summary. */
type RunLabelInput = Pick<SyncReport, 'trigger' | 'mode' | 'only' | 'restore'>;

export function timeAgo(time: string | number | Date, now: number | Date = Date.now()): string {
  const s = Math.round((new Date(now).getTime() - new Date(time).getTime()) / 1000);
  if (Number.isNaN(s)) return '';
  if (s < 45) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h} h ago`;
  const d = Math.round(h / 24);
  return d === 1 ? 'yesterday' : `${d} days ago`;
}

export function durationLabel(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  const m = Math.floor(ms / 60_000);
  const s = Math.round((ms - m * 60_000) / 1000);
  return s === 0 ? `${m} min` : `${m} min ${s} s`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const two = (n: number) => String(n).padStart(2, '0');

export function dateTimeLabel(time: string | number | Date): string {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MONTHS[d.getMonth()]}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** "<day> <Mon> <year>"; nothing for a time that doesn't parse. */
export function dateLabel(time: string | number | Date): string {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export function runLabel(summary: RunLabelInput): string {
  if (summary.restore) {
    const n = summary.restore.items;
    return `Restore · ${n} ${n === 1 ? 'item' : 'items'}`;
  }
  if (summary.only) return `One product · ${summary.only}`;
  if (summary.trigger === 'auto') return summary.mode === 'full' ? 'Auto-sync, full' : 'Auto-sync';
  return summary.mode === 'full' ? 'Full sync' : 'Sync';
}

/** An unreadable log line has no time: it shows none rather than "NaN". */
export function clockTime(time: string | number | Date): string {
  const d = new Date(time);
  if (Number.isNaN(d.getTime())) return '';
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

export function countLabel(n: number, word: string, plural = `${word}s`): string {
  return `${n.toLocaleString()} ${n === 1 ? word : plural}`;
}

/** The notice of removed items the live site shows until the site is published. */
export const stillLiveTitle = (n: number) => `${countLabel(n, 'removed item')} still on the live site`;

export function changeCount(counts: Pick<SyncCounts, 'created' | 'updated' | 'deleted'>): number {
  return counts.created + counts.updated + counts.deleted;
}
