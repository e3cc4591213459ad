#!/usr/bin/env python3
"""A review in the real app window against the fakes: the demo Webflow site
gets a published custom domain on this computer (the Webflow fake's pages),
Iterate opens it in the review browser (the test build's headless Chromium,
which trusts the test CA), a note is saved by driving the overlay over the
browser's own DevTools port, "Send to Claude" starts the fake agent, as the
demo runs it, with the note in its prompt and its answer brings "Claude
answered a note" and the offer to publish; "Move to
Trash" puts the note and its screenshots in the private HOME's Trash, and
"Close" ends the browser. Files in the notes folder that are not the notes
they are named as are listed unread with the reason, and hold nothing up."""
import glob
import json
import os
import sys
import tempfile
import unittest

from app_driver import CLICK, ROOT, AppSession, start_demo_fakes, stop_fakes, test_keys
from review_steps import CHOOSE_LOCAL, CHOOSE_SITE, ITERATE, LOCAL, SITE, add_local_domain, profile_of, review_page, save_note
from limits import wait_until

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
# Shows the row that holds the text given (a file name, a note's words); answers whether there was one.
SHOW_ROW = """
const row = [...document.querySelectorAll('[data-panel="iterate"] button.row')].find((r) => r.textContent.includes(%r));
if (row) row.click();
return !!row;
"""
CARD_SAYS = """
const card = [...document.querySelectorAll('[data-note]')].find((c) => c.dataset.note.endsWith('/' + %r));
return !!card && card.textContent.includes(%r);
"""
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
        wait_until(lambda: all(os.path.exists(os.path.join(trash, n)) for n in names), 20)
        self.assertEqual(sorted(n for n in os.listdir(trash) if n in names), sorted(names), os.listdir(trash))
        self.assertEqual(self.note_files(), [])
        self.step(HAS_TEXT % 'The note is in the Trash', 'no Trash notice')

        self.assertTrue(browsers_on(self.profile))
        self.click('Close')
        wait_until(lambda: not browsers_on(self.profile), 20)
        self.assertEqual(browsers_on(self.profile), [])
        self.step(HAS_BUTTON % 'Open the site', 'the review did not end in Studio')

    def test_notes_that_are_not_what_they_claim_are_listed_with_the_reason(self):
        """A FIFO, a link to a 2 GiB file and a link into the app's data, each named as a note: Iterate lists them
        unread with the reason and the real note beside them, however often it reads the folder again, and saving
        still works."""
        h = self.home.name
        day = os.path.join(self.folder, 'notes/2026-03-01')
        os.makedirs(day)
        good = os.path.join(day, '100000-good.json')

        def write_good(words):
            with open(good, 'w', encoding='utf-8') as f:
                json.dump({'version': 1, 'id': '100000-good', 'createdAt': '2026-03-01T10:00:00.000Z',
                           'url': f'https://{LOCAL}/', 'note': words, 'status': 'open'}, f)
        write_good('Round 0 of the good note')
        os.mkfifo(os.path.join(day, '100000-fifo.json'))
        big = os.path.join(self.folder, 'big.bin')
        with open(big, 'wb') as f:
            f.truncate(2 << 30)  # sparse
        os.symlink('../../big.bin', os.path.join(day, '100000-big.json'))
        store = os.path.join(h, 'data/desktop.quenfold/stores/quenfold-app-data.json')
        os.symlink(store, os.path.join(day, '100000-app.json'))

        self.click('Not now')
        self.click('Sign in with Shopify')
        self.step("return location.pathname === '/app'", 'not signed in', 30)
        self.step(CHOOSE_SITE, 'no Webflow site')
        self.step(ITERATE, 'no Iterate section')
        # The session the link points at is there: only the link's way out keeps it unread.
        self.assertTrue(os.path.isfile(store))
        self.step(HAS_TEXT % 'Round 0 of the good note', 'the good note is not listed', 30)
        reasons = {'100000-fifo.json': "It isn't a regular file.",
                   '100000-big.json': "It's too large to read (2048 MB).",
                   '100000-app.json': 'It leads out of the Quenfold Studio folder.'}
        for name, reason in reasons.items():
            self.step(SHOW_ROW % name, f'no row of {name}')
            self.step(CARD_SAYS % (name, reason), f'{name} is not shown with its reason')
        # Each change seen is a whole reading of the folder again, FIFO and links included.
        for n in range(1, 7):
            write_good(f'Round {n} of the good note')
            self.step(HAS_TEXT % f'Round {n} of the good note', f'reading {n} never came', 30)
        self.step(SHOW_ROW % 'Round 6 of the good note', 'no row of the good note')
        self.click('Close the note')
        wait_until(lambda: self.closed(good), 20)
        self.assertTrue(self.closed(good), 'closing the note was never saved')
        # Had the core read the 2 GiB file, it would have held it in its memory.
        self.assertLess(self.core_peak_memory(), 2 << 30)

    @staticmethod
    def closed(path):
        try:
            with open(path, encoding='utf-8') as f:
                return json.load(f)['status'] == 'closed'
        except (OSError, ValueError):
            return False

    def core_peak_memory(self):
        """The core's peak resident memory in bytes."""
        for pid in self.app.descendants():
            try:
                if os.path.samefile(f'/proc/{pid}/exe', APP):
                    with open(f'/proc/{pid}/status', encoding='ascii') as f:
                        line = next(line for line in f if line.startswith('VmHWM:'))
                    return int(line.split()[1]) * 1024
            except OSError:
                pass
        self.fail('the core is not running')


if __name__ == '__main__':
    unittest.main()
