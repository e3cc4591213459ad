// The run of each site under way, manual or automatic. Two runs of one site
// side by side each create what the other is creating, so a run waits for the
// site's run in progress, also one auto-sync was stopped during, to end first.
import type { SyncReport } from '$lib/reports/sync-report';

type SyncTrigger = SyncReport['trigger'];

interface Running {
  trigger: SyncTrigger;
  done: Promise<void>;
}

export class SiteRuns {
  readonly #runs = new Map<string, Running>();

  /**
   * Runs `run` once no other run of the site is under way; `onWait` hears the
   * trigger of each run waited for, before the wait.
   */
  async exclusive<T>(siteId: string, trigger: SyncTrigger, run: () => Promise<T>, onWait?: (other: SyncTrigger) => void): Promise<T> {
    for (let other = this.#runs.get(siteId); other; other = this.#runs.get(siteId)) {
      onWait?.(other.trigger);
      await other.done;
    }
    let end!: () => void;
    this.#runs.set(siteId, { trigger, done: new Promise<void>((resolve) => (end = resolve)) });
    try {
      return await run();
    } finally {
      this.#runs.delete(siteId);
      end();
    }
  }
}
