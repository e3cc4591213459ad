#!/usr/bin/env python3
"""Drives the real app window through Debian's WebKitWebDriver: a session
starts the app with --automation, a script in the page calls the core through
window.__quenfold, and the answers come back."""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

APP = sys.argv.pop(1) if len(sys.argv) > 1 else None


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class WebDriverSmoke(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory()
        env = dict(os.environ, HOME=self.home.name, XDG_DATA_HOME=self.home.name + '/data',
                   XDG_CONFIG_HOME=self.home.name + '/config', XDG_CACHE_HOME=self.home.name + '/cache')
        self.port = free_port()
        self.driver = subprocess.Popen(['WebKitWebDriver', f'--port={self.port}'], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(('127.0.0.1', self.port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        self.session = self.request('POST', '/session', {'capabilities': {'alwaysMatch': {
            'webkitgtk:browserOptions': {'binary': APP, 'args': ['--automation']}}}})['sessionId']

    def tearDown(self):
        try:
            self.request('DELETE', f'/session/{self.session}')
        except Exception:
            pass
        self.driver.terminate()
        self.driver.wait(10)
        self.home.cleanup()

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f'http://127.0.0.1:{self.port}{path}', data=data, method=method)
        with urllib.request.urlopen(req, timeout=60) as res:
            return json.load(res)['value']

    def run_async(self, script):
        return self.request('POST', f'/session/{self.session}/execute/async',
                            {'script': 'const done = arguments[arguments.length - 1];' + script, 'args': []})

    def test_page_calls_the_core(self):
        self.assertEqual(self.request('POST', f'/session/{self.session}/execute/sync',
                                      {'script': 'return location.href', 'args': []}),
                         'quenfold://localhost/')
        self.assertEqual(self.run_async(
            "window.__quenfold.invoke('plugin:event|emit', {event: 'x', payload: 1}).then(done)"), None)
        self.assertEqual(self.run_async(
            "window.__quenfold.invoke('no_such_command').catch(done)"), 'Command no_such_command not found')
        self.assertEqual(self.run_async(
            "window.__quenfold.invoke('claude_stop', {id: 1.5}).catch(done)"),
            'invalid args `id` for command `claude_stop`: invalid type: floating point `1.5`, expected u32')


if __name__ == '__main__':
    unittest.main()
