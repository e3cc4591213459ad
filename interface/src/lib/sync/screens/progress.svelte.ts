// The running sync's phase and recent steps as the screens draw them. Every
// message reaches the ticker, but the drawn state changes at most once a frame:
// a run can report hundreds of steps a second.
import type { SiteSyncModel } from '../model.svelte';
import { addPhase, splitPhase, type Phase, type TickerEntry } from './phases';

type FrameScheduler = (draw: () => void) => void;

const nextFrame: FrameScheduler = (draw) => {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => draw());
  else setTimeout(draw, 16);
};

function currentTime(): Date {
  return new Date();
}

export class SyncProgress {
  phase = $state<Phase>({ locale: null, text: '' });
  ticker = $state<TickerEntry[]>([]);
  #phase: Phase = { locale: null, text: '' };
  #ticker: TickerEntry[] = [];
  #counter = 0;
  #waiting = false;
  readonly #schedule: FrameScheduler;
  readonly #now: () => Date;

  constructor(model: Pick<SiteSyncModel, 'listenProgress'>, schedule: FrameScheduler = nextFrame, now: () => Date = currentTime) {
    this.#schedule = schedule;
    this.#now = now;
    model.listenProgress({ started: () => this.#started(), message: (text) => this.#message(text) });
  }

  #started() {
    this.#phase = { locale: null, text: '' };
    this.#ticker = [];
    this.#draw();
  }

  #message(text: string) {
    this.#phase = splitPhase(text);
    this.#ticker = addPhase(this.#ticker, this.#phase, ++this.#counter, this.#now().toISOString());
    this.#draw();
  }

  #draw() {
    if (this.#waiting) return;
    this.#waiting = true;
    this.#schedule(() => {
      this.#waiting = false;
      this.phase = this.#phase;
      this.ticker = this.#ticker;
    });
  }
}
