#!/usr/bin/env python3
"""Terminal figures in the real app page, through the test hook: `cat` of a
50 MB file (output LF-to-CRLF mapping off) from Enter to the emulator's
callback for its last byte, with every byte between the markers counted and
checksummed; keystroke echo from a key fed to the emulator to its echo parsed,
p50 and p99 over 200 keys. Floors from the same page: the emulator alone
parsing 50 MB, and the bridge's round trip of a trivial command.
usage: bench/terminal_view_bench.py <quenfold-studio>   (under a display, with the
fakes' fixed ports free)"""
import json
import os
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession  # noqa: E402

APP = sys.argv[1]
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..'))
KEYS = os.environ.get('QUENFOLD_TEST_KEYS') or os.path.join(os.path.dirname(APP), 'test-keys')
SIZE = 50 * 1000 * 1000
START, END = b'<<<BENCH-START>>>', b'<<<BENCH-END>>>'

CLICK = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === %r && !b.disabled);
if (button) button.click();
return !!button;
"""
OPEN = """
window.__quenfoldTest.terminals.open({ path: 'bench', title: 'Bench' }, %r, 'shell', false, {})
  .then((s) => done(s && s.id), (e) => done('failed: ' + e));
"""
THROUGHPUT = """
const tap = window.__quenfoldTest.views[%r];
tap.measure(%r, %r);
let endGiven = null;
const t0 = performance.now();
tap.onparsed = () => {
  if (!tap.measured.ended) return;
  endGiven ??= tap.given;
  if (tap.parsed < endGiven) return;
  tap.onparsed = null;
  done({ ms: performance.now() - t0, count: tap.measured.count, checksum: tap.measured.checksum });
};
tap.input(%r);
"""
ECHO = """
const tap = window.__quenfoldTest.views[%r];
const times = [];
const key = async (k) => {
  const parsed = new Promise((resolve) => {
    tap.onparsed = (bytes) => { if (new TextDecoder().decode(bytes).includes(k)) resolve(); };
  });
  const t0 = performance.now();
  tap.input(k);
  await parsed;
  return performance.now() - t0;
};
(async () => {
  for (let i = 0; i < 200; i++) {
    times.push(await key(i %% 2 ? 'q' : 'z'));
    if (i %% 40 === 39) { tap.input('\\x15'); await new Promise((r) => setTimeout(r, 50)); }
    await new Promise((r) => setTimeout(r, 5));
  }
  tap.onparsed = null;
  done(times);
})();
"""
FLOOR_PARSE = """
const tap = window.__quenfoldTest.views[%r];
const line = new TextEncoder().encode('0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789\\r\\n');
const piece = new Uint8Array(8190);
for (let i = 0; i < piece.length; i++) piece[i] = line[i %% line.length];
(async () => {
  const t0 = performance.now();
  let writes = [];
  for (let sent = 0; sent < %d; sent += piece.length) {
    writes.push(tap.parse(piece));
    if (writes.length === 64) { await Promise.all(writes); writes = []; }
  }
  await Promise.all(writes);
  done(performance.now() - t0);
})();
"""
FLOOR_INVOKE = """
(async () => {
  const times = [];
  for (let i = 0; i < 200; i++) {
    const t0 = performance.now();
    await window.__quenfold.invoke('plugin:app|version', {});
    times.push(performance.now() - t0);
  }
  done(times);
})();
"""


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def payload():
    line = b'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789\n'
    body = (line * (SIZE // len(line) + 1))[:SIZE - len(START) - len(END)]
    return START + body + END, len(body) + len(END), zlib.crc32(body + END)


def main():
    fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS, '--demo'],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    [fakes.stdout.readline() for _ in range(7)]
    work = tempfile.TemporaryDirectory()
    app = AppSession(APP)
    try:
        for text in ('Not now', 'Sign in with Shopify'):
            assert app.wait_for(CLICK % text, 20), text
        assert app.wait_for("return location.pathname === '/app' && !!window.__quenfoldTest", 30)
        data, count, crc = payload()
        path = os.path.join(work.name, 'bench.txt')
        with open(path, 'wb') as f:
            f.write(data)
        view = app.run_async(OPEN % work.name)
        tap = f"window.__quenfoldTest.views[{json.dumps(view)}]"
        assert app.wait_for(f"return {tap} && {tap}.given > 0", 20)
        app.run(f"{tap}.input('stty -onlcr; clear\\r'); return true;")
        time.sleep(1)

        got = app.run_async(THROUGHPUT % (view, START.decode(), END.decode(), f'cat {path}\r'))
        ok = got['count'] == count and got['checksum'] == crc
        floor_ms = app.run_async(FLOOR_PARSE % (view, SIZE))
        app.run(f"{tap}.input('clear\\r'); return true;")
        time.sleep(1)
        echo = app.run_async(ECHO % view)
        bridge = app.run_async(FLOOR_INVOKE)

        mb = SIZE / 1e6
        print(f"cat of {mb:.0f} MB: {mb / (got['ms'] / 1000):.1f} MB/s ({got['ms']:.0f} ms), "
              f"{'nothing lost' if ok else 'BYTES LOST'} ({got['count']} of {count} bytes, "
              f"checksum {'matches' if got['checksum'] == crc else 'differs'}); "
              f"floor, the emulator alone: {mb / (floor_ms / 1000):.1f} MB/s")
        print(f"keystroke echo over 200 keys: p50 {percentile(echo, 50):.2f} ms, p99 {percentile(echo, 99):.2f} ms; "
              f"floor, a trivial command's round trip: p50 {percentile(bridge, 50):.2f} ms, "
              f"p99 {percentile(bridge, 99):.2f} ms")
    finally:
        app.close()
        fakes.terminate()
        fakes.wait(10)
        work.cleanup()


if __name__ == '__main__':
    main()
