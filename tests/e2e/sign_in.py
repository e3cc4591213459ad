#!/usr/bin/env python3
"""Signs in from the real app window against the local fakes: the start-up
offers the fake's update, "Not now" goes on to the sign-in, the sign-in window
finishes on its own, the app lands on /app; a restart on the same files
restores the session without signing in again."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

from app_driver import AppSession

APP = sys.argv.pop(1)
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '../..'))
KEYS = os.environ.get('QUENFOLD_TEST_KEYS') or os.path.join(os.path.dirname(APP), 'test-keys')

CLICK = """
const wanted = %r;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted);
if (button) button.click();
return !!button;
"""


class SignIn(unittest.TestCase):
    def setUp(self):
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The fakes print one line per server once all listen.
        lines = [self.fakes.stdout.readline() for _ in range(5)]
        self.assertTrue(all(lines), ''.join(lines) + (self.fakes.stdout.read() if self.fakes.poll() is not None else ''))
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        self.fakes.terminate()
        self.fakes.wait(10)
        self.fakes.stdout.close()
        self.home.cleanup()

    def click(self, app, text):
        self.assertTrue(app.wait_for(CLICK % text, 20), f'no button "{text}" on {app.run("return location.href")}')

    def test_sign_in_then_restart_keeps_the_session(self):
        app = AppSession(APP, home=self.home)
        try:
            self.click(app, 'Not now')
            self.assertTrue(app.wait_for("return location.pathname === '/login'", 20))
            self.click(app, 'Sign in with Shopify')
            self.assertTrue(app.wait_for("return location.pathname === '/app'", 30),
                            app.run('return location.href + " " + document.body.innerText'))
        finally:
            app.close()
        stored = os.path.join(self.home.name, 'data/desktop.quenfold/stores/quenfold-app-data.json')
        with open(stored, encoding='utf-8') as f:
            text = f.read()
        self.assertIn('accessTokenV2', text)
        self.assertNotIn('shcat_', text)
        self.assertNotIn('shcrt_', text)

        again = AppSession(APP, home=self.home)
        try:
            self.click(again, 'Not now')
            self.assertTrue(again.wait_for("return location.pathname === '/app'", 20),
                            again.run('return location.href + " " + document.body.innerText'))
        finally:
            again.close()


if __name__ == '__main__':
    unittest.main()
