#!/usr/bin/env python3
"""Terminal figures through the real terminal view of the app's own page (the
test build's executable, cold started in an empty HOME, signed in to the
demo account, the view open in the drawer at full width on the site's page),
each printed ours / floor with the ratio, for each pair of terminal renderer
(WebGL, DOM) and way of drawing the page (see RASTERS):
- `cat` of a 100 MB file (output LF-to-CRLF mapping off), after a tenth of it
  as a warm-up through the same view, from Enter to the
  emulator's callback for its last byte, with every byte between the markers
  counted and checksummed; floors: the emulator alone parsing as much in the
  same page, and a plain reader on a pty running the same `cat`;
- keystroke echo, from a key fed to the view to its echo parsed by the
  emulator, p50 and p99 over 200 keys (to the next frame drawn beside it);
  floor: the same keys typed into bash on a plain pty and read back;
- `yes` for 30 s: MB/s parsed and the web process's RSS over the flood; floor:
  a plain reader on a pty running `yes`; then Ctrl-C: from the key to its
  echo and to the prompt after it, parsed by the emulator;
- the web process's RSS at most under a 30 s `yes` from a fresh start; floor:
  the emulator alone in a fresh start of the same page, parsing `y` lines for
  as long, as fast as it takes them;
- in one terminal, six rounds of `cat` of a 50 MB file (with the frames
  drawn per MB) and the emulator alone parsing as much in the same page (the
  floor), which of the two goes first alternating from round to round, each
  round after `yes` for 10 s and Ctrl-C (its echo timed) but the first: every
  `cat` after the first runs after a `yes`, and the ratio is taken per round,
  so ours and its floor meet the same load;
- keystroke echo in the view on the screen while `yes` runs in a hidden
  terminal of another folder; floor: the same keys with that terminal idle,
  in turn, two rounds each.
usage: bench/terminal_view_bench.py <quenfold-studio>   (under a display, with the
fakes' fixed ports free; QUENFOLD_BENCH_MODES=dom/flat,webgl/gpu picks pairs of
renderer and drawing (flat: no compositing; cpu, gpu: where Skia rasterises),
QUENFOLD_BENCH_CAT_MB, QUENFOLD_BENCH_SEQUENCE_MB and QUENFOLD_BENCH_FLOOD_SECONDS
shorten a trial run, QUENFOLD_BENCH_PARTS=main,sequence,hidden picks parts)"""
import os
import pty
import select
import statistics
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import CLICK, AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402
from app_processes import cpu_ms, rss_mb, sample  # noqa: E402

APP = sys.argv[1]
KEYS = test_keys(APP)
SIZE = int(os.environ.get('QUENFOLD_BENCH_CAT_MB', '100')) * 1000 * 1000
FLOOD_SECONDS = int(os.environ.get('QUENFOLD_BENCH_FLOOD_SECONDS', '30'))
# The sequence of `cat` and `yes` in one terminal, and the echo beside a hidden flood.
SEQUENCE_SIZE = int(os.environ.get('QUENFOLD_BENCH_SEQUENCE_MB', '50')) * 1000 * 1000
SEQUENCE_ROUNDS = 6
SEQUENCE_YES_SECONDS = 10
HIDDEN_ROUNDS = 2
PARTS = os.environ.get('QUENFOLD_BENCH_PARTS', 'main,sequence,hidden').split(',')
START, END = b'<<<BENCH-START>>>', b'<<<BENCH-END>>>'
PROMPT = '[bench-ready]'
MODES = os.environ.get('QUENFOLD_BENCH_MODES', 'dom/flat,webgl/flat,dom/cpu,webgl/cpu,dom/gpu,webgl/gpu').split(',')
# How the page is drawn: without compositing, Skia on the CPU (the app's mode
# without a graphics card), or composited with Skia on the CPU or the GPU.
RASTERS = {
    'flat': ({'WEBKIT_DISABLE_COMPOSITING_MODE': '1', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '1'},
             'no compositing, Skia on the CPU'),
    'cpu': ({'WEBKIT_DISABLE_COMPOSITING_MODE': '0', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '1'},
            'compositing, Skia on the CPU'),
    'gpu': ({'WEBKIT_DISABLE_COMPOSITING_MODE': '0', 'WEBKIT_SKIA_ENABLE_CPU_RENDERING': '0'},
            'compositing, Skia on the GPU'),
}

# The terminal belongs to the site on the screen, as one a user opens there:
# the drawer follows the screen's site.
SITE_SHOWN = "return window.__quenfoldTest?.terminals?.focusedPath ?? null;"
OPEN = """
window.__quenfoldTest.terminalRenderer = %r;
const terminals = window.__quenfoldTest.terminals;
terminals.open({ path: terminals.focusedPath, title: 'Bench' }, %r, 'shell', false, {})
  .then((s) => done(s && s.id), (e) => done('failed: ' + e));
"""
# The view's tap exists once the emulator is open; the shell's first output
# follows its pty_open.
TAP = "const tap = window.__quenfoldTest.views?.[%r];"
READY = TAP + " return !!tap && tap.given > 0;"
# Widened, as a user would for a long output.
SHOW = """
const wide = [...document.querySelectorAll('[data-drawer] button')].find((b) => b.textContent.trim() === 'Full width');
if (wide) wide.click();
return true;
"""
# On the screen, and the emulator fitted to the wide drawer.
SHOWN = TAP + """
const host = document.querySelector('[data-terminal="%s"] .xterm');
const box = host && host.getBoundingClientRect();
return !!box && box.width > 600 && box.height > 300 && getComputedStyle(host).visibility === 'visible'
  && tap.cols > 100;
"""
THROUGHPUT = TAP + """
tap.measure(%r, %r);
let endGiven = null, frames = 0;
const t0 = performance.now(), idle0 = tap.idleMs;
tap.onrendered = () => { frames++; };
tap.onparsed = () => {
  if (!tap.measured.ended) return;
  endGiven ??= tap.given;
  if (tap.parsed < endGiven) return;
  tap.onparsed = tap.onrendered = null;
  done({ ms: performance.now() - t0, idle: tap.idleMs - idle0, count: tap.measured.count,
         checksum: tap.measured.checksum, frames });
};
tap.input(%r);
"""
ECHO = TAP + """
const parsedTimes = [], drawnTimes = [];
const key = (k) => new Promise((resolve) => {
  let parsedAt = null, finished = false;
  const t0 = performance.now();
  // A frame that never comes counts as endless, not as a hang.
  const finish = (drawnAt) => {
    if (finished) return;
    finished = true;
    tap.onparsed = tap.onrendered = null;
    parsedTimes.push(parsedAt - t0);
    drawnTimes.push(drawnAt === null ? Infinity : drawnAt - t0);
    resolve();
  };
  tap.onparsed = (bytes) => {
    if (parsedAt !== null || !new TextDecoder().decode(bytes).includes(k)) return;
    parsedAt = performance.now();
    setTimeout(() => finish(null), 2000);
  };
  tap.onrendered = () => { if (parsedAt !== null) finish(performance.now()); };
  tap.input(k);
});
(async () => {
  for (let i = 0; i < 200; i++) {
    window.__benchProgress = { key: i, parsed: parsedTimes.slice(-3), drawn: drawnTimes.slice(-3) };
    await key(i %% 2 ? 'q' : 'z');
    if (i %% 40 === 39) { tap.input('\\x15'); await new Promise((r) => setTimeout(r, 50)); }
    await new Promise((r) => setTimeout(r, 5));
  }
  done({ parsed: parsedTimes, drawn: drawnTimes });
})();
"""
# Runs a command and waits for `WARM-DONE` after it: the typed line shows it
# quoted, so only the output matches.
WARM_UP = TAP + """
let tail = '';
const decoder = new TextDecoder();
tap.onparsed = (bytes) => {
  tail = (tail + decoder.decode(bytes, { stream: true })).slice(-256);
  if (tail.includes('WARM-DONE')) { tap.onparsed = null; done(true); }
};
tap.input(%r);
"""
FLOOR_PARSE = TAP + """
const line = new TextEncoder().encode('0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789\\n');
const piece = new Uint8Array(8192);
for (let i = 0; i < piece.length; i++) piece[i] = line[i %% line.length];
let frames = 0;
tap.onrendered = () => { frames++; };
(async () => {
  const t0 = performance.now();
  let writes = [];
  for (let sent = 0; sent < %d; sent += piece.length) {
    writes.push(tap.parse(piece));
    if (writes.length === 64) { await Promise.all(writes); writes = []; }
  }
  await Promise.all(writes);
  tap.onrendered = null;
  done({ ms: performance.now() - t0, frames });
})();
"""
# Starts `yes`, counts what the emulator parses; the next script stops it.
FLOOD = TAP + """
window.__benchFlood = { parsed: 0 };
tap.onparsed = (bytes) => { window.__benchFlood.parsed += bytes.length; };
tap.input('yes\\r');
return true;
"""
FLOOD_COUNT = "return window.__benchFlood.parsed;"
# The emulator alone under a flood of `y` lines, as fast as it takes them,
# until the next script stops it.
FLOOR_FLOOD = TAP + """
const piece = new Uint8Array(65536);
for (let i = 0; i < piece.length; i += 2) { piece[i] = 121; piece[i + 1] = 10; }
window.__benchFlood = { parsed: 0, stop: false };
(async () => { while (!window.__benchFlood.stop) { await tap.parse(piece); window.__benchFlood.parsed += piece.length; } })();
return true;
"""
FLOOR_FLOOD_STOP = TAP + " window.__benchFlood.stop = true; return true;"
FLOOD_STOP = TAP + " tap.input('\\x03'); return true;"
# Ctrl-C, then the times its echo and the prompt after it are parsed, found in
# the order they come.
INTERRUPT = TAP + """
let tail = '', echoed = null;
const t0 = performance.now();
const decoder = new TextDecoder();
tap.onparsed = (bytes) => {
  tail = (tail + decoder.decode(bytes, { stream: true })).slice(-4096);
  if (echoed === null && tail.includes('^C')) { echoed = performance.now() - t0; tail = tail.slice(tail.indexOf('^C')); }
  if (echoed !== null && tail.includes(%r)) {
    tap.onparsed = null;
    done({ echoed, prompt: performance.now() - t0 });
  }
};
tap.input('\\x03');
"""


def run_long(app, script, limit=900):
    """Runs a script that ends by calling done(value), polling for the value:
    one WebDriver call must not outlast its HTTP limit."""
    app.run("window.__benchDone = null; const done = (value) => { window.__benchDone = { value }; };"
            + script + "; return true;")
    deadline = time.time() + limit
    got = None
    while time.time() < deadline and not got:
        got = app.wait_for("return window.__benchDone;", min(30, deadline - time.time()))
        if not got and os.environ.get('QUENFOLD_BENCH_VERBOSE'):
            print('    (still running:', app.run('return window.__benchProgress ?? null;'), ')', flush=True)
    assert got, 'the page did not finish'
    return got['value']


def percentile(values, p):
    """A frame that never came is null from the page: endless here."""
    ordered = sorted(float('inf') if v is None else v for v in values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def payload(size):
    line = b'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/0123456789\n'
    body = (line * (size // len(line) + 1))[:size - len(START) - len(END)]
    return START + body + END, len(body) + len(END), zlib.crc32(body + END)


def write_payload(folder, name, size):
    """The output file of `size` bytes: its path, and the count and checksum of what follows START."""
    data, count, crc = payload(size)
    path = os.path.join(folder, name)
    with open(path, 'wb') as f:
        f.write(data)
    return path, count, crc


def on_pty(command):
    """A shell running `command` on a fresh pty in raw mode; answers its pid and the master."""
    pid, master = pty.fork()
    if pid == 0:
        os.execvp('sh', ['sh', '-c', 'stty raw -echo; exec ' + command])
    return pid, master


def read_all(master, seconds=None):
    """Reads until the pty hangs up or `seconds` have passed; answers the byte count and the time."""
    count, t0 = 0, time.perf_counter()
    while seconds is None or time.perf_counter() - t0 < seconds:
        try:
            got = os.read(master, 1 << 16)
        except OSError:
            break
        if not got:
            break
        count += len(got)
    return count, time.perf_counter() - t0


def floor_cat(path):
    pid, master = on_pty(f"cat '{path}'")
    count, seconds = read_all(master)
    os.close(master)
    os.waitpid(pid, 0)
    return count / seconds / 1e6


def floor_yes(seconds):
    pid, master = on_pty('yes')
    count, took = read_all(master, seconds)
    os.kill(pid, 9)
    os.close(master)
    os.waitpid(pid, 0)
    return count / took / 1e6


def floor_echo(keys=200):
    """Keys typed into bash on a plain pty, each timed until its echo is read back."""
    pid, master = pty.fork()
    if pid == 0:
        os.execvp('bash', ['bash', '--norc', '--noprofile', '-i'])
    os.write(master, f"PS1='{PROMPT}'\r".encode())
    seen = b''
    while PROMPT.encode() not in seen.split(b'\n')[-1]:
        seen += os.read(master, 4096)
    times = []
    for i in range(keys):
        k = b'q' if i % 2 else b'z'
        t0 = time.perf_counter()
        os.write(master, k)
        got = b''
        while k not in got:
            select.select([master], [], [], 10)
            got += os.read(master, 4096)
        times.append((time.perf_counter() - t0) * 1000)
        if i % 40 == 39:
            os.write(master, b'\x15')
            time.sleep(0.05)
            os.read(master, 4096)
        time.sleep(0.005)
    os.kill(pid, 9)
    os.close(master)
    os.waitpid(pid, 0)
    return times


def web_rss_mb(app):
    """RSS of the app's web processes, MB."""
    return sample(app, rss_mb)[0]


def web_cpu_ms(app):
    """CPU time of the app's web processes, ms."""
    return sample(app, cpu_ms)[0]


def line(label, ours, floor, unit, floor_name):
    print(f"  {label}: {ours:.2f} {unit} / {floor:.2f} {unit} ({floor_name}), ratio {ours / floor:.2f}x", flush=True)


def open_view(renderer, env, data_path):
    """A cold start of the app signed in to the demo account, with a terminal
    view open in the data file's folder for the site on the screen, widened
    and fitted, its prompt set:
    (the session, the view's name)."""
    app = AppSession(APP, extra_env=env)
    try:
        for text in ('Not now', 'Sign in with Shopify'):
            assert app.wait_for(CLICK % text, 30), text
        assert app.wait_for("return location.pathname === '/app' && !!window.__quenfoldTest?.terminals", 30)
        assert app.wait_for(SITE_SHOWN, 30), 'no site came on the screen'
        view = app.run_async(OPEN % (renderer, os.path.dirname(data_path)))
        assert app.wait_for(READY % view, 30), 'the terminal view did not start'
        app.run(SHOW)
        assert app.wait_for(SHOWN % (view, view), 30), 'the terminal view is not on the screen'
        app.run(TAP % view + f" tap.input(\"PS1='{PROMPT}'; stty -onlcr; clear\\r\"); return true;")
        time.sleep(1)
    except BaseException:
        app.close()
        raise
    return app, view


def flood(app, view, start):
    """Runs the flood that `start` begins for FLOOD_SECONDS: the web process's
    RSS each second from its start, MB, and MB parsed a second."""
    rss = [web_rss_mb(app)]
    app.run(start % view)
    t0 = time.perf_counter()
    start_count = app.run(FLOOD_COUNT)
    while time.perf_counter() - t0 < FLOOD_SECONDS:
        time.sleep(1)
        rss.append(web_rss_mb(app))
    return rss, (app.run(FLOOD_COUNT) - start_count) / (time.perf_counter() - t0) / 1e6


def flood_rss(renderer, env, data_path, start, stop):
    """Over FLOOD_SECONDS of a flood that `start` begins in a fresh start: the
    web process's RSS at most and at the start, MB, and MB parsed a second."""
    app, view = open_view(renderer, env, data_path)
    try:
        rss, pace = flood(app, view, start)
        app.run(stop % view)
        return max(rss), rss[0], pace
    finally:
        app.close()


def measure(mode, data_path, count, crc):
    renderer, raster = mode.split('/')
    env, raster_name = RASTERS[raster]
    app, view = open_view(renderer, env, data_path)
    try:
        drawn_by, cols, rows = app.run(TAP % view + ' return [tap.renderer, tap.cols, tap.rows];')
        print(f"{renderer} renderer asked ({drawn_by} drawing, {cols}x{rows}), {raster_name}:", flush=True)

        # Both the view's path and the emulator alone are measured warm: a
        # tenth of the output first, through the view, uncounted.
        run_long(app, WARM_UP % (view, f"head -c {SIZE // 10} {data_path}; echo; echo WARM-''DONE\r"))
        cpu = [web_cpu_ms(app)]
        got = run_long(app, THROUGHPUT % (view, START.decode(), END.decode(), f'cat {data_path}\r'))
        cpu.append(web_cpu_ms(app))
        alone = run_long(app, FLOOR_PARSE % (view, SIZE))
        cpu.append(web_cpu_ms(app))
        ok = got['count'] == count and got['checksum'] == crc
        mb = SIZE / 1e6
        ours = mb / (got['ms'] / 1000)
        line(f"cat of {mb:.0f} MB ({'every byte, checksum matches' if ok else 'BYTES LOST OR CHANGED'}, "
             f"{got['frames'] / mb:.1f} frames per MB, {load()})", ours, mb / (alone['ms'] / 1000), 'MB/s',
             f"the emulator alone in this page, {alone['frames'] / mb:.1f} frames per MB")
        line("  web process CPU per MB", (cpu[1] - cpu[0]) / mb, (cpu[2] - cpu[1]) / mb, 'ms',
             'the emulator alone in this page')
        line("  the same beside a plain reader", ours, floor_cat(data_path), 'MB/s', 'a plain reader on a pty')

        app.run(TAP % view + " tap.input('clear\\r'); return true;")
        time.sleep(1)
        echo = run_long(app, ECHO % view)
        floor = floor_echo()
        for p in (50, 99):
            line(f"keystroke echo p{p}, key to echo parsed", percentile(echo['parsed'], p),
                 percentile(floor, p), 'ms', 'bash on a plain pty')
            print(f"    key to the next frame drawn p{p}: {percentile(echo['drawn'], p):.2f} ms", flush=True)

        rss, pace = flood(app, view, FLOOD)
        stopped = run_long(app, INTERRUPT % (view, PROMPT))
        line(f"yes for {FLOOD_SECONDS} s, parsed", pace, floor_yes(5), 'MB/s', 'a plain reader on a pty')
        print(f"    web process RSS: {rss[0]:.0f} MB before, {max(rss):.0f} MB at most, {rss[-1]:.0f} MB at the end",
              flush=True)
        print(f"  Ctrl-C during yes: echo parsed after {stopped['echoed']:.0f} ms, "
              f"the prompt after {stopped['prompt']:.0f} ms (goal 100 ms)", flush=True)
    finally:
        app.close()

    ours, ours_start, ours_pace = flood_rss(renderer, env, data_path, FLOOD, FLOOD_STOP)
    floor, floor_start, floor_pace = flood_rss(renderer, env, data_path, FLOOR_FLOOD, FLOOR_FLOOD_STOP)
    line(f"web process RSS at most, {FLOOD_SECONDS} s of yes from a fresh start", ours, floor, 'MB',
         'the emulator alone parsing y lines for as long')
    print(f"    {ours_start:.0f} MB and {floor_start:.0f} MB at the start; "
          f"{ours_pace:.2f} MB/s and {floor_pace:.2f} MB/s parsed", flush=True)


def cat_through(app, view, path, count, crc):
    """`cat` of the file through the view: MB/s, frames drawn per MB, the share of
    the run in which the emulator had nothing to parse, whether every byte came."""
    got = run_long(app, THROUGHPUT % (view, START.decode(), END.decode(), f'cat {path}\r'))
    mb = os.path.getsize(path) / 1e6
    return (mb / (got['ms'] / 1000), got['frames'] / mb, got['idle'] / got['ms'],
            got['count'] == count and got['checksum'] == crc)


def spread(values):
    ordered = sorted(values)
    return f"median {statistics.median(ordered):.2f}, {ordered[0]:.2f}-{ordered[-1]:.2f}"


def load():
    return f"load {os.getloadavg()[0]:.1f}"


def floor_parse(app, view, size):
    """The emulator alone parsing `size` bytes in the page: MB/s and frames per MB."""
    alone = run_long(app, FLOOR_PARSE % (view, size))
    return size / 1e6 / (alone['ms'] / 1000), alone['frames'] / (size / 1e6)


def after_yes(mode, path, count, crc):
    """In one terminal, SEQUENCE_ROUNDS rounds of `cat` of the file and the
    emulator alone parsing as much in the same page, which goes first
    alternating, each round but the first after `yes` for a while and Ctrl-C,
    so each later `cat` runs after a `yes`."""
    renderer, raster = mode.split('/')
    env, raster_name = RASTERS[raster]
    app, view = open_view(renderer, env, path)
    size = os.path.getsize(path)
    try:
        print(f"{renderer} renderer asked, {raster_name}: cat of {size / 1e6:.0f} MB and the emulator alone, "
              f"after yes for {SEQUENCE_YES_SECONDS} s and Ctrl-C, {SEQUENCE_ROUNDS} times in one terminal:",
              flush=True)
        run_long(app, WARM_UP % (view, f"head -c {size // 10} {path}; echo; echo WARM-''DONE\r"))
        ratios, interrupts = [], []
        for i in range(SEQUENCE_ROUNDS):
            if i:
                app.run(FLOOD % view)
                time.sleep(SEQUENCE_YES_SECONDS)
                stopped = run_long(app, INTERRUPT % (view, PROMPT))
                interrupts.append(stopped['echoed'])
                print(f"    yes, then Ctrl-C: echo parsed after {stopped['echoed']:.0f} ms, "
                      f"the prompt after {stopped['prompt']:.0f} ms (goal 100 ms)", flush=True)
                app.run(TAP % view + " tap.onparsed = null; tap.input('clear\\r'); return true;")
                time.sleep(1)
            if i % 2:
                floor, floor_frames = floor_parse(app, view, size)
            ours, frames, idle, ok = cat_through(app, view, path, count, crc)
            if not i % 2:
                floor, floor_frames = floor_parse(app, view, size)
            ratios.append(ours / floor)
            line(f"round {i + 1} ({'ours' if i % 2 == 0 else 'the floor'} first, {load()}), cat "
                 f"({'every byte, checksum matches' if ok else 'BYTES LOST OR CHANGED'}, "
                 f"{frames:.1f} frames per MB, the emulator idle {idle:.0%} of it)", ours, floor, 'MB/s',
                 f"the emulator alone in this page, {floor_frames:.1f} frames per MB")
        print(f"  cat ours / floor over the rounds: {spread(ratios)} (goal 0.9x); "
              f"Ctrl-C echo {spread(interrupts)} ms", flush=True)
    finally:
        app.close()


# Opens a plain shell for another owner than the one on the screen: its view
# is mounted and hidden, as another site's terminal is.
OPEN_HIDDEN = """
const terminals = window.__quenfoldTest.terminals;
const shown = terminals.focusedPath;
terminals.open({ path: %r, title: 'Elsewhere' }, %r, 'shell', false, {})
  .then((s) => { terminals.focusOn(shown); done(s && s.id); }, (e) => done('failed: ' + e));
"""
HIDDEN = "const v = document.querySelector('[data-terminal=\"%s\"]'); return !!v && getComputedStyle(v).display === 'none';"


def hidden_flood(mode, path):
    """Keystroke echo in the view on the screen while `yes` runs in a hidden
    one, against the same keys with the hidden one idle, in turn."""
    renderer, raster = mode.split('/')
    env, raster_name = RASTERS[raster]
    elsewhere = tempfile.mkdtemp(prefix='elsewhere-')
    app, view = open_view(renderer, env, path)
    try:
        hidden = app.run_async(OPEN_HIDDEN % (elsewhere, elsewhere))
        assert app.wait_for(READY % hidden, 30), 'the hidden view did not start'
        assert app.wait_for(HIDDEN % hidden, 30), 'the other view is on the screen'
        assert app.wait_for(SHOWN % (view, view), 30), 'the view is not on the screen'
        print(f"{renderer} renderer asked, {raster_name}: keystroke echo with yes in a hidden terminal "
              f"/ with it idle, {HIDDEN_ROUNDS} rounds each, in turn:", flush=True)
        idle = {'parsed': [], 'drawn': []}
        busy = {'parsed': [], 'drawn': []}
        paces = []
        for _ in range(HIDDEN_ROUNDS):
            for into in (idle, busy):
                if into is busy:
                    app.run(FLOOD % hidden)
                    time.sleep(2)
                    start = app.run(FLOOD_COUNT)
                    t0 = time.perf_counter()
                app.run(TAP % view + " tap.input('clear\\r'); return true;")
                time.sleep(0.5)
                echo = run_long(app, ECHO % view)
                for key in into:
                    into[key] += echo[key]
                if into is busy:
                    paces.append((app.run(FLOOD_COUNT) - start) / (time.perf_counter() - t0) / 1e6)
                    app.run(FLOOD_STOP % hidden)
                    time.sleep(2)
        for p in (50, 99):
            line(f"echo p{p}, key to the next frame drawn", percentile(busy['drawn'], p),
                 percentile(idle['drawn'], p), 'ms', 'the hidden terminal idle')
            line(f"echo p{p}, key to echo parsed", percentile(busy['parsed'], p),
                 percentile(idle['parsed'], p), 'ms', 'the hidden terminal idle')
        print(f"    goal with yes hidden: drawn p50 15 ms, p99 30 ms; the hidden view parsed yes at "
              f"{spread(paces)} MB/s", flush=True)
    finally:
        app.close()


def main():
    fakes, _ = start_demo_fakes(KEYS)
    work = tempfile.TemporaryDirectory()
    try:
        path, count, crc = write_payload(work.name, 'bench.txt', SIZE)
        sequence = write_payload(work.name, 'sequence.txt', SEQUENCE_SIZE)
        for mode in MODES:
            if 'main' in PARTS:
                measure(mode, path, count, crc)
            if 'sequence' in PARTS:
                after_yes(mode, *sequence)
            if 'hidden' in PARTS:
                hidden_flood(mode, sequence[0])
    finally:
        stop_fakes(fakes)
        work.cleanup()


if __name__ == '__main__':
    main()
