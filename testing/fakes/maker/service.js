// The maker's service as the desktop app meets it: per-site Webflow tokens
// for the signed-in customer, and the update manifest with its package.
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { execFileSync } from 'node:child_process';
import { FakeServer } from '../lib/fake-server.js';

export class MakerFake extends FakeServer {
  // account: the AccountFake whose access tokens sign customers in here.
  constructor({ account, siteTokens = {} } = {}) {
    super('maker', { errorBody: (s, m) => ({ error: m }) });
    this.account = account;
    this.siteTokens = { ...siteTokens };
    this.route('POST', '/desktop/webflow-tokens', (ctx) => this.tokens(ctx));
    this.control('site-tokens', (b) => void Object.assign(this.siteTokens, b));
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
}

// Signs a file with minisign the way the updater expects: the signature
// field is the base64 text of the whole .minisig file.
export function signPackage(file, secretKey) {
  const sig = `${file}.minisig`;
  execFileSync('minisign', ['-S', '-s', secretKey, '-m', file, '-x', sig, '-t', `file:${path.basename(file)}`], { stdio: ['ignore', 'ignore', 'pipe'] });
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
    this.route('GET', '/updater.json', () => (this.fetched ? { status: 204 } : { body: this.manifest() }));
    this.route('GET', '/packages/:name', (ctx) => this.download(ctx));
    this.control('publish', (b) => this.publish({ ...b, packageBytes: b.packageBase64 ? Buffer.from(b.packageBase64, 'base64') : undefined }) && undefined);
    this.control('omit-length', (b) => void (this.omitLength = !!b.on));
  }

  publish({ version, notes = this.notes, packageBytes }) {
    const file = path.join(this.dir, `quenfold-studio-${version}-linux-x86_64`);
    fs.writeFileSync(file, packageBytes ?? fs.readFileSync(this.file));
    Object.assign(this, { version, notes, file, fetched: false, signature: signPackage(file, path.join(this.keysDir, 'updater.key')), pubDate: new Date().toISOString() });
    return this;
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
