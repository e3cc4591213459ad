// Every test, hook and wait limit of the interface tests comes from here.
// Each is far above what a slow, busy machine needs, so one that is reached
// means something hangs; QUENFOLD_TEST_SLOWDOWN scales them all for a machine
// slower still.
import { availableParallelism } from 'node:os';

function slowdown(): number {
  const given = process.env.QUENFOLD_TEST_SLOWDOWN;
  if (given === undefined || given === '') return 1;
  const factor = Number(given);
  if (!Number.isFinite(factor) || factor < 1) throw new Error(`QUENFOLD_TEST_SLOWDOWN must be a number of at least 1, not "${given}"`);
  return factor;
}

const scale = slowdown();

/** A wait for what a step leads to: findBy*, waitFor, vi.waitFor, expect.poll, Playwright's waits. */
export const WAIT_MS = 60_000 * scale;
/** A test: a few waits, each of which may take long on a loaded machine. */
export const TEST_MS = 300_000 * scale;
/** A hook: starting fakes, a browser or a core; nothing in a hook builds. */
export const HOOK_MS = 120_000 * scale;

/** Test files at once: one per core (affinity counts), and half of them for files that run a browser. */
export const CORES = availableParallelism();
export const BROWSER_FILES = Math.max(1, Math.floor(CORES / 2));
