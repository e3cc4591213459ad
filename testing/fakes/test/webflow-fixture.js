// A site as the sync engine meets it: two enabled locales and a disabled
// one, and the three collections with their typed fields.
import { WebflowFake } from '../webflow/server.js';
import { keys } from './helpers.js';

export const TOKEN = 'wf-test-token';

export async function startWebflow({ published = true } = {}) {
  const fake = new WebflowFake();
  const base = await fake.listen(0, keys());
  fake.addToken(TOKEN);
  const site = fake.addSite({
    displayName: 'Demo Site',
    shortName: 'demo-site',
    locales: [{ tag: 'en' }, { tag: 'fr' }, { tag: 'de', enabled: false }],
    customDomains: ['www.demo.test'],
    published,
  });
  const vendors = fake.addCollection(site.id, { displayName: 'Vendors', singularName: 'Vendor' });
  const collections = fake.addCollection(site.id, {
    displayName: 'Collections',
    singularName: 'Collection',
    fields: [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Description', type: 'RichText' },
    ],
  });
  const products = fake.addCollection(site.id, {
    displayName: 'Products',
    singularName: 'Product',
    fields: [
      { displayName: 'Shopify ID', type: 'PlainText' },
      { displayName: 'Price', type: 'Number', validations: { format: 'decimal', precision: 2 } },
      { displayName: 'Is Gift Card', type: 'Switch' },
      { displayName: 'Image', type: 'Image' },
      { displayName: 'Vendor', type: 'Reference', metadata: { collectionId: vendors.id } },
      { displayName: 'Collections', type: 'MultiReference', metadata: { collectionId: collections.id } },
      { displayName: 'Size', type: 'Option', validations: { options: [{ name: 'Small' }, { name: 'Large' }] } },
    ],
  });
  if (published) for (const c of [vendors, collections, products]) c.unpublishedStructure = false;
  const [en, fr, de] = [site.locales.primary, ...site.locales.secondary].map((l) => l.cmsLocaleId);
  return { fake, base, site, vendors, collections, products, en, fr, de, close: () => fake.close() };
}
