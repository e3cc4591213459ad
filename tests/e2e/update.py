#!/usr/bin/env python3
"""The update a merchant installs, from the real app window against the update
fake: the package is this very build, signed with the test key. "Install and
restart" replaces a copy of the executable, the app comes back from the new
file, and the fake has nothing more to offer. A hostile manifest or a package
signed as another release leaves the app starting and the program in place."""
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from app_driver import CLICK, ROOT, AppSession, stop_fakes, test_keys
from limits import deadline_after, limit

APP = sys.argv.pop(1)
KEYS = test_keys(APP)


UPDATER = 'https://127.0.0.1:47411'


def tls():
    return ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))


def manifest_status():
    with urllib.request.urlopen(UPDATER + '/updater.json', context=tls(), timeout=limit(10)) as answer:
        return answer.status


def control(name, body):
    request = urllib.request.Request(f'{UPDATER}/__control/{name}', data=json.dumps(body).encode(), method='POST',
                                     headers={'content-type': 'application/json'})
    with urllib.request.urlopen(request, context=tls(), timeout=limit(10)) as answer:
        return answer.status


class Update(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.copy = os.path.join(self.folder.name, 'quenfold-studio')
        shutil.copy2(APP, self.copy)
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS, '--package', APP],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = [self.fakes.stdout.readline() for _ in range(5)]
        self.assertTrue(all(lines), ''.join(lines))

    def tearDown(self):
        stop_fakes(self.fakes)
        self.folder.cleanup()

    def test_install_and_restart_brings_the_app_back_from_the_new_file(self):
        before = os.stat(self.copy).st_ino
        self.assertEqual(manifest_status(), 200)
        app = AppSession(self.copy)
        try:
            pid = app.descendants()[0]
            self.assertTrue(app.wait_for(CLICK % 'Install and restart', 20),
                            app.run('return document.body.innerText'))
            # Installed: a new file in the copy's place, byte for byte the build.
            deadline = deadline_after(60)
            while time.time() < deadline and os.stat(self.copy).st_ino == before:
                time.sleep(0.1)
            self.assertNotEqual(os.stat(self.copy).st_ino, before)
            with open(self.copy, 'rb') as installed, open(APP, 'rb') as build:
                self.assertEqual(installed.read(), build.read())
            # Restarted in place: the same process now runs the new file.
            deadline = deadline_after(30)
            while time.time() < deadline and os.readlink(f'/proc/{pid}/exe') != self.copy:
                time.sleep(0.1)
            self.assertEqual(os.readlink(f'/proc/{pid}/exe'), self.copy)
            # And it is up: once it holds the instance (its socket is back), a
            # second start hands over to it and ends with 0.
            sock = os.path.join(app.env['XDG_RUNTIME_DIR'], 'desktop.quenfold', 'instance.sock')
            deadline = deadline_after(30)
            while time.time() < deadline and not os.path.exists(sock):
                time.sleep(0.1)
            self.assertTrue(os.path.exists(sock))
            deadline = deadline_after(30)
            while True:
                second = subprocess.run([self.copy], env=app.env, timeout=limit(30),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if second.returncode == 0 or time.time() > deadline:
                    break
                time.sleep(0.5)
            self.assertEqual(second.returncode, 0, second.stdout)
            self.assertTrue(os.path.exists(f'/proc/{pid}'))
            self.assertEqual(manifest_status(), 204)
        finally:
            app.close()


    def test_a_manifest_nested_too_deep_is_refused_and_the_app_starts(self):
        control('manifest-text', {'text': '{"version":"9.9.9","platforms":' + '[' * 400000})
        app = AppSession(self.copy)
        try:
            # Past the failed check, the start-up went on to the sign-in page.
            self.assertTrue(app.wait_for("return location.pathname === '/login' && "
                                         "document.body.innerText.includes('Sign in with Shopify')", 30),
                            app.run('return document.body.innerText'))
            self.assertEqual(app.run_async("window.__quenfold.invoke('plugin:updater|check', {}).catch(done)"),
                             'the update manifest nests deeper than 8 levels')
            self.assertTrue(all(os.path.exists(f'/proc/{pid}') for pid in app.descendants()))
        finally:
            app.close()

    def test_a_package_signed_as_an_older_release_is_refused_and_nothing_is_replaced(self):
        control('publish', {'version': '9.9.9', 'signedAs': '2.0.0'})
        before = os.stat(self.copy)
        app = AppSession(self.copy)
        try:
            self.assertTrue(app.wait_for("return document.body.innerText.includes('Version 9.9.9 is ready.')", 20),
                            app.run('return document.body.innerText'))
            self.assertTrue(app.wait_for(CLICK % 'Install and restart', 20))
            refusal = "Couldn't install the update: The update isn't signed for version 9.9.9."
            self.assertTrue(app.wait_for(f'return document.body.innerText.includes({refusal!r})', 60),
                            app.run('return document.body.innerText'))
            after = os.stat(self.copy)
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
            self.assertEqual(os.listdir(self.folder.name), ['quenfold-studio'])
        finally:
            app.close()


if __name__ == '__main__':
    unittest.main()
