// A seeded catalogue of one Shopify store: products, collections, vendors,
// metafields, metaobjects and translations, with edits and deletions.
import { rgbaToThumbHash } from 'thumbhash';

export function prng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['Linen', 'Oak', 'Copper', 'Wool', 'Harbor', 'Amber', 'Cedar', 'Slate', 'Willow', 'Indigo', 'Maple', 'Fern', 'Stone', 'Birch', 'Clay', 'Moss'];
const THINGS = ['Shirt', 'Lamp', 'Mug', 'Chair', 'Scarf', 'Bowl', 'Candle', 'Tote', 'Vase', 'Blanket', 'Notebook', 'Stool'];
const FR = { Shirt: 'Chemise', Lamp: 'Lampe', Mug: 'Tasse', Chair: 'Chaise', Scarf: 'Écharpe', Bowl: 'Bol', Candle: 'Bougie', Tote: 'Sac', Vase: 'Vase', Blanket: 'Couverture', Notebook: 'Carnet', Stool: 'Tabouret' };

const handleOf = (t) => t.toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '').replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

function thumbhash(rand) {
  const w = 8, h = 8, px = new Uint8Array(w * h * 4);
  const [r, g, b] = [rand() * 255, rand() * 255, rand() * 255];
  for (let i = 0; i < w * h; i++) px.set([r + (i % w) * 8, g, b - (i >> 3) * 8, 255].map((x) => Math.max(0, Math.min(255, x | 0))), i * 4);
  return Buffer.from(rgbaToThumbHash(w, h, px)).toString('base64');
}

// Translation of a text into a language the catalogue carries: a
// recognisable text, so tests can tell languages apart.
function translate(text, lang) {
  if (lang === 'FR') return text.replace(/\b[A-Z][a-z]+\b/g, (w) => FR[w] || w);
  return `${text} [${lang.toLowerCase()}]`;
}

export class Catalog {
  constructor({ handle = 'shop', token, name = 'Shop', moneyFormat = '${{amount}}', languages = ['EN'], currency = 'USD' } = {}) {
    Object.assign(this, { handle, token, name, moneyFormat, languages, currency });
    this.products = new Map();
    this.collections = new Map();
    this.metaobjects = new Map();
    this.metafields = new Map(); // owner gid -> metafield list (shop, customer)
    this.nextId = 1000;
    this.clock = Date.parse('2026-01-05T09:00:00Z');
  }

  tick() {
    this.clock += 60_000;
    return new Date(this.clock).toISOString().replace('.000Z', 'Z');
  }

  gid(kind) {
    return `gid://shopify/${kind}/${this.nextId++}`;
  }

  addMetaobject({ type = 'site', handle, fields }) {
    const id = this.gid('Metaobject');
    this.metaobjects.set(id, { id, handle: handle || id.split('/').pop(), type, updatedAt: this.tick(), fields });
    return id;
  }

  addCollection(c) {
    const id = c.id || this.gid('Collection');
    this.collections.set(id, { metafields: [], translations: {}, seo: { title: null, description: null }, image: null, descriptionHtml: '', ...c, id, updatedAt: c.updatedAt || this.tick() });
    return id;
  }

  addProduct(p) {
    const id = p.id || this.gid('Product');
    this.products.set(id, {
      productType: '', isGiftCard: false, descriptionHtml: '', metafields: [], translations: {}, collections: [], images: [], tags: [],
      seo: { title: null, description: null }, variants: [{ id: this.gid('ProductVariant'), price: '10.00', compareAtPrice: null }],
      createdAt: this.tick(), ...p, id, updatedAt: p.updatedAt || this.tick(),
    });
    return id;
  }

  // N products, C collections, V vendors, in the catalogue's languages.
  // handles: the first products' handles as a merchant may have typed them
  // (any script, accents kept); the others come from their titles.
  generate({ seed = 1, products = 20, collections = 4, vendors = 3, handles = [] } = {}) {
    const rand = prng(seed);
    const pick = (a) => a[Math.floor(rand() * a.length)];
    const vendorNames = Array.from({ length: vendors }, (_, i) => `${pick(WORDS)} ${['Studio', 'Works', 'Goods', 'Atelier'][i % 4]} ${i + 1}`);
    const cols = [];
    for (let i = 0; i < collections; i++) {
      const title = `${pick(WORDS)} Collection ${i + 1}`;
      const id = this.addCollection({
        title,
        handle: handleOf(title),
        descriptionHtml: `<p>The ${title.toLowerCase()}.</p>`,
        image: { id: this.gid('CollectionImage'), url: `https://cdn.shopify.com/s/files/1/0000/collections/${handleOf(title)}.jpg`, altText: title, width: 800, height: 600, thumbhash: thumbhash(rand) },
        translations: this.translations(title, `<p>The ${title.toLowerCase()}.</p>`),
      });
      cols.push(id);
    }
    for (let i = 0; i < products; i++) {
      const title = `${pick(WORDS)} ${pick(THINGS)} ${i + 1}`;
      const handle = handles[i] ?? handleOf(title);
      const price = (5 + Math.floor(rand() * 20000) / 100).toFixed(2);
      const onSale = rand() < 0.3;
      const images = Array.from({ length: 1 + Math.floor(rand() * 3) }, (_, k) => ({
        id: this.gid('ProductImage'),
        url: `https://cdn.shopify.com/s/files/1/0000/products/${handleOf(title)}-${k + 1}.jpg?v=1`,
        altText: k === 0 ? title : null,
        width: 1000,
        height: 1000,
        thumbhash: thumbhash(rand),
      }));
      const desc = `<p>A ${title.toLowerCase()}, made by hand.</p><ul><li>Care: <b>gentle</b></li></ul>`;
      this.addProduct({
        title,
        handle,
        vendor: pick(vendorNames),
        productType: pick(THINGS),
        descriptionHtml: desc,
        images,
        collections: cols.filter(() => rand() < 0.4),
        variants: [{ id: this.gid('ProductVariant'), price, compareAtPrice: onSale ? (Number(price) * 1.25).toFixed(2) : null }],
        metafields: [{ namespace: 'custom', key: 'material', type: 'single_line_text_field', value: pick(WORDS) }],
        translations: this.translations(title, desc),
      });
    }
    return this;
  }

  translations(title, html) {
    const t = {};
    for (const l of this.languages.slice(1)) t[l] = { title: translate(title, l), descriptionHtml: translate(html, l) };
    return t;
  }

  // Between runs: edits touch updatedAt, deletions remove products.
  mutate({ seed = 2, edits = 0, deletions = 0, additions = 0 } = {}) {
    // Edits happen now, as in a real store: an incremental run since the
    // last sync must see them, whatever date the seeded catalogue carries.
    this.clock = Math.max(this.clock, Date.now());
    const rand = prng(seed);
    const ids = () => [...this.products.keys()];
    const edited = [], deleted = [];
    for (let i = 0; i < edits && this.products.size; i++) {
      const list = ids();
      const p = this.products.get(list[Math.floor(rand() * list.length)]);
      p.title = `${p.title} (new)`;
      p.variants[0].price = (Number(p.variants[0].price) + 1).toFixed(2);
      p.updatedAt = this.tick();
      edited.push(p.id);
    }
    for (let i = 0; i < deletions && this.products.size; i++) {
      const list = ids();
      const id = list[Math.floor(rand() * list.length)];
      this.products.delete(id);
      deleted.push(id);
    }
    const before = this.products.size;
    if (additions) this.generate({ seed: seed + 1000, products: additions, collections: 0, vendors: 1 });
    return { edited, deleted, added: this.products.size - before };
  }
}
