// Test builds only: a terminal view's tap, to see what reached its emulator
// and to type as the user would.
import type { WebglAddon } from '@xterm/addon-webgl';
import type { Terminal } from '@xterm/xterm';
import { exposeForTests, testHook } from '$lib/native/test-hooks';

interface Measured {
  count: number;
  /** CRC-32 of the bytes counted. */
  checksum: number;
  ended: boolean;
}

interface ViewTap {
  /** Bytes handed to the emulator and bytes it has parsed. */
  given: number;
  parsed: number;
  /** Milliseconds in which the emulator had all it was given parsed, so far. */
  readonly idleMs: number;
  /** Counts and checksums the parsed bytes between the next `start` and the following `end` marker. */
  measure(start: string, end: string): void;
  measured: Measured | null;
  /** Called with each piece once the emulator has parsed it. */
  onparsed: ((bytes: Uint8Array) => void) | null;
  /** Called after each frame the emulator drew. */
  onrendered: (() => void) | null;
  /** What draws the emulator: "webgl", or "dom" without WebGL or once its context was lost. */
  readonly renderer: 'webgl' | 'dom';
  /** Keys as if the user typed them. */
  input(data: string): void;
  /** Has the emulator alone parse the bytes, outside the tap's counts: a benchmark's floor. */
  parse(bytes: Uint8Array): Promise<void>;
  /** The visible rows as text. */
  screen(): string;
  readonly cols: number;
  readonly rows: number;
}

export interface TapFeed {
  given(bytes: Uint8Array): void;
  parsed(bytes: Uint8Array): void;
  close(): void;
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// Scans for the markers byte by byte, so a marker split across pieces is
// found; the count and checksum take in the end marker.
function measurer(startText: string, endText: string) {
  const start = new TextEncoder().encode(startText);
  const end = new TextEncoder().encode(endText);
  const result: Measured = { count: 0, checksum: 0, ended: false };
  let crc = 0xffffffff;
  let inside = false;
  let matched = 0;
  const feed = (bytes: Uint8Array) => {
    for (let i = 0; i < bytes.length && !result.ended; i++) {
      const b = bytes[i];
      const marker = inside ? end : start;
      matched = b === marker[matched] ? matched + 1 : b === marker[0] ? 1 : 0;
      if (inside) {
        crc = CRC_TABLE[(crc ^ b) & 0xff] ^ (crc >>> 8);
        result.count++;
      }
      if (matched < marker.length) continue;
      matched = 0;
      if (inside) {
        result.ended = true;
        result.checksum = (crc ^ 0xffffffff) >>> 0;
      } else inside = true;
    }
  };
  return { result, feed };
}

/** Puts the view's tap under `views[name]` of the test hook. */
export function attachTap(name: string, term: Terminal, webgl: WebglAddon | undefined): TapFeed {
  let measuring: ReturnType<typeof measurer> | null = null;
  let renderer: ViewTap['renderer'] = webgl ? 'webgl' : 'dom';
  let idleMs = 0;
  let idleSince: number | null = performance.now();
  webgl?.onContextLoss(() => (renderer = 'dom'));
  const tap: ViewTap = {
    given: 0,
    parsed: 0,
    measured: null,
    onparsed: null,
    onrendered: null,
    get renderer() {
      return renderer;
    },
    get idleMs() {
      return idleMs + (idleSince === null ? 0 : performance.now() - idleSince);
    },
    measure(startText, endText) {
      measuring = measurer(startText, endText);
      tap.measured = measuring.result;
    },
    input: (data) => term.input(data, true),
    parse: (bytes) => new Promise((resolve) => term.write(bytes, resolve)),
    screen() {
      const buffer = term.buffer.active;
      const rows: string[] = [];
      for (let y = 0; y < term.rows; y++) rows.push(buffer.getLine(buffer.viewportY + y)?.translateToString(true) ?? '');
      return rows.join('\n');
    },
    get cols() {
      return term.cols;
    },
    get rows() {
      return term.rows;
    },
  };
  term.onRender(() => tap.onrendered?.());
  const views = testHook<Record<string, ViewTap>>('views') ?? {};
  views[name] = tap;
  exposeForTests('views', views);
  return {
    given(bytes) {
      if (idleSince !== null) idleMs += performance.now() - idleSince;
      idleSince = null;
      tap.given += bytes.length;
    },
    // Measured as parsed, in the order the emulator took them.
    parsed(bytes) {
      tap.parsed += bytes.length;
      if (tap.parsed === tap.given) idleSince = performance.now();
      measuring?.feed(bytes);
      tap.onparsed?.(bytes);
    },
    close() {
      if (views[name] !== tap) return;
      delete views[name];
      // What the view showed last, for a test to read after it has gone.
      const ended = testHook<Record<string, string>>('endedViews') ?? {};
      ended[name] = tap.screen();
      exposeForTests('endedViews', ended);
    },
  };
}
