// A terminal view's output on its way into its emulator. On the screen each
// message goes in at once. Off the screen it is held and goes in a slice at a
// time, one slice in a task of its own for all hidden views in turn, so the
// shown view's keys and frames never wait behind a hidden flood, and the
// hidden terminal keeps running, only slower. What is held stays within the
// core's window of unseen output: a message counts as seen once parsed.

/** Writes bytes to the emulator and calls `done` once it has parsed them. */
export type EmulatorWrite = (bytes: Uint8Array, done: () => void) => void;

/** At most this much of a hidden view's output is parsed in one task. */
export const SLICE_BYTES = 8 * 1024;

interface Piece {
  bytes: Uint8Array;
  /** How much of it has gone to the emulator. */
  at: number;
  resolve: () => void;
}

// Hidden feeds with output held, in turn; one slice is in the emulators at a
// time. The next slice goes in a message task rather than a timer: a chain of
// nested timers waits 4 ms a link.
const turns: OutputFeed[] = [];
let slicing = false;
let turn: MessageChannel | undefined;

function nextTurn() {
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
  #pending = new Set<() => void>();
  // The end of the slice in the emulator, when one is.
  #sliceDone: (() => void) | null = null;
  #closed = false;

  constructor(write: EmulatorWrite, hidden: boolean) {
    this.#write = write;
    this.#hidden = hidden;
  }

  /** Settles once the emulator has parsed the bytes (or the view has gone). */
  push(bytes: Uint8Array): Promise<void> {
    if (this.#closed) return Promise.resolve();
    return new Promise<void>((resolve) => {
      const done = () => {
        this.#pending.delete(done);
        resolve();
      };
      this.#pending.add(done);
      if (!this.#hidden) {
        this.#write(bytes, done);
        return;
      }
      this.#held.push({ bytes, at: 0, resolve: done });
      wake(this);
    });
  }

  get hidden() {
    return this.#hidden;
  }

  /** Shown, what is held goes in at once, in order, behind the slice in the emulator. */
  set hidden(hidden: boolean) {
    if (this.#closed || hidden === this.#hidden) return;
    this.#hidden = hidden;
    if (hidden) {
      if (this.#held.length) wake(this);
      return;
    }
    for (const piece of this.#held.splice(0)) this.#write(piece.bytes.subarray(piece.at), piece.resolve);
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
    const done = () => {
      if (over) return;
      over = true;
      this.#sliceDone = null;
      if (whole) piece.resolve();
      if (this.#held.length && this.#hidden && !turns.includes(this)) turns.push(this);
      nextTurn();
    };
    this.#sliceDone = done;
    this.#write(bytes, done);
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
