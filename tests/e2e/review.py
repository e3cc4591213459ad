#!/usr/bin/env python3
"""A review in the real app window against the fakes: the demo Webflow site
gets a published custom domain on this computer (the Webflow fake's pages),
Iterate opens it in the review browser (the test build's headless Chromium,
which trusts the test CA), a note is saved by driving the overlay over the
browser's own DevTools port, "Send to Claude" starts the fake agent, as the
demo runs it, with the note in its prompt and its answer brings "Claude
answered a note" and the offer to publish; "Move to
Trash" puts the note and its screenshots in the private HOME's Trash, and
"Close" ends the browser."""
import glob
import json
import os
import sys
import tempfile
import time
import unittest

from app_driver import CLICK, ROOT, AppSession, start_demo_fakes, stop_fakes, test_keys
from review_steps import CHOOSE_LOCAL, CHOOSE_SITE, ITERATE, LOCAL, SITE, add_local_domain, profile_of, review_page, save_note
from limits import deadline_after

sys.path.insert(0, os.path.join(ROOT, 'testing', 'demo'))
import demo_env  # noqa: E402

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
WORDS = 'The first Add to cart button should be orange.'

TAB = """
const tab = [...document.querySelectorAll('[data-panel="iterate"] [role="tab"]')].find((t) => t.textContent.trim().startsWith(%r));
if (tab) tab.click();
return !!tab;
"""
HAS_TEXT = 'return document.body.innerText.includes(%r);'
HAS_BUTTON = "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === %r);"


def browsers_on(profile):
    """Processes of this user started on the profile."""
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/cmdline', 'rb') as f:
                if f'--user-data-dir={profile}'.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class Review(unittest.TestCase):
    def setUp(self):
        self.fakes, self.site_id = start_demo_fakes(KEYS)
        add_local_domain(KEYS, self.site_id)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        h = self.home.name
        self.record = h + '/claude-runs.jsonl'
        env = {'PATH': os.path.join(ROOT, 'testing/fake-tools') + ':' + os.environ['PATH'],
               'FAKE_CLAUDE_SCENARIO': demo_env.CLAUDE_SCENARIO, 'FAKE_CLAUDE_RECORD': self.record,
               'QUENFOLD_TEST_KEYS': KEYS}
        self.app = AppSession(APP, extra_env=env, home=self.home)
        self.folder = os.path.join(h, 'Quenfold Studio', SITE)
        self.profile = profile_of(h, self.site_id)
        self.page = None

    def tearDown(self):
        if self.page:
            self.page.devtools.close()
        self.app.close()
        stop_fakes(self.fakes)
        for pid in browsers_on(self.profile):
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        self.home.cleanup()

    def text(self):
        return self.app.run('return document.body.innerText')

    def step(self, script, what, limit=20):
        self.assertTrue(self.app.wait_for(script, limit), f'{what}:\n' + self.text())

    def click(self, text, limit=20):
        self.step(CLICK % text, f'no button "{text}"', limit)

    def note_files(self):
        return glob.glob(os.path.join(self.folder, 'notes/*/*.json'))

    def test_a_note_from_the_overlay_to_the_agent_and_the_trash(self):
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.step("return location.pathname === '/app'", 'not signed in', 30)
        self.step(CHOOSE_SITE, 'no Webflow site')
        self.step(ITERATE, 'no Iterate section')
        self.step(CHOOSE_LOCAL, 'no local address to choose', 30)
        self.click('Open the site', 30)
        self.page = review_page(self.profile)
        save_note(self.page, WORDS)
        self.step(HAS_TEXT % WORDS, 'the note never showed in Studio', 30)
        [note] = self.note_files()
        with open(note, encoding='utf-8') as f:
            saved = json.load(f)
        self.assertEqual(saved['url'], f'https://{LOCAL}/')
        self.assertEqual(saved['element']['tag'], 'button')
        shots = [os.path.join(os.path.dirname(note), saved['screenshots'][k]) for k in ('window', 'element')]
        self.assertTrue(all(os.path.getsize(s) > 0 for s in shots))

        self.click('Send to Claude')
        self.step(HAS_TEXT % 'Claude answered a note', 'no answer announced', 40)
        self.step("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim().startsWith('Publish to '))",
                  'no offer to publish the answer')
        with open(self.record, encoding='utf-8') as f:
            runs = [json.loads(line) for line in f]
        interactive = [r for r in runs if r.get('mode') == 'interactive']
        self.assertEqual(len(interactive), 1, runs)
        relative = os.path.relpath(note, self.folder)
        self.assertIn(relative, interactive[0]['prompt'])
        with open(note, encoding='utf-8') as f:
            self.assertEqual(json.load(f)['status'], 'resolved')

        self.step(TAB % 'To review', 'no To review tab')
        self.click('Move to Trash')
        self.click('Move to Trash')
        trash = os.path.join(self.home.name, 'data/Trash/files')
        names = [os.path.basename(p) for p in [note, *shots]]
        deadline = deadline_after(20)
        while time.time() < deadline and not all(os.path.exists(os.path.join(trash, n)) for n in names):
            time.sleep(0.1)
        self.assertEqual(sorted(n for n in os.listdir(trash) if n in names), sorted(names), os.listdir(trash))
        self.assertEqual(self.note_files(), [])
        self.step(HAS_TEXT % 'The note is in the Trash', 'no Trash notice')

        self.assertTrue(browsers_on(self.profile))
        self.click('Close')
        deadline = deadline_after(20)
        while time.time() < deadline and browsers_on(self.profile):
            time.sleep(0.1)
        self.assertEqual(browsers_on(self.profile), [])
        self.step(HAS_BUTTON % 'Open the site', 'the review did not end in Studio')


if __name__ == '__main__':
    unittest.main()
