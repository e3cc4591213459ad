#!/usr/bin/env python3
"""The live log under a flood of errors, in the real app window against the
fakes: a Sync now held at its first Webflow read, so the live log stays on
screen, and ERRORS errors (20,000 by default) fed into it as a run records
them, a refused batch of 100 every 20 ms. The page's longest task is the
longest gap between ticks of a 10 ms timer, less the 10 ms; its floor is the
same page over the same time with the live log open and nothing fed.
Goal: no task over 200 ms.
usage: bench/live_log_bench.py <quenfold-studio>   (under a display, with
the fakes' fixed ports free)"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys  # noqa: E402
from limits import deadline_after  # noqa: E402
from sync_steps import WEBFLOW, call, choose_collections, open_site, site_collections, start_sync  # noqa: E402

APP = sys.argv[1]
KEYS = test_keys(APP)
ERRORS = int(os.environ.get('ERRORS', '20000'))
BATCH, EVERY_MS, TICK_MS = 100, 20, 10

# Feeds `total` errors (0 for the floor) over `ms`, and keeps the longest gap between timer ticks.
FEED = """
const [total, ms, batch, every, tickMs] = arguments;
const live = window.__quenfoldTest.liveErrors;
const state = window.__flood = { longest: 0, fed: 0, done: false };
let last = performance.now();
const tick = setInterval(() => {
  const now = performance.now();
  state.longest = Math.max(state.longest, now - last - tickMs);
  last = now;
}, tickMs);
const error = (i) => ({
  code: 'webflow_fetch', message: `Validation Error (fieldData.price: Field is not valid) ${i}`, httpStatus: 400,
  raw: '{"code":"validation_error"}', retryable: false, fatal: false, operation: 'update', entity: 'product',
  locale: i % 2 ? 'fr' : 'en', itemRef: { slug: `product-${i}`, name: `Product ${i}` }, at: new Date().toISOString(),
});
const began = performance.now();
const feed = () => {
  for (let k = 0; k < batch && state.fed < total; k++) live.add(error(state.fed++));
  if (state.fed < total || performance.now() - began < ms) setTimeout(feed, every);
  else setTimeout(() => { clearInterval(tick); state.done = true; }, 500);
};
feed();
return true;
"""
FED = 'return window.__flood && window.__flood.done ? window.__flood : null;'
SHOWN = """
const live = document.querySelector('section.live');
return live && { elements: live.querySelectorAll('*').length, rows: live.querySelectorAll('.errors li').length,
                 title: (live.querySelector('.errors-title') || {}).textContent || '' };
"""


def flood(app, total, ms):
    app.run(f'return (function () {{ {FEED} }}).apply(null, {[total, ms, BATCH, EVERY_MS, TICK_MS]})')
    deadline = deadline_after(600)
    while time.time() < deadline:
        done = app.run(FED)
        if done:
            return done
        time.sleep(0.2)
    raise RuntimeError('the feed never ended')


def main():
    fakes, site_id = start_demo_fakes(KEYS)
    home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    app = None
    try:
        choose_collections(home.name, site_id, site_collections(KEYS, site_id))
        # The run waits at its first listing of Webflow items: the live log stays up.
        call(KEYS, WEBFLOW, 'POST', '/__control/faults',
             {'route': 'GET /v2/collections/:collection/items', 'hang': True, 'times': 10**9})
        app = AppSession(APP, home=home)
        if not open_site(app):
            raise RuntimeError('the site never opened:\n' + app.run('return document.body.innerText'))
        start_sync(app)
        if not app.wait_for("return !!document.querySelector('section.live')", 30):
            raise RuntimeError('no live log:\n' + app.run('return document.body.innerText'))
        feed_ms = ERRORS // BATCH * EVERY_MS
        floor = flood(app, 0, feed_ms)
        t0 = time.time()
        ours = flood(app, ERRORS, 0)
        seconds = time.time() - t0
        shown = app.run(SHOWN)
        print(f"{ERRORS} errors fed in {seconds:.1f} s ({BATCH} every {EVERY_MS} ms); live log: {shown['title'].strip()}, "
              f"{shown['rows']} rows, {shown['elements']} elements")
        print(f"longest task: {ours['longest']:.0f} ms / floor {floor['longest']:.0f} ms (goal: none over 200 ms)")
    finally:
        if app:
            app.close()
        stop_fakes(fakes)
        home.cleanup()


if __name__ == '__main__':
    main()
