#!/usr/bin/env python3
"""An Astro site goes online through GitHub in the real app window: the
project is scaffolded and saved to GitHub by the fake GitHub CLI, the fake
wrangler (installed offline into the project, as a file: package) keeps a
Cloudflare account of its own, and a push to the connected repository is
built by the fake Workers Builds. Then automatic updates are turned on for
the on-demand project: the maker's fake holds the registration and the
Worker the secret code's name; turned off, the registration is gone."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from app_driver import CHOOSE_SITE, CLICK, ROOT, ToolsSession, git, test_keys
from limits import deadline_after, limit

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
SITE = 'Demo Astro site'
SITE_ID = 'astrodemo1'
WORKER = 'demo-astro-site'
WORKERS_ADDRESS = f'https://{WORKER}.quenfold-test.workers.dev'
with open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8') as f:
    SETTINGS = json.load(f)

# What Claude writes for automatic updates: the webhook route, the receiver and the Worker's config.
WRANGLER_CONFIG = {
    'name': WORKER,
    'main': './src/worker.ts',
    'compatibility_date': '2026-12-01',
    'workers_dev': True,
    'durable_objects': {'bindings': [{'name': 'QUENFOLD_WEBHOOK_DEBOUNCER', 'class_name': 'QuenfoldWebhookDebouncer'}]},
    'migrations': [{'tag': 'quenfold-v1', 'new_sqlite_classes': ['QuenfoldWebhookDebouncer']}],
}
WORKER_TS = ('import { handle } from "@astrojs/cloudflare/handler";\n'
             'import { withQuenfoldWebhook } from "@quenfold/astro/cloudflare";\n'
             'export { QuenfoldWebhookDebouncer } from "@quenfold/astro/cloudflare";\n'
             'export default { fetch: withQuenfoldWebhook(handle) };\n')

TAB = """
const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent.trim() === %r);
if (tab) tab.click();
return !!tab;
"""
RADIO = """
const radio = document.querySelector(%r);
if (radio && !radio.disabled) radio.click();
return !!radio && radio.checked;
"""
CARD_TEXT = "return document.querySelector(%r)?.innerText.includes(%r) ?? false;"
# Types into the site's address field as a person would, then saves it.
SAVE_ADDRESS = """
const field = document.querySelector('[data-form="address"] input');
if (!field) return false;
field.value = %r;
field.dispatchEvent(new Event('input', { bubbles: true }));
field.form.requestSubmit();
return true;
"""


def maker_control(name):
    context = ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))
    req = urllib.request.Request(f"{SETTINGS['maker']['service']}/__control/{name}", data=b'{}', method='POST',
                                 headers={'Content-Type': 'application/json'})
    with urllib.request.urlopen(req, context=context, timeout=limit(10)) as res:
        return json.load(res)


class Deploy(unittest.TestCase):
    def setUp(self):
        self.state_folder = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.state_folder.name, 'cloudflare.json')
        # wrangler runs through the real npm.
        self.session = ToolsSession(APP, KEYS, tools=['claude'], real_npm=True,
                                    env={'FAKE_CLOUDFLARE_STATE': self.state, 'FAKE_BUILD_DELAY_MS': '5000',
                                         'FAKE_CLAUDE_SCENARIO': 'chrome-ready'})
        self.app = self.session.app
        self.project = self.session.project(SITE)

    def tearDown(self):
        self.session.close()
        self.state_folder.cleanup()

    def click(self, text):
        self.assertTrue(self.app.wait_for(CLICK % text, 20), f'no button "{text}"')

    def see(self, card, text, limit=20):
        self.assertTrue(self.app.wait_for(CARD_TEXT % (f'[data-card="{card}"]', text), limit),
                        f'the {card} card never showed "{text}"')

    def account(self):
        with open(self.state, encoding='utf-8') as f:
            return json.load(f)

    def set_account(self, **fields):
        account = self.account() if os.path.exists(self.state) else {}
        with open(self.state, 'w', encoding='utf-8') as f:
            json.dump({**account, **fields}, f)

    def lay_wrangler(self):
        """The fake wrangler installed offline into the project, beside its own package.json."""
        manifest = os.path.join(self.project, 'package.json')
        os.rename(manifest, manifest + '.studio')
        try:
            with open(manifest, 'w', encoding='utf-8') as f:
                json.dump({'name': 'quenfold-astro-site', 'private': True,
                           'devDependencies': {'wrangler': 'file:' + os.path.join(ROOT, 'testing/fake-tools/wrangler')}}, f)
            subprocess.run(['/usr/bin/npm', 'install', '--offline', '--no-audit', '--no-fund', '--no-package-lock',
                            '--loglevel=error'], cwd=self.project, env=self.app.env, check=True,
                           stdout=subprocess.DEVNULL)
        finally:
            os.replace(manifest + '.studio', manifest)

    def prepare_updates(self):
        """The project as Claude leaves it once it has prepared automatic updates."""
        with open(os.path.join(self.project, 'wrangler.jsonc'), 'w', encoding='utf-8') as f:
            json.dump(WRANGLER_CONFIG, f, indent=2)
        with open(os.path.join(self.project, 'src/worker.ts'), 'w', encoding='utf-8') as f:
            f.write(WORKER_TS)
        config = os.path.join(self.project, 'astro.config.mjs')
        with open(config, encoding='utf-8') as f:
            text = f.read()
        self.assertIn('    quenfold({\n', text)
        with open(config, 'w', encoding='utf-8') as f:
            f.write(text.replace('    quenfold({\n', '    quenfold({\n      webhook: true,\n', 1))

    def test_online_through_github_then_automatic_updates(self):
        self.click('Not now')
        self.click('Sign in with Shopify')
        self.assertTrue(self.app.wait_for("return location.pathname === '/app'", 30))
        self.assertTrue(self.app.wait_for(CHOOSE_SITE % SITE, 20))
        self.assertTrue(self.app.wait_for(RADIO % 'input[name="hosting"][value="cloudflare-isr"]', 20))
        self.click('Create Astro project')
        self.assertTrue(self.app.wait_for(CARD_TEXT % ('[data-card="history"]', '1 version saved'), 30))
        self.click('Save to GitHub')
        self.assertTrue(self.app.wait_for(
            "const f = document.getElementById('repository-name'); return f && f.value === 'demo-astro-site';", 20))
        self.click('Create and save')
        self.see('github', 'Saved to quenfold-test/demo-astro-site on GitHub.', 30)

        # Cloudflare: signed in, the Worker connected to the repository in Workers Builds.
        self.lay_wrangler()
        self.prepare_updates()
        self.set_account(signedIn=True, builds={f'quenfold-test/{WORKER}': WORKER})

        self.assertTrue(self.app.wait_for(TAB % 'Deploy', 20))
        self.see('cloudflare', 'Connected to Cloudflare as merchant@example.com.', 30)
        self.assertTrue(self.app.wait_for(RADIO % 'input[name="deploy-mode"][value="github"]', 20))
        self.click('Put it online')
        self.see('online', 'Sent to GitHub, Cloudflare is building it…', 60)
        bare = os.path.join(self.session.remotes, 'demo-astro-site.git')
        self.assertEqual(git(bare, 'rev-parse', 'HEAD'), git(self.project, 'rev-parse', 'HEAD'))
        self.assertEqual(git(self.project, 'log', '-1', '--format=%s'), 'Put the site online')

        deadline = deadline_after(30)
        while time.time() < deadline and not self.account().get('workers', {}).get(WORKER, {}).get('deployments'):
            time.sleep(0.2)
        self.assertEqual(len(self.account()['workers'][WORKER]['deployments']), 1)
        self.assertTrue(self.app.wait_for(TAB % 'Build', 20))
        self.assertTrue(self.app.wait_for(TAB % 'Deploy', 20))
        online = "return document.querySelector('[data-card=\"online\"] [data-build]')?.dataset.build === 'online'"
        self.assertTrue(self.app.wait_for(online, 30),
                        self.app.run("return document.querySelector('[data-card=\"online\"]')?.innerText") +
                        json.dumps(self.account()))
        self.see('online', 'Online')

        # The address Cloudflare gave the Worker, then automatic updates.
        self.assertTrue(self.app.wait_for(SAVE_ADDRESS % f'{WORKER}.quenfold-test.workers.dev', 20))
        self.see('online', 'The site is online.')
        self.click('Turn on automatic updates')
        self.see('updates', 'On · ', 60)
        self.see('updates', f'Updates go to {WORKERS_ADDRESS}')
        registration = maker_control('webhooks')[SITE_ID]
        self.assertEqual(registration['url'], WORKERS_ADDRESS)
        self.assertIn('products/update', registration['topics'])
        self.assertEqual(self.account()['workers'][WORKER]['secrets'], ['QUENFOLD_WEBHOOK_TOKEN'])
        # The code itself stays out of Studio's files.
        data = os.path.join(self.app.home.name, 'data')
        for folder, _, files in os.walk(data):
            for name in files:
                with open(os.path.join(folder, name), 'rb') as f:
                    self.assertNotIn(registration['token'].encode(), f.read(), name)

        # And off again: the registration is gone from the maker's fake.
        opened = "const b = document.querySelector('[aria-label=\"Details about automatic updates\"]'); if (b) b.click(); return !!b;"
        self.assertTrue(self.app.wait_for(opened, 20))
        self.click('Turn off automatic updates')
        self.see('updates', 'Off', 60)
        self.assertNotIn(SITE_ID, maker_control('webhooks'))


if __name__ == '__main__':
    unittest.main()
