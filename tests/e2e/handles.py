#!/usr/bin/env python3
"""A store whose handles are not all Latin, synced from the real app window
against the local fakes: the demo store seeded again with Japanese and
Arabic handles and "café-noir" beside "caf-noir", one of them already in the
CMS from before. Every product reaches the CMS with a slug Webflow takes,
the item from before keeps its slug, and a second run writes nothing."""
import hashlib
import json
import sys
import tempfile
import unittest

from app_driver import AppSession, start_demo_fakes, stop_fakes, test_keys
from sync_steps import (WEBFLOW, call, choose_collections, open_site, seed_store, site_collections, start_sync,
                        store_products, wait_for_report, webflow)

APP = sys.argv.pop(1)
KEYS = test_keys(APP)
JAPANESE, ARABIC = 'アロハシャツ', 'قميص-قطني'
HANDLES = [JAPANESE, ARABIC, 'café-noir', 'caf-noir']


def sha(text, digits):
    return hashlib.sha256(text.encode()).hexdigest()[:digits]


class Handles(unittest.TestCase):
    def setUp(self):
        self.fakes, self.site_id = start_demo_fakes(KEYS)
        self.addCleanup(stop_fakes, self.fakes)
        self.home = tempfile.TemporaryDirectory(ignore_cleanup_errors=True)
        self.addCleanup(self.home.cleanup)
        self.assertEqual(seed_store(KEYS, handles=HANDLES)['products'], 24)
        self.collections = site_collections(KEYS, self.site_id)

    def products_in_the_cms(self):
        """Shopify id -> slug of the staged products of the primary language."""
        items = webflow(KEYS, 'GET', f"/v2/collections/{self.collections['Products']}/items?limit=100")['items']
        return {i['fieldData'].get('shopify-id'): i['fieldData']['slug'] for i in items}

    def sync(self, app, runs_before):
        start_sync(app)
        report = wait_for_report(self.home.name, self.site_id, runs_before)
        self.assertIsNotNone(report, 'the run left no report')
        self.assertEqual(report['outcome'], 'success', json.dumps(report['errors'][:5], ensure_ascii=False))
        return report

    def test_every_product_reaches_the_cms_and_the_second_run_writes_nothing(self):
        ids = store_products(KEYS)
        self.assertEqual([h for h in HANDLES if h in ids], HANDLES)
        # From an earlier sync under the rule that dropped accented letters.
        webflow(KEYS, 'POST', f"/v2/collections/{self.collections['Products']}/items",
                {'isDraft': False, 'isArchived': False,
                 'fieldData': {'name': 'Café noir', 'slug': 'caf-noir', 'shopify-id': ids['café-noir']}})
        choose_collections(self.home.name, self.site_id, self.collections)

        app = AppSession(APP, home=self.home)
        self.addCleanup(app.close)
        self.assertTrue(open_site(app), app.run('return document.body.innerText'))

        # Made in the primary language (the item from before updated there),
        # then each written in French.
        first = {result['locale']: result['product'] for result in self.sync(app, 0)['locales']}
        self.assertEqual({tag: (p['created'], p['updated'], p['failed']) for tag, p in first.items()},
                         {'en': (23, 1, 0), 'fr': (0, 24, 0)})
        held = self.products_in_the_cms()
        self.assertEqual(set(held), set(ids.values()))
        self.assertEqual(held[ids[JAPANESE]], 'product-' + sha(JAPANESE, 8))
        self.assertEqual(held[ids[ARABIC]], 'product-' + sha(ARABIC, 8))
        self.assertEqual(held[ids['café-noir']], 'caf-noir', 'the item from before keeps its slug')
        self.assertEqual(held[ids['caf-noir']], 'caf-noir-' + sha('caf-noir', 6))

        call(KEYS, WEBFLOW, 'POST', '/__control/reset-counters', {})
        second = self.sync(app, 1)
        counters = call(KEYS, WEBFLOW, 'POST', '/__control/counters', {})
        writes = {route: n for route, n in counters.items() if '/items' in route and not route.startswith('GET ')}
        self.assertEqual(writes, {})
        for kind in ('product', 'collection', 'vendor'):
            counts = second['totals'][kind]
            self.assertEqual((counts['created'], counts['updated'], counts['deleted']), (0, 0, 0), kind)
        self.assertEqual(self.products_in_the_cms(), held)


if __name__ == '__main__':
    unittest.main()
