"""What the sync's end-to-end test and benchmark share: the fakes' HTTPS
routes, the demo store seeded again to a shape of the test's choosing, the
demo site's collections chosen as Setup stores them, and a Sync now that
waits for the run's report."""
import glob
import http.client
import json
import os
import ssl

from app_driver import CHOOSE_SITE, CLICK, ROOT
from limits import limit, wait_until

SETTINGS = json.load(open(os.path.join(ROOT, 'testing/settings.json'), encoding='utf-8'))
SITE = 'Demo Webflow site'
# The demo store as the fakes seed it; a test changes only what it needs.
STORE = {'handle': 'demo-store', 'token': 'demo0000000000000000000000000000', 'name': 'Demo Store',
         'languages': ['EN', 'FR'], 'moneyFormat': '€{{amount_with_comma_separator}}', 'currency': 'EUR',
         'seed': 7, 'products': 24, 'collections': 4, 'vendors': 3}
STOREFRONT_PORT = SETTINGS['shopify']['storeDomainSuffix'].split(':')[-1]
STOREFRONT = f'https://127.0.0.1:{STOREFRONT_PORT}'
WEBFLOW = SETTINGS['webflow']['api']
SYNC_NOW = """
const button = document.querySelector('[data-site-header] button[title="Sync now"]');
const ready = !!button && !button.disabled;
if (ready) button.click();
return ready;
"""


def call(keys, base, method, path, body=None, headers=None):
    """One HTTPS request to a fake at `base`; answers its JSON."""
    host, port = base.split('://')[1].split(':')
    context = ssl.create_default_context(cafile=os.path.join(keys, 'test-ca.pem'))
    connection = http.client.HTTPSConnection(host, int(port), context=context, timeout=limit(10))
    try:
        data = json.dumps(body).encode() if body is not None else None
        connection.request(method, path, data, {'Content-Type': 'application/json', **(headers or {})})
        answer = connection.getresponse()
        text = answer.read()
        if answer.status >= 300:
            raise RuntimeError(f'{method} {path}: {answer.status} {text[:300]!r}')
        return json.loads(text) if text else None
    finally:
        connection.close()


def webflow(keys, method, path, body=None):
    """The Webflow fake with the demo site's token."""
    return call(keys, WEBFLOW, method, path, body, {'Authorization': 'Bearer demo-webflow-token'})


def seed_store(keys, **changes):
    """The demo store made again with `changes` (e.g. products, handles)."""
    return call(keys, STOREFRONT, 'POST', '/__control/seed', dict(STORE, **changes))


def store_products(keys):
    """handle -> Shopify id of every product of the demo store (at most 250)."""
    query = '{ products(first: 250, sortKey: ID) { nodes { id handle } } }'
    answer = call(keys, STOREFRONT, 'POST', '/api/2026-10/graphql.json', {'query': query},
                  {'Host': f"{STORE['handle']}.myshopify.localhost:{STOREFRONT_PORT}",
                   'X-Shopify-Storefront-Access-Token': STORE['token']})
    return {n['handle']: n['id'] for n in answer['data']['products']['nodes']}


def site_collections(keys, site_id):
    """Display name -> id of the site's collections."""
    return {c['displayName']: c['id'] for c in webflow(keys, 'GET', f'/v2/sites/{site_id}/collections')['collections']}


def choose_collections(home, site_id, collections):
    """The demo site's three collections, chosen as the Setup screen would store them."""
    kinds = {'Products': 'product', 'Collections': 'collection', 'Vendors': 'vendor'}
    chosen = {kinds[name]: {'id': id} for name, id in collections.items() if name in kinds}
    folder = os.path.join(home, 'data/desktop.quenfold/stores/webflow')
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, site_id + '.json'), 'w', encoding='utf-8') as f:
        json.dump({'collection_settings': chosen}, f)


def open_site(app):
    """Signed in, the demo Webflow site open; answers whether it got there."""
    return (app.wait_for(CLICK % 'Not now', 20) and app.wait_for(CLICK % 'Sign in with Shopify', 20)
            and app.wait_for("return location.pathname === '/app'", 30) and app.wait_for(CHOOSE_SITE % SITE, 20))


def reports(home, site_id):
    """The site's run reports, oldest first."""
    found = []
    for path in glob.glob(os.path.join(home, f'data/desktop.quenfold/reports/{site_id}/*.json')):
        if not path.endswith('index.json'):
            with open(path, encoding='utf-8') as f:
                found.append(json.load(f))
    return sorted(found, key=lambda r: r['startedAt'])


def start_sync(app):
    if not app.wait_for(SYNC_NOW, 30):
        raise RuntimeError('no Sync now to press:\n' + app.run('return document.body.innerText'))


def wait_for_report(home, site_id, runs_before, seconds=180):
    """The report of the run after `runs_before`, or None when none came."""
    wait_until(lambda: len(reports(home, site_id)) > runs_before, seconds)
    found = reports(home, site_id)
    return found[runs_before] if len(found) > runs_before else None
