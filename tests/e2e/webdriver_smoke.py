#!/usr/bin/env python3
"""Drives the real app window through Debian's WebKitWebDriver: a session
starts the app with --automation, a script in the page calls the core through
window.__quenfold, and the answers come back."""
import sys
import unittest

from app_driver import AppSession

APP = sys.argv.pop(1)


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


if __name__ == '__main__':
    unittest.main()
