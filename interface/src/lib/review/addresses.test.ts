import { describe, expect, it } from 'vitest';
import { STAGING_SUFFIX } from '$lib/agent/facts';
import { astroReviewAddresses, webflowReviewAddresses } from './addresses';

describe('Webflow review addresses', () => {
  const site = {
    shortName: 'north',
    lastPublished: '2026-03-02T10:00:00.000Z',
    customDomains: [
      { id: 'd1', url: 'shop.north.example/', lastPublished: '2026-03-02T10:00:00.000Z' },
      { id: 'd2', url: 'https://old.north.example', lastPublished: null },
      { id: 'd3', url: 'https://shop.north.example', lastPublished: '2026-03-01T10:00:00.000Z' },
    ],
  };

  it.each([
    ['the subdomain published', '2026-03-01T09:00:00.000Z', [`https://north${STAGING_SUFFIX}`, 'https://shop.north.example']],
    ['only the domains published', null, ['https://shop.north.example']],
  ])('%s', (_, subdomainPublished, expected) => {
    expect(webflowReviewAddresses({ ...site, subdomainPublished })).toEqual(expected);
  });

  it('is empty for a site never published', () => {
    expect(webflowReviewAddresses({ shortName: 'north', subdomainPublished: null, customDomains: [] })).toEqual([]);
  });
});

describe('Astro review addresses', () => {
  it('lists one entry per origin, the domain first', () => {
    const found = astroReviewAddresses(
      { domain: 'https://shop.example/', deploy: 'https://shop.example/deployed', dev: 'https://shop.example:443/x' },
      null,
    );
    expect(found).toEqual({ addresses: [{ kind: 'domain', url: 'https://shop.example', label: 'shop.example' }], dev: false });
  });

  it.each([
    [null, ['domain', 'deploy', 'dev'], false],
    ['dev', ['dev', 'domain', 'deploy'], true],
    ['deploy', ['deploy', 'domain', 'dev'], false],
  ] as const)('puts the remembered kind %s first', (remembered, kinds, dev) => {
    const found = astroReviewAddresses({ domain: 'shop.example', deploy: 'https://app.workers.example/', dev: null }, remembered);
    expect(found.addresses.map((a) => a.kind)).toEqual(kinds);
    expect(found.dev).toBe(dev);
    expect(found.addresses.find((a) => a.kind === 'dev')).toEqual({
      kind: 'dev',
      url: 'http://localhost:4321',
      label: 'localhost:4321 · dev server',
    });
  });

  it('drops addresses that are not web pages', () => {
    const found = astroReviewAddresses({ domain: 'ftp://shop.example', deploy: '  ', dev: 'http://127.0.0.1:5000/' }, null);
    expect(found.addresses).toEqual([{ kind: 'dev', url: 'http://127.0.0.1:5000', label: '127.0.0.1:5000 · dev server' }]);
    expect(found.dev).toBe(true);
  });
});
