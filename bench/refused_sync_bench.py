#!/usr/bin/env python3
"""A sync whose every product write Webflow refuses, in the real app window
against the fakes: the demo store seeded with PRODUCTS products (2,000 by
default), each create or update of a product answered 400 validation_error,
the Webflow fake's rate limit raised so the run goes at the app's own pace.
Sampled every second while it runs: the errors so far, the live log's rows
and elements, how long a click waits for its handler (queued behind what the
page is doing) and the longest gap between the page's timer ticks; then the
run's report. Screenshots go to SHOTS (default /tmp/refused-sync-*.png).
usage: bench/refused_sync_bench.py <quenfold-studio>   (under a display, with
the fakes' fixed ports free)"""
import base64
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402
from limits import deadline_after  # noqa: E402
from sync_steps import (WEBFLOW, call, choose_collections, open_site, reports, seed_store,  # noqa: E402
                        site_collections, start_sync, wait_for_report)

APP = sys.argv[1]
KEYS = test_keys(APP)
PRODUCTS = int(os.environ.get('PRODUCTS', '2000'))
SHOTS = os.environ.get('SHOTS', '/tmp/refused-sync')

# The page's longest pause between timer ticks since the last sample.
WATCH_GAPS = """
if (!window.__gaps) {
  window.__gaps = { last: performance.now(), max: 0 };
  setInterval(() => {
    const now = performance.now();
    window.__gaps.max = Math.max(window.__gaps.max, now - window.__gaps.last);
    window.__gaps.last = now;
  }, 20);
}
return true;
"""
SAMPLE = """
const live = document.querySelector('section.live');
const gap = window.__gaps ? window.__gaps.max : 0;
if (window.__gaps) window.__gaps.max = 0;
const errors = live && live.querySelector('.errors-title');
const notice = live && live.querySelector('.window');
return live && {
  elements: live.querySelectorAll('*').length,
  rows: live.querySelectorAll('.errors li').length,
  errors: errors ? errors.textContent.trim() : '',
  notice: notice ? notice.textContent.trim() : '',
  gap,
};
"""
# A click queued behind whatever the page does now: ms until its handler runs.
CLICK_WAIT = """
const target = document.querySelector('section.live h3');
if (!target) { done(null); return; }
const t0 = performance.now();
target.addEventListener('click', () => done(performance.now() - t0), { once: true });
setTimeout(() => target.dispatchEvent(new MouseEvent('click', { bubbles: true })), 0);
"""


def screenshot(app, name):
    png = app.request('GET', f'/session/{app.session}/screenshot')
    path = f'{SHOTS}-{name}.png'
    with open(path, 'wb') as f:
        f.write(base64.b64decode(png))
    return path


def main():
    fakes, site_id = start_demo_fakes(KEYS)
    home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    app = None
    try:
        seed_store(KEYS, products=PRODUCTS)
        collections = site_collections(KEYS, site_id)
        refused = {'status': 400, 'times': 10**9, 'match': collections['Products'],
                   'body': {'code': 'validation_error', 'message': 'Validation Error', 'externalReference': None,
                            'details': [{'param': 'fieldData.price', 'description': 'Field is not valid'}]}}
        call(KEYS, WEBFLOW, 'POST', '/__control/faults',
             [dict(refused, route=f'{method} /v2/collections/:collection/items{live}')
              for method in ('POST', 'PATCH') for live in ('', '/live')])
        call(KEYS, WEBFLOW, 'POST', '/__control/rate-limit', {'perMinute': 100000})
        choose_collections(home.name, site_id, collections)

        app = AppSession(APP, home=home)
        if not open_site(app):
            raise RuntimeError('the site never opened:\n' + app.run('return document.body.innerText'))
        start_sync(app)
        app.run(WATCH_GAPS)
        samples, clicks, round_trips = [], [], []
        deadline = deadline_after(1800)
        shot_at = None
        while time.time() < deadline and not reports(home.name, site_id):
            sample = app.run(SAMPLE)
            t0 = time.time()
            waited = app.run_async(CLICK_WAIT)
            round_trips.append((time.time() - t0) * 1000)
            if sample:
                samples.append(sample)
                if waited is not None:
                    clicks.append(waited)
                print(f"{sample['errors'] or '0 errors':>18}  rows {sample['rows']:>3}  elements {sample['elements']:>5}  "
                      f"click {waited if waited is None else round(waited)} ms  gap {round(sample['gap'])} ms", flush=True)
                if shot_at is None and sample['rows'] >= 200:
                    shot_at = screenshot(app, 'window-full')
            time.sleep(1)
        report = wait_for_report(home.name, site_id, 0, 60)
        end_shot = screenshot(app, 'after')
        if not samples or report is None:
            raise RuntimeError('no live log was sampled or the run left no report')
        print(f"products {PRODUCTS}: outcome {report['outcome']}, {report['durationMs'] / 1000:.0f} s, "
              f"{len(report['errors'])} errors kept + {report['errorsTruncated']} beyond, "
              f"products failed {report['totals']['product']['failed']}")
        print(f"live log: most elements {max(s['elements'] for s in samples)}, most rows {max(s['rows'] for s in samples)}, "
              f"last notice: {next((s['notice'] for s in reversed(samples) if s['notice']), '(none)')}")
        print(f"click waited for its handler: p50 {statistics.median(clicks):.1f} ms, max {max(clicks):.1f} ms "
              f"({len(clicks)} clicks); WebDriver round trip p50 {statistics.median(round_trips):.0f} ms, "
              f"max {max(round_trips):.0f} ms")
        print(f"longest gap between timer ticks: {max(s['gap'] for s in samples):.0f} ms")
        print('screenshots:', shot_at or '(window never full)', end_shot)
    finally:
        if app:
            app.close()
        stop_fakes(fakes)
        home.cleanup()


if __name__ == '__main__':
    main()
