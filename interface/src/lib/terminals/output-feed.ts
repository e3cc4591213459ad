// A terminal view's output on its way into its emulator. On the screen each
// message goes in at once. Off the screen it is held and goes in a slice at a
// time, one slice in a task of its own for all hidden views in turn, each
// followed by a pause as long as it took, so the shown view's keys and frames
// wait behind at most one small slice of a hidden flood, and the hidden
// terminal keeps running, only slower. What is held stays within the core's
// window of unseen output: a message counts as seen once parsed.

/** Writes bytes to the emulator and calls `done` once it has parsed them. */
type EmulatorWrite = (bytes: Uint8Array, done: () => void) => void;

/** At most this much of a hidden view's output is parsed in one task. */
export const SLICE_BYTES = 4 * 1024;

interface Piece {
  bytes: Uint8Array;
  /** How much of it has gone to the emulator. */
  at: number;
  /** Milliseconds the emulator has worked on it so far. */
  took: number;
  resolve: () => void;
}

// Hidden feeds with output held, in turn; one slice is in the emulators at a
// time. After a short slice the next goes in a message task rather than a
// timer: a chain of nested timers waits 4 ms a link.
const turns: OutputFeed[] = [];
let slicing = false;
let turn: MessageChannel | undefined;

function nextTurn(pause = 0) {
  if (pause >= 4) {
    setTimeout(() => nextTurn(), pause);
    return;
  }
  if (!turn) {
    turn = new MessageChannel();
    turn.port1.onmessage = () => {
      const feed = turns.shift();
      if (feed) feed.slice();
      else slicing = false;
    };
  }
  turn.port2.postMessage(null);
}

function wake(feed: OutputFeed) {
  if (!turns.includes(feed)) turns.push(feed);
  if (slicing) return;
  slicing = true;
  nextTurn();
}

export class OutputFeed {
  #write: EmulatorWrite;
  #hidden: boolean;
  // Held while hidden, in order; none while shown.
  #held: Piece[] = [];
  // Every message not parsed yet, held or in the emulator, in order.
  #pending = new Set<(took?: number) => void>();
  // The end of the slice in the emulator, when one is.
  #sliceDone: (() => void) | null = null;
  #closed = false;
  // When the emulator last finished a write.
  #lastEnd = 0;

  constructor(write: EmulatorWrite, hidden: boolean) {
    this.#write = write;
    this.#hidden = hidden;
  }

  /**
   * Settles once the emulator has parsed the bytes (or the view has gone),
   * with the milliseconds it worked on them: from each write, or from the
   * end of the write before when that was later, to its end.
   */
  push(bytes: Uint8Array): Promise<number | undefined> {
    if (this.#closed) return Promise.resolve(undefined);
    return new Promise<number | undefined>((resolve) => {
      const piece: Piece = { bytes, at: 0, took: 0, resolve: () => {} };
      const done = (took?: number) => {
        this.#pending.delete(done);
        resolve(took);
      };
      piece.resolve = () => done(piece.took);
      this.#pending.add(done);
      if (!this.#hidden) {
        piece.at = bytes.length;
        this.#timed(piece, bytes, piece.resolve);
        return;
      }
      this.#held.push(piece);
      wake(this);
    });
  }

  #timed(piece: Piece, bytes: Uint8Array, done: () => void) {
    const given = performance.now();
    this.#write(bytes, () => {
      const end = performance.now();
      piece.took += end - Math.max(given, this.#lastEnd);
      this.#lastEnd = end;
      done();
    });
  }

  /** Shown, what is held goes in at once, in order, behind the slice in the emulator. */
  set hidden(hidden: boolean) {
    if (this.#closed || hidden === this.#hidden) return;
    this.#hidden = hidden;
    if (hidden) {
      if (this.#held.length) wake(this);
      return;
    }
    for (const piece of this.#held.splice(0)) this.#timed(piece, piece.bytes.subarray(piece.at), piece.resolve);
  }

  /** One slice of the first held message into the emulator; the next turn comes once it is parsed. */
  slice() {
    const piece = this.#held[0];
    if (!piece || this.#closed) {
      nextTurn();
      return;
    }
    const bytes = piece.bytes.subarray(piece.at, piece.at + SLICE_BYTES);
    piece.at += bytes.length;
    const whole = piece.at >= piece.bytes.length;
    if (whole) this.#held.shift();
    let over = false;
    const started = performance.now();
    const done = () => {
      if (over) return;
      over = true;
      this.#sliceDone = null;
      if (whole) piece.resolve();
      if (this.#held.length && this.#hidden && !turns.includes(this)) turns.push(this);
      nextTurn(performance.now() - started);
    };
    this.#sliceDone = done;
    this.#timed(piece, bytes, done);
  }

  /** The view has gone: every message counts as parsed, and the turn passes on. */
  close() {
    if (this.#closed) return;
    this.#closed = true;
    this.#held = [];
    const index = turns.indexOf(this);
    if (index >= 0) turns.splice(index, 1);
    this.#sliceDone?.();
    for (const done of [...this.#pending]) done();
  }
}
