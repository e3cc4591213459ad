#!/usr/bin/env python3
"""A large catalogue synced in the real app window against the fakes: the demo
store and site made SIZE (products x languages, 10000x3 by default), the
Webflow fake's rate limit raised so the run goes at the app's own pace. A first
full run, then an unchanged one right after it; sampled every second while
each runs, the RSS of the app's web processes and of all its processes, and
in the page a heartbeat every 10 ms that notes each wait over 50 ms: a task
that long held the page's thread. Per run: the report's outcome, duration and
totals, the web processes' RSS before, at most and at the end, the most all of
them held, and per stage its time, the web processes' RSS at most and the
longest wait, the stages told by the run log's records: reading Webflow, the
backup, the first language's Shopify read, then each language from its
Shopify data on (its writes and the next language's Shopify read). With
QUENFOLD_BENCH_JS_HEAP=1, per stage too the page's JavaScript heap as
JavaScriptCore logs each collection of it (JSC_logGC): its size as a
collection began, at most, and what a full one left, at most (what was live);
figures to see why, not to compare: the log moves when collections come.
Goal: no wait over 200 ms; the unchanged run's web peak at most the first run's.
The peak moves with when the collector runs, so QUENFOLD_BENCH_ROUNDS pairs (2 by default),
each on fresh fakes, home and app, alternate first and unchanged runs at one
load; the summary gives each figure's median with its min-max over the pairs
and the ratio unchanged / first of the peaks' medians.
usage: bench/large_sync_bench.py <quenfold-studio>   (under a display, with
the fakes' fixed ports free)"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402
from app_processes import rss_mb, sample  # noqa: E402
from limits import deadline_after  # noqa: E402
from sync_steps import (WEBFLOW, call, choose_collections, open_site, reports,  # noqa: E402
                        site_collections, start_sync, wait_for_report)

APP = sys.argv[1]
KEYS = test_keys(APP)
SIZE = os.environ.get('SIZE', '10000x3')
# Pairs of a first and an unchanged run; each pair takes about 5 minutes at 10000x3.
ROUNDS = int(os.environ.get('QUENFOLD_BENCH_ROUNDS', '2'))
# What one run may take at most; far above what it needs.
RUN_LIMIT = 3600
# The page's heartbeat: waits over LONG_MS are kept, with the time they began.
HEARTBEAT = """
if (!window.__benchBeat) {
  const beat = { waits: [], last: performance.now() };
  window.__benchBeat = beat;
  const tick = () => {
    const now = performance.now();
    const wait = now - beat.last;
    if (wait > %d) beat.waits.push([Date.now() - wait, wait]);
    beat.last = now;
    setTimeout(tick, 10);
  };
  setTimeout(tick, 10);
}
"""
LONG_MS = 50
# How many of the longest waits are shown with the log's records around them.
LONGEST_SHOWN = 8
# The page's heap per stage, from JavaScriptCore's log of its collections.
JS_HEAP = os.environ.get('QUENFOLD_BENCH_JS_HEAP') == '1'
# JavaScriptCore's line for each collection of a heap: the heap's size as it
# begins and, at its end (on the same line or a later one), its size after.
GC_START = re.compile(r'\[GC<(0x[0-9a-f]+)>: START \S+ (\d+)kb => (\w+)Collection')
GC_END = re.compile(r'\[GC<(0x[0-9a-f]+)>: .*=> (\d+)kb, p=.*END\]')


class Collections:
    """The collections the app's processes log to their error output, each as
    (ms since the epoch at its end, heap, whether full, MB as it began, MB after)."""

    def __init__(self, stream):
        self.done, self._open = [], {}
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        # Read to the end whatever the lines hold: a full pipe would stop the app.
        for line in iter(stream.readline, b''):
            line = line.decode('utf-8', 'replace')
            start = GC_START.match(line)
            if start:
                self._open[start[1]] = (start[3] == 'Full', int(start[2]) / 1024)
            end = GC_END.match(line)
            if end and end[1] in self._open:
                full, began = self._open.pop(end[1])
                self.done.append((time.time() * 1000, end[1], full, began, int(end[2]) / 1024))

    def page_heap(self, t0, t1):
        """(ms, began MB, live MB or None) of the collections between t0 and t1 of
        the heap that grew the most then: the page's, of all the app's heaps."""
        seen = [c for c in self.done if t0 <= c[0] <= t1]
        if not seen:
            return []
        heap = max(seen, key=lambda c: c[3])[1]
        return [(t, began, after if full else None) for t, h, full, began, after in seen if h == heap]


def log_records(home, report):
    """(ms since the epoch, message) of each record of the run's log."""
    records = []
    with open(os.path.join(home, 'data/desktop.quenfold', report['logFile']), encoding='utf-8') as f:
        for line in f:
            record = json.loads(line)
            msg, at = record.get('msg', ''), record.get('ts', '')
            if at:
                records.append((datetime.fromisoformat(at.replace('Z', '+00:00')).timestamp() * 1000, msg))
    return records


def stage_starts(records):
    """(ms since the epoch, stage) at each record of the run log that opens a stage."""
    starts, languages = [], 0
    for t, msg in records:
        if msg.startswith('Sync started'):
            starts.append((t, 'reading Webflow'))
        elif re.match(r'Already on Webflow: \d+ products?$', msg):
            starts.append((t, 'backup'))
        elif msg.startswith(('Backed up the CMS', 'The CMS is as the last backup', 'No backup before this run')):
            starts.append((t, 'language 1, Shopify read'))
        elif msg.startswith('Fetched from Shopify'):
            languages += 1
            starts.append((t, f'language {languages}'))
        elif msg.startswith('Sync finished'):
            starts.append((t, 'report'))
    return starts


def around(records, began, wait):
    """The last record of the log before a wait and the first after it: what
    the task that held the thread was between."""
    before = next((m for t, m in reversed(records) if t <= began), '-')
    after = next((m for t, m in records if t >= began + wait), '-')
    return before[:70], after[:70]


def stage_at(starts, t):
    """The stage under way at t (ms since the epoch), or None before the first."""
    return next((n for at, n in reversed(starts) if at <= t), None)


def stage_most(starts, samples):
    """Stage -> the largest value sampled in it, from (ms since the epoch, value) pairs, in the order the stages came."""
    most = {name: 0.0 for _, name in starts}
    for t, value in samples:
        name = stage_at(starts, t)
        if name is not None:
            most[name] = max(most[name], value)
    return most


def stage_times(starts, end):
    """Stage -> how long it took, s; the last one ends at `end` (ms since the epoch)."""
    times = {name: 0.0 for _, name in starts}
    for (t, name), (t2, _) in zip(starts, starts[1:] + [(end, None)]):
        times[name] += (t2 - t) / 1000
    return times


def run(app, home, site_id, label, collections):
    """One Sync now, sampled until its report appears; prints what it gives and
    answers its figures: web RSS before, at most and at the end, the duration,
    the longest wait, the JS heap at most, and per stage its time, web RSS at
    most, longest wait, JS heap at most and live at most (0 without the log)."""
    before = len(reports(home, site_id))
    app.run(HEARTBEAT % LONG_MS)
    app.run('window.__benchBeat.waits = []')
    web0, total0, pids0 = sample(app, rss_mb)
    start_sync(app)
    t0 = time.time()
    # Each web sample with its time, ms since the epoch.
    webs, totals, pid_sets = [(t0 * 1000, web0)], [total0], {tuple(pids0)}
    deadline = deadline_after(RUN_LIMIT)
    while time.time() < deadline and len(reports(home, site_id)) <= before:
        time.sleep(1)
        web, total, pids = sample(app, rss_mb)
        webs.append((time.time() * 1000, web))
        totals.append(total)
        pid_sets.add(tuple(pids))
        if len(webs) % 60 == 0:
            print(f'  {label}: {time.time() - t0:.0f} s, web {web:.0f} MB, all {total:.0f} MB', flush=True)
    report = wait_for_report(home, site_id, before, 60)
    if report is None:
        state = app.run('return document.body.innerText')
        raise RuntimeError(f'{label}: no report after {time.time() - t0:.0f} s; web RSS {webs[-1][1]:.0f} MB, '
                           f'web processes seen {sorted(pid_sets)}; the page shows:\n{state}')
    t = report['totals']
    locales = ', '.join(result['locale'] for result in report['locales'])
    print(f"{label} ({SIZE}, mode {report['mode']}, locales {locales}): outcome {report['outcome']}, "
          f"{report['durationMs'] / 1000:.0f} s, {len(report['errors'])} errors kept + {report['errorsTruncated']} beyond",
          flush=True)
    for kind in ('product', 'collection', 'vendor'):
        c = t[kind]
        print(f"  {kind + 's':<11} created {c['created']:>6}  updated {c['updated']:>6}  unchanged {c['skipped']:>6}  "
              f"deleted {c['deleted']:>4}  failed {c['failed']:>4}")
    for e in report['errors'][:3]:
        print(f"  error: {e['code']} {e['operation']} {e['entity']} {e.get('locale')}: {e['message'][:200]}")
    web_mb = [web for _, web in webs]
    print(f'  web process RSS: {web0:.0f} MB before, {max(web_mb):.0f} MB at most, {web_mb[-1]:.0f} MB at the end '
          f'({len(webs)} samples)')
    print(f'  all processes RSS: {total0:.0f} MB before, {max(totals):.0f} MB at most, {totals[-1]:.0f} MB at the end')
    waits = app.run('return window.__benchBeat.waits.splice(0)')
    records = log_records(home, report)
    starts = stage_starts(records)
    longest = stage_most(starts, waits)
    peaks = stage_most(starts, webs)
    times = stage_times(starts, webs[-1][0])
    heap = collections.page_heap(t0 * 1000, webs[-1][0]) if collections else []
    heaps = stage_most(starts, [(t, began) for t, began, _ in heap])
    lives = stage_most(starts, [(t, live) for t, _, live in heap if live is not None])
    js = f'the page\'s JS heap at most and live at most ({len(heap)} collections), ' if collections else ''
    print(f'  per stage: its time, the web processes\' RSS at most, {js}the longest wait of the page\'s thread '
          f'(goal <= 200 ms; {len(waits)} waits over {LONG_MS} ms):')
    for name, wait in longest.items():
        js = f'{heaps[name]:>6.0f} MB {lives[name]:>6.0f} MB ' if collections else ''
        print(f'    {name:<26} {times[name]:>6.1f} s {peaks[name]:>6.0f} MB {js}{wait:>6.0f} ms')
    if os.environ.get('DUMP'):
        with open(f"{os.environ['DUMP']}.{label.replace(' ', '-')}.json", 'w', encoding='utf-8') as f:
            json.dump({'records': records, 'waits': waits, 'webs': webs}, f)
    print('  the longest waits, between the log\'s records:')
    for began, wait in sorted(waits, key=lambda w: -w[1])[:LONGEST_SHOWN]:
        before, after = around(records, began, wait)
        print(f'    {wait:>6.0f} ms, after "{before}", before "{after}"')
    if len(pid_sets) > 1:
        print(f'  web processes changed during the run: {sorted(pid_sets)}')
    print(flush=True)
    return {'before': web0, 'peak': max(web_mb), 'end': web_mb[-1], 'seconds': report['durationMs'] / 1000,
            'wait': max([w for _, w in waits], default=0.0),
            'heap': max([began for _, began, _ in heap], default=0.0),
            'stages': {name: (times[name], peaks[name], longest[name], heaps[name], lives[name]) for name in longest}}


def spread(values):
    """'median (min-max)' of the values."""
    return f'{statistics.median(values):.0f} ({min(values):.0f}-{max(values):.0f})'


def summary(pairs):
    """Each run's figures as medians with min-max over the pairs, per stage too, and the peaks' ratio."""
    print(f'summary over {len(pairs)} pairs ({SIZE}, load {os.getloadavg()[0]:.1f}): median (min-max)')
    for label in ('first run', 'unchanged run'):
        runs = [pair[label] for pair in pairs]
        figure = lambda key: spread([r[key] for r in runs])  # noqa: E731
        js = f"JS heap {figure('heap')} MB at most; " if JS_HEAP else ''
        print(f"  {label}: web RSS {figure('before')} before, {figure('peak')} at most, {figure('end')} MB at the end; "
              f"{js}{figure('seconds')} s; longest wait {figure('wait')} ms")
        for name in runs[0]['stages']:
            got = [r['stages'][name] for r in runs if name in r['stages']]
            js = f'{spread([g[3] for g in got]):>14} MB {spread([g[4] for g in got]):>14} MB ' if JS_HEAP else ''
            print(f'    {name:<26} {spread([g[0] for g in got]):>14} s {spread([g[1] for g in got]):>14} MB '
                  f'{js}{spread([g[2] for g in got]):>14} ms')
    first = statistics.median(pair['first run']['peak'] for pair in pairs)
    unchanged = statistics.median(pair['unchanged run']['peak'] for pair in pairs)
    ratios = [pair['unchanged run']['peak'] / pair['first run']['peak'] for pair in pairs]
    print(f'  web peak, unchanged / first: {unchanged / first:.2f} of the medians, per pair '
          f"{', '.join(f'{r:.2f}' for r in ratios)} (goal <= 1.00)")
    worst = max(max(pair[label]['wait'] for label in pair) for pair in pairs)
    print(f'  longest wait of all runs: {worst:.0f} ms (goal <= 200 ms)', flush=True)


def pair(number):
    """A first run on fresh fakes and a fresh home, then an unchanged one; answers both runs' figures."""
    t0 = time.time()
    fakes, site_id = start_demo_fakes(KEYS, ['--demo-size', SIZE])
    print(f'pair {number}: fakes seeded with {SIZE} in {time.time() - t0:.0f} s', flush=True)
    home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    app = None
    try:
        call(KEYS, WEBFLOW, 'POST', '/__control/rate-limit', {'perMinute': 100000})
        choose_collections(home.name, site_id, site_collections(KEYS, site_id))
        if JS_HEAP:
            app = AppSession(APP, home=home, extra_env={'JSC_logGC': '1'}, stderr=subprocess.PIPE)
            collections = Collections(app.driver.stderr)
        else:
            app, collections = AppSession(APP, home=home), None
        if not open_site(app):
            raise RuntimeError('the site never opened:\n' + app.run('return document.body.innerText'))
        return {label: run(app, home.name, site_id, label, collections) for label in ('first run', 'unchanged run')}
    finally:
        if app:
            app.close()
        stop_fakes(fakes)
        home.cleanup()


def main():
    summary([pair(n) for n in range(1, ROUNDS + 1)])


if __name__ == '__main__':
    main()
