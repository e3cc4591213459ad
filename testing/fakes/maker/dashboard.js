// The maker's web pages that Studio opens (settings `maker.dashboard` and
// `maker.docs`): the dashboard, its chat view (the chat window's
// "/?view=studio-chat") and the documentation, each a page of its own that
// says what it is.
import { FakeServer } from '../lib/fake-server.js';

const HTML = 'text/html; charset=utf-8';
const escape = (text) => String(text).replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const page = (title, body) => ({
  type: HTML,
  headers: { 'cache-control': 'no-store' },
  body:
    `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escape(title)}</title>` +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<style>body{margin:0;padding:32px;font:15px/1.5 sans-serif;color:#17130f;background:#faf8f5}main{max-width:640px}</style>' +
    `</head><body><main>${body}</main></body></html>`,
});

const DASHBOARD = page(
  'Quenfold dashboard',
  '<h1>Quenfold dashboard</h1><p>Your sites, their Shopify stores and their Webflow connections.</p>' +
    '<p>The local fake of the maker\'s dashboard: sites are added and reconnected here.</p>',
);

const CHAT = page(
  'Chat with Quenfold',
  '<h1>Chat with Quenfold</h1><p data-chat>Hi! Ask us anything about your sites: we usually answer within a day.</p>' +
    '<form onsubmit="event.preventDefault(); this.reset();"><label>Message <input name="message" autocomplete="off"></label> <button>Send</button></form>',
);

const docs = (path) =>
  page(
    'Quenfold docs',
    `<h1>Quenfold docs</h1><p data-docs-path>${escape(path)}</p><p>The local fake of the maker's documentation.</p>`,
  );

export class DashboardFake extends FakeServer {
  constructor() {
    super('maker-dashboard', { errorBody: () => page('Not found', '<h1>Not found</h1>').body });
    this.route('GET', '/', (ctx) => (ctx.query.get('view') === 'studio-chat' ? CHAT : DASHBOARD));
    this.route('GET', '/docs', () => docs('/'));
    this.route('GET', '/docs/*path', (ctx) => docs(`/${ctx.params.path}`));
  }
}
