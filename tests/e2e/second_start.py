#!/usr/bin/env python3
"""A second start of the app hands its arguments to the running one: the page
hears the deep link, then "app-reopen", and the second process ends with 0,
saying so. The demo, in a home of its own, opens beside a running Studio."""
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import unittest

from app_driver import ROOT, AppSession, test_keys
from limits import limit, wait_until

APP = sys.argv.pop(1)
HANDED_OVER = 'Quenfold Studio is already running: its window is in front.'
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
        self.assertIn(HANDED_OVER, second.stdout.decode())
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
        # The app tells the desktop that it opens its links after its first frame.
        mimeapps = pathlib.Path(self.app.env['XDG_CONFIG_HOME'], 'mimeapps.list')
        handler = CALLBACK.split(':')[0] + '=desktop.quenfold.desktop'
        self.assertTrue(wait_until(lambda: mimeapps.exists() and handler in mimeapps.read_text(encoding='utf-8'), 20),
                        'the app never named itself the opener of its links')
        # xdg-open's generic mode takes a scheme with digits for a file name;
        # in a desktop session it hands the address to GIO, as here.
        env = dict(self.app.env, XDG_CURRENT_DESKTOP='GNOME')
        opened = subprocess.run(['xdg-open', CALLBACK], env=env, timeout=limit(30),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(opened.returncode, 0, opened.stdout)
        events = self.app.wait_for('return window.__events.length >= 1 && window.__events', 20)
        self.assertEqual(events[0], ['deep-link://new-url', [CALLBACK]])

    def test_the_demo_opens_beside_a_running_studio(self):
        home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(home.cleanup)
        demo_home = os.path.join(home.name, 'demo-home')
        # Started as make demo starts it, from the same user's session as the running Studio.
        demo = subprocess.Popen([os.path.join(ROOT, 'testing/demo/start-app'), demo_home, test_keys(APP), APP],
                                env=self.app.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (demo.poll() is None and demo.terminate(), demo.wait(limit(20)), demo.stdout.close()))
        sock = os.path.join(demo_home, '.run', 'desktop.quenfold', 'instance.sock')
        wait_until(lambda: demo.poll() is not None or os.path.exists(sock), 30)
        self.assertTrue(os.path.exists(sock), demo.stdout.read().decode() if demo.poll() is not None else 'no socket')
        self.assertIsNone(demo.poll())
        # The running Studio was left alone.
        self.assertEqual(self.app.run('return window.__events'), [])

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
