#!/usr/bin/env python3
"""An Astro site's project in the real app window: the Build section creates
it, saves its first version with real git and starts its dev server with a
stand-in package manager (the maker's package is not on the public
registry); the GitHub panel creates the repository with the fake GitHub CLI
and the push lands in its bare repository."""
import os
import sys
import unittest

from app_driver import CHOOSE_SITE, CLICK, ToolsSession, git, test_keys

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Astro site'

HAS_TEXT = "return document.body.innerText.includes(%r);"


class AstroHistory(unittest.TestCase):
    def setUp(self):
        self.session = ToolsSession(APP, KEYS)
        self.app = self.session.app
        self.project = self.session.project(SITE)

    def tearDown(self):
        self.session.close()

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
        bare = os.path.join(self.session.remotes, 'demo-astro-site.git')
        self.assertEqual(git(bare, 'rev-parse', 'HEAD'), git(self.project, 'rev-parse', 'HEAD'))
        self.assertEqual(git(self.project, 'remote', 'get-url', 'origin'),
                         'https://github.com/quenfold-test/demo-astro-site.git')


if __name__ == '__main__':
    unittest.main()
