// The maker's service as the desktop app meets it: per-site Webflow tokens
// for the signed-in customer, and the update manifest with its package.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import { FakeServer } from '../lib/fake-server.js';

export const WEBHOOK_CODE = /^[A-Za-z0-9._~-]{16,512}$/;
const newCode = () => crypto.randomBytes(32).toString('base64url');
const TOPIC_ACTIONS = ['create', 'update', 'delete'];

export class MakerFake extends FakeServer {
  // account: the AccountFake whose access tokens sign customers in here.
  // siteRecords(customer): the customer's site records as field objects
  // (project_id, platform, shopify_domain, shopify_token), as the account
  // shop holds them; they decide which sites a customer owns.
  constructor({ account, siteTokens = {}, siteRecords = () => [] } = {}) {
    super('maker', { errorBody: (s, m) => ({ error: m }) });
    this.account = account;
    this.siteTokens = { ...siteTokens };
    this.siteRecords = siteRecords;
    // Per store domain: metaobject type -> "public", "private" or "refused".
    this.definitions = {};
    // Store domains whose Quenfold app lost its authorization.
    this.unauthorized = new Set();
    // siteId -> {url, content, topics, skipped, token}
    this.webhooks = new Map();
    this.route('POST', '/desktop/webflow-tokens', (ctx) => this.tokens(ctx));
    this.route('POST', '/desktop/sites/webhooks/get', (ctx) => this.siteCall(ctx, (id) => this.getWebhooks(id)));
    this.route('POST', '/desktop/sites/webhooks', (ctx) => this.siteCall(ctx, (id, record, body) => this.register(id, record, body)));
    this.route('POST', '/desktop/sites/webhooks/rotate', (ctx) => this.siteCall(ctx, (id) => this.rotate(id)));
    this.route('POST', '/desktop/sites/webhooks/remove', (ctx) => this.siteCall(ctx, (id) => (this.webhooks.delete(id), { body: {} })));
    this.control('site-tokens', (b) => void Object.assign(this.siteTokens, b));
    this.control('metaobject-definitions', (b) => void (this.definitions[b.shop] = { ...b.types }));
    this.control('store-authorized', (b) => void (b.authorized ? this.unauthorized.delete(b.shop) : this.unauthorized.add(b.shop)));
    this.control('webhooks', () => Object.fromEntries(this.webhooks));
  }

  tokens(ctx) {
    const customer = this.account?.customerFor(String(ctx.headers.authorization || ''));
    if (!customer) return { status: 401, body: { error: 'Not signed in' } };
    let body;
    try {
      body = ctx.raw.length ? JSON.parse(ctx.raw.toString('utf8')) : {};
    } catch {
      return { status: 400, body: { error: 'Body is not JSON' } };
    }
    if (body.siteIds !== undefined && !Array.isArray(body.siteIds)) return { status: 400, body: { error: 'siteIds must be a list' } };
    const own = (customer.siteIds || Object.keys(this.siteTokens)).filter((id) => this.siteTokens[id]);
    const want = body.siteIds?.length ? body.siteIds.filter((id) => own.includes(id)) : own;
    return { body: { tokens: Object.fromEntries(want.map((id) => [id, this.siteTokens[id]])) } };
  }

  // The checks every webhook call shares, in the service's order: the
  // customer, the body, ownership, the platform, the store's connection.
  siteCall(ctx, handle) {
    const customer = this.account?.customerFor(String(ctx.headers.authorization || ''));
    if (!customer) return { status: 401, body: { error: 'UNAUTHENTICATED' } };
    let body;
    try {
      body = JSON.parse(ctx.raw.toString('utf8'));
    } catch {
      return { status: 400, body: { error: 'INVALID_BODY' } };
    }
    if (!body || typeof body.siteId !== 'string' || body.siteId === '') return { status: 400, body: { error: 'INVALID_SITE' } };
    const record = this.siteRecords(customer).find((r) => r.project_id === body.siteId);
    if (!record) return { status: 403, body: { error: 'NOT_OWNER' } };
    if (String(record.platform) !== '1') return { status: 409, body: { error: 'NOT_ASTRO' } };
    if (!record.shopify_domain || !record.shopify_token) return { status: 409, body: { error: 'NOT_CONNECTED' } };
    if (this.unauthorized.has(record.shopify_domain)) return { status: 403, body: { error: 'APP_NOT_AUTHORIZED' } };
    return handle(body.siteId, record, body);
  }

  getWebhooks(siteId) {
    const w = this.webhooks.get(siteId);
    return { body: w ? { url: w.url, content: w.content, topics: w.topics } : { url: null } };
  }

  register(siteId, record, body) {
    let url;
    try {
      url = new URL(body.url);
    } catch {
      return { status: 400, body: { error: 'INVALID_URL' } };
    }
    // Shopify calls only public https addresses.
    if (url.protocol !== 'https:' || url.username || url.password || !url.hostname.includes('.')) {
      return { status: 400, body: { error: 'INVALID_URL' } };
    }
    const c = body.content;
    const flags = ['articles', 'blogs', 'pages'];
    if (!c || typeof c !== 'object' || flags.some((k) => typeof c[k] !== 'boolean') || !Array.isArray(c.metaobjects) || !c.metaobjects.every((t) => typeof t === 'string' && t !== '')) {
      return { status: 400, body: { error: 'INVALID_CONTENT' } };
    }
    const types = this.definitions[record.shopify_domain] || {};
    const reasons = { private: 'NOT_PUBLIC', refused: 'REFUSED' };
    const skipped = [];
    const metaobjects = [];
    for (const type of new Set(c.metaobjects)) {
      if (types[type] === 'public') metaobjects.push(type);
      else skipped.push({ type, reason: types[type] === undefined ? 'NOT_FOUND' : reasons[types[type]] || 'REFUSED' });
    }
    const followed = ['products', 'collections', ...flags.filter((k) => c[k]), ...(metaobjects.length ? ['metaobjects'] : [])];
    const topics = followed.flatMap((kind) => TOPIC_ACTIONS.map((action) => `${kind}/${action}`));
    const content = { articles: c.articles, blogs: c.blogs, pages: c.pages, metaobjects };
    const old = this.webhooks.get(siteId);
    // A registration keeps its code; only a first one issues a new code.
    const token = old?.token ?? newCode();
    this.webhooks.set(siteId, { url: url.origin, content, topics, skipped, token });
    return { body: { url: url.origin, token: old ? null : token, topics, skipped } };
  }

  rotate(siteId) {
    const w = this.webhooks.get(siteId);
    if (!w) return { status: 409, body: { error: 'NOT_REGISTERED' } };
    w.token = newCode();
    return { body: { token: w.token } };
  }
}

// The site records of the account shop's customer, as field objects.
export function accountSiteRecords(storefront, handle) {
  return (customer) => {
    const shop = storefront.shop(handle);
    return (customer.sites || [])
      .map((id) => shop?.metaobjects.get(id))
      .filter(Boolean)
      .map((o) => Object.fromEntries(o.fields.map((f) => [f.key, f.value])));
  };
}

// Signs a file with minisign the way the updater expects: the trusted
// comment names the release ("version:<v> platform:<p> file:<name>"), and
// the signature field is the base64 text of the whole .minisig file.
// version null signs a comment that names no version.
export function signPackage(file, secretKey, { version, platform = 'linux-x86_64' }) {
  const sig = `${file}.minisig`;
  const comment = [version == null ? null : `version:${version}`, `platform:${platform}`, `file:${path.basename(file)}`].filter(Boolean).join(' ');
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', file, '-x', sig, '-t', comment], { stdio: ['ignore', 'ignore', 'pipe'] });
  return Buffer.from(fs.readFileSync(sig, 'utf8')).toString('base64');
}

export class UpdaterFake extends FakeServer {
  // version: what the manifest offers; packageBytes or packageFile: the
  // package's content (a real build of the app makes the offer installable).
  constructor({ keysDir, version = '2.1.6', notes = 'Fixes and improvements.', packageBytes, packageFile } = {}) {
    super('updater', { errorBody: (s, m) => ({ error: m }) });
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quenfold-updates-'));
    this.keysDir = keysDir;
    this.omitLength = false;
    const bytes = packageBytes ?? (packageFile ? fs.readFileSync(packageFile) : Buffer.from(`#!/bin/sh\necho "Quenfold Studio ${version}"\n`));
    this.publish({ version, notes, packageBytes: bytes });
    // Like the maker's server: once a package was fetched the installed app
    // is that version, so there is nothing more to offer (204 No Content).
    this.manifestText = null;
    this.route('GET', '/updater.json', () => this.serveManifest());
    this.route('GET', '/packages/:name', (ctx) => this.download(ctx));
    this.control('publish', (b) => this.publish({ ...b, packageBytes: b.packageBase64 ? Buffer.from(b.packageBase64, 'base64') : undefined }) && undefined);
    this.control('omit-length', (b) => void (this.omitLength = !!b.on));
    // A manifest text served as it is, as a hostile server would (null: the real one again).
    this.control('manifest-text', (b) => void (this.manifestText = b.text ?? null));
  }

  // signedAs: the version the package is signed as, when it is not the one
  // offered (null: a signature that names no version).
  publish({ version, notes = this.notes, packageBytes, signedAs = version }) {
    const file = path.join(this.dir, `quenfold-studio-${version}-linux-x86_64`);
    fs.writeFileSync(file, packageBytes ?? fs.readFileSync(this.file));
    const signature = signPackage(file, path.join(this.keysDir, 'updater.key'), { version: signedAs });
    Object.assign(this, { version, notes, file, fetched: false, signature, pubDate: new Date().toISOString() });
    return this;
  }

  serveManifest() {
    if (this.manifestText != null) return { body: this.manifestText, type: 'application/json' };
    return this.fetched ? { status: 204 } : { body: this.manifest() };
  }

  manifest() {
    return {
      version: this.version,
      notes: this.notes,
      pub_date: this.pubDate,
      platforms: { 'linux-x86_64': { url: `${this.base}/packages/${path.basename(this.file)}`, signature: this.signature } },
    };
  }

  download(ctx) {
    if (ctx.params.name !== path.basename(this.file)) return { status: 404, body: { error: 'No such package' } };
    const bytes = fs.readFileSync(this.file);
    const res = ctx.res;
    // Without Content-Length the body goes out chunked.
    res.writeHead(200, { 'content-type': 'application/octet-stream', ...(this.omitLength ? {} : { 'content-length': bytes.length }) });
    res.end(bytes);
    this.fetched = true;
    return { sent: true };
  }

  async close() {
    await super.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
