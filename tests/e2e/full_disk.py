#!/usr/bin/env python3
"""A full disk in the real app window against the local fakes: the home is a
small tmpfs in a mount namespace of this test's own, filled up once the
merchant is signed in. A token refresh, a changed setting and a sync on the
full disk put up one disk notice; once room is made, without a restart, the
rotated token, the setting and the run's report, index and log are on disk,
and a restart finds the merchant still signed in."""
import errno
import json
import os
import subprocess
import sys
import tempfile
import unittest

from app_driver import CLICK, AppSession, start_demo_fakes, stop_fakes, test_keys
from sync_steps import SETTINGS, call, choose_collections, open_site, reports, site_collections, start_sync

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
# Set in the copy of this script that runs in its own mount namespace.
INSIDE = 'QUENFOLD_FULL_DISK_NAMESPACE'
HOME_SIZE = '128m'

NOTICE_TEXT = ("Studio can't save to this computer's disk: No space left on device. "
               "Free some space: nothing is lost while Studio stays open.")
# The standing notices that say so, by their text.
DISK_NOTICES = """
return [...document.querySelectorAll('[data-sonner-toast]')]
  .map((t) => t.innerText.replace(/\\s+/g, ' ').trim())
  .filter((t) => t.startsWith("Studio can't save"))
"""
AUTO_SYNC_SWITCH = "document.querySelector('[role=\"switch\"][aria-label=\"Include this site in auto-sync\"]')"
SYNC_DONE = """
const button = document.querySelector('[data-site-header] button[title="Sync now"]');
return !!button && !button.disabled;
"""
SETUP_TAB = """
const tab = [...document.querySelectorAll('[data-site-header] [role="tab"]')]
  .find((b) => b.textContent.trim() === 'Setup' && !b.disabled);
if (tab) tab.click();
return !!tab;
"""


def own_namespace():
    """Runs this script again in a mount namespace of its own; answers why none can be made."""
    try:
        probe = subprocess.run(['unshare', '-m', 'true'], capture_output=True, text=True)
    except OSError as error:
        return f'unshare cannot run here: {error}'
    if probe.returncode != 0:
        return 'no mount namespace can be made here: ' + (probe.stderr.strip() or f'unshare exited {probe.returncode}')
    sys.stdout.flush()
    os.execvpe('unshare', ['unshare', '-m', '--propagation', 'private', sys.executable, os.path.abspath(__file__), APP],
               dict(os.environ, **{INSIDE: '1'}))
    return None


SKIP_REASON = None if os.environ.get(INSIDE) else own_namespace()


def fill(path):
    """Writes `path` until the disk takes no more byte."""
    with open(path, 'wb', buffering=0) as f:
        for size in (1 << 20, 4096, 1):
            block = b'\0' * size
            try:
                while True:
                    f.write(block)
            except OSError as error:
                if error.errno != errno.ENOSPC:
                    raise


class FullDisk(unittest.TestCase):
    def setUp(self):
        if SKIP_REASON:
            self.skipTest(SKIP_REASON)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(self.home.cleanup)
        mounted = subprocess.run(['mount', '-t', 'tmpfs', '-o', f'size={HOME_SIZE},mode=0700', 'tmpfs', self.home.name],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest('no tmpfs can be mounted here: ' + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ['umount', '-l', self.home.name], check=False)
        self.fakes, self.site_id = start_demo_fakes(KEYS)
        self.addCleanup(stop_fakes, self.fakes)
        choose_collections(self.home.name, self.site_id, site_collections(KEYS, self.site_id))
        self.filler = os.path.join(self.home.name, 'filler')

    def data(self, path):
        return os.path.join(self.home.name, 'data/desktop.quenfold', path)

    def stored(self, store):
        with open(self.data('stores/' + store), encoding='utf-8') as f:
            return json.load(f)

    def test_a_full_disk_is_told_and_nothing_is_lost(self):
        app = AppSession(APP, home=self.home)
        try:
            self.assertTrue(open_site(app), app.run('return document.body.innerText'))
            self.assertTrue(app.wait_for(f'return !!{AUTO_SYNC_SWITCH}', 30), app.run('return document.body.innerText'))
            signed_in = self.stored('quenfold-app-data.json')['accessTokenV2']
            fill(self.filler)

            # A token refresh: the account shop takes the old tokens back, the new ones stay in memory.
            call(KEYS, SETTINGS['shopify']['accountOrigin'], 'POST', '/__control/expire-access-tokens', {})
            self.assertTrue(app.run_async('window.__quenfoldTest.session.forceRefresh().then((t) => done(!!t));'))
            self.assertEqual(app.wait_for(DISK_NOTICES, 20), [NOTICE_TEXT])

            # A changed setting.
            self.assertEqual(app.run(f"return {AUTO_SYNC_SWITCH}.getAttribute('aria-checked')"), 'true')
            app.run(f'{AUTO_SYNC_SWITCH}.click();')
            self.assertTrue(app.wait_for(f"return {AUTO_SYNC_SWITCH}.getAttribute('aria-checked') === 'false'", 10))

            # A sync: the CMS gets it, the disk nothing yet.
            start_sync(app)
            self.assertTrue(app.wait_for(SYNC_DONE, 180), app.run('return document.body.innerText'))
            self.assertEqual(reports(self.home.name, self.site_id), [])
            self.assertEqual(app.run(DISK_NOTICES), [NOTICE_TEXT])
            # History lists the run from what is held.
            self.assertTrue(app.wait_for(CLICK % 'History', 20))
            self.assertTrue(app.wait_for("return document.querySelectorAll('[aria-label=\"Runs\"] .run').length === 1", 20),
                            app.run('return document.body.innerText'))

            # Room again, no restart: the next write of any store brings every held one.
            os.remove(self.filler)
            self.assertTrue(app.wait_for(SETUP_TAB, 20), app.run('return document.body.innerText'))
            self.assertEqual(app.wait_for(DISK_NOTICES + '.length === 0;', 30), True, app.run(DISK_NOTICES))
            self.assertNotEqual(self.stored('quenfold-app-data.json')['accessTokenV2'], signed_in)
            self.assertIs(self.stored(f'webflow/{self.site_id}.json')['isAutoSyncEnabled'], False)
            [report] = reports(self.home.name, self.site_id)
            self.assertEqual(report['outcome'], 'success', json.dumps(report['errors'][:3]))
            with open(self.data(f'reports/{self.site_id}/index.json'), encoding='utf-8') as f:
                self.assertEqual([e['runId'] for e in json.load(f)], [report['runId']])
            with open(self.data(report['logFile']), encoding='utf-8') as f:
                messages = [json.loads(line)['msg'] for line in f if line.strip()]
            self.assertEqual(messages.count(messages[0]), 1, messages[:3])
            self.assertIn('Sync finished: success', messages)
        finally:
            app.close()

        # The rotated session is the one on disk: the old one is refused by now.
        again = AppSession(APP, home=self.home)
        try:
            self.assertTrue(again.wait_for(CLICK % 'Not now', 20))
            self.assertTrue(again.wait_for("return location.pathname === '/app'", 30),
                            again.run('return location.href + " " + document.body.innerText'))
        finally:
            again.close()


if __name__ == '__main__':
    unittest.main()
