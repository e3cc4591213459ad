#!/usr/bin/env python3
"""An Astro site's project in the real app window: the Build section creates
it, saves its first version with real git and starts its dev server with a
stand-in package manager (the maker's package is not on the public
registry); the GitHub panel creates the repository with the fake GitHub CLI
and the push lands in its bare repository."""
import os
import subprocess
import sys
import tempfile
import unittest

from app_driver import CLICK, ROOT, AppSession, test_keys

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Astro site'

# npm as the dev terminal runs it, without the network.
FAKE_NPM = """#!/bin/sh
case "$1" in
  install) echo "added 0 packages" ;;
  run) echo "  astro  v7.4.0 ready"; echo "  ┃ Local    http://localhost:4321/"; exec sleep 600 ;;
  *) echo "fake npm: $*" >&2; exit 1 ;;
esac
"""

CHOOSE_SITE = """
const row = [...document.querySelectorAll('[data-site]')].find((e) => e.textContent.includes(%r));
if (row) row.click();
return !!row;
"""
HAS_TEXT = "return document.body.innerText.includes(%r);"


def git(folder, *args):
    return subprocess.run(['git', *args], cwd=folder, capture_output=True, text=True, check=True).stdout.strip()


class AstroHistory(unittest.TestCase):
    def setUp(self):
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS, '--demo'],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = [self.fakes.stdout.readline() for _ in range(6)]
        self.assertTrue(all(lines), ''.join(lines))
        self.tools = tempfile.TemporaryDirectory()
        bin_dir = os.path.join(self.tools.name, 'bin')
        self.remotes = os.path.join(self.tools.name, 'remotes')
        os.makedirs(bin_dir)
        os.makedirs(self.remotes)
        with open(os.path.join(bin_dir, 'npm'), 'w', encoding='utf-8') as f:
            f.write(FAKE_NPM)
        os.chmod(os.path.join(bin_dir, 'npm'), 0o755)
        os.symlink(os.path.join(ROOT, 'testing/fake-tools/gh'), os.path.join(bin_dir, 'gh'))
        env = {'PATH': bin_dir + ':/usr/bin:/bin', 'FAKE_GH_REMOTES': self.remotes, 'GIT_CONFIG_NOSYSTEM': '1'}
        self.app = AppSession(APP, extra_env=env)
        subprocess.run([os.path.join(bin_dir, 'gh'), 'auth', 'login'], env=self.app.env, check=True,
                       stdout=subprocess.DEVNULL)
        self.project = os.path.join(self.app.home.name, 'Quenfold Studio', SITE, 'astro')

    def tearDown(self):
        self.app.close()
        self.fakes.terminate()
        self.fakes.wait(10)
        self.fakes.stdout.close()
        self.tools.cleanup()

    def click(self, text):
        self.assertTrue(self.app.wait_for(CLICK % text, 20), f'no button "{text}"')

    def see(self, text, limit=20):
        self.assertTrue(self.app.wait_for(HAS_TEXT % text, limit), f'never showed "{text}"')

    def test_create_save_and_send_to_github(self):
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        self.assertTrue(self.app.wait_for(CHOOSE_SITE % SITE, 20))

        self.click('Create Astro project')
        self.see('1 version saved, everything is in it.', 30)
        self.assertEqual(git(self.project, 'log', '--format=%s'), 'Project created by Quenfold Studio')
        self.assertEqual(git(self.project, 'status', '--porcelain'), '')
        self.see('The site runs at http://localhost:4321 while its dev server is on.')
        self.see('Dev server on')

        self.click('Save to GitHub')
        self.assertTrue(self.app.wait_for(
            "const f = document.getElementById('repository-name'); return f && f.value === 'demo-astro-site';", 20))
        self.click('Create and save')
        self.see('Saved to quenfold-test/demo-astro-site on GitHub.', 30)
        bare = os.path.join(self.remotes, 'demo-astro-site.git')
        self.assertEqual(git(bare, 'rev-parse', 'HEAD'), git(self.project, 'rev-parse', 'HEAD'))
        self.assertEqual(git(self.project, 'remote', 'get-url', 'origin'),
                         'https://github.com/quenfold-test/demo-astro-site.git')


if __name__ == '__main__':
    unittest.main()
