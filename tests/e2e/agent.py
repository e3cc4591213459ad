#!/usr/bin/env python3
"""Claude in the real app window against the fakes, with the fake agent on
PATH and a browser profile that holds Claude in Chrome. On the demo Webflow
site with three wrong field settings, "Fix with Claude in Chrome" shows the
run in the assistant column ("Working", "Chrome · …" steps), then reads the
fields back ("1 left"); the agent ran with --chrome and only Claude in
Chrome's tools. A run whose output a daemon still holds ends on Stop: the
column comes to its end and the daemon is gone. The site header's "Claude" writes CLAUDE.md and opens the
site's agent with the site's tools."""
import json
import os
import ssl
import sys
import tempfile
import unittest
import urllib.request

from app_driver import CLICK, ROOT, AppSession, alive, start_demo_fakes, stop_fakes, test_keys
from limits import limit, wait_until

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SETTINGS = json.load(open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8'))
SITE = 'Demo Webflow site'
EXTENSION = 'fcoeoabgfenejglbffodgkkbkcdhcgfn'
# The three left wrong: two price texts of Products, one field of Collections.
KEEP = {('Products', 'Price Formatted'), ('Products', 'Compare At Price Formatted'), ('Collections', 'Shopify ID')}

# Every tag and step label the column shows, as it shows them.
WATCH = """
window.__seen = { tags: [], steps: [] };
new MutationObserver(() => {
  const column = document.querySelector('[data-assistant]');
  if (!column) return;
  const tag = column.querySelector('[data-tag]')?.textContent.trim();
  if (tag && window.__seen.tags.at(-1) !== tag) window.__seen.tags.push(tag);
  for (const li of column.querySelectorAll('[data-step-state]'))
    if (!window.__seen.steps.includes(li.textContent.trim())) window.__seen.steps.push(li.textContent.trim());
}).observe(document.body, { subtree: true, childList: true, characterData: true });
return true;
"""


def https(url, body=None, token=None):
    context = ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))
    headers = {'content-type': 'application/json'}
    if token:
        headers['authorization'] = 'Bearer ' + token
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, headers=headers, method='GET' if body is None else 'POST')
    with urllib.request.urlopen(request, context=context, timeout=limit(10)) as answer:
        text = answer.read()
        return json.loads(text) if text else None


class Agent(unittest.TestCase):
    def setUp(self):
        self.fakes, site_id = start_demo_fakes(KEYS)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        h = self.home.name
        self.control = SETTINGS['webflow']['api'] + '/__control'
        self.leave_three_wrong(site_id)
        # The demo site's collections chosen, as Setup stores them.
        kinds = {'Products': 'product', 'Collections': 'collection', 'Vendors': 'vendor'}
        collections = https(f"{SETTINGS['webflow']['api']}/v2/sites/{site_id}/collections", token='demo-webflow-token')
        chosen = {kinds[c['displayName']]: {'id': c['id']} for c in collections['collections'] if c['displayName'] in kinds}
        os.makedirs(h + '/data/desktop.quenfold/stores/webflow')
        with open(h + f'/data/desktop.quenfold/stores/webflow/{site_id}.json', 'w', encoding='utf-8') as f:
            json.dump({'collection_settings': chosen}, f)
        # Chromium's profile with the extension in it.
        os.makedirs(h + f'/config/chromium/Default/Extensions/{EXTENSION}/1.0.0_0')
        self.record = h + '/claude-runs.jsonl'
        self.folder = os.path.join(h, 'Quenfold Studio', SITE)
        self.app = None
        self.daemon = None

    def start(self, scenario):
        """The app, with the fake agent playing `scenario`."""
        env = {'PATH': os.path.join(ROOT, 'testing/fake-tools') + ':' + os.environ['PATH'],
               'FAKE_CLAUDE_SCENARIO': scenario, 'FAKE_CLAUDE_RECORD': self.record,
               'FAKE_CLAUDE_WEBFLOW_CONTROL': self.control, 'FAKE_CLAUDE_CA': os.path.join(KEYS, 'test-ca.pem')}
        self.app = AppSession(APP, extra_env=env, home=self.home)

    def tearDown(self):
        if self.daemon and alive(self.daemon):
            os.kill(self.daemon, 9)
        if self.app:
            self.app.close()
        stop_fakes(self.fakes)
        self.home.cleanup()

    def leave_three_wrong(self, site_id):
        state = https(self.control + '/state', {})
        for c in state['collections']:
            if c['displayName'] not in ('Products', 'Collections'):
                continue
            for f in c['fields']:
                if f['type'] != 'PlainText' or f['slug'] in ('name', 'slug') or (c['displayName'], f['displayName']) in KEEP:
                    continue
                https(self.control + '/field-settings', {'collectionId': c['id'], 'field': f['id'],
                                                         'validations': {'singleLine': f['displayName'] != 'SEO Description'}})

    def click(self, text):
        self.assertTrue(self.app.wait_for(CLICK % text, 20), f'no button "{text}"')

    def runs(self):
        try:
            with open(self.record, encoding='utf-8') as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def open_setup(self):
        """Signed in, on the demo site's Setup with its three fields left."""
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        ready = "return document.querySelector('[data-claude-entry]')?.dataset.claudeEntry === 'ok'"
        self.assertTrue(self.app.wait_for(ready, 30), self.app.run('return document.body.innerText'))
        self.assertTrue(self.app.wait_for("const t = document.querySelector('[data-section=\"setup\"]'); t && t.click(); return !!t", 20))
        self.assertTrue(self.app.wait_for(
            "return document.body.innerText.includes(\"3 to finish in the Webflow Designer\")", 20),
            self.app.run('return document.body.innerText'))
        self.assertTrue(self.app.run(WATCH))

    def test_a_stop_ends_the_run_whatever_holds_its_output(self):
        self.start('chrome-ready,fix-fields,daemon,hang')
        self.open_setup()
        self.click('Fix with Claude in Chrome')
        wait_until(lambda: self.runs(), 20)
        daemon = self.daemon = self.runs()[0]['daemon']
        self.assertTrue(alive(daemon))
        working = "return document.querySelector('[data-assistant] [data-tag]')?.textContent.trim() === 'Working'"
        self.assertTrue(self.app.wait_for(working, 20), self.app.run('return document.body.innerText'))
        self.click('Stop')
        stopped = "return document.querySelector('[data-assistant] [data-note]')?.textContent.trim() === 'Stopped before Claude finished.'"
        self.assertTrue(self.app.wait_for(stopped, 30), self.app.run('return document.body.innerText'))
        self.assertTrue(self.app.run("return !!document.querySelector('[aria-label=\"Close the column\"]')"))
        again = "return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Fix with Claude in Chrome' && !b.disabled)"
        self.assertTrue(self.app.wait_for(again, 20), self.app.run('return document.body.innerText'))
        wait_until(lambda: not alive(daemon), 10)
        self.assertFalse(alive(daemon))

    def test_the_field_repair_and_the_site_agent(self):
        self.start('chrome-ready,fix-fields')
        self.open_setup()
        self.click('Fix with Claude in Chrome')
        left = "return document.querySelector('[data-assistant] [data-tag]')?.textContent.trim() === '1 left'"
        self.assertTrue(self.app.wait_for(left, 30), self.app.run('return document.body.innerText'))
        seen = self.app.run('return window.__seen')
        self.assertIn('Working', seen['tags'])
        self.assertTrue(any(s.startswith('Chrome · ') for s in seen['steps']), seen)
        column = self.app.run("return document.querySelector('[data-assistant]').innerText")
        self.assertIn('1 of 3 still to set, read back from Webflow:', column)
        self.assertIn('Shopify ID', column)

        runs = [r for r in self.runs() if r.get('mode') != 'interactive']
        self.assertEqual(len(runs), 1)
        argv = runs[0]['argv']
        self.assertIn('--chrome', argv)
        self.assertEqual(argv[argv.index('--allowedTools') + 1:], ['mcp__claude-in-chrome'])
        self.assertIn('"Price Formatted" (Plain text): set it to Single line.', runs[0]['prompt'])

        # The site's own agent: its CLAUDE.md first, then its terminal with the site's tools.
        self.assertTrue(self.app.run("document.querySelector('[aria-label=\"Close the column\"]').click(); return true"))
        self.assertTrue(self.app.run("document.querySelector('[data-agent-button]').click(); return true"))
        wait_until(lambda: any(r.get('mode') == 'interactive' for r in self.runs()), 20)
        interactive = [r for r in self.runs() if r.get('mode') == 'interactive']
        self.assertEqual(len(interactive), 1, self.runs())
        self.assertEqual(interactive[0]['cwd'], self.folder)
        argv = interactive[0]['argv']
        self.assertEqual(argv[argv.index('--allowedTools') + 1:],
                         ['Read', 'Glob', 'Grep', 'Edit(notes/**)', 'mcp__quenfold', 'mcp__plugin_quenfold_quenfold'])
        with open(os.path.join(self.folder, 'CLAUDE.md'), encoding='utf-8') as f:
            self.assertIn(SITE, f.read())


if __name__ == '__main__':
    unittest.main()
