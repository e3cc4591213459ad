// Starts every fake on the test build's addresses (testing/settings.json)
// and, on request, seeds the demo account.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { readKeys } from './lib/fake-server.js';
import { WebflowFake } from './webflow/server.js';
import { WebflowPagesFake } from './webflow/pages.js';
import { StorefrontFake } from './shopify/storefront.js';
import { AccountFake } from './shopify/account.js';
import { MakerFake, UpdaterFake, accountSiteRecords } from './maker/service.js';
import { DashboardFake } from './maker/dashboard.js';
import { RawFilesFake } from './raw/server.js';

const here = path.dirname(fileURLToPath(import.meta.url));
export const settingsFile = path.join(here, '../settings.json');
const portOf = (address) => Number(new URL(address).port);

// demoSize: {products, languages} of the demo store and site in place of 24 and 2.
export async function startAll({ keysDir, settings = JSON.parse(fs.readFileSync(settingsFile, 'utf8')), demo = false, demoSize, anyPort = false, updatePackage } = {}) {
  const keys = readKeys(keysDir);
  const shop = settings.accountShop;
  const account = new AccountFake({
    shopId: shop.shopId,
    clients: [{ clientId: shop.clientId, redirectUris: settings.deepLink.schemes.map((s) => `${s}://auth/callback`) }],
  });
  const storefront = new StorefrontFake();
  const handle = shop.handle.split('.')[0];
  const webflow = new WebflowFake();
  const fakes = {
    webflow,
    pages: new WebflowPagesFake(webflow, { stagingSuffix: settings.webflow.stagingSuffix }),
    storefront,
    account,
    maker: new MakerFake({ account, siteRecords: accountSiteRecords(storefront, handle) }),
    dashboard: new DashboardFake(),
    updater: new UpdaterFake({ keysDir: keys.dir, packageFile: updatePackage }),
    raw: new RawFilesFake(),
  };
  const ports = {
    webflow: portOf(settings.webflow.api),
    pages: Number(settings.webflow.stagingSuffix.split(':').pop()),
    storefront: Number(settings.shopify.storeDomainSuffix.split(':').pop()),
    account: portOf(settings.shopify.accountOrigin),
    maker: portOf(settings.maker.service),
    dashboard: portOf(settings.maker.dashboard),
    updater: portOf(settings.updater.endpoints[0]),
    raw: portOf(settings.git.rawFiles),
  };
  const bases = {};
  try {
    for (const [name, fake] of Object.entries(fakes)) bases[name] = await fake.listen(anyPort ? 0 : ports[name], keys);
  } catch (e) {
    await Promise.all(Object.values(fakes).map((f) => f.close()));
    throw e;
  }
  fakes.storefront.addShop({ handle, token: shop.storefrontToken, name: 'Quenfold' });
  const result = { fakes, bases, close: () => Promise.all(Object.values(fakes).map((f) => f.close())) };
  if (demo) result.demo = seedDemo(fakes, handle, settings.webflow.stagingSuffix, demoSize);
  return result;
}

// The demo's languages in the order a larger demo takes them, primary first.
export const DEMO_LANGUAGES = ['EN', 'FR', 'DE', 'ES', 'IT', 'NL', 'SV', 'DA', 'FI', 'PL', 'JA', 'KO'];

// "10000x3" -> {products: 10000, languages: 3}
export function parseDemoSize(text) {
  const m = /^(\d+)x(\d+)$/.exec(String(text));
  const size = m && { products: Number(m[1]), languages: Number(m[2]) };
  if (!size || size.languages < 1 || size.languages > DEMO_LANGUAGES.length) {
    throw new Error(`demo size "${text}": give <products>x<languages>, 1 to ${DEMO_LANGUAGES.length} languages`);
  }
  return size;
}

// One Webflow site with a catalogue (24 products in two languages unless
// sized otherwise) and one Astro site.
// stagingSuffix: where the Webflow site's published pages are (testing/settings.json).
export function seedDemo(fakes, accountHandle, stagingSuffix, { products = 24, languages = 2 } = {}) {
  const { webflow, storefront, account, maker } = fakes;
  const langs = DEMO_LANGUAGES.slice(0, languages);
  const store = storefront.addShop({ handle: 'demo-store', token: 'demo0000000000000000000000000000', name: 'Demo Store', languages: langs, moneyFormat: '€{{amount_with_comma_separator}}', currency: 'EUR' });
  store.generate({ seed: 7, products, collections: 4, vendors: 3 });
  const wfToken = 'demo-webflow-token';
  webflow.addToken(wfToken);
  const site = webflow.addSite({ displayName: 'Demo Webflow site', shortName: 'demo-webflow-site', locales: langs.map((l) => ({ tag: l.toLowerCase() })), published: true });
  const cols = {};
  const make = (key, displayName, singularName, fields) => {
    cols[key] = webflow.addCollection(site.id, { displayName, singularName, fields, createdOn: '2025-12-01T00:00:00.000Z' });
    cols[key].unpublishedStructure = false;
  };
  make('vendor', 'Vendors', 'Vendor', []);
  const common = [
    { displayName: 'Image URL', type: 'PlainText' },
    { displayName: 'Image Alt', type: 'PlainText' },
    { displayName: 'Description', type: 'RichText' },
    { displayName: 'Shopify ID', type: 'PlainText' },
    { displayName: 'SEO Title', type: 'PlainText' },
    { displayName: 'SEO Description', type: 'PlainText' },
  ];
  make('collection', 'Collections', 'Collection', common);
  make('product', 'Products', 'Product', [
    ...common,
    { displayName: 'Is Gift Card', type: 'Switch' },
    { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: cols.vendor.id } },
    { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
    { displayName: 'Price Formatted', type: 'PlainText' },
    { displayName: 'Compare At Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
    { displayName: 'Compare At Price Formatted', type: 'PlainText' },
    { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: cols.collection.id } },
  ]);
  const accountShop = storefront.shop(accountHandle);
  const record = (fields) => accountShop.addMetaobject({ type: 'site', fields: Object.entries(fields).map(([key, value]) => ({ key, type: typeof value === 'number' ? 'number_integer' : 'single_line_text_field', value: String(value) })) });
  const sites = [
    record({ project_id: site.id, name: 'Demo Webflow site', shopify_domain: 'demo-store', shopify_token: store.token, platform: 0, webflow_domain: `${site.shortName}${stagingSuffix}` }),
    record({ project_id: 'astrodemo1', name: 'Demo Astro site', shopify_domain: 'demo-store', shopify_token: store.token, platform: 1, webflow_domain: 'http://localhost:4321' }),
  ];
  account.customer.sites = sites;
  maker.siteTokens[site.id] = wfToken;
  return { webflowSiteId: site.id, webflowToken: wfToken, collections: Object.fromEntries(Object.entries(cols).map(([k, c]) => [k, c.id])), store: store.handle, siteRecords: sites };
}
