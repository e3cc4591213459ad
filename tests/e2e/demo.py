#!/usr/bin/env python3
"""The demo as a new merchant meets it, in the real app window, with only the
demo's fake tools (no real agent, GitHub CLI or wrangler reachable): the
Claude Code page is Ready, the toolkit turns on and the products plan gets
its first proposals, the project is saved to GitHub after signing in there,
and Deploy signs in to the fake Cloudflare, puts the site online with Claude,
then through GitHub, until it reads Online. Nothing is laid by hand: the
demo's own environment does it all."""
import json
import os
import shutil
import sys
import tempfile
import unittest

from limits import wait_until
from app_driver import CHOOSE_SITE, CLICK, ROOT, AppSession, start_demo_fakes, stop_fakes, test_keys

sys.path.insert(0, os.path.join(ROOT, 'testing', 'demo'))
import demo_env  # noqa: E402

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Astro site'
WORKER = 'demo-astro-site'

TAB = """
const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === %r);
if (tab) tab.click();
return !!tab;
"""
CARD_TEXT = "return document.querySelector(%r)?.innerText.includes(%r) ?? false;"
RADIO = """
const radio = document.querySelector(%r);
if (radio && !radio.disabled) radio.click();
return !!radio && radio.checked;
"""
# The terminal of that kind, once its screen shows the text: types the keys into it.
TYPE_WHEN_SHOWN = """
const [kind, shown, keys] = %s;
const hook = window.__quenfoldTest;
const session = hook.terminals.sessions.find((s) => s.kind === kind);
const view = session && hook.views && hook.views[session.id];
if (!view || !view.screen().includes(shown)) return false;
view.input(keys);
return true;
"""


# The drawer's close on the terminal of that kind.
CLOSE = """
const t = window.__quenfoldTest.terminals;
const session = t.sessions.find((s) => s.kind === %r);
if (session) t.close(session.id);
return !!session;
"""
NO_TERMINAL = "return !window.__quenfoldTest.terminals.sessions.some((s) => s.kind === %r)"


def on_path(name, path):
    found = shutil.which(name, path=path)
    return os.path.realpath(found) if found else None


class Demo(unittest.TestCase):
    def setUp(self):
        # Cleanups run in reverse, also when a later step of setUp fails.
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(self.home.cleanup)
        self.changes = demo_env.prepare(self.home.name, KEYS)
        self.fakes, _ = start_demo_fakes(KEYS)
        self.addCleanup(stop_fakes, self.fakes)
        self.app = AppSession(APP, extra_env={k: v for k, v in self.changes.items() if v is not None}, home=self.home)
        self.addCleanup(self.app.close)
        self.project = os.path.join(self.home.name, 'Quenfold Studio', SITE, 'astro')

    def click(self, text, limit=20):
        self.assertTrue(self.app.wait_for(CLICK % text, limit), f'no button "{text}"')

    def see(self, card, text, limit=30):
        self.assertTrue(self.app.wait_for(CARD_TEXT % (f'[data-card="{card}"]', text), limit),
                        f'the {card} card never showed "{text}": ' +
                        str(self.app.run(f"return document.querySelector('[data-card=\"{card}\"]')?.innerText")))

    def type_in(self, kind, shown, keys, limit=30):
        self.assertTrue(self.app.wait_for(TYPE_WHEN_SHOWN % json.dumps([kind, shown, keys]), limit),
                        f'no {kind} terminal showing "{shown}"')

    def close_terminal(self, kind):
        self.assertTrue(self.app.run(CLOSE % kind), f'no {kind} terminal')
        self.assertTrue(self.app.wait_for(NO_TERMINAL % kind, 20))

    def cloudflare(self):
        with open(self.changes['FAKE_CLOUDFLARE_STATE'], encoding='utf-8') as f:
            return json.load(f)

    def test_a_new_merchant_goes_through_every_part(self):
        # Only the demo's stand-ins answer to the tools' names.
        path = self.changes['PATH']
        self.assertEqual(on_path('claude', path), os.path.join(demo_env.FAKE_TOOLS, 'claude'))
        self.assertEqual(on_path('gh', path), os.path.join(demo_env.FAKE_TOOLS, 'gh'))
        self.assertEqual(on_path('npm', path), os.path.join(demo_env.DEMO, 'npm'))
        self.assertIsNone(on_path('wrangler', path))

        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        ready = "const e = document.querySelector('[data-claude-entry]'); return !!e && e.dataset.claudeEntry === 'ok' && e.innerText.includes('Ready')"
        self.assertTrue(self.app.wait_for(ready, 30), self.app.run('return document.body.innerText'))

        # The Astro project: created, its first version, its dev server
        # installing the packages (the fake wrangler among them).
        self.assertTrue(self.app.wait_for(CHOOSE_SITE % SITE, 20))
        self.click('Create Astro project', 30)
        self.see('history', '1 version saved')
        wrangler = os.path.join(self.project, 'node_modules', '.bin', 'wrangler')
        self.assertTrue(wait_until(lambda: os.path.exists(wrangler), 60), 'the dev terminal never installed the packages')

        # The toolkit on, through the Claude Code page's terminal; then the plan.
        self.click('Turn the toolkit on')
        settings = os.path.join(self.home.name, '.claude', 'settings.json')
        self.assertTrue(wait_until(lambda: os.path.exists(settings), 30), 'the toolkit was never turned on')
        with open(settings, encoding='utf-8') as f:
            self.assertEqual(json.load(f)['enabledPlugins'], {'shopify-ai-toolkit@claude-plugins-official': True})
        self.click('Check again')
        self.click('Close')
        self.assertTrue(self.app.run("document.querySelector('[data-claude-entry]').click(); return true"))
        self.click('Plan products with Claude', 30)
        self.assertTrue(self.app.wait_for("return document.body.innerText.includes('No plan yet')", 20))
        self.click('Plan products with Claude')
        # The agent asks about the file it writes, as Claude Code does.
        self.type_in('seed', 'Do you want to create seed/plan.json?', '1')
        plan = os.path.join(self.home.name, 'Quenfold Studio', SITE, 'seed', 'plan.json')
        self.assertTrue(wait_until(lambda: os.path.exists(plan), 30), 'the plan was never written')
        with open(plan, encoding='utf-8') as f:
            self.assertEqual([p['title'] for p in json.load(f)['products']], ['Classic tee', 'Stoneware mug'])
        self.assertTrue(self.app.wait_for("return document.body.innerText.includes('Classic tee')", 30),
                        self.app.run('return document.body.innerText'))
        # While it runs the other sections wait for it.
        self.close_terminal('seed')

        # GitHub: signed in through the terminal it opens, then saved.
        self.assertTrue(self.app.run("document.querySelector('[data-back]').click(); return true"))
        self.click('Save to GitHub')
        self.click('Sign in to GitHub')
        self.type_in('shell', 'gh auth login', '\r')
        self.type_in('shell', 'Logged in as quenfold-test', 'exit\r')
        self.assertTrue(self.app.wait_for(NO_TERMINAL % 'shell', 20))
        self.click('Save to GitHub', 30)
        self.assertTrue(self.app.wait_for(
            "const f = document.getElementById('repository-name'); return f && f.value === 'demo-astro-site';", 30))
        self.click('Create and save')
        self.see('github', 'Saved to quenfold-test/demo-astro-site on GitHub.')

        # Cloudflare: signed in through its terminal; back in the window, Studio checks.
        self.assertTrue(self.app.wait_for(TAB % 'Deploy', 20))
        self.see('cloudflare', 'Sign in to Cloudflare to put the site online.')
        self.click('Sign in to Cloudflare')
        self.type_in('shell', 'wrangler login', '\r')
        self.assertTrue(wait_until(lambda: self.cloudflare().get('signedIn'), 60), 'never signed in to Cloudflare')
        self.app.run("window.dispatchEvent(new Event('focus')); return true")
        self.see('cloudflare', 'Connected to Cloudflare as merchant@example.com.', 60)

        # Online with Claude on this computer: it asks, deploys, writes the address.
        self.click('Put it online with Claude', 30)
        self.type_in('deploy', 'Esc to cancel', '1')
        self.see('online', f'https://{WORKER}.quenfold-test.workers.dev', 60)
        self.close_terminal('deploy')
        self.see('online', 'The site is online.')

        # Then through GitHub: pushed, built by Workers Builds, Online.
        self.assertTrue(self.app.wait_for(RADIO % 'input[name="deploy-mode"][value="github"]', 20))
        self.click('Put it online', 30)
        self.see('online', 'Sent to GitHub, Cloudflare is building it…', 60)
        # Claude's upload, then a build for each push (the first save to GitHub's too).
        wait_until(lambda: len(self.cloudflare()['workers'][WORKER]['deployments']) >= 3, 60)
        self.assertTrue(self.app.wait_for(TAB % 'Build', 20))
        self.assertTrue(self.app.wait_for(TAB % 'Deploy', 20))
        online = "return document.querySelector('[data-card=\"online\"] [data-build]')?.dataset.build === 'online'"
        self.assertTrue(self.app.wait_for(online, 90),
                        str(self.app.run("return document.querySelector('[data-card=\"online\"]')?.innerText")) +
                        json.dumps(self.cloudflare()))
        self.see('online', 'Online')

        # Again, with nothing new: GitHub has it all, so no build is waited for.
        self.click('Put it online', 30)
        self.see('online', 'Already online: nothing new to send.', 60)
        self.assertEqual(self.app.run("return document.querySelector('[data-card=\"online\"] [data-build]')?.dataset.build"),
                         'online')


if __name__ == '__main__':
    unittest.main()
