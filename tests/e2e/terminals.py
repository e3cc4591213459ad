#!/usr/bin/env python3
"""Terminals in the real app window: real bash on the core's pseudo
terminals, the fake agent on PATH. A site terminal of the demo site gets its
prompt file and the site's tools; the agent's permission prompt marks its tab
until a key answers it; the shell's size follows Full width; Stop leaves no
process of the shells behind; a large output reaches the emulator whole and
in order, also through a view hidden while it comes and shown after, and a Ctrl-C during a flood stops it and brings the prompt back.
Terminals are opened through the test hook."""
import json
import os
import re
import sys
import tempfile
import time
import unittest
import zlib

from app_driver import CLICK, ROOT, AppSession, alive, cmdline, start_demo_fakes, stop_fakes, test_keys
from limits import deadline_after

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Webflow site'
INTRO = 'Look at the notes: "header" and $HOME, it\'s `late`'

OPEN = """
const [kind, options] = %s;
const t = window.__quenfoldTest.terminals;
const cwd = %r;
t.open({ path: %r, title: %r }, cwd, kind, false, options).then((s) => done(s && s.id), (e) => done('failed: ' + e));
"""
SCREEN = "const v = window.__quenfoldTest.views?.[%r]; return v ? v.screen() : null;"
TYPE = "window.__quenfoldTest.views[%r].input(%r); return true;"
TAP = "const tap = window.__quenfoldTest.views?.[%r];"
# What the emulator has parsed after the tap's marks, for a test to read once
# it is over: the bytes between the markers counted and checksummed.
MEASURED = TAP + """
if (!tap?.measured?.ended) return null;
window.__measuredEnd ??= tap.given;
return tap.parsed >= window.__measuredEnd ? tap.measured : null;
"""
# Keeps the last characters the emulator parsed, in the order it parsed them.
FOLLOW = TAP + """
const decoder = new TextDecoder();
window.__parsedTail = '';
window.__parsedCount = 0;
tap.onparsed = (bytes) => {
  window.__parsedCount += bytes.length;
  window.__parsedTail = (window.__parsedTail + decoder.decode(bytes, { stream: true })).slice(-8192);
};
return true;
"""


# WebDriver's keys.
CONTROL = '\ue009'
ESCAPE = '\ue00c'
PALETTE_OPEN = "return !!document.querySelector('dialog[aria-label=\"Commands\"]')?.open"


class Terminals(unittest.TestCase):
    def setUp(self):
        self.fakes, _ = start_demo_fakes(KEYS)
        self.record = tempfile.NamedTemporaryFile(suffix='.jsonl', delete=False)
        self.record.close()
        env = {'PATH': os.path.join(ROOT, 'testing/fake-tools') + ':' + os.environ['PATH'],
               'FAKE_CLAUDE_RECORD': self.record.name, 'FAKE_CLAUDE_SCENARIO': 'edit-question'}
        self.app = AppSession(APP, extra_env=env)
        self.folder = os.path.join(self.app.home.name, 'Quenfold Studio', SITE)

    def tearDown(self):
        self.app.close()
        stop_fakes(self.fakes)
        os.unlink(self.record.name)

    def click(self, text):
        self.assertTrue(self.app.wait_for(CLICK % text, 20), f'no button "{text}"')

    def open(self, kind, options):
        return self.app.run_async(OPEN % (json.dumps([kind, options]), self.folder, SITE, SITE))

    def screen(self, view):
        return self.app.run(SCREEN % view) or ''

    def type(self, view, text):
        self.app.run(TYPE % (view, text))

    def wait_screen(self, view, pattern, limit=15):
        deadline = deadline_after(limit)
        while time.time() < deadline:
            found = re.search(pattern, self.screen(view))
            if found:
                return found
            time.sleep(0.1)
        self.fail(f'no {pattern!r} on the screen:\n{self.screen(view)}')

    def shells(self):
        """The app's bash shells and what runs in them."""
        return [p for p in self.app.descendants() if re.search(r'\bbash\b|fake-tools/claude', cmdline(p))]

    def sign_in(self):
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        self.assertTrue(self.app.wait_for("return !!window.__quenfoldTest && !!window.__quenfoldTest.terminals", 10))

    def shell_view(self):
        """A plain shell in the drawer, its prompt a mark of its own, its output not mapped to CRLF."""
        view = self.open('shell', {})
        self.assertTrue(self.app.wait_for((TAP % view) + ' return !!tap && tap.given > 0;', 20))
        self.type(view, "PS1='[ready]'; stty -onlcr; clear\r")
        self.wait_screen(view, r'^\[ready\]')
        return view

    def marked_file(self, view, name, size):
        """A file of about `size` printable bytes between two markers, which the view's tap measures between."""
        body = bytes(range(32, 127)) * 4 + b'\n'
        body = body * (size // len(body))
        path = os.path.join(self.app.home.name, name)
        with open(path, 'wb') as f:
            f.write(b'<<<START>>>' + body + b'<<<END>>>')
        self.app.run((TAP % view) + " tap.measure('<<<START>>>', '<<<END>>>'); return true;")
        return path, body + b'<<<END>>>'

    def assert_measured(self, view, expected):
        measured = self.app.wait_for(MEASURED % view, 120)
        self.assertTrue(measured, 'the end marker was not parsed')
        self.assertEqual(measured['count'], len(expected))
        self.assertEqual(measured['checksum'], zlib.crc32(expected))

    def test_a_large_output_arrives_whole_and_in_order(self):
        self.sign_in()
        view = self.shell_view()
        path, expected = self.marked_file(view, 'large.txt', 8_000_000)
        self.type(view, f'cat {path}\r')
        self.assert_measured(view, expected)

    def test_a_hidden_view_takes_its_output_whole_and_in_order(self):
        self.sign_in()
        view = self.shell_view()
        path, expected = self.marked_file(view, 'hidden.txt', 4_000_000)
        self.app.run("window.__quenfoldTest.terminals.hide(); return true;")
        self.assertTrue(self.app.wait_for(
            f"const v = document.querySelector('[data-terminal=\"{view}\"]'); return !!v && getComputedStyle(v).display === 'none';", 20))
        self.type(view, f'cat {path}\r')
        # Hidden, it keeps taking output, slice by slice.
        self.assertTrue(self.app.wait_for((TAP % view) + " return tap.parsed > 1000000;", 120),
                        'the hidden view parsed nothing')
        self.app.run("window.__quenfoldTest.terminals.show(); return true;")
        self.assert_measured(view, expected)

    def test_ctrl_c_during_a_flood_reaches_the_shell(self):
        self.sign_in()
        view = self.shell_view()
        self.app.run(FOLLOW % view)
        self.type(view, 'yes\r')
        self.assertTrue(self.app.wait_for("return window.__parsedCount > 4000000", 60), 'yes did not flood')
        self.type(view, '\x03')
        # The interrupt's echo, then the prompt, after the flood's last lines.
        tail = self.app.wait_for("const t = window.__parsedTail; const at = t.lastIndexOf('^C');"
                                 " return at >= 0 && t.indexOf('[ready]', at) > at ? t : null;", 60)
        self.assertTrue(tail, 'no prompt after the interrupt')
        self.type(view, 'echo after-$((40 + 2))\r')
        self.wait_screen(view, r'after-42\s*\[ready\]')

    def test_ctrl_k_with_the_focus_in_a_terminal_opens_the_palette(self):
        self.sign_in()
        view = self.shell_view()
        self.app.click_element(f'[data-terminal="{view}"] .xterm-screen')
        self.assertTrue(self.app.wait_for(
            f"return document.activeElement === document.querySelector('[data-terminal=\"{view}\"] textarea')", 10))
        self.app.press(CONTROL, 'k')
        self.assertTrue(self.app.wait_for(PALETTE_OPEN, 10), 'the first Ctrl+K opened no palette')
        self.app.press(CONTROL, 'k')
        self.assertTrue(self.app.wait_for('return !(' + PALETTE_OPEN.removeprefix('return ') + ')', 10))
        # The shell never got the key: the line before the cursor is still there to run.
        self.app.click_element(f'[data-terminal="{view}"] .xterm-screen')
        self.type(view, 'echo still-$((6 * 7))\x01')
        self.app.press(CONTROL, 'k')
        self.assertTrue(self.app.wait_for(PALETTE_OPEN, 10))
        self.app.press(ESCAPE)
        self.type(view, '\r')
        self.wait_screen(view, r'still-42')

    def test_a_site_terminal_in_the_drawer(self):
        self.sign_in()

        site = self.open('site', {'intro': INTRO})
        self.assertTrue(site.startswith(SITE + '#site#'), site)
        shell = self.open('shell', {})
        self.wait_screen(site, r'Esc to cancel')

        # The agent got its prompt file whole, the site's tools, in the site's folder.
        with open(self.record.name, encoding='utf-8') as f:
            ran = [json.loads(line) for line in f]
        self.assertEqual(len(ran), 1)
        self.assertEqual(ran[0]['cwd'], self.folder)
        self.assertEqual(ran[0]['prompt'], INTRO)
        argv = ran[0]['argv']
        self.assertEqual(argv[argv.index('--allowedTools') + 1:],
                         ['Read', 'Glob', 'Grep', 'Edit(notes/**)', 'mcp__quenfold', 'mcp__plugin_quenfold_quenfold'])
        prompts = os.listdir(os.path.join(self.folder, '.quenfold/prompts'))
        self.assertEqual(prompts, [f"site-{argv[1].replace('-', '')[:8]}.md"])
        with open(os.path.join(self.folder, '.quenfold/.gitignore'), encoding='utf-8') as f:
            self.assertEqual(f.read(), '*\n')

        # The question marks the agent's tab until a key answers it.
        mark = "const m = document.querySelector('[data-tab=\"site\"] [data-waiting]'); return m && m.title;"
        self.assertEqual(self.app.wait_for(mark, 10), 'Do you want to make this edit to notes/a.md?')
        self.type(site, '1')
        self.wait_screen(site, r'Answered Yes')
        self.assertTrue(self.app.wait_for(mark.replace('return m && m.title', 'return !m'), 10))

        # The shell's size follows the drawer.
        self.type(shell, 'echo S=$(stty size)=\r')
        side = self.wait_screen(shell, r'S=(\d+) (\d+)=')
        self.click('Full width')
        self.click('Back to the side')
        self.click('Full width')
        # The new size reaches the shell a moment after the click: ask until it has.
        for i in range(50):
            self.type(shell, f'echo W{i}=$(stty size)=\r')
            wide = self.wait_screen(shell, rf'W{i}=(\d+) (\d+)=')
            if int(wide.group(2)) > int(side.group(2)):
                break
        self.assertEqual(wide.group(1), side.group(1))
        self.assertGreater(int(wide.group(2)), int(side.group(2)))

        # Stop ends each shell and what runs in it.
        running = self.shells()
        self.assertGreaterEqual(len(running), 3, [cmdline(p) for p in running])
        self.click('Stop')
        self.click('Stop')
        self.assertTrue(self.app.wait_for("return !document.querySelector('[data-drawer]')", 10))
        deadline = deadline_after(10)
        while time.time() < deadline and any(alive(p) for p in running):
            time.sleep(0.1)
        self.assertEqual([cmdline(p) for p in running if alive(p)], [])


if __name__ == '__main__':
    unittest.main()
