#!/usr/bin/env python3
"""Review figures in the real app against the fakes. A note saved in the
overlay of the review browser (Ctrl+Enter, driven over its DevTools port)
until its row shows in Studio, p50 of 20 (target under 1 s); one polling turn
of the Iterate section (`iterateSession.notes.load`, through the test hook) over
300 unchanged notes, p50 of 20 (target under 100 ms). Floor from the same
page: the bridge's round trip of a trivial command.
usage: bench/review_page_bench.py <quenfold-studio>   (under a display, with the
fakes' fixed ports free)"""
import json
import os
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '../tests/e2e'))
from app_driver import CLICK, AppSession, start_demo_fakes, test_keys  # noqa: E402
from review_steps import (CHOOSE_LOCAL, CHOOSE_SITE, ITERATE, SITE, add_local_domain, profile_of,  # noqa: E402
                          review_page, save_note)

APP = sys.argv[1]
KEYS = test_keys(APP)
SAVES = 20
NOTES = 300
TURNS = 20

# When the row with these words shows, by the wall clock the bench also reads.
WATCH_ROW = """
const words = %r;
window.__rowAt = null;
const seen = new MutationObserver(() => {
  const rows = document.querySelector('[data-panel="iterate"] [aria-label="Notes"]');
  if (rows && rows.innerText.includes(words)) { window.__rowAt = Date.now(); seen.disconnect(); }
});
seen.observe(document.body, { subtree: true, childList: true, characterData: true });
return true;
"""
TURNS_SCRIPT = """
const notes = window.__quenfoldTest.iterate.notes;
const site = notes.site;
const times = [];
(async () => {
  await notes.load(site);
  for (let i = 0; i < %d; i++) {
    const t0 = performance.now();
    await notes.load(site);
    times.push(performance.now() - t0);
  }
  // The page's clock is coarse: the floor is the mean of 200 calls in a row.
  const t0 = performance.now();
  for (let i = 0; i < 200; i++) await window.__quenfold.invoke('browser_status', {});
  done({ times, floor: (performance.now() - t0) / 200, notes: notes.files.length });
})().catch((e) => done('failed: ' + e));
"""


def wait(app, script, limit=30):
    if not app.wait_for(script, limit):
        raise RuntimeError('timed out: ' + script + '\n' + app.run('return document.body.innerText'))


def main():
    fakes, site_id = start_demo_fakes(KEYS)
    add_local_domain(KEYS, site_id)
    home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
    app = AppSession(APP, extra_env={'QUENFOLD_TEST_KEYS': KEYS}, home=home)
    page = None
    try:
        wait(app, CLICK % 'Not now')
        wait(app, CLICK % 'Sign in with Shopify')
        wait(app, "return location.pathname === '/app'")
        wait(app, CHOOSE_SITE)
        wait(app, ITERATE)
        wait(app, CHOOSE_LOCAL)
        wait(app, CLICK % 'Open the site')
        page = review_page(profile_of(home.name, site_id))

        saves = []
        for i in range(SAVES):
            words = f'Bench note {i}: the button should be orange.'
            if i:
                # A fresh page for each note, as after a person's reload.
                page.call('Page.reload')
                if not page.wait_for("!!document.querySelector('studio-notes') && document.readyState === 'complete'"):
                    raise RuntimeError('the review page did not load again')
            app.run(WATCH_ROW % words)
            start = save_note(page, words)
            wait(app, 'return window.__rowAt !== null')
            saves.append((app.run('return window.__rowAt') / 1000 - start) * 1000)

        # Unchanged notes beside those: copies of the last one saved.
        folder = os.path.join(home.name, 'Quenfold Studio', SITE, 'notes')
        day = sorted(d for d in os.listdir(folder) if os.path.isdir(os.path.join(folder, d)))[-1]
        names = sorted(n for n in os.listdir(os.path.join(folder, day)) if n.endswith('.json'))
        with open(os.path.join(folder, day, names[-1]), encoding='utf-8') as f:
            model = json.load(f)
        for i in range(NOTES - len(names)):
            stem = f'235959-b{i:03d}'
            with open(os.path.join(folder, day, stem + '.json'), 'w', encoding='utf-8') as f:
                json.dump(dict(model, id=stem, note=f'Copied note {i}'), f, indent=2)
        turns = app.run_async(TURNS_SCRIPT % TURNS)
        if isinstance(turns, str):
            raise RuntimeError(turns)

        print(f'review: overlay save to its row, p50 of {SAVES}: {statistics.median(saves):.0f} ms '
              f'(min {min(saves):.0f}, max {max(saves):.0f}; target under 1000 ms)')
        print(f"review: one polling turn over {turns['notes']} unchanged notes, p50 of {TURNS}: "
              f"{statistics.median(turns['times']):.1f} ms (target under 100 ms); floor: one bridge round trip "
              f"{turns['floor']:.2f} ms")
    finally:
        if page:
            page.devtools.close()
        app.close()
        fakes.terminate()
        fakes.wait(10)
        home.cleanup()


if __name__ == '__main__':
    main()
