// A terminal view's output on its way into its emulator. On the screen a
// message goes in at once when the emulator is idle (a typed key's echo waits
// for nothing); while it parses, what comes meanwhile is held and goes in as
// one write once it is done, so a flood is parsed in large pieces with a frame
// after each rather than a frame after every few milliseconds of parsing,
// which is where the page's time went. Off the screen it is held and goes in a
// slice at a time, one slice in a task of its own for all hidden views in
// turn, each followed by a pause as long as it took, so the shown view's keys
// and frames wait behind at most one small slice of a hidden flood, and the
// hidden terminal keeps running, only slower. What is held stays within the
// core's window of unseen output: a message counts as seen once parsed.

/** Writes bytes to the emulator and calls `done` once it has parsed them. */
type EmulatorWrite = (bytes: Uint8Array, done: () => void) => void;

/** At most this much of a hidden view's output is parsed in one task. */
export const SLICE_BYTES = 4 * 1024;
/** At most this much of a shown view's held output goes in as one write: a page that parses slowly keeps drawing. */
export const CHUNK_BYTES = 256 * 1024;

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
  // Shown, a write of held output is in the emulator.
  #writing = false;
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
      this.#held.push(piece);
      if (this.#hidden) wake(this);
      else if (!this.#writing) this.#drain();
    });
  }

  /** Shown: what is held goes in as one write, in order; the next once that is parsed. */
  #drain() {
    if (this.#closed || this.#hidden || !this.#held.length) return;
    const left = (piece: Piece) => piece.bytes.length - piece.at;
    const pieces: Piece[] = [];
    let size = 0;
    while (this.#held.length && (!pieces.length || size + left(this.#held[0]) <= CHUNK_BYTES)) {
      const piece = this.#held.shift()!;
      size += left(piece);
      pieces.push(piece);
    }
    let bytes: Uint8Array;
    if (pieces.length === 1) bytes = pieces[0].bytes.subarray(pieces[0].at);
    else {
      bytes = new Uint8Array(size);
      let at = 0;
      for (const piece of pieces) {
        bytes.set(piece.bytes.subarray(piece.at), at);
        at += left(piece);
      }
    }
    this.#writing = true;
    const timing: Piece = { bytes, at: 0, took: 0, resolve: () => {} };
    this.#timed(timing, bytes, () => {
      this.#writing = false;
      // Each message's share of the write's time, by its bytes.
      for (const piece of pieces) {
        piece.took += (timing.took * left(piece)) / size;
        piece.at = piece.bytes.length;
        piece.resolve();
      }
      this.#drain();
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
    if (!this.#writing) this.#drain();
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
