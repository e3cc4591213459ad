#!/usr/bin/env python3
"""Auto-sync from the real app window against the local fakes, with a system
tray host of our own on a private session bus: "Start in the tray" hides the
window and shows the tray item; a click on the item brings the window back."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.request

from app_driver import AppSession

APP = sys.argv.pop(1)
TRAY_HOST = sys.argv.pop(1)
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '../..'))
KEYS = os.environ.get('QUENFOLD_TEST_KEYS') or os.path.join(os.path.dirname(APP), 'test-keys')
SETTINGS = json.load(open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8'))

CLICK = """
const wanted = %r;
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted && !b.disabled);
if (button) button.click();
return !!button;
"""
VISIBILITY = "return document.visibilityState"


def webflow(path):
    """A read of the Webflow fake with the demo site's token."""
    context = ssl.create_default_context(cafile=os.path.join(KEYS, 'test-ca.pem'))
    request = urllib.request.Request(SETTINGS['webflow']['api'] + path,
                                     headers={'Authorization': 'Bearer demo-webflow-token'})
    with urllib.request.urlopen(request, context=context, timeout=10) as answer:
        return json.load(answer)


class AutoSync(unittest.TestCase):
    def setUp(self):
        self.bus = subprocess.Popen(['dbus-daemon', '--session', '--nofork', '--print-address=1'],
                                    stdout=subprocess.PIPE, text=True)
        self.address = self.bus.stdout.readline().strip()
        self.assertTrue(self.address)
        self.host = subprocess.Popen([TRAY_HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address))
        self.assertEqual(self.host.stdout.readline().strip(), 'ready')
        self.fakes = subprocess.Popen([os.path.join(ROOT, 'testing/fakes/start'), '--keys', KEYS, '--demo'],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # One line per server, then the demo's.
        lines = [self.fakes.stdout.readline() for _ in range(6)]
        self.assertTrue(all(lines), ''.join(lines))
        self.site_id = lines[5].split()[3].rstrip(',')
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)

    def tearDown(self):
        for child in (self.fakes, self.host, self.bus):
            child.terminate()
            child.wait(10)
        self.home.cleanup()

    def choose_the_demo_collections(self):
        """The demo site's three collections, chosen as the Setup screen would store them."""
        kinds = {'Products': 'product', 'Collections': 'collection', 'Vendors': 'vendor'}
        chosen = {kinds[c['displayName']]: {'id': c['id']}
                  for c in webflow(f"/v2/sites/{self.site_id}/collections")['collections'] if c['displayName'] in kinds}
        folder = os.path.join(self.home.name, 'data/desktop.quenfold/stores/webflow')
        os.makedirs(folder)
        with open(os.path.join(folder, self.site_id + '.json'), 'w', encoding='utf-8') as f:
            json.dump({'collection_settings': chosen}, f)

    def host_says(self):
        return self.host.stdout.readline().strip()

    def test_the_tray_hides_and_brings_back_the_window(self):
        self.choose_the_demo_collections()
        app = AppSession(APP, home=self.home, extra_env={'DBUS_SESSION_BUS_ADDRESS': self.address})
        try:
            self.assertTrue(app.wait_for(CLICK % 'Not now', 20))
            self.assertTrue(app.wait_for(CLICK % 'Sign in with Shopify', 20))
            self.assertTrue(app.wait_for("return location.pathname === '/app'", 30),
                            app.run('return document.body.innerText'))
            self.assertEqual(app.run(VISIBILITY), 'visible')
            self.assertTrue(app.wait_for(CLICK % 'Start in the tray', 30), app.run('return document.body.innerText'))
            self.assertTrue(self.host_says().startswith('registered org.kde.StatusNotifierItem-'))
            self.assertEqual(app.wait_for(f"{VISIBILITY} === 'hidden' && 'hidden'", 20), 'hidden')

            self.host.stdin.write('activate\n')
            self.host.stdin.flush()
            self.assertEqual(self.host_says(), 'activated')
            self.assertEqual(app.wait_for(f"{VISIBILITY} === 'visible' && 'visible'", 20), 'visible')
            # Stopped: the start button is offered again.
            self.assertTrue(app.wait_for(CLICK.replace('button.click();', '') % 'Start in the tray', 20))
        finally:
            app.close()


if __name__ == '__main__':
    unittest.main()
