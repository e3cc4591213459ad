// The deploy rules as tables: update stages, steps, address options, the
// secret code's state, the build after a push, and the texts built on them.
import { describe, expect, it } from 'vitest';
import {
  FREE_ADDRESS_NOTE,
  addressOptions,
  adminUrl,
  buildState,
  deploySteps,
  skippedText,
  tokenState,
  updateAddress,
  updateStage,
  updateText,
  updatesCardShown,
  type AddressOption,
  type DeployFacts,
  type UpdateStage,
} from './deploy-rules';
import type { SiteContent } from './site-webhooks';

const base: DeployFacts = {
  project: true,
  login: { state: 'in', who: 'ada@example.test' },
  mode: 'static',
  deployedUrl: 'https://dune.ada.workers.dev',
  siteUrl: null,
  domainAdded: false,
  webhook: true,
  setup: true,
  updatesOn: true,
  hookSet: true,
  registered: true,
  tokenSet: true,
  email: false,
  emailReady: false,
};
const facts = (changes: Partial<DeployFacts> = {}): DeployFacts => ({ ...base, ...changes });
const noContent: SiteContent = { articles: false, blogs: false, pages: false, metaobjects: [] };

describe('update stage', () => {
  it.each<[string, Partial<DeployFacts>, UpdateStage]>([
    ['no address', { deployedUrl: null }, 'needs-site'],
    ['a domain not added yet', { deployedUrl: null, siteUrl: 'https://shop.example' }, 'needs-site'],
    ['only the added domain', { deployedUrl: null, siteUrl: 'https://shop.example', domainAdded: true }, 'on'],
    ['updates off', { updatesOn: false }, 'off'],
    ['no webhook route', { webhook: false }, 'needs-setup'],
    ['an unreadable setup', { setup: null }, 'needs-setup'],
    ['static without a hook', { hookSet: false }, 'needs-link'],
    ['on demand without a hook', { mode: 'on-demand', hookSet: false }, 'on'],
    ['not registered', { registered: false }, 'needs-registering'],
    ['registered without the code', { tokenSet: false }, 'needs-registering'],
    ['everything in place', {}, 'on'],
  ])('%s', (_, changes, stage) => {
    expect(updateStage(facts(changes))).toBe(stage);
  });
});

describe('steps', () => {
  const line = 'products and collections';
  const row = (changes: Partial<DeployFacts>, stage: UpdateStage = 'on') =>
    deploySteps(facts(changes), stage, line).map((s) => `${s.id} ${s.status} ${s.ready ? 'ready' : 'not ready'}: ${s.note}`);

  it('lists every step of a site that is online and updating', () => {
    expect(row({ email: true, emailReady: true, domainAdded: true, siteUrl: 'https://shop.example' })).toEqual([
      'account done ready: Connected to Cloudflare as ada@example.test.',
      'deploy done ready: The site is online.',
      'updates done ready: On · products and collections update the site',
      'domain done ready: Your domain is set: https://shop.example.',
      'email done ready: Email for forms is set up.',
    ]);
  });

  it.each<[string, Partial<DeployFacts>, string[]]>([
    [
      'checking',
      { login: 'checking', deployedUrl: null },
      ['account todo not ready: Checking your Cloudflare account…', 'deploy todo not ready: Connect to Cloudflare first.'],
    ],
    [
      'signed out',
      { login: { state: 'out' }, deployedUrl: null },
      ['account blocked ready: Sign in to Cloudflare to put the site online.', 'deploy todo not ready: Connect to Cloudflare first.'],
    ],
    [
      'signed in without a name',
      { login: { state: 'in', who: null }, deployedUrl: null },
      ['account done ready: Connected to Cloudflare.', 'deploy todo ready: Not online yet.'],
    ],
    [
      'unknown with a project',
      { login: { state: 'unknown' } },
      ["account blocked ready: Studio can't tell yet. Start the site once in Build, then check again.", 'deploy done ready: The site is online.'],
    ],
    [
      'unknown without a project',
      { login: { state: 'unknown' }, project: false, deployedUrl: null },
      ['account blocked not ready: Create the site in Build first.', 'deploy todo not ready: Create the site in Build first.'],
    ],
  ])('account and deploy: %s', (_, changes, expected) => {
    expect(row(changes).slice(0, 2)).toEqual(expected);
  });

  it.each<[UpdateStage, string]>([
    ['needs-site', 'updates todo not ready: Put the site online first.'],
    ['off', 'updates todo ready: Off · the site only changes when you put it online again.'],
    ['needs-setup', 'updates todo ready: The site needs a small change first. Claude makes it and asks before anything goes online.'],
    ['needs-link', 'updates blocked ready: One step for you: create a deploy hook in Cloudflare and paste its link here.'],
    ['needs-registering', 'updates todo ready: Connecting your store…'],
  ])('updates at %s', (stage, expected) => {
    expect(row({}, stage)[2]).toBe(expected);
  });

  it.each<[string, Partial<DeployFacts>, string]>([
    ['not online', { deployedUrl: null }, 'domain todo not ready: Put the site online first.'],
    ['online', {}, "domain blocked ready: Add your domain in Cloudflare, then set it as the site's domain in Quenfold."],
    [
      'online with a known domain',
      { siteUrl: 'https://shop.example' },
      'domain blocked ready: Quenfold has https://shop.example for this site: add it in Cloudflare too.',
    ],
    [
      'added without a domain',
      { domainAdded: true },
      'domain blocked ready: Added in Cloudflare. Now set the same domain for this site in the Quenfold dashboard.',
    ],
  ])('domain: %s', (_, changes, expected) => {
    expect(row(changes)[3]).toBe(expected);
  });

  it('shows the email step only for a project that sends email', () => {
    expect(row({})).toHaveLength(4);
    expect(row({ email: true })[4]).toBe('email blocked ready: Forms send email through Cloudflare, which needs a few settings first.');
  });
});

describe('addresses', () => {
  const registration = (url: string) => ({ url, content: noContent, topics: [] });
  const both = { siteUrl: 'https://shop.example/', deployedUrl: 'https://dune.ada.workers.dev' };
  const domain: AddressOption = { id: 'domain', label: 'Your domain', origin: 'https://shop.example' };
  const workers: AddressOption = { id: 'workers', label: 'The free Cloudflare address', origin: 'https://dune.ada.workers.dev' };

  it.each<[string, Partial<DeployFacts>, string | null, ReturnType<typeof addressOptions>]>([
    ['both, unregistered', both, null, { options: [domain, workers], selected: 'domain', mismatch: false, note: null }],
    [
      'both, registered at the free address',
      both,
      'https://dune.ada.workers.dev/hook',
      { options: [domain, workers], selected: 'workers', mismatch: false, note: FREE_ADDRESS_NOTE },
    ],
    [
      'both, registered at a third address',
      both,
      'https://old.example',
      { options: [domain, workers], selected: 'domain', mismatch: true, note: null },
    ],
    [
      'the same origin twice',
      { siteUrl: 'https://dune.ada.workers.dev', deployedUrl: 'https://dune.ada.workers.dev/' },
      null,
      { options: [{ ...domain, origin: workers.origin }], selected: 'domain', mismatch: false, note: null },
    ],
    ['only the free address', {}, 'https://dune.ada.workers.dev', { options: [workers], selected: 'workers', mismatch: false, note: null }],
    [
      'a domain with credentials',
      { siteUrl: 'https://me:pw@shop.example' },
      null,
      { options: [workers], selected: 'workers', mismatch: false, note: null },
    ],
    ['nothing', { deployedUrl: null }, 'https://old.example', { options: [], selected: null, mismatch: true, note: null }],
  ])('options: %s', (_, changes, registered, expected) => {
    expect(addressOptions(facts(changes), registered ? registration(registered) : null)).toEqual(expected);
  });

  it.each<[string, Partial<DeployFacts>, string | null]>([
    ['the free address', { siteUrl: 'https://shop.example' }, 'https://dune.ada.workers.dev'],
    ['the added domain first', { siteUrl: 'https://shop.example/a', domainAdded: true }, 'https://shop.example'],
    ['an http domain passed over', { siteUrl: 'http://shop.example', domainAdded: true }, 'https://dune.ada.workers.dev'],
    ['none', { deployedUrl: null }, null],
  ])('update address: %s', (_, changes, expected) => {
    expect(updateAddress(facts(changes))).toBe(expected);
  });
});

describe('token state', () => {
  it.each<[string, Partial<DeployFacts>, string, boolean, ReturnType<typeof tokenState>]>([
    ['not registered', { registered: false, tokenSet: false }, 'x', true, { stage: 'none', text: '', button: null }],
    ['the code in place', {}, 'x', true, { stage: 'none', text: '', button: null }],
    ['waiting for the code', { tokenSet: false }, ' ..', true, { stage: 'pending', text: '', button: null }],
    [
      'a failed put with the code kept',
      { tokenSet: false },
      'Sign in to Cloudflare first.',
      true,
      {
        stage: 'failed',
        text: "Updates are registered, but the site doesn't have the new code yet: Sign in to Cloudflare first.",
        button: 'Try again',
      },
    ],
    [
      'a failed put without a code',
      { tokenSet: false },
      'Put the site online first. ',
      false,
      {
        stage: 'failed',
        text: "Updates are registered, but the site doesn't have the new code yet: Put the site online first.",
        button: 'Get a new code',
      },
    ],
  ])('%s', (_, changes, error, pending, expected) => {
    expect(tokenState(facts(changes), error, pending)).toEqual(expected);
  });
});

describe('build after a push', () => {
  const pushed = '2026-03-01T10:00:00.000Z';
  const at = (minutes: number) => Date.parse(pushed) + minutes * 60_000;
  it.each<[string, string | undefined, string | undefined, number, ReturnType<typeof buildState>]>([
    ['no push', undefined, '2026-03-01T10:05:00Z', at(1), 'none'],
    ['a push that is no time', 'soon', undefined, at(1), 'none'],
    ['deployed at the push', pushed, pushed, at(1), 'online'],
    ['deployed before the push', pushed, '2026-03-01T09:59:00Z', at(14), 'building'],
    ['not deployed at 14 minutes', pushed, undefined, at(14.99), 'building'],
    ['not deployed at 15 minutes', pushed, undefined, at(15), 'late'],
  ])('%s', (_, pushedAt, deployedAt, now, expected) => {
    expect(buildState(pushedAt, deployedAt, now)).toBe(expected);
  });
});

describe('texts', () => {
  it.each<[string, SiteContent, SiteContent, string]>([
    ['an added kind', noContent, { ...noContent, articles: true }, 'Updated: now also articles.'],
    ['added kinds', noContent, { ...noContent, blogs: true, metaobjects: ['faq_items'] }, 'Updated: now also blogs and FAQ items.'],
    ['only a removal', { ...noContent, pages: true }, noContent, "Updated: the site's content changed, so Studio refreshed the list."],
  ])('update text: %s', (_, before, after, expected) => {
    expect(updateText(before, after)).toBe(expected);
  });

  it.each<[string, string, ReturnType<typeof skippedText>]>([
    [
      'NOT_PUBLIC',
      'faq_items',
      { text: 'FAQ items: turn on Storefront access for this metaobject in Shopify, then update again.', link: 'https://admin' },
    ],
    [
      'NOT_FOUND',
      'team_member',
      { text: "Team member: Shopify has no metaobject of this kind. Check its name in the site's content setup.", link: null },
    ],
    ['REFUSED', 'lookbook', { text: "Lookbook: Shopify wouldn't let the site follow it. Try updating again in a minute.", link: null }],
    ['', 'lookbook', { text: "Lookbook: left out, so it won't update the site by itself.", link: null }],
  ])('skipped %s', (reason, type, expected) => {
    expect(skippedText({ type, reason }, 'https://admin')).toEqual(expected);
  });

  it.each<[string, string | null]>([
    ['dune-shop', 'https://admin.shopify.com/store/dune-shop/settings/custom_data/metaobjects'],
    ['Dune-Shop.myshopify.localhost', 'https://admin.shopify.com/store/dune-shop/settings/custom_data/metaobjects'],
    ['-dune', null],
    ['dune/../x', null],
  ])('admin page of %s', (shop, expected) => {
    expect(adminUrl(shop)).toBe(expected);
  });
});

describe('the automatic-updates card', () => {
  it.each<[string, Partial<DeployFacts>, boolean, 'local' | 'github', boolean]>([
    ['registered', { registered: true, deployedUrl: null }, false, 'local', true],
    ['a known registration', { registered: false, deployedUrl: null }, true, 'local', true],
    ['no address', { registered: false, deployedUrl: null }, false, 'github', false],
    ['on demand', { registered: false, mode: 'on-demand' }, false, 'local', true],
    ['static through GitHub', { registered: false }, false, 'github', true],
    ['static on this computer', { registered: false }, false, 'local', false],
  ])('%s', (_, changes, known, mode, shown) => {
    expect(updatesCardShown(facts(changes), known, mode)).toBe(shown);
  });
});
