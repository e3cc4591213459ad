// Webflow's hosting of the sites of a WebflowFake: the staging address
// <shortName><stagingSuffix> and each custom domain, chosen by the Host.
// A site answers only once it was published there; before, and for names
// Webflow doesn't host, its "page not found" (404).
import { FakeServer } from '../lib/fake-server.js';

const HTML = 'text/html; charset=utf-8';
const escape = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
const bareHost = (address) => String(address).replace(/^https?:\/\//i, '').replace(/\/+$/, '').toLowerCase();

const NOT_FOUND = {
  status: 404,
  type: HTML,
  body: '<!doctype html><html><head><title>Page not found</title></head><body><h1>Page not found</h1><p>The page you are looking for doesn\'t exist or has been moved.</p></body></html>',
};

export class WebflowPagesFake extends FakeServer {
  // webflow: the WebflowFake whose sites these are.
  constructor(webflow, { stagingSuffix = '.webflow.localhost' } = {}) {
    super('webflow-pages', { errorBody: () => NOT_FOUND.body });
    this.webflow = webflow;
    // Only the name: the port the pages listen on is not part of it.
    this.stagingSuffix = stagingSuffix.replace(/:\d+$/, '').toLowerCase();
    this.scripts = new Map();
    this.route('GET', '/', (ctx) => this.page(ctx, '/'));
    this.route('GET', '/*path', (ctx) => this.page(ctx, `/${ctx.params.path}`));
    this.control('scripts', (b) => void this.setScripts(b.shortName, b.scripts));
  }

  // The script addresses of a site's home page, as its custom code puts them there.
  setScripts(shortName, scripts = []) {
    this.scripts.set(String(shortName), [].concat(scripts).map(String));
  }

  // The site and when it was last published at that host, or null.
  published(host) {
    const name = bareHost(host).replace(/:\d+$/, '');
    const withPort = bareHost(host);
    for (const site of this.webflow.sites.values()) {
      if (name === `${site.shortName}${this.stagingSuffix}`.toLowerCase()) return site.lastPublished ? { site, at: site.lastPublished } : null;
      const domain = site.customDomains.find((d) => [name, withPort].includes(bareHost(d.url)));
      if (domain) return domain.lastPublished ? { site, at: domain.lastPublished } : null;
    }
    return null;
  }

  page(ctx, path) {
    const found = this.published(ctx.headers.host || '');
    const body = found && PAGES[path]?.(found.site);
    if (!body) return NOT_FOUND;
    const scripts = path === '/' ? (this.scripts.get(found.site.shortName) ?? []) : [];
    const name = escape(found.site.displayName);
    const tags = scripts.map((src) => `<script src="${escape(src)}" defer></script>`).join('');
    return {
      type: HTML,
      headers: { 'cache-control': 'no-store' },
      body:
        `<!DOCTYPE html><!-- Last Published: ${new Date(found.at).toUTCString()} -->` +
        `<html data-wf-site="${escape(found.site.id)}" lang="en"><head><meta charset="utf-8">` +
        `<title>${name}</title><meta name="viewport" content="width=device-width, initial-scale=1">${STYLE}${tags}</head>` +
        `<body><nav class="navbar"><a href="/" class="brand">${name}</a><a href="/about" class="nav-link">About</a></nav>${body}</body></html>`,
    };
  }
}

const STYLE =
  '<style>body{margin:0;font:16px/1.5 sans-serif;color:#222}.navbar{display:flex;gap:24px;padding:16px 32px;background:#f4f1ec}' +
  '.brand{font-weight:700}.hero{padding:64px 32px}.heading{font-size:40px;margin:0 0 16px}.grid{display:grid;grid-template-columns:repeat(3,1fr);gap:24px;padding:0 32px 64px}' +
  '.product-card{border:1px solid #ddd;padding:16px}.button{display:inline-block;padding:8px 16px;background:#222;color:#fff}</style>';

const PAGES = {
  '/': (site) =>
    `<section class="hero"><h1 class="heading">${escape(site.displayName)}</h1><p class="paragraph">Things made by hand, sent from the workshop.</p>` +
    '<a href="#products" class="button">Shop now</a></section><div id="products" class="grid">' +
    ['Linen apron', 'Oak board', 'Clay mug']
      .map((title, i) => `<div class="product-card"><h3 class="product-title">${title}</h3><div class="price">€${(i + 2) * 12},00</div><button class="button add-to-cart">Add to cart</button></div>`)
      .join('') +
    '</div>',
  '/about': () => '<section class="hero"><h1 class="heading">About us</h1><p class="paragraph">A small workshop by the sea.</p></section>',
};
