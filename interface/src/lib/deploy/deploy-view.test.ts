// The deploy model's own decisions, apart from its state: the facts it hands
// the rules, what the deploy file adds, the pasted addresses and links, and
// which registration a step asks for.
import { describe, expect, it } from 'vitest';
import { deployFacts, deployView, fileFields, pastedHook, pastedOrigin, registrationDue, type HeldState } from './deploy-view';
import type { ProjectFacts } from './project-facts';
import type { SiteContent } from './site-webhooks';

const noContent: SiteContent = { articles: false, blogs: false, pages: false, metaobjects: [] };
const withBlogs: SiteContent = { ...noContent, blogs: true };
const project: ProjectFacts = {
  project: true,
  mode: 'static',
  wranglerConfig: 'wrangler.jsonc',
  workerName: 'dune',
  email: false,
  webhook: true,
  setup: true,
  content: { ...noContent, unresolved: 0 },
  manager: 'pnpm',
};
const site = { id: 'astro1', name: 'Dune', siteUrl: 'https://dune.example', shop: 'dune' };

describe('the facts the rules read', () => {
  it('are all off for a site with nothing known', () => {
    expect(deployFacts({}, null, 'checking', null)).toEqual({
      project: false,
      login: 'checking',
      mode: null,
      deployedUrl: null,
      siteUrl: null,
      domainAdded: false,
      webhook: null,
      setup: null,
      updatesOn: false,
      hookSet: false,
      registered: false,
      tokenSet: false,
      email: false,
      emailReady: false,
    });
  });

  it('take the record, the project and the site', () => {
    const facts = deployFacts({ deployedUrl: 'https://dune.dev', updatesOn: true, tokenSet: true }, project, { state: 'out' }, site);
    expect(facts).toMatchObject({ project: true, mode: 'static', deployedUrl: 'https://dune.dev', siteUrl: 'https://dune.example' });
    expect(facts).toMatchObject({ updatesOn: true, tokenSet: true, registered: false, webhook: true, setup: true });
  });
});

describe('the view', () => {
  const held: HeldState = {
    site,
    record: { pushedAt: '2026-03-01T10:00:00.000Z' },
    facts: project,
    login: { state: 'in', who: null },
    registration: null,
    skipped: [],
    updated: '',
    progress: '',
    busy: false,
    error: '',
    putError: '',
    hasPending: false,
    loaded: true,
    now: Date.parse('2026-03-01T10:01:00.000Z'),
  };

  it('reads the project and the build from what the model holds', () => {
    const view = deployView(held);
    expect(view.manager).toBe('pnpm');
    expect(view.wranglerConfig).toBe('wrangler.jsonc');
    expect(view.stage).toBe('needs-site');
    expect(view.build.state).toBe('building');
    expect(view.adminUrl).not.toBeNull();
  });

  it('falls back to npm and no admin page without a project or site', () => {
    const view = deployView({ ...held, site: null, facts: null });
    expect(view.manager).toBe('npm');
    expect(view.adminUrl).toBeNull();
    expect(view.content).toEqual({ ...noContent, unresolved: 0 });
  });
});

describe('the deploy file', () => {
  it('brings a new address and a later deploy', () => {
    const file = { url: 'https://b.dev', deployedAt: '2026-03-02T00:00:00.000Z', pushedAt: null };
    expect(fileFields(file, { deployedUrl: 'https://a.dev', deployedAt: '2026-03-01T00:00:00.000Z' })).toEqual({
      deployedUrl: 'https://b.dev',
      deployedAt: '2026-03-02T00:00:00.000Z',
    });
  });

  it('brings nothing the record already has, nor an earlier deploy', () => {
    const file = { url: 'https://a.dev', deployedAt: '2026-02-28T00:00:00.000Z', pushedAt: null };
    expect(fileFields(file, { deployedUrl: 'https://a.dev', deployedAt: '2026-03-01T00:00:00.000Z' })).toEqual({});
  });
});

describe('what the merchant pastes', () => {
  it.each([
    ['dune.ada.workers.dev', 'https://dune.ada.workers.dev'],
    ['  https://dune.ada.workers.dev/some/page ', 'https://dune.ada.workers.dev'],
    ['localhost', null],
    ['', null],
  ])('the address %j is %j', (text, origin) => {
    expect(pastedOrigin(text)).toBe(origin);
  });

  it.each([
    [' https://api.cloudflare.com/hooks/abc ', 'https://api.cloudflare.com/hooks/abc'],
    ['api.cloudflare.com/hooks/abc', null],
    ['https://api.cloudflare.com/a b', null],
    ['', null],
  ])('the link %j is %j', (text, link) => {
    expect(pastedHook(text)).toBe(link);
  });
});

describe('the registration a step asks for', () => {
  const registration = { url: 'https://dune.dev/hook', content: noContent, topics: [] };

  it('is the first while the site is still to register', () => {
    expect(registrationDue('needs-registering', null, noContent)).toBe('first');
  });

  it('is a refresh once the content no longer matches', () => {
    expect(registrationDue('on', registration, withBlogs)).toBe('refresh');
    expect(registrationDue('on', registration, noContent)).toBeNull();
  });

  it('is none in the other stages', () => {
    expect(registrationDue('off', registration, withBlogs)).toBeNull();
    expect(registrationDue('on', null, withBlogs)).toBeNull();
  });
});
