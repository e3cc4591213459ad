#!/usr/bin/env python3
"""A signal ends the app as Quit does: SIGTERM to the real app, with a
terminal running a nohup'd job, one in a session of its own, one in a
subshell and a disowned one, and the review browser open on a page of this
computer, ends the app with exit status 0 and leaves none of them running."""
import http.server
import os
import signal
import sys
import tempfile
import threading
import unittest

from app_driver import AppSession, alive, cmdline
from limits import limit, wait_until

APP = sys.argv.pop(1)
JOBS = 'nohup sleep 4401 & setsid sleep 4402 & (sleep 4403 &); sleep 4404 & disown; echo jobs-$((1+1))'

# A terminal and the review browser opened through the bridge, as the screens open them.
OPEN = """
const [cwd, run, url] = %r;
const { invoke, Channel } = window.__quenfold;
window.__terminalOutput = '';
const output = new Channel((m) => { if (m !== '__EXIT__') window.__terminalOutput += atob(m); });
invoke('pty_open', { cwd, cols: 80, rows: 24, run, onOutput: output })
  .then(() => invoke('iterate_start', { site: 'signal', url, overlay: '', events: new Channel(() => {}) }))
  .then(() => done('open'), (e) => done('failed: ' + e));
"""


def sleeps():
    """The terminal's jobs, wherever they were reparented."""
    return [int(p) for p in filter(str.isdigit, os.listdir('/proc')) if cmdline(p).startswith('sleep 440')]


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Shutdown(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.status = os.path.join(self.folder.name, 'status')
        # The app through a wrapper that keeps its exit status: the driver is its parent.
        wrapper = os.path.join(self.folder.name, 'app')
        with open(wrapper, 'w', encoding='utf-8') as f:
            f.write('#!/bin/sh\n"$QUENFOLD_APP" "$@"\necho $? > "$QUENFOLD_STATUS"\n')
        os.chmod(wrapper, 0o755)
        self.server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.app = AppSession(wrapper, extra_env={'QUENFOLD_APP': APP, 'QUENFOLD_STATUS': self.status})
        self.left = []

    def tearDown(self):
        for pid in self.left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.app.close()
        self.server.shutdown()
        self.folder.cleanup()

    def test_sigterm_ends_the_app_as_quit_does(self):
        url = f'http://localhost:{self.server.server_port}/'
        self.assertEqual(self.app.run_async(OPEN % ([self.folder.name, JOBS, url],)), 'open')
        self.assertTrue(self.app.wait_for("return window.__terminalOutput.includes('jobs-2')", 20))
        wait_until(lambda: len(sleeps()) >= 4, 20)
        jobs = sleeps()
        self.assertEqual(len(jobs), 4, [cmdline(p) for p in jobs])
        running = self.app.descendants()
        app = [p for p in running if cmdline(p).startswith(APP)]
        self.assertEqual(len(app), 1, [cmdline(p) for p in running])
        browser = [p for p in running if 'chromium' in cmdline(p)]
        self.assertTrue(browser, [cmdline(p) for p in running])
        self.left = jobs + browser

        os.kill(app[0], signal.SIGTERM)
        wait_until(lambda: os.path.exists(self.status), 30)
        with open(self.status, encoding='ascii') as f:
            self.assertEqual(f.read().strip(), '0')
        wait_until(lambda: not any(alive(p) for p in self.left), 10)
        self.assertEqual([cmdline(p) for p in self.left if alive(p)], [])


if __name__ == '__main__':
    unittest.main()
