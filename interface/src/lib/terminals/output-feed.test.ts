// @vitest-environment jsdom
// Output through feeds into real emulators (xterm.js, not opened on a page):
// hidden, it goes in by slices, views taking turns, and shown again the rest
// goes in at once; every byte comes, in order, each message settling once
// parsed.
import { Terminal } from '@xterm/xterm';
import { afterEach, describe, expect, it } from 'vitest';
import { CHUNK_BYTES, OutputFeed, SLICE_BYTES } from './output-feed';

interface Emulator {
  feed: OutputFeed;
  /** The pieces given to the emulator, each once it is parsed, in order. */
  parsed: Uint8Array[];
  /** The largest piece given to the emulator. */
  largest: number;
  /** Writes given to the emulator. */
  writes: number;
  term: Terminal;
  /** Called once each piece is parsed, before its message settles. */
  onparsed?: () => void;
}

const emulators: Emulator[] = [];
// How many pieces of all emulators are in them at once, at most.
let inside = 0;
let mostInside = 0;

function emulator(hidden: boolean): Emulator {
  const term = new Terminal({ allowProposedApi: true, scrollback: 10 });
  const e: Emulator = { feed: undefined!, parsed: [], largest: 0, writes: 0, term };
  e.feed = new OutputFeed((bytes, done) => {
    e.largest = Math.max(e.largest, bytes.length);
    e.writes++;
    inside++;
    mostInside = Math.max(mostInside, inside);
    term.write(bytes, () => {
      inside--;
      e.parsed.push(bytes.slice());
      e.onparsed?.();
      done();
    });
  }, hidden);
  emulators.push(e);
  return e;
}

afterEach(() => {
  for (const e of emulators.splice(0)) {
    e.feed.close();
    e.term.dispose();
  }
  inside = mostInside = 0;
});

// Messages of up to 64 KiB, as the core sends them, each its own bytes.
function messages(count: number, seed: number): Uint8Array[] {
  return Array.from({ length: count }, (_, i) => {
    const bytes = new Uint8Array(1 + ((i * 7919 + seed * 104729) % (64 * 1024)));
    for (let j = 0; j < bytes.length; j++) bytes[j] = 32 + ((i + j + seed) % 95);
    bytes[bytes.length - 1] = 10;
    return bytes;
  });
}

const joined = (pieces: Uint8Array[]) => {
  const all = new Uint8Array(pieces.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of pieces) {
    all.set(p, at);
    at += p.length;
  }
  return all;
};

const checksum = (bytes: Uint8Array) => bytes.reduce((sum, b, i) => (sum * 31 + b + i) >>> 0, 7);

describe("a terminal view's output feed", () => {
  it('hidden, takes its output by slices; shown, takes the rest at once, whole and in order', async () => {
    const e = emulator(true);
    const sent = messages(24, 1);
    const settled: number[] = [];
    let settledWhileHidden = -1;
    let largestHidden = 0;
    // Shown after the twentieth slice: by then at most twenty messages are in.
    e.onparsed = () => {
      if (e.parsed.length !== 20) return;
      settledWhileHidden = settled.length;
      largestHidden = e.largest;
      e.largest = 0;
      e.feed.hidden = false;
    };
    const took = await Promise.all(sent.map((bytes, i) => e.feed.push(bytes).then((ms) => (settled.push(i), ms))));
    // Each settles with the emulator's time on it, for the core's pace.
    for (const ms of took) expect(ms).toBeGreaterThanOrEqual(0);
    expect(largestHidden).toBeLessThanOrEqual(SLICE_BYTES);
    expect(settledWhileHidden).toBeLessThan(20);
    expect(e.largest).toBeGreaterThan(SLICE_BYTES);
    const want = joined(sent);
    const got = joined(e.parsed);
    expect(got.length).toBe(want.length);
    expect(checksum(got)).toBe(checksum(want));
    expect(settled).toEqual(sent.map((_, i) => i));
  });

  it('shown, gives an idle emulator a message at once, and what comes while it parses as one write, whole and in order', async () => {
    const e = emulator(false);
    const sent = messages(12, 40);
    const settled: number[] = [];
    const first = e.feed.push(sent[0]).then(() => settled.push(0));
    // A typed key's echo waits for nothing.
    expect(e.writes).toBe(1);
    const rest = sent.slice(1).map((bytes, i) => e.feed.push(bytes).then(() => settled.push(i + 1)));
    expect(e.writes).toBe(1);
    await Promise.all([first, ...rest]);
    expect(e.parsed[0]).toEqual(sent[0]);
    expect(e.parsed.length).toBeGreaterThan(2);
    expect(e.parsed.length).toBeLessThan(sent.length);
    for (const piece of e.parsed.slice(1)) expect(piece.length).toBeLessThanOrEqual(CHUNK_BYTES);
    expect(checksum(joined(e.parsed))).toBe(checksum(joined(sent)));
    expect(settled).toEqual(sent.map((_, i) => i));
  });

  it('lets hidden views take turns, one slice in the emulators at a time, and a shown one go at once', async () => {
    const hidden = [emulator(true), emulator(true)];
    const shown = emulator(false);
    const sent = hidden.map((_, i) => messages(6, 10 + i));
    const all = hidden.flatMap((e, i) => sent[i].map((bytes) => e.feed.push(bytes)));
    const big = messages(1, 20)[0];
    await shown.feed.push(big);
    expect(shown.parsed).toEqual([big]);
    await Promise.all(all);
    hidden.forEach((e, i) => expect(checksum(joined(e.parsed))).toBe(checksum(joined(sent[i]))));
    expect(mostInside).toBeLessThanOrEqual(2);
  });

  it('settles what it holds when the view goes, and passes the turn on', async () => {
    const gone = emulator(true);
    const other = emulator(true);
    const held = messages(4, 30).map((bytes) => gone.feed.push(bytes));
    const next = messages(2, 31);
    const after = next.map((bytes) => other.feed.push(bytes));
    gone.feed.close();
    await Promise.all(held);
    await Promise.all(after);
    expect(checksum(joined(other.parsed))).toBe(checksum(joined(next)));
  });
});
