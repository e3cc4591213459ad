#!/usr/bin/env python3
"""What a killed app leaves: the next start ends review browsers still running
on any site's profile, makes the profiles private again and removes the app's
own writes that never finished; a second start that only hands over ends nothing."""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

from app_driver import AppSession
from limits import deadline_after, limit

APP = sys.argv.pop(1)
CHROMIUM = os.path.join(os.path.dirname(__file__), '..', '..', 'testing', 'chromium-headless')


def data_folder(home):
    return os.path.join(home, 'data', 'desktop.quenfold')


def review_browser(home, site):
    """A browser on a site's review profile, as a review leaves it running."""
    profile = os.path.join(data_folder(home), 'browser-profile-iterate', site)
    os.makedirs(profile, exist_ok=True)
    os.chmod(profile, 0o755)  # as an earlier version made it
    browser = subprocess.Popen([CHROMIUM, '--user-data-dir=' + profile, '--remote-debugging-port=0',
                                'about:blank'], start_new_session=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, 'DevToolsActivePort')
    deadline = deadline_after(20)
    while time.time() < deadline and not os.path.exists(port_file):
        time.sleep(0.05)
    assert os.path.exists(port_file), 'the browser did not start'
    return browser, profile


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


class Leftovers(unittest.TestCase):
    def test_a_start_after_a_kill_ends_the_review_browsers(self):
        home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        browsers = []
        try:
            first = AppSession(APP, home=home)
            browsers = [review_browser(home.name, site) for site in ('site1', 'site2')]
            stores = os.path.join(data_folder(home.name), 'stores')
            os.makedirs(stores, exist_ok=True)
            # A store write cut off earlier, and one of the merchant's look-alike names.
            cut = os.path.join(stores, '.studio.json.quenfold-Ab3xZ9')
            for name in (cut, os.path.join(data_folder(home.name), 'notes.txt.Ab3xZ9')):
                with open(name, 'w') as f:
                    f.write('{"half":')
                os.utime(name, (time.time() - 120, time.time() - 120))
            with open(os.path.join(stores, 'studio.json'), 'w') as f:
                f.write('{}')
            for pid in first.descendants():
                os.kill(pid, signal.SIGKILL)
            first.close()
            for browser, _ in browsers:
                self.assertIsNone(browser.poll(), 'a killed app ended its browser by itself')

            second = AppSession(APP, home=home)
            try:
                for browser, profile in browsers:
                    self.assertIsNotNone(browser.wait(limit(30)))
                    self.assertEqual(mode(profile), 0o700)
                    self.assertEqual(mode(os.path.join(profile, 'DevToolsActivePort')), 0o600)
                self.assertNotIn('.studio.json.quenfold-Ab3xZ9', os.listdir(stores))
                self.assertIn('notes.txt.Ab3xZ9', os.listdir(data_folder(home.name)))
                self.assertIn('studio.json', os.listdir(stores))
                self.assertEqual(mode(data_folder(home.name)), 0o700)
            finally:
                second.close()
        finally:
            for browser, _ in browsers:
                if browser.poll() is None:
                    os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
            home.cleanup()

    def test_a_second_start_that_hands_over_ends_nothing(self):
        app = AppSession(APP)
        browser, _ = review_browser(app.home.name, 'site1')
        try:
            second = subprocess.run([APP], env=app.env, timeout=limit(30))
            self.assertEqual(second.returncode, 0)
            # The running app heard the second start before this check.
            self.assertEqual(app.run_async(
                "window.__quenfold.invoke('browser_status').then(() => done(true))"), True)
            self.assertIsNone(browser.poll())
        finally:
            os.killpg(browser.pid, signal.SIGKILL)
            browser.wait()
            app.close()


if __name__ == '__main__':
    unittest.main()
