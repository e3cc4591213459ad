#!/usr/bin/env python3
"""Auto-sync from the real app window against the local fakes, on a private
session bus. With a system tray host of our own: "Start in the tray" hides the
window and shows the tray item; a click on the item brings the window back.
Without one: the window stays, shows that auto-sync runs, keeps "Sync now"
from overlapping it, and stops it with "Stop auto-sync"."""
import os
import subprocess
import sys
import tempfile
import unittest

from app_driver import CLICK, AppSession, start_demo_fakes, test_keys
from limits import limit, wait_until
from sync_steps import choose_collections, reports, site_collections

APP = sys.argv.pop(1)
TRAY_HOST = sys.argv.pop(1)
KEYS = test_keys(APP)

VISIBILITY = "return document.visibilityState"


class AutoSync(unittest.TestCase):
    def setUp(self):
        self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.assertTrue(self.address)
        self.host = None
        self.fakes, self.site_id = start_demo_fakes(KEYS)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        for child in (self.fakes, self.host, self.bus):
            if child is None:
                continue
            child.terminate()
            child.wait(limit(10))
        self.home.cleanup()

    def choose_the_demo_collections(self):
        choose_collections(self.home.name, self.site_id, site_collections(KEYS, self.site_id))

    def start_tray_host(self):
        self.host = subprocess.Popen([TRAY_HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        self.assertEqual(self.host.stdout.readline().strip(), 'ready')

    def sign_in(self, app):
        self.assertTrue(app.wait_for(CLICK % 'Not now', 20))
        self.assertTrue(app.wait_for(CLICK % 'Sign in with Shopify', 20))
        self.assertTrue(app.wait_for("return location.pathname === '/app'", 30),
                        app.run('return document.body.innerText'))

    def auto_reports(self):
        return sum(r.get('trigger') == 'auto' for r in reports(self.home.name, self.site_id))

    def manual_full_reports(self):
        return sum((r.get('trigger'), r.get('mode')) == ('manual', 'full') for r in reports(self.home.name, self.site_id))

    def host_says(self):
        return self.host.stdout.readline().strip()

    def test_the_tray_hides_and_brings_back_the_window(self):
        self.start_tray_host()
        self.choose_the_demo_collections()
        app = AppSession(APP, home=self.home, extra_env={'DBUS_SESSION_BUS_ADDRESS': self.address})
        try:
            self.sign_in(app)
            self.assertEqual(app.run(VISIBILITY), 'visible')
            self.assertTrue(app.wait_for(CLICK % 'Start in the tray', 30), app.run('return document.body.innerText'))
            self.assertTrue(self.host_says().startswith('registered org.kde.StatusNotifierItem-'))
            self.assertEqual(app.wait_for(f"{VISIBILITY} === 'hidden' && 'hidden'", 20), 'hidden')

            self.host.stdin.write('activate\n')
            self.host.stdin.flush()
            self.assertEqual(self.host_says(), 'activated')
            self.assertEqual(app.wait_for(f"{VISIBILITY} === 'visible' && 'visible'", 20), 'visible')
            # Stopped: the start button is offered again.
            self.assertTrue(app.wait_for(CLICK.replace('button.click();', '') % 'Start in the tray', 20))
        finally:
            app.close()

    def test_without_a_tray_host_the_window_runs_and_stops_it(self):
        self.choose_the_demo_collections()
        app = AppSession(APP, home=self.home, extra_env={'DBUS_SESSION_BUS_ADDRESS': self.address})
        try:
            self.sign_in(app)
            self.assertTrue(app.wait_for(CLICK % 'Start in the tray', 30), app.run('return document.body.innerText'))
            panel = "return document.querySelector('[data-panel=\"auto-sync\"]').innerText"
            self.assertTrue(app.wait_for(panel + ".includes('Auto-sync is running · this desktop shows no tray icons')", 20),
                            app.run(panel))
            self.assertNotIn('DBus', app.run('return document.body.innerText'))
            self.assertEqual(app.run(VISIBILITY), 'visible')
            sync_now = """return [...document.querySelectorAll('[data-site-header] button')]
                .filter((b) => b.textContent.trim() === 'Sync now').map((b) => [b.disabled, b.title])"""
            self.assertEqual(app.wait_for(sync_now), [[False, 'Sync now']])
            # The first turn starts at once and leaves its report, which the row and the Sync page show.
            wait_until(lambda: self.auto_reports(), 60)
            self.assertEqual(self.auto_reports(), 1)
            row = f"return document.querySelector('[data-site=\"{self.site_id}\"] [data-line]').innerText"
            self.assertEqual(app.wait_for(row + " === 'Auto · Synced just now' && 'shown'", 20), 'shown', app.run(row))
            last = """const t = document.querySelector('[aria-label="Last sync"] .summary')?.innerText;
                return t && t.includes('Auto-sync') ? t : null;"""
            self.assertRegex(app.wait_for(last, 20) or '', r'^just now\s+Auto-sync')
            # Sync now between two turns: a full sync of its own.
            self.assertTrue(app.wait_for(CLICK % 'Sync now', 20))
            wait_until(lambda: self.manual_full_reports() > 0, 60)
            self.assertEqual(self.manual_full_reports(), 1)
            self.assertTrue(app.wait_for(CLICK % 'Stop auto-sync', 20))
            self.assertTrue(app.wait_for(CLICK.replace('button.click();', '') % 'Start in the tray', 20))
            self.assertEqual(app.wait_for(sync_now), [[False, 'Sync now']])
        finally:
            app.close()


if __name__ == '__main__':
    unittest.main()
