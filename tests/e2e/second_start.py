#!/usr/bin/env python3
"""A second start of the app hands its arguments to the running one: the page
hears the deep link, then "app-reopen", and the second process ends with 0."""
import os
import socket
import subprocess
import sys
import unittest

from app_driver import AppSession
from limits import limit

APP = sys.argv.pop(1)
CALLBACK = 'shop.90417263358.desktop://auth/callback?code=x&state=y'

RECORD_EVENTS = """
window.__events = [];
for (const name of ['deep-link://new-url', 'app-reopen'])
  await window.__quenfold.listen(name, (e) => window.__events.push([e.event, e.payload]));
"""


class SecondStart(unittest.TestCase):
    def setUp(self):
        self.app = AppSession(APP)
        self.app.run_async('(async () => {' + RECORD_EVENTS + '})().then(() => done(true))')

    def tearDown(self):
        self.app.close()

    def test_second_start_hands_over_and_ends(self):
        second = subprocess.run([APP, CALLBACK], env=self.app.env, timeout=limit(30),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(second.returncode, 0, second.stdout)
        events = self.app.wait_for('return window.__events.length >= 2 && window.__events')
        self.assertEqual(events, [['deep-link://new-url', [CALLBACK]], ['app-reopen', None]])
        self.assertEqual(self.app.run_async(
            "window.__quenfold.invoke('plugin:deep-link|get_current').then(done)"), [CALLBACK])

    def test_a_hidden_window_comes_back(self):
        self.app.run_async("window.__quenfold.invoke('plugin:window|hide').then(() => done(true))")
        self.assertEqual(self.app.wait_for("return document.visibilityState === 'hidden'"), True)
        second = subprocess.run([APP], env=self.app.env, timeout=limit(30))
        self.assertEqual(second.returncode, 0)
        self.assertEqual(self.app.wait_for("return document.visibilityState === 'visible'"), True)
        self.assertEqual(self.app.wait_for('return window.__events.length >= 1 && window.__events'),
                         [['app-reopen', None]])

    def test_the_system_opener_reaches_the_running_app(self):
        # xdg-open's generic mode takes a scheme with digits for a file name;
        # in a desktop session it hands the address to GIO, as here.
        env = dict(self.app.env, XDG_CURRENT_DESKTOP='GNOME')
        opened = subprocess.run(['xdg-open', CALLBACK], env=env, timeout=limit(30),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(opened.returncode, 0, opened.stdout)
        events = self.app.wait_for('return window.__events.length >= 1 && window.__events', 20)
        self.assertEqual(events[0], ['deep-link://new-url', [CALLBACK]])

    @unittest.skipUnless(os.geteuid() == 0, 'needs root to act as another user')
    def test_another_user_cannot_reach_the_instance(self):
        sock = os.path.join(self.app.env['XDG_RUNTIME_DIR'], 'desktop.quenfold', 'instance.sock')
        self.assertTrue(os.path.exists(sock))
        pid = os.fork()
        if pid == 0:
            os.setgid(65534)
            os.setuid(65534)
            try:
                with socket.socket(socket.AF_UNIX) as s:
                    s.connect(sock)
                os._exit(1)
            except PermissionError:
                os._exit(0)
            except BaseException:
                os._exit(2)
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)


if __name__ == '__main__':
    unittest.main()
