// The webhook service client against the maker's fake: every row of the
// failure table, answers it must refuse, and no request without a token.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { loadFake, testKeys, testTransport, type AccountTokens, type MakerFake } from '$support/test-support';
import { NOT_UNDERSTOOD, SIGNED_OUT, SiteWebhooks, UNREACHABLE, WebhookError, NOT_HTTPS } from './site-webhooks';

const TOKEN = 'customer-access-token';
let account: AccountTokens, maker: MakerFake, base: string;
const content = { articles: true, blogs: false, pages: false, metaobjects: ['faq_items', 'lookbook'] };
const records = [
  { project_id: 'astro1', platform: '1', shopify_domain: 'dune', shopify_token: 't' },
  { project_id: 'webflow1', platform: '0', shopify_domain: 'dune', shopify_token: 't' },
  { project_id: 'bare1', platform: '1', shopify_domain: '', shopify_token: '' },
  { project_id: 'revoked1', platform: '1', shopify_domain: 'revoked', shopify_token: 't' },
];

beforeAll(async () => {
  const { AccountFake } = await loadFake('shopify/account.js');
  const { MakerFake } = await loadFake('maker/service.js');
  account = new AccountFake({ shopId: '1' });
  account.accessTokens.set(TOKEN, { clientId: 'c', expiresAt: Date.now() + 86_400_000 });
  maker = new MakerFake({ account, siteRecords: () => records });
  const keys = testKeys();
  base = await maker.listen(0, { cert: readFileSync(join(keys, 'localhost.pem')), key: readFileSync(join(keys, 'localhost.key')) });
});
afterAll(() => maker.close());
beforeEach(() => {
  maker.faults = [];
  maker.webhooks.clear();
  maker.resetCounters();
  maker.definitions = { dune: { faq_items: 'public' } };
  maker.unauthorized = new Set(['revoked']);
});

const client = (token: string | null = TOKEN, at = base) =>
  new SiteWebhooks({ base: at, accessToken: async () => token, transport: testTransport() });

async function failure(work: Promise<unknown>): Promise<{ message: string; status?: number; code?: string }> {
  const error = await work.then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(WebhookError);
  const { message, status, code } = error as WebhookError;
  return { message, status, code };
}

describe('a registration', () => {
  it('is registered with a new code, read back, rotated and removed', async () => {
    const webhooks = client();
    expect(await webhooks.get('astro1')).toBeNull();
    const first = await webhooks.register('astro1', 'https://dune.ada.workers.dev', content);
    expect(first).toMatchObject({ url: 'https://dune.ada.workers.dev', skipped: [{ type: 'lookbook', reason: 'NOT_FOUND' }] });
    expect(first.token).toMatch(/^[A-Za-z0-9_-]{40,}$/);
    expect(first.topics).toContain('articles/update');
    expect(await webhooks.get('astro1')).toEqual({
      url: 'https://dune.ada.workers.dev',
      content: { ...content, metaobjects: ['faq_items'] },
      topics: first.topics,
    });
    expect((await webhooks.register('astro1', 'https://shop.example', content)).token).toBeNull();
    const rotated = await webhooks.rotate('astro1');
    expect(rotated).not.toBe(first.token);
    expect(maker.webhooks.get('astro1')!.token).toBe(rotated);
    await webhooks.remove('astro1');
    expect(await webhooks.get('astro1')).toBeNull();
  });

  it('reads content and skipped entries strictly', async () => {
    maker.addFault({
      route: 'POST /desktop/sites/webhooks/get',
      status: 200,
      body: { url: 'https://a.example', content: { articles: 'yes', pages: true, metaobjects: ['x', 2] }, topics: 'all' },
    });
    expect(await client().get('astro1')).toEqual({
      url: 'https://a.example',
      content: { articles: false, blogs: false, pages: true, metaobjects: [] },
      topics: [],
    });
    maker.addFault({
      route: 'POST /desktop/sites/webhooks',
      status: 200,
      body: { url: 'https://a.example', token: null, skipped: [{ type: 'a' }, { reason: 'X' }, 'b'] },
    });
    expect(await client().register('astro1', 'https://a.example', content)).toEqual({
      url: 'https://a.example',
      token: null,
      topics: [],
      skipped: [{ type: 'a', reason: '' }],
    });
  });
});

describe('failures', () => {
  it.each<[string, () => Promise<unknown>, { message: string; status?: number; code?: string }]>([
    [
      'an unknown sign-in',
      () => client('stale').get('astro1'),
      { message: "Studio's sign-in ran out. Sign in to Studio again.", status: 401, code: 'UNAUTHENTICATED' },
    ],
    [
      "another customer's site",
      () => client().get('someone-else'),
      { message: "This site isn't in your Quenfold account.", status: 403, code: 'NOT_OWNER' },
    ],
    [
      'a store whose app lost its authorization',
      () => client().rotate('revoked1'),
      { message: 'Authorize the Quenfold app on your store again, then try once more.', status: 403, code: 'APP_NOT_AUTHORIZED' },
    ],
    [
      'a Webflow site',
      () => client().get('webflow1'),
      { message: "Quenfold doesn't know this site as an Astro site.", status: 409, code: 'NOT_ASTRO' },
    ],
    [
      'a site without its store',
      () => client().get('bare1'),
      { message: "Connect the site's store to Quenfold first.", status: 409, code: 'NOT_CONNECTED' },
    ],
    [
      'a rotation before a registration',
      () => client().rotate('astro1'),
      { message: "Automatic updates aren't turned on for this site yet.", status: 409, code: 'NOT_REGISTERED' },
    ],
    [
      'an address Shopify cannot call',
      () => client().register('astro1', 'http://dune.example', content),
      { message: "The site's address isn't one Quenfold can use. Put the site online first.", status: 400, code: 'INVALID_URL' },
    ],
    [
      'content that is not content',
      () => client().register('astro1', 'https://dune.example', { ...content, metaobjects: [7] } as never),
      { message: "Quenfold couldn't read what the site shows. Check the site's content setup.", status: 400, code: 'INVALID_CONTENT' },
    ],
  ])('%s', async (_, call, expected) => {
    expect(await failure(call())).toEqual(expected);
  });

  it.each<[number, unknown, string]>([
    [403, {}, "This site isn't in your Quenfold account."],
    [403, 'Forbidden', "This site isn't in your Quenfold account."],
    [404, { error: 'Route not found' }, "Automatic updates aren't available yet. Try again later."],
    [409, { error: 'LOCKED' }, "Quenfold couldn't do that for this site."],
    [409, { error: 'SHOPIFY_ERROR' }, "Quenfold couldn't do that for this site."],
    [400, { error: 'TOO_BIG' }, "Quenfold couldn't take that."],
    [502, '<html>Bad gateway</html>', "Shopify didn't answer. Try again in a minute."],
    [500, { error: 'SHOPIFY_ERROR' }, "Shopify didn't answer. Try again in a minute."],
    [503, { error: 'DOWN' }, 'Quenfold is having trouble. Try again in a minute.'],
    [418, { error: 'TEAPOT' }, 'Something went wrong. Try again in a minute.'],
    [429, { error: 'SHOPIFY_ERROR' }, "Shopify didn't answer. Try again in a minute."],
  ])('status %i with %j', async (status, body, message) => {
    maker.addFault({ route: 'POST /desktop/sites/webhooks/get', status, body });
    const code = body && typeof body === 'object' ? (body as { error?: string }).error : undefined;
    expect(await failure(client().get('astro1'))).toEqual({ message, status, code });
  });

  it.each<[string, string, unknown]>([
    ['get', '/desktop/sites/webhooks/get', { url: 7 }],
    ['register', '/desktop/sites/webhooks', { url: 'https://a.example', token: 'a'.repeat(15) }],
    ['register', '/desktop/sites/webhooks', { url: 'https://a.example', token: `${'a'.repeat(20)} b` }],
    ['register', '/desktop/sites/webhooks', { token: 'a'.repeat(16) }],
    ['rotate', '/desktop/sites/webhooks/rotate', { token: null }],
    ['rotate', '/desktop/sites/webhooks/rotate', { token: 'a'.repeat(513) }],
  ])('%s refuses %j', async (operation, path, body) => {
    maker.addFault({ route: `POST ${path}`, status: 200, body });
    const webhooks = client() as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
    expect(await failure(webhooks[operation]('astro1', 'https://a.example', content))).toEqual({
      message: NOT_UNDERSTOOD,
      status: undefined,
      code: undefined,
    });
  });

  it('takes a code of 16 characters', async () => {
    maker.addFault({ route: 'POST /desktop/sites/webhooks/rotate', status: 200, body: { token: 'Ab0._~-Ab0._~-Ab' } });
    expect(await client().rotate('astro1')).toBe('Ab0._~-Ab0._~-Ab');
  });

  it('sends nothing without a token, or to an address that is not https', async () => {
    expect(await failure(client(null).get('astro1'))).toEqual({ message: SIGNED_OUT, status: 401, code: undefined });
    expect(await failure(client(TOKEN, base.replace('https:', 'http:')).remove('astro1'))).toEqual({
      message: NOT_HTTPS,
      status: undefined,
      code: undefined,
    });
    expect(maker.counters.total).toBeUndefined();
  });

  it('says when the service cannot be reached', async () => {
    maker.addFault({ route: 'POST /desktop/sites/webhooks/remove', reset: true });
    expect(await failure(client().remove('astro1'))).toEqual({ message: UNREACHABLE, status: undefined, code: undefined });
  });
});
