#!/usr/bin/env python3
"""Custom scripts in the real app window against the fakes: "New script" on
the demo Webflow site fetches the template over the real HTTP plug-in and
writes the folder, the agent's skill included; "Copy the snippet" hands
the snippet to WebKitGTK's clipboard; "Move to Trash" puts the folder in the freedesktop
Trash of the private HOME."""
import json
import os
import sys
import tempfile
import unittest

from app_driver import CLICK, AppSession, start_demo_fakes, stop_fakes, test_keys

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Webflow site'

# Types into the creation form's field as a person would, so the page's binding hears it.
TYPE = """
const field = document.querySelector('input[placeholder="Its name, e.g. Checkout rules"]');
if (!field) return false;
field.value = %r;
field.dispatchEvent(new Event('input', { bubbles: true }));
return true;
"""


class Scripts(unittest.TestCase):
    def setUp(self):
        self.fakes, _ = start_demo_fakes(KEYS)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.app = AppSession(APP, home=self.home)
        self.folder = os.path.join(self.home.name, 'Quenfold Studio', SITE, 'checkout-rules')

    def tearDown(self):
        self.app.close()
        stop_fakes(self.fakes)
        self.home.cleanup()

    def click(self, text, limit=20):
        self.assertTrue(self.app.wait_for(CLICK % text, limit), f'no button "{text}":\n' + self.app.run('return document.body.innerText'))

    def test_create_copy_and_trash(self):
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        self.assertTrue(self.app.wait_for("const t = document.querySelector('[data-section=\"build\"]'); t && t.click(); return !!document.querySelector('[data-card=\"custom-scripts\"]')", 30),
                        self.app.run('return document.body.innerText'))
        self.click('New script')
        self.assertTrue(self.app.wait_for(TYPE % 'Checkout rules', 10))
        self.click('Create script')
        self.assertTrue(self.app.wait_for("return document.body.innerText.includes('Not built yet')", 30),
                        self.app.run('return document.body.innerText'))
        skill = os.path.join(self.folder, '.claude/skills/quenfold-custom-script/SKILL.md')
        with open(skill, encoding='utf-8') as f:
            self.assertIn('name: quenfold-custom-script', f.read())
        with open(os.path.join(self.folder, 'package.json'), encoding='utf-8') as f:
            self.assertEqual(json.load(f)['name'], 'checkout-rules')

        os.makedirs(os.path.join(self.folder, 'dist'))
        with open(os.path.join(self.folder, 'dist/script.js'), 'w', encoding='utf-8') as f:
            f.write('console.log("checkout rules")\n')
        # A real click: the clipboard takes text only on a person's gesture.
        self.assertTrue(self.app.wait_for("return document.body.innerText.includes('Copy the snippet')", 20))
        found = self.app.request('POST', f'/session/{self.app.session}/element',
                                 {'using': 'xpath', 'value': "//button[normalize-space()='Copy the snippet']"})
        self.app.request('POST', f'/session/{self.app.session}/element/{next(iter(found.values()))}/click', {})
        # WebKitGTK took the text: the page is refused reading it back, so the notice is what shows it.
        self.assertTrue(self.app.wait_for("return document.body.innerText.includes('The snippet is on the clipboard')", 10),
                        self.app.run('return document.body.innerText'))

        self.click('Move to Trash')
        self.assertTrue(self.app.wait_for("const b = document.querySelector('dialog [data-autofocus]'); b && b.click(); return !!b", 10))
        self.assertTrue(self.app.wait_for("return !!document.querySelector('[data-card=\"custom-scripts\"]')", 20),
                        self.app.run('return document.body.innerText'))
        self.assertFalse(os.path.exists(self.folder), self.app.run('return document.body.innerText'))
        trash = os.path.join(self.home.name, 'data/Trash')
        self.assertTrue(os.path.isdir(os.path.join(trash, 'files/checkout-rules')))
        self.assertTrue(os.path.exists(os.path.join(trash, 'info/checkout-rules.trashinfo')))


if __name__ == '__main__':
    unittest.main()
