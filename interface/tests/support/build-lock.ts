// One interface build at a time in a checkout: builds share the kit's
// working folder and their output folders. The lock is a folder holding its
// holder's pid; a run that was interrupted leaves it behind, and the next one
// takes it over once that holder is gone.
import { mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';

// A lock folder made but not yet signed is young; one that stays unsigned is left over.
const UNSIGNED_GRACE_MS = 10_000;

function holderGone(lock: string): boolean {
  let pid: number;
  try {
    pid = Number(readFileSync(`${lock}/holder`, 'utf8'));
  } catch {
    try {
      return Date.now() - statSync(lock).mtimeMs > UNSIGNED_GRACE_MS;
    } catch {
      return false; // released meanwhile: just try again
    }
  }
  if (!Number.isInteger(pid) || pid <= 0) return true;
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return (error as NodeJS.ErrnoException).code === 'ESRCH';
  }
}

export async function withBuildLock<T>(lock: string, work: () => Promise<T>, pollMs = 200): Promise<T> {
  for (;;) {
    try {
      mkdirSync(lock);
      writeFileSync(`${lock}/holder`, String(process.pid));
      break;
    } catch {
      if (holderGone(lock)) {
        // Moved aside first, so of two runs that both found it stale only one removes it.
        const aside = `${lock}.stale-${process.pid}`;
        try {
          renameSync(lock, aside);
          rmSync(aside, { recursive: true, force: true });
        } catch {
          // another run took it over first
        }
        continue;
      }
      await new Promise((resolve) => setTimeout(resolve, pollMs));
    }
  }
  try {
    return await work();
  } finally {
    rmSync(lock, { recursive: true, force: true });
  }
}
