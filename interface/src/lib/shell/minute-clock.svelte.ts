// One clock for every "3 min ago" on screen, so the sidebar and the last-sync
// panel never disagree; it ticks each minute while something shows it.
import { required } from './page-context';

const MINUTE_MS = 60_000;

export class MinuteClock {
  now = $state(Date.now());
  #timer: ReturnType<typeof setInterval> | null = null;
  #users = 0;

  /** Keeps the clock ticking until the answered stop runs; for a component's `$effect`. */
  use(): () => void {
    if (this.#users++ === 0) {
      this.now = Date.now();
      this.#timer = setInterval(() => (this.now = Date.now()), MINUTE_MS);
    }
    let done = false;
    return () => {
      if (done) return;
      done = true;
      if (--this.#users === 0 && this.#timer !== null) {
        clearInterval(this.#timer);
        this.#timer = null;
      }
    };
  }
}

export const MINUTE_CLOCK = Symbol('minute clock');

/** The page's one clock, set by the route. */
export const useMinuteClock = (): MinuteClock => required<MinuteClock>(MINUTE_CLOCK);
