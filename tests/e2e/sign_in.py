#!/usr/bin/env python3
"""Signs in from the real app window against the local fakes: the start-up
offers the fake's update, "Not now" goes on to the sign-in, the sign-in window
finishes on its own, the app lands on /app; a restart on the same files
restores the session without signing in again. Started while the account
service does not answer, it stays signed in and says why; a refused refresh
still goes to the sign-in."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from app_driver import CLICK, ROOT, AppSession, stop_fakes, test_keys
from limits import limit

APP = sys.argv.pop(1)
KEYS = test_keys(APP)


SETTINGS = json.load(open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8'))
STARTUP = "(document.querySelector('[data-screen=\"startup\"]')?.innerText ?? '')"
STARTUP_TEXT = 'return ' + STARTUP


def account(hook, body=None):
    """A control hook of the account fake, over HTTPS as another process reaches it."""
    context = ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))
    request = urllib.request.Request(f"{SETTINGS['shopify']['accountOrigin']}/__control/{hook}", method='POST',
                                     data=json.dumps(body or {}).encode(), headers={'content-type': 'application/json'})
    with urllib.request.urlopen(request, context=context, timeout=limit(10)):
        pass


class SignIn(unittest.TestCase):
    def setUp(self):
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # The fakes print one line per server once all listen.
        lines = [self.fakes.stdout.readline() for _ in range(5)]
        self.assertTrue(all(lines), ''.join(lines) + (self.fakes.stdout.read() if self.fakes.poll() is not None else ''))
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        stop_fakes(self.fakes)
        self.home.cleanup()

    def click(self, app, text):
        self.assertTrue(app.wait_for(CLICK % text, 20), f'no button "{text}" on {app.run("return location.href")}')

    def sign_in(self):
        app = AppSession(APP, home=self.home)
        try:
            self.click(app, 'Not now')
            self.click(app, 'Sign in with Shopify')
            self.assertTrue(app.wait_for("return location.pathname === '/app'", 30),
                            app.run('return location.href + " " + document.body.innerText'))
        finally:
            app.close()

    def stored(self):
        with open(os.path.join(self.home.name, 'data/desktop.quenfold/stores/quenfold-app-data.json'),
                  encoding='utf-8') as f:
            return f.read()

    def test_offline_start_keeps_the_session_and_try_again_reaches_the_app(self):
        self.sign_in()
        # The account service gives no answer at all, as when offline.
        account('faults', {'reset': True, 'times': 1000})
        app = AppSession(APP, home=self.home)
        try:
            self.click(app, 'Not now')
            self.assertTrue(app.wait_for(STARTUP_TEXT + ".includes(\"Can't reach Shopify right now.\")", 30),
                            app.run('return location.href + " " + document.body.innerText'))
            self.assertIn("We can't reach Shopify. Check your internet connection and try again. "
                          "You're still signed in; nothing was lost.", app.run(STARTUP_TEXT))
            self.assertEqual(app.run('return location.pathname'), '/')
            self.assertIn('accessTokenV2', self.stored())
            account('clear-faults')
            self.click(app, 'Try again')
            self.assertTrue(app.wait_for("return location.pathname === '/app'", 30),
                            app.run('return location.href + " " + document.body.innerText'))
        finally:
            app.close()

    def test_a_refused_refresh_still_goes_to_the_sign_in(self):
        self.sign_in()
        # The token is refused and its refresh answered "invalid_grant".
        account('expire-access-tokens')
        account('revoke-refresh-tokens')
        app = AppSession(APP, home=self.home)
        try:
            self.click(app, 'Not now')
            self.assertTrue(app.wait_for("return location.pathname === '/login'", 30),
                            app.run('return location.href + " " + document.body.innerText'))
            self.assertNotIn('accessTokenV2', self.stored())
        finally:
            app.close()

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
