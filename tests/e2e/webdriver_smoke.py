#!/usr/bin/env python3
"""Drives the real app window through Debian's WebKitWebDriver: a session
starts the app with --automation, a script in the page calls the core through
window.__quenfold, and the answers come back. Signed in against the local
fakes, Ctrl+K typed into the window reaches the page and opens the palette."""
import os
import subprocess
import sys
import unittest

from app_driver import CLICK, ROOT, AppSession, stop_fakes, test_keys

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
CONTROL = '\ue009'
PALETTE = "const d = document.querySelector('dialog[aria-label=\"Commands\"]'); return !!d && d.open;"


class WebDriverSmoke(unittest.TestCase):
    def setUp(self):
        self.app = AppSession(APP)

    def tearDown(self):
        self.app.close()

    def test_page_calls_the_core(self):
        self.assertEqual(self.app.run('return location.href'), 'quenfold://localhost/')
        self.assertEqual(self.app.run_async(
            "window.__quenfold.invoke('plugin:event|emit', {event: 'x', payload: 1}).then(done)"), None)
        self.assertEqual(self.app.run_async(
            "window.__quenfold.invoke('no_such_command').catch(done)"), 'Command no_such_command not found')
        self.assertEqual(self.app.run_async(
            "window.__quenfold.invoke('claude_stop', {id: 1.5}).catch(done)"),
            'invalid args `id` for command `claude_stop`: invalid type: floating point `1.5`, expected u32')


class PaletteKey(unittest.TestCase):
    def setUp(self):
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        lines = [self.fakes.stdout.readline() for _ in range(5)]
        self.assertTrue(all(lines), ''.join(lines))
        self.app = AppSession(APP)

    def tearDown(self):
        self.app.close()
        stop_fakes(self.fakes)

    def press(self, *keys):
        """Keys held together, pressed in order and let go in reverse, as the window gets them."""
        actions = [{'type': 'keyDown', 'value': k} for k in keys] + [{'type': 'keyUp', 'value': k} for k in reversed(keys)]
        self.app.request('POST', f'/session/{self.app.session}/actions',
                         {'actions': [{'type': 'key', 'id': 'keyboard', 'actions': actions}]})

    def test_ctrl_k_opens_the_palette(self):
        for text in ('Not now', 'Sign in with Shopify'):
            self.assertTrue(self.app.wait_for(CLICK % text, 20), f'no button "{text}"')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app' && !!document.querySelector('[data-frame]')", 30))
        self.assertFalse(self.app.run(PALETTE))
        self.press(CONTROL, 'k')
        self.assertTrue(self.app.wait_for(PALETTE, 10), 'Ctrl+K did not open the palette')
        self.assertEqual(self.app.run('return document.activeElement.getAttribute("aria-label")'), 'Command')
        self.press(CONTROL, 'k')
        self.assertTrue(self.app.wait_for('return !document.querySelector(\'dialog[aria-label="Commands"]\')', 10))


if __name__ == '__main__':
    unittest.main()
