// The running sync's errors as the live log shows them: the most recent few
// hundred and the count of all. A run may record tens of thousands; the run's
// log holds every one, so the screen never has to.
import type { SyncError } from '$lib/reports/sync-report';

export const LIVE_ERROR_WINDOW = 200;
/** The window is drawn at most this often, however fast errors come. */
const LIVE_ERROR_DRAW_MS = 50;

export class LiveErrors {
  /** The most recent errors, oldest first; at most `LIVE_ERROR_WINDOW`. */
  rows = $state.raw<readonly SyncError[]>([]);
  /** Every error of the run so far. */
  count = $state(0);
  #buffer: SyncError[] = [];
  #added = 0;
  #timer: ReturnType<typeof setTimeout> | null = null;

  /** Constant work: the window is drawn once per stretch of errors, not per error. */
  add(error: SyncError): void {
    this.#buffer.push(error);
    this.#added++;
    // Trimmed by a window at a time, so each error is moved at most once.
    if (this.#buffer.length >= 2 * LIVE_ERROR_WINDOW) this.#buffer.splice(0, this.#buffer.length - LIVE_ERROR_WINDOW);
    this.#timer ??= setTimeout(() => this.#publish(), LIVE_ERROR_DRAW_MS);
  }

  clear(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
    this.#buffer = [];
    this.#added = 0;
    this.rows = [];
    this.count = 0;
  }

  #publish(): void {
    this.#timer = null;
    this.rows = this.#buffer.slice(-LIVE_ERROR_WINDOW);
    this.count = this.#added;
  }
}
