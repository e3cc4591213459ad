// The texts of the assistant column, from the repair task as it stands.
import { durationLabel } from '$lib/reports/labels';
import { countFieldSettings } from '$lib/sync/collections';
import { READING_FIELDS_TEXT, readBackFailedText } from '$lib/sync/setup-texts';
import type { FieldRepairTask } from './field-repair.svelte';

export const STEPS_SHOWN = 10;

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** The head's tag. */
export function repairTag(task: FieldRepairTask): string {
  if (task.log.state === 'running') return 'Working';
  const { verify } = task;
  if (verify.state === 'waiting' || verify.state === 'checking') return 'Checking';
  if (verify.state === 'failed') return 'Not checked';
  const left = countFieldSettings(verify.check);
  return left === 0 ? 'All set' : `${left} left`;
}

const elapsed = (task: FieldRepairTask, now: number) => durationLabel((task.finishedAt ?? now) - task.startedAt);

/** "3 settings · 2m 10s · 4 steps". */
export function jobLine(task: FieldRepairTask, now: number): string {
  const steps = task.log.steps.length ? ` · ${task.log.steps.length} steps` : '';
  return `${plural(task.asked, 'setting')} · ${elapsed(task, now)}${steps}`;
}

/** How the run ended, when it didn't end well. */
export function endNote(task: FieldRepairTask, now: number): string | null {
  if (task.timedOut) return `Stopped after ${elapsed(task, now)}: it was taking far longer than it should.`;
  if (task.log.state === 'stopped') return 'Stopped before Claude finished.';
  if (task.log.state === 'failed' && !task.log.result) return `Claude couldn't run: ${task.log.stderr.at(-1) || 'no reason given'}`;
  return null;
}

export function deniedLine(task: FieldRepairTask): string | null {
  const n = task.log.denials.length;
  if (!n) return null;
  return `Claude asked for ${plural(n, 'tool')} this job doesn't allow, and went on without ${n === 1 ? 'it' : 'them'}.`;
}

/** The read-back verdict above its list, when the run has ended. */
export function verdictLine(task: FieldRepairTask): string | null {
  const { verify } = task;
  if (task.log.state === 'running' || verify.state === 'waiting') return null;
  if (verify.state === 'checking') return READING_FIELDS_TEXT;
  if (verify.state === 'failed') return readBackFailedText(verify.error);
  const left = countFieldSettings(verify.check);
  if (left === 0) return 'Every setting reads back right from Webflow.';
  return `${left} of ${task.asked} still to set, read back from Webflow:`;
}
