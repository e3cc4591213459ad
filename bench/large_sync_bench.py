#!/usr/bin/env python3
"""A large catalogue synced in the real app window against the fakes: the demo
store and site made SIZE (products x languages, 10000x3 by default), the
Webflow fake's rate limit raised so the run goes at the app's own pace. A first
full run, then an unchanged one right after it; sampled every second while
each runs, the RSS of the app's web processes and of all its processes. Per
run: the report's outcome, duration and totals, the web processes' RSS before,
at most and at the end, and the most all of them held. No goal.
usage: bench/large_sync_bench.py <quenfold-studio>   (under a display, with
the fakes' fixed ports free)"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402
from app_processes import rss_mb, sample  # noqa: E402
from limits import deadline_after  # noqa: E402
from sync_steps import (WEBFLOW, call, choose_collections, open_site, reports,  # noqa: E402
                        site_collections, start_sync, wait_for_report)

APP = sys.argv[1]
KEYS = test_keys(APP)
SIZE = os.environ.get('SIZE', '10000x3')
# What one run may take at most; far above what it needs.
RUN_LIMIT = 3600


def run(app, home, site_id, label):
    """One Sync now, sampled until its report appears; prints what it gives."""
    before = len(reports(home, site_id))
    web0, total0, pids0 = sample(app, rss_mb)
    start_sync(app)
    t0 = time.time()
    webs, totals, pid_sets = [web0], [total0], {tuple(pids0)}
    deadline = deadline_after(RUN_LIMIT)
    while time.time() < deadline and len(reports(home, site_id)) <= before:
        time.sleep(1)
        web, total, pids = sample(app, rss_mb)
        webs.append(web)
        totals.append(total)
        pid_sets.add(tuple(pids))
        if len(webs) % 60 == 0:
            print(f'  {label}: {time.time() - t0:.0f} s, web {web:.0f} MB, all {total:.0f} MB', flush=True)
    report = wait_for_report(home, site_id, before, 60)
    if report is None:
        state = app.run('return document.body.innerText')
        raise RuntimeError(f'{label}: no report after {time.time() - t0:.0f} s; web RSS {webs[-1]:.0f} MB, '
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
    print(f'  web process RSS: {web0:.0f} MB before, {max(webs):.0f} MB at most, {webs[-1]:.0f} MB at the end '
          f'({len(webs)} samples)')
    print(f'  all processes RSS: {total0:.0f} MB before, {max(totals):.0f} MB at most, {totals[-1]:.0f} MB at the end')
    if len(pid_sets) > 1:
        print(f'  web processes changed during the run: {sorted(pid_sets)}')
    print(flush=True)


def main():
    t0 = time.time()
    fakes, site_id = start_demo_fakes(KEYS, ['--demo-size', SIZE])
    print(f'fakes seeded with {SIZE} in {time.time() - t0:.0f} s', flush=True)
    home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    app = None
    try:
        call(KEYS, WEBFLOW, 'POST', '/__control/rate-limit', {'perMinute': 100000})
        choose_collections(home.name, site_id, site_collections(KEYS, site_id))
        app = AppSession(APP, home=home)
        if not open_site(app):
            raise RuntimeError('the site never opened:\n' + app.run('return document.body.innerText'))
        run(app, home.name, site_id, 'first run')
        run(app, home.name, site_id, 'unchanged run')
    finally:
        if app:
            app.close()
        stop_fakes(fakes)
        home.cleanup()


if __name__ == '__main__':
    main()
