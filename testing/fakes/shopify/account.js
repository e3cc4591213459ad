// Shopify's customer-account sign-in (OAuth 2.0 code flow with PKCE, as a
// public client) and the Customer Account GraphQL API, on one host.
import crypto from 'node:crypto';
import { FakeServer } from '../lib/fake-server.js';
import { loadSchema, runGraphql } from './graphql-server.js';

export const CUSTOMER_API_VERSION = '2026-10';

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const random = (n = 32) => b64url(crypto.randomBytes(n));
const oauthError = (error, description, status = 400) => ({ status, body: { error, error_description: description } });

export class AccountFake extends FakeServer {
  // clients: [{clientId, redirectUris}]; customer: {firstName, lastName, email, sites}
  constructor({ shopId, clients = [], customer = {}, expiresIn = 3600 } = {}) {
    super('account', { errorBody: (s, m) => ({ error: s >= 500 ? 'server_error' : 'invalid_request', error_description: m }) });
    this.schema = loadSchema('customer-account.schema.json');
    this.shopId = String(shopId);
    this.clients = new Map(clients.map((c) => [c.clientId, c]));
    this.customer = { id: 'gid://shopify/Customer/7001', firstName: 'Ada', lastName: 'Merchant', email: 'ada@example.test', sites: [], ...customer };
    this.expiresIn = expiresIn;
    this.callbackBy = '302';
    this.codes = new Map();
    this.accessTokens = new Map();
    this.refreshTokens = new Map();
    const base = `/authentication/:shop/oauth`;
    this.route('GET', `${base}/authorize`, (ctx) => this.authorize(ctx));
    this.route('POST', `${base}/token`, (ctx) => this.token(ctx));
    this.route('POST', `/:shop/account/customer/api/:version/graphql`, (ctx) => this.graphql(ctx));
    this.control('callback-by', (b) => void (this.callbackBy = b.by));
    this.control('expire-access-tokens', () => this.expireAccessTokens());
    this.control('revoke-refresh-tokens', () => void this.refreshTokens.clear());
    this.control('customer', (b) => void Object.assign(this.customer, b));
  }

  expireAccessTokens() {
    for (const t of this.accessTokens.values()) t.expiresAt = 0;
  }

  // The customer a valid, unexpired access token belongs to.
  customerFor(token) {
    const t = this.accessTokens.get(token);
    return t && t.expiresAt > Date.now() ? this.customer : null;
  }

  authorize(ctx) {
    const q = ctx.query;
    const client = this.clients.get(q.get('client_id'));
    const redirect = q.get('redirect_uri');
    if (ctx.params.shop !== this.shopId) return { status: 404, body: 'Shop not found', type: 'text/html' };
    if (!client || !client.redirectUris.includes(redirect)) {
      // Without a known client and redirect there is nowhere safe to send the error.
      return { status: 400, body: '<h1>Invalid client_id or redirect_uri</h1>', type: 'text/html; charset=utf-8' };
    }
    const back = (params) => {
      const u = new URL(redirect);
      for (const [k, v] of Object.entries(params)) if (v !== null && v !== undefined) u.searchParams.set(k, v);
      return u.toString();
    };
    const fail = (error, description) => this.callback(back({ error, error_description: description, state: q.get('state') }));
    if (q.get('response_type') !== 'code') return fail('unsupported_response_type', 'response_type must be code');
    const scopes = (q.get('scope') || '').split(' ');
    if (!scopes.includes('openid')) return fail('invalid_scope', 'scope must include openid');
    if (!q.get('state')) return fail('invalid_request', 'state is required');
    if (!q.get('code_challenge') || q.get('code_challenge_method') !== 'S256') return fail('invalid_request', 'PKCE with S256 is required for public clients');
    if (this.deny) return fail('access_denied', 'The customer declined');
    const code = random(24);
    this.codes.set(code, { clientId: client.clientId, redirect, challenge: q.get('code_challenge'), nonce: q.get('nonce'), scope: q.get('scope'), used: false, at: Date.now() });
    return this.callback(back({ code, state: q.get('state') }));
  }

  // Shopify's page ends the sign-in by a redirect; some flows do it from script.
  callback(url) {
    if (this.callbackBy === 'script') {
      const html = `<!doctype html><meta charset="utf-8"><title>Signed in</title><script>window.location.href = ${JSON.stringify(url)};</script>`;
      return { status: 200, body: html, type: 'text/html; charset=utf-8' };
    }
    return { status: 302, headers: { location: url }, body: '' };
  }

  issue(clientId, nonce, withIdToken) {
    const access = `shcat_${random(32)}`;
    const refresh = `shcrt_${random(32)}`;
    this.accessTokens.set(access, { clientId, expiresAt: Date.now() + this.expiresIn * 1000 });
    this.refreshTokens.set(refresh, { clientId });
    const body = { access_token: access, expires_in: this.expiresIn, refresh_token: refresh, token_type: 'Bearer' };
    if (withIdToken) {
      const head = b64url(JSON.stringify({ alg: 'RS256', typ: 'JWT' }));
      const payload = b64url(JSON.stringify({ iss: `https://127.0.0.1/${this.shopId}`, sub: this.customer.id, aud: clientId, nonce, iat: Math.floor(Date.now() / 1000), exp: Math.floor(Date.now() / 1000) + 3600, email: this.customer.email }));
      body.id_token = `${head}.${payload}.${random(32)}`;
    }
    return { status: 200, body };
  }

  token(ctx) {
    if (ctx.params.shop !== this.shopId) return { status: 404, body: { error: 'not_found' } };
    const type = String(ctx.headers['content-type'] || '');
    if (!type.startsWith('application/x-www-form-urlencoded')) return oauthError('invalid_request', 'Body must be form-encoded');
    const f = new URLSearchParams(ctx.raw.toString('utf8'));
    const client = this.clients.get(f.get('client_id'));
    if (!client) return oauthError('invalid_client', 'Unknown client');
    if (f.get('grant_type') === 'authorization_code') {
      const c = this.codes.get(f.get('code') || '');
      if (!c || c.used || c.clientId !== client.clientId) return oauthError('invalid_grant', 'The code is invalid, expired or used');
      // A code is good once, whatever the outcome.
      c.used = true;
      if (c.redirect !== f.get('redirect_uri')) return oauthError('invalid_grant', 'redirect_uri does not match');
      const verifier = f.get('code_verifier') || '';
      if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier)) return oauthError('invalid_grant', 'code_verifier is malformed');
      if (b64url(crypto.createHash('sha256').update(verifier).digest()) !== c.challenge) return oauthError('invalid_grant', 'code_verifier does not match the code_challenge');
      return this.issue(client.clientId, c.nonce, true);
    }
    if (f.get('grant_type') === 'refresh_token') {
      const r = this.refreshTokens.get(f.get('refresh_token') || '');
      if (!r || r.clientId !== client.clientId) return oauthError('invalid_grant', 'The refresh token is invalid or revoked');
      this.refreshTokens.delete(f.get('refresh_token'));
      return this.issue(client.clientId, null, false);
    }
    return oauthError('unsupported_grant_type', 'grant_type is not supported');
  }

  async graphql(ctx) {
    if (ctx.params.shop !== this.shopId || ctx.params.version !== CUSTOMER_API_VERSION) return { status: 404, body: { errors: [{ message: 'Not Found' }] } };
    // The API takes the bare token: a "Bearer" prefix is not a token it knows.
    const customer = this.customerFor(String(ctx.headers.authorization || ''));
    if (!customer) return { status: 401, body: { errors: [{ message: 'Invalid token, or token expired', extensions: { code: 'UNAUTHORIZED' } }] } };
    const c = customer;
    const rootValue = {
      customer: {
        __typename: 'Customer',
        id: c.id,
        firstName: c.firstName,
        lastName: c.lastName,
        displayName: [c.firstName, c.lastName].filter(Boolean).join(' ') || c.email,
        emailAddress: { emailAddress: c.email, marketingState: 'NOT_SUBSCRIBED' },
        creationDate: '2025-01-01T00:00:00Z',
        tags: [],
        metafield: ({ namespace, key }) =>
          namespace === 'custom' && key === 'sites' && c.sites
            ? { __typename: 'Metafield', id: 'gid://shopify/Metafield/1', namespace, key, type: 'list.metaobject_reference', value: JSON.stringify(c.sites), createdAt: '2025-01-01T00:00:00Z', updatedAt: '2025-01-01T00:00:00Z', description: null, compareDigest: 'x', jsonValue: c.sites }
            : null,
      },
    };
    return runGraphql(this.schema, ctx.raw, () => ({ rootValue }));
  }
}
